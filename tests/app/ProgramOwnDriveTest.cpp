// The program itself with its journals' folder on a drive (an ext4 image on a loop device, mounted in
// the program's own mount namespace). Words the drive refused at a SIGTERM wait in the rescue file,
// and the next start meets at the journals' path an older image of the drive, a byte-for-byte clone
// of it taken before the last write, or the drive itself: only the drive is opened and written, and
// the words reach it. And the drive unplugged and plugged in again while words wait: the window says
// them saved only once they are on the drive, whatever comes after.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/RescuedWords.h"
#include "sync/JournalSyncRecords.h"

#include <string_view>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const norvel::Uuid kOwnMain = *norvel::Uuid::parse("7e1a5c9f-6b8d-4fa0-8b1c-4d5e6f708192");

// Every entry below the working folder with the checksum of each file: what a listing compares.
const QString kListing = QStringLiteral("cd \"$1\" && find . -printf '%y %p\\n' | sort && "
                                        "find . -type f -print0 | sort -z | xargs -0 -r sha256sum");

// Images of a drive, each mounted in turn at the journals' folder of a program running in a mount
// namespace of its own. A process kept in that namespace lets the test mount, unmount and read there,
// also after the program ended, until the next start.
class DriveImages {
  public:
    explicit DriveImages(PrivateDesktop& desktop)
        : desktop(desktop), mountPoint(desktop.path(QStringLiteral("data/norvel/Journals"))) {
        QDir().mkpath(mountPoint);
    }
    ~DriveImages() {
        freezer.thaw();
        leave();
        for (const QString& device : attached)
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    }

    static QString unavailable() { return DriveFreezer::unavailable(); }

    // A 16 MiB ext4 image named `name`, holding the files of `folder`.
    QString make(const QString& name, const QString& folder) const {
        const QString image = desktop.path(name);
        QProcess make;
        make.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("truncate -s 16M \"$1\" && mkfs.ext4 -q -d \"$0\" \"$1\""),
                                          folder, image});
        const bool made = make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
        return made ? image : QString();
    }

    // The program with `image` mounted at its journals' folder; none mounted when `image` is empty.
    QProcess* startNorvel(const QString& image, const QStringList& args) {
        leave();
        program = startNorvelInOwnMounts(desktop, image.isEmpty() ? QString() : QStringLiteral("mount -o loop \"$0\" \"$1\""),
                                         image, mountPoint, args, environment);
        // Kept only once the program has its namespace: one kept before would be the test's own.
        const auto namespaceOf = [](const std::string& pid) {
            std::error_code ec;
            return fs::read_symlink("/proc/" + pid + "/ns/mnt", ec).string();
        };
        if (!waitUntil([&] {
                return program->state() == QProcess::Running &&
                       !namespaceOf(std::to_string(program->processId())).empty() &&
                       namespaceOf(std::to_string(program->processId())) != namespaceOf("self");
            }) ||
            !keepMountNamespace(desktop, program, keeper))
            return nullptr;
        return program;
    }

    // A plain unmount, as a file manager's eject does.
    bool eject() const { return inNamespace({QStringLiteral("umount"), mountPoint}); }
    // The drive pulled out, whatever was open on it.
    bool pullOut() const { return inNamespace({QStringLiteral("umount"), QStringLiteral("-l"), mountPoint}); }
    // The program's environment, when not the desktop's.
    std::optional<QProcessEnvironment> environment;
    bool plugIn(const QString& imageOrDevice, const QString& options = QStringLiteral("loop")) const {
        return inNamespace({QStringLiteral("mount"), QStringLiteral("-o"), options, imageOrDevice, mountPoint});
    }
    bool remountReadOnly() const {
        return inNamespace({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,ro"), mountPoint});
    }
    // A loop device of its own for `image`, attached but not mounted; empty when none could be had.
    QString attach(const QString& image) {
        QProcess attach;
        attach.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (!attach.waitForFinished(30000) || attach.exitCode() != 0)
            return {};
        attached << QString::fromLocal8Bit(attach.readAllStandardOutput()).trimmed();
        return attached.last();
    }
    std::uint64_t device() const {
        struct stat info {};
        return ::stat(journals().c_str(), &info) == 0 ? std::uint64_t(info.st_dev) : 0;
    }

    // A copy of the image of the drive mounted now, byte for byte, taken while the drive is frozen.
    bool cloneTo(const QString& image, const QString& clone) {
        if (!freezer.freeze())
            return false;
        QFile::remove(clone);
        const bool copied = QFile::copy(image, clone);
        return freezer.thaw() && copied;
    }

    // The journals' folder as the program finds it, while the kept process lives.
    fs::path journals() const { return inKeptNamespace(keeper, mountPoint); }
    // What the drive mounted now holds (see kListing).
    QString listing() const {
        QProcess run;
        run.start(QStringLiteral("nsenter"), {QStringLiteral("-t"), QString::number(keeper ? keeper->processId() : 0),
                                              QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("sh"),
                                              QStringLiteral("-c"), kListing, QString(), mountPoint});
        return run.waitForFinished(30000) && run.exitCode() == 0 ? QString::fromUtf8(run.readAllStandardOutput())
                                                                 : QStringLiteral("(not listed)");
    }
    // What `image` holds, read in a namespace of its own without a write to it (nor a journal replay).
    QString listingOf(const QString& image) const {
        const QString at = desktop.path(QStringLiteral("looked-at"));
        QDir().mkpath(at);
        QProcess run;
        run.start(QStringLiteral("unshare"),
                  {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"),
                   QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount -o loop,ro,noload \"$0\" \"$1\" && { ") + kListing + QStringLiteral("; }"),
                   image, at});
        return run.waitForFinished(30000) && run.exitCode() == 0 ? QString::fromUtf8(run.readAllStandardOutput())
                                                                 : QStringLiteral("(not listed)");
    }

  private:
    bool inNamespace(const QStringList& command) const { return runInKeptNamespace(keeper, command); }
    // The namespace of the last program let go, and with it whatever is mounted there.
    void leave() {
        if (keeper && keeper->state() == QProcess::Running) {
            inNamespace({QStringLiteral("umount"), QStringLiteral("-l"), mountPoint});
            keeper->kill();
            keeper->waitForFinished(10000);
        }
        keeper = nullptr;
    }

    PrivateDesktop& desktop;
    QString mountPoint;
    QProcess* program = nullptr;
    QProcess* keeper = nullptr;
    DriveFreezer freezer{keeper, mountPoint};
    QStringList attached;
};

template <typename Param>
class OwnDriveTest : public LanguageCaseTest<DriveImages, Param> {
  protected:
    using Base = LanguageCaseTest<DriveImages, Param>;
    void SetUp() override {
        Base::SetUp();
        if (this->IsSkipped())
            return;
        const QString staged = this->desktop.path(QStringLiteral("staged"));
        stageJournalsIn(norvel::JournalPaths::inRoot(staged.toStdString()), {{kOwnMain, "Main", 2}}, "day ");
        if (this->HasFatalFailure())
            return;
        driveImage = drive.make(QStringLiteral("drive.img"), staged);
        ASSERT_FALSE(driveImage.isEmpty()) << "no drive image could be made";
    }

    QString shot(const QString& what) const { return this->shotOf("own-drive", what); }
    QImage whole() const { return this->windows.grab(window, kWholeWindow); }
    QImage savedState() const { return this->windows.grab(window, kSavedStateArea); }
    std::string journalOnTheDrive() const {
        return norvel::readFileBytes(norvel::JournalPaths::inRoot(drive.journals()).journalJSON(kOwnMain)).value_or("");
    }
    bool onTheDrive(const std::string& words) const { return journalOnTheDrive().find(words) != std::string::npos; }

    // The program started over `image`, its journal window shown and drawn.
    QProcess* start(const QString& image) {
        QProcess* program = drive.startNorvel(image, {QStringLiteral("--journal")});
        // A start mounts the drive first, and CI starts it beside the whole suite: the wait ends with the window.
        if (!program ||
            !waitUntil([&] { return this->windows.isShown(program->processId(), kJournalTitle); }, 60000)) {
            if (program)
                ADD_FAILURE() << "no window; the program " << (program->state() == QProcess::NotRunning ? "ended" : "runs")
                              << ": " << program->readAllStandardError().toStdString();
            return nullptr;
        }
        window = this->windows.findShown(program->processId(), kJournalTitle)->id;
        // A window mapped but not yet painted grabs black.
        waitUntil([&] {
            const QImage now = whole();
            return !now.isNull() && now.pixel(2, 2) != qRgb(0, 0, 0);
        });
        return program;
    }
    // Today's page made and `words` typed into its first body, seen on the drive; the page's look of
    // saved words taken.
    void typeOnTodaysPage(const std::string& words) {
        ASSERT_TRUE(openTodaysPage(this->windows, this->input, window));
        this->input.click(window, kFirstBody);
        typeOn(words);
    }
    void typeOn(const std::string& words) {
        ASSERT_TRUE(this->input.type(window, QString::fromStdString(words)));
        ASSERT_TRUE(waitUntil([&] { return onTheDrive(words); }, 30000)) << "the words did not reach the drive";
        saved = settledLook([&] { return savedState(); });
        ASSERT_FALSE(saved.isNull());
    }
    // Words typed that the page does not say saved.
    void typeWaiting(const std::string& words) {
        ASSERT_TRUE(this->input.type(window, QString::fromStdString(words)));
        ASSERT_TRUE(waitUntil([&] {
            const QImage shown = savedState();
            return !shown.isNull() && shown != saved;
        }, 30000)) << "the page went on saying saved";
    }
    void end(QProcess* program, int signal = SIGTERM) {
        ::kill(pid_t(program->processId()), signal);
        ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
    }
    fs::path rescueFile() const {
        return norvel::RescuedWords::fileIn(fs::path(this->desktop.path(QStringLiteral("state")).toStdString()) / "norvel");
    }

    DriveImages drive{this->desktop};
    QString driveImage;
    quint32 window = 0;
    QImage saved;
};

// What is at the journals' path at the start after the words were rescued.
enum class AtThePath {
    // A backup of the drive made as the journals were before the first start: another file system.
    olderImage,
    // The drive's image copied byte for byte (the same file system, inode numbers and birth times)
    // before the last words were written.
    clone,
    // The drive itself.
    ownDrive,
};

struct StartCase {
    AtThePath atThePath;
    Language language;
    const char* name;
};

// A case of either table prints as its name.
template <typename Case>
    requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

using ProgramStartOverACopy = OwnDriveTest<StartCase>;

// The first run types, a copy of the drive is taken, it types more, and the drive turns read-only:
// the last words are refused and kept in the rescue file at the SIGTERM. The next start meets what
// the case puts at the path. A copy is neither opened nor written, and the rescue file stays; once the
// trader swaps the copy for the drive, the rescued words reach the drive's journal.json. The drive
// itself takes them at once.
TEST_P(ProgramStartOverACopy, OnlyTheTradersOwnDriveIsOpenedAndTakesTheRescuedWords) {
    const AtThePath atThePath = GetParam().atThePath;
    const QString olderImage = drive.make(QStringLiteral("older.img"), desktop.path(QStringLiteral("staged")));
    ASSERT_FALSE(olderImage.isEmpty());
    const QString cloneImage = desktop.path(QStringLiteral("clone.img"));

    QProcess* first = start(driveImage);
    ASSERT_NE(first, nullptr) << "the program did not start over its drive";
    const std::string beforeTheCopy = "typed before the copy";
    typeOnTodaysPage(beforeTheCopy);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(drive.cloneTo(driveImage, cloneImage)) << "the drive could not be cloned";
    const std::string afterTheCopy = ", typed after it";
    typeOn(afterTheCopy);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(drive.remountReadOnly()) << "the drive could not be made read-only";
    const std::string refused = ", refused by the drive";
    typeWaiting(refused);
    if (HasFatalFailure())
        return;
    settledLook([&] { return whole(); }).save(shot(QStringLiteral("refused")));
    end(first);
    if (HasFatalFailure())
        return;
    const std::string words = beforeTheCopy + afterTheCopy + refused;
    ASSERT_TRUE(fs::exists(rescueFile())) << first->readAllStandardError().toStdString();
    ASSERT_NE(norvel::readFileBytes(rescueFile()).value_or("").find(words), std::string::npos);
    ASSERT_FALSE(onTheDrive(refused));

    const QString atStart = atThePath == AtThePath::olderImage ? olderImage
                            : atThePath == AtThePath::clone    ? cloneImage
                                                               : driveImage;
    const QString before = drive.listingOf(atStart);
    ASSERT_NE(before, QStringLiteral("(not listed)"));
    if (atThePath == AtThePath::clone) {
        ASSERT_NE(before, drive.listing()) << "the clone is the drive as last written";
    }

    QProcess* next = start(atStart);
    ASSERT_NE(next, nullptr) << "the program did not start";
    const auto look = [&] { return whole(); };
    if (atThePath == AtThePath::ownDrive) {
        ASSERT_TRUE(waitUntil([&] { return onTheDrive(words); }, 30000))
            << "the rescued words did not reach the drive " << next->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 30000));
        settledLook(look).save(shot(QStringLiteral("back")));
        end(next);
        EXPECT_TRUE(onTheDrive(words));
        return;
    }

    const QImage met = settledLook(look);
    ASSERT_FALSE(met.isNull());
    met.save(shot(QStringLiteral("met")));
    EXPECT_TRUE(holdsInk(met.copy(kPageArea))) << "the page says nothing";
    EXPECT_EQ(drive.listing(), before) << "the copy at the path was written";
    EXPECT_TRUE(fs::exists(rescueFile())) << "the rescued words were taken";

    // The trader swaps the copy for the drive: the rescued words reach it, and the rescue file goes.
    ASSERT_TRUE(drive.eject()) << "the copy could not be unmounted";
    ASSERT_TRUE(drive.plugIn(driveImage)) << "the drive could not be mounted";
    ASSERT_TRUE(waitUntil([&] { return onTheDrive(words); }, 30000))
        << "the rescued words did not reach the drive " << next->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 30000));
    const QImage back = settledLook(look);
    back.save(shot(QStringLiteral("back")));
    EXPECT_NE(back.copy(kPageArea), met.copy(kPageArea)) << "the page still shows the copy met";
    end(next);
    EXPECT_TRUE(onTheDrive(words));
    ASSERT_TRUE(drive.eject());
    EXPECT_EQ(drive.listingOf(atStart), before) << "the copy was written";
}

INSTANTIATE_TEST_SUITE_P(
    Copies, ProgramStartOverACopy,
    ::testing::Values(StartCase{AtThePath::olderImage, Language::chinese, "OlderImageChinese"},
                      StartCase{AtThePath::olderImage, Language::english, "OlderImageEnglish"},
                      StartCase{AtThePath::clone, Language::chinese, "CloneChinese"},
                      StartCase{AtThePath::clone, Language::english, "CloneEnglish"},
                      StartCase{AtThePath::ownDrive, Language::chinese, "OwnDriveChinese"},
                      StartCase{AtThePath::ownDrive, Language::english, "OwnDriveEnglish"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplugCase {
    // Plugged in again from another loop device, else from the one it had.
    bool anotherDevice;
    Language language;
    const char* name;
};

using ProgramDriveReplugged = OwnDriveTest<ReplugCase>;

// Words typed while the drive is out wait; the drive plugged in again is the same drive at once. The
// moment the page says them saved, the program is killed outright: they are in the drive's
// journal.json.
TEST_P(ProgramDriveReplugged, WordsSaidSavedAfterTheReturnAreOnTheDrive) {
    QProcess* program = start(driveImage);
    ASSERT_NE(program, nullptr) << "the program did not start over its drive";
    const std::string before = "typed before the eject";
    typeOnTodaysPage(before);
    if (HasFatalFailure())
        return;
    const std::uint64_t firstDevice = drive.device();
    // Attached before the eject, so that the drive comes back on another device than its first.
    const QString another = GetParam().anotherDevice ? drive.attach(driveImage) : QString();
    if (GetParam().anotherDevice) {
        ASSERT_FALSE(another.isEmpty()) << "no loop device to plug the drive in again from";
    }

    ASSERT_TRUE(drive.eject()) << "the drive could not be unmounted plainly";
    const std::string away = ", typed while it was out";
    typeWaiting(away);
    if (HasFatalFailure())
        return;
    settledLook([&] { return whole(); }).save(shot(QStringLiteral("waiting")));

    ASSERT_TRUE(GetParam().anotherDevice ? drive.plugIn(another, QStringLiteral("rw")) : drive.plugIn(driveImage))
        << "the drive could not be mounted again";
    if (GetParam().anotherDevice) {
        ASSERT_NE(drive.device(), firstDevice) << "the drive came back on its first device";
    }
    QImage said;
    ASSERT_TRUE(waitUntil([&] {
        said = whole();
        return !said.isNull() && said.copy(kSavedStateArea).convertToFormat(saved.format()) == saved;
    }, 30000)) << "the page never said the words saved";
    ::kill(pid_t(program->processId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
    said.save(shot(QStringLiteral("saved")));
    EXPECT_TRUE(onTheDrive(before + away)) << "said saved, but not on the drive: " << journalOnTheDrive();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ProgramDriveReplugged,
                         ::testing::Values(ReplugCase{false, Language::chinese, "SameDeviceChinese"},
                                           ReplugCase{true, Language::english, "AnotherDeviceEnglish"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeletedElsewhereCase {
    // Deleted while the program runs, else while it is not running, words rescued at its end.
    bool whileRunning;
    Language language;
    const char* name;
};

using ProgramShownJournalDeletedElsewhere = OwnDriveTest<DeletedElsewhereCase>;

// The drive holds "Main" (shown), "Swing" and "Scalping"; another computer sharing it deletes "Main"
// as a Norvel there does (its catalog line, then its folder). Deleted while the program runs, the words
// typed after it went go into a journal of their own on the drive at once, with no key and no restart;
// deleted while it is not running, the words rescued at its end go there at the next start. Either
// way the other journals stay as they were, and the next start opens the drive as the trader's own.
TEST_P(ProgramShownJournalDeletedElsewhere, TheWordsTypedInItGoIntoAJournalOfTheirOwn) {
    const bool english = GetParam().language == Language::english;
    const std::string keptName = english ? "Main (deleted on another computer)" : "Main（已在其他电脑删除）";
    const norvel::Uuid kept = norvel::journalKeptAfterDeletion(kOwnMain);
    const QString staged = desktop.path(QStringLiteral("staged-three"));
    stageJournalsIn(norvel::JournalPaths::inRoot(staged.toStdString()),
                    {{kOwnMain, "Main", 2}, {kSwing, "Swing", 1}, {kScalping, "Scalping", 1}}, "day ");
    if (HasFatalFailure())
        return;
    const QString image = drive.make(QStringLiteral("three.img"), staged);
    ASSERT_FALSE(image.isEmpty());

    const auto onDrive = [&] { return norvel::JournalPaths::inRoot(drive.journals()); };
    const auto keptText = [&] { return norvel::readFileBytes(onDrive().journalJSON(kept)).value_or(""); };
    const auto listed = [&] {
        std::vector<std::string> names;
        const auto read = norvel::JournalCatalogLoader::load(onDrive().catalogURL(), onDrive().catalogBackupURL(), 1);
        if (const auto* catalog = read.snapshot())
            for (const auto& info : catalog->journals)
                names.push_back(info.name);
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> expected{"Scalping", "Swing", keptName};
    std::sort(expected.begin(), expected.end());
    const auto journalText = [&](const norvel::Uuid& id) {
        return norvel::readFileBytes(onDrive().journalJSON(id)).value_or("");
    };
    // As a Norvel on the other computer deletes it: the catalog without it, then its folder.
    const auto deleteMainElsewhere = [&] {
        const auto read = norvel::JournalCatalogLoader::load(onDrive().catalogURL(), onDrive().catalogBackupURL(), 1);
        ASSERT_NE(read.snapshot(), nullptr);
        norvel::JournalCatalogSnapshot left = *read.snapshot();
        std::erase_if(left.journals, [](const norvel::JournalInfo& info) { return info.id == kOwnMain; });
        left.activeJournalID = kSwing;
        ASSERT_TRUE(norvel::test::stageCatalog(onDrive().root, left));
        fs::remove_all(onDrive().journalDirectory(kOwnMain));
    };

    QProcess* first = start(image);
    ASSERT_NE(first, nullptr) << "the program did not start over its drive";
    const std::string before = "typed before it went";
    typeOnTodaysPage(before);
    if (HasFatalFailure())
        return;
    const QRgb toolbar = whole().pixel(2, 2);
    const std::string swing = journalText(kSwing);
    const std::string scalping = journalText(kScalping);
    const std::string after = ", typed after it went";

    if (GetParam().whileRunning) {
        deleteMainElsewhere();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(this->input.type(window, QString::fromStdString(after)));
        ASSERT_TRUE(waitUntil([&] { return keptText().find(before + after) != std::string::npos; }, 30000))
            << "the words did not reach a journal of their own " << first->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return listed() == expected; }, 30000));
        // The window says where the words went, in a banner above the page; a loaded machine may
        // draw it a while after the words landed.
        waitUntil([&] { return whole().pixel(2, 2) != toolbar; }, 30000);
        const QImage said = settledLook([&] { return whole(); });
        said.save(shot(QStringLiteral("deleted-while-running")));
        int bannerHeight = 2;
        while (bannerHeight < said.height() && said.pixel(2, bannerHeight) == said.pixel(2, 2))
            ++bannerHeight;
        EXPECT_NE(said.pixel(2, 2), toolbar) << "no banner said where the words went";
        EXPECT_TRUE(holdsInk(said.copy(0, 0, 1280, bannerHeight)));
        // Typed on in the same item, now shown in that journal: into it.
        const std::string more = ", and on";
        this->input.click(window, kFirstBody + QPoint(0, bannerHeight));
        ASSERT_TRUE(this->input.key(window, 0xff57)); // End
        ASSERT_TRUE(this->input.type(window, QString::fromStdString(more)));
        ASSERT_TRUE(waitUntil([&] { return keptText().find(before + after + more) != std::string::npos; }, 30000))
            << keptText();
        end(first);
        if (HasFatalFailure())
            return;
        EXPECT_FALSE(fs::exists(rescueFile())) << "words were left for a next start";
    } else {
        ASSERT_TRUE(drive.remountReadOnly()) << "the drive could not be made read-only";
        typeWaiting(after);
        if (HasFatalFailure())
            return;
        end(first);
        if (HasFatalFailure())
            return;
        ASSERT_NE(norvel::readFileBytes(rescueFile()).value_or("").find(before + after), std::string::npos)
            << "the words were not rescued " << first->readAllStandardError().toStdString();
        ASSERT_TRUE(drive.eject());
        ASSERT_TRUE(drive.plugIn(image)) << "the drive could not be mounted for the other computer";
        deleteMainElsewhere();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(drive.eject());

        QProcess* next = start(image);
        ASSERT_NE(next, nullptr) << "the program did not start";
        ASSERT_TRUE(waitUntil([&] { return keptText().find(before + after) != std::string::npos; }, 30000))
            << "the rescued words did not reach a journal of their own " << next->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 30000));
        EXPECT_EQ(listed(), expected);
        settledLook([&] { return whole(); }).save(shot(QStringLiteral("deleted-while-not-running")));
        end(next);
        if (HasFatalFailure())
            return;
    }
    EXPECT_FALSE(fs::exists(onDrive().journalDirectory(kOwnMain)));
    EXPECT_EQ(journalText(kSwing), swing);
    EXPECT_EQ(journalText(kScalping), scalping);

    // The next start opens the drive as the trader's own, the journal of their own among the others.
    QProcess* last = start(image);
    ASSERT_NE(last, nullptr) << "the program did not start";
    const QImage shown = settledLook([&] { return whole(); });
    shown.save(shot(QStringLiteral("next-start")));
    EXPECT_TRUE(holdsInk(shown.copy(kJournalListArea)));
    end(last);
    EXPECT_EQ(listed(), expected);
    EXPECT_NE(keptText().find(before + after), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, ProgramShownJournalDeletedElsewhere,
    ::testing::Values(DeletedElsewhereCase{true, Language::chinese, "WhileRunningChinese"},
                      DeletedElsewhereCase{true, Language::english, "WhileRunningEnglish"},
                      DeletedElsewhereCase{false, Language::chinese, "NotRunningChinese"},
                      DeletedElsewhereCase{false, Language::english, "NotRunningEnglish"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetUsedCase {
    Language language;
    const char* name;
    // Typed on, without waiting, as the set used is ejected and the own drive plugged in.
    bool typingOn = false;
};

using ProgramSetUsedEjected = OwnDriveTest<SetUsedCase>;

// The page's words and its ways on, below the banner: where the way on's confirm shows its button.
const QRect kWayOnArea(462, 250, 549, 550);

// Where the question's strong button stands, in the middle of the window below today's progress (whose
// accent is no button).
const QRect kQuestionButtonArea(420, 300, 440, 350);

// The own drive types and the program ends; the next start meets an older image of the drive, which
// the trader takes up through the missing-folder page's "Use the journals there…" and types in. That
// set is ejected plainly while the program runs, and the own drive put in its place is asked about: the
// banner's button opens the question, and the words typed in the set used reach the own drive only on
// the yes.
TEST_P(ProgramSetUsedEjected, TheSetUsedEjectsPlainlyAndTheOwnDriveIsAskedAbout) {
    const QString olderImage = drive.make(QStringLiteral("older.img"), desktop.path(QStringLiteral("staged")));
    ASSERT_FALSE(olderImage.isEmpty());
    QProcess* first = start(driveImage);
    ASSERT_NE(first, nullptr) << "the program did not start over its drive";
    const std::string own = "typed on the own drive";
    typeOnTodaysPage(own);
    if (HasFatalFailure())
        return;
    end(first);
    if (HasFatalFailure())
        return;

    QProcess* program = start(olderImage);
    ASSERT_NE(program, nullptr) << "the program did not start";
    const auto look = [&] { return whole(); };
    const QImage met = settledLook(look);
    met.save(shot(QStringLiteral("older-met")));
    ASSERT_TRUE(strongButtonIn(met, kWayOnArea).isNull());
    // "Use the journals there…", the page's first way on, lies below the page's words, whose length
    // moves it: clicked down its column until its confirm shows.
    QImage confirm;
    for (int y = kWayOnArea.top(); y < kWayOnArea.bottom() && confirm.isNull(); y += 8) {
        this->input.click(window, QPoint(672, y));
        const QImage now = settledLook(look);
        if (!strongButtonIn(now, kWayOnArea).isNull())
            confirm = now;
    }
    ASSERT_FALSE(confirm.isNull()) << "no way on's confirm was found";
    confirm.save(shot(QStringLiteral("use-there-confirm")));
    ASSERT_TRUE(changesTheLook(look, [&] { this->input.click(window, strongButtonIn(confirm, kWayOnArea)); }));
    const std::string used = "typed in the set used";
    typeOnTodaysPage(used);
    if (HasFatalFailure())
        return;

    // Ejected plainly while the program runs: tried again for a moment, as its look at the path every
    // few seconds opens the folder, but it must succeed.
    if (GetParam().typingOn) {
        ASSERT_TRUE(this->input.type(window, QStringLiteral(" qa")));
    }
    ASSERT_TRUE(waitUntil([&] { return drive.eject(); }, 20000)) << "the set used could not be unmounted plainly";
    if (GetParam().typingOn) {
        ASSERT_TRUE(this->input.type(window, QStringLiteral(" qb")));
    }
    ASSERT_TRUE(drive.plugIn(driveImage)) << "the own drive could not be mounted";
    // Typed on as the own drive is taken up: each word in the set used, or after the take-up in the own
    // set's field.
    if (GetParam().typingOn) {
        for (int word = 0; word < 12; ++word)
            ASSERT_TRUE(this->input.type(window, QStringLiteral(" qc%1").arg(word)));
    }
    // The banner's button, at its right end, opens the question once the own drive is met.
    const auto bannerButton = [&] {
        const QImage now = look();
        int height = 2;
        while (height < now.height() && now.pixel(2, height) == now.pixel(2, 2))
            ++height;
        return QPoint(1280 - 8 - 24, height / 2);
    };
    QImage asked;
    QPoint yes;
    const bool askedAbout = waitUntil([&] {
        asked = settledLook(look);
        yes = strongButtonIn(asked, kQuestionButtonArea);
        if (yes.isNull())
            this->input.click(window, bannerButton());
        return !yes.isNull();
    }, 60000);
    if (!askedAbout)
        asked.save(shot(QStringLiteral("not-asked")));
    ASSERT_TRUE(askedAbout) << "the own drive was not asked about " << program->readAllStandardError().toStdString();
    asked.save(shot(QStringLiteral("own-drive-asked")));
    EXPECT_TRUE(onTheDrive(own));
    EXPECT_FALSE(onTheDrive(used)) << "the set used's words reached the own drive unasked";
    EXPECT_FALSE(onTheDrive(" qa") || onTheDrive(" qb")) << "words typed in the set used reached the own drive unasked: "
                                                        << journalOnTheDrive();

    this->input.click(window, yes);
    ASSERT_TRUE(waitUntil([&] { return onTheDrive(used); }, 30000)) << "the words were not brought on the yes";
    settledLook(look).save(shot(QStringLiteral("brought")));
    end(program);
    const std::string onDrive = journalOnTheDrive();
    EXPECT_NE(onDrive.find(own), std::string::npos);
    EXPECT_EQ(onDrive.find(used), onDrive.rfind(used)) << "the words brought are there twice";
    if (GetParam().typingOn)
        for (const std::string& typed : {std::string(" qa"), std::string(" qb"), std::string(" qc0"), std::string(" qc5"),
                                         std::string(" qc11")}) {
            const std::size_t at = onDrive.find(typed);
            EXPECT_TRUE(at != std::string::npos && at == onDrive.rfind(typed))
                << "\"" << typed << "\" is not there once: " << onDrive;
        }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ProgramSetUsedEjected,
                         ::testing::Values(SetUsedCase{Language::chinese, "Chinese"},
                                           SetUsedCase{Language::english, "English"},
                                           SetUsedCase{Language::chinese, "TypingOnAsPluggedIn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HomeDriveCase {
    Language language;
    const char* name;
    // The data folder in the home directory a link to the drive's folder, rather than the drive mounted
    // in the home directory.
    bool throughALink;
};

using ProgramDriveThroughTheHome = OwnDriveTest<HomeDriveCase>;

// The journals on a drive mounted in the home directory, or reached through a link there: pulled out
// while the program runs, and away at the next start, the window asks after the drive (looked at in the
// screenshots: the failed save, the banner, the missing-folder page and its ways on).
TEST_P(ProgramDriveThroughTheHome, AwayItIsAskedAfterAsADrive) {
    QProcessEnvironment environment = desktop.environment();
    if (GetParam().throughALink) {
        const QString share = desktop.path(QStringLiteral("home/.local/share"));
        ASSERT_TRUE(QDir().mkpath(share));
        ASSERT_TRUE(QFile::link(desktop.path(QStringLiteral("data/norvel")), share + QStringLiteral("/norvel")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), share);
    } else {
        // The drive's mount point, data/norvel/Journals, in the home directory.
        environment.insert(QStringLiteral("HOME"), desktop.path(QStringLiteral("data")));
    }
    drive.environment = environment;
    QProcess* program = start(driveImage);
    ASSERT_NE(program, nullptr) << "the program did not start over its drive";
    typeOnTodaysPage("typed before the drive went");
    if (HasFatalFailure())
        return;
    const std::string kept =
        norvel::readFileBytes(desktop.path(QStringLiteral("config/norvel/journals-kept")).toStdString()).value_or("");
    EXPECT_NE(kept.find("%met-on-a-drive\t"), std::string::npos) << kept;

    const auto look = [&] { return whole(); };
    ASSERT_TRUE(drive.pullOut());
    typeWaiting(" typed while it was away");
    if (HasFatalFailure())
        return;
    settledLook(look).save(shot(QStringLiteral("home-drive-save-failed")));
    end(program);
    if (HasFatalFailure())
        return;

    program = drive.startNorvel(QString(), {QStringLiteral("--journal")});
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(program->processId(), kJournalTitle); }, 60000))
        << program->readAllStandardError().toStdString();
    window = windows.findShown(program->processId(), kJournalTitle)->id;
    settledLook(look).save(shot(QStringLiteral("home-drive-away-at-start")));
    end(program);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ProgramDriveThroughTheHome,
                         ::testing::Values(HomeDriveCase{Language::chinese, "MountedChinese", false},
                                           HomeDriveCase{Language::english, "MountedEnglish", false},
                                           HomeDriveCase{Language::chinese, "LinkChinese", true},
                                           HomeDriveCase{Language::english, "LinkEnglish", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
