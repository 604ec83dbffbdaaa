// The program itself with its data folder on a drive, an ext4 image on a loop device: the trader types,
// ejects the drive (a plain umount), types, plugs in an older backup image of the same drive at its
// place, types and asks for Swing, then plugs the drive in again from another loop device and types on.
// What the window says while the backup is in, what is written where, and what each image holds after
// the end.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "support/StagedFile.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalSyncEncoding.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const norvel::Uuid kMain = *norvel::Uuid::parse("5c9e3a7d-4f6b-4d8c-8e9f-2a3b4c5d6e7f");
// Swing's newest words, written after the backup was made: on the drive alone.
const std::string kOnTheDriveAlone = ", newer on the drive alone";

// Every file and folder below a folder, by its path there, with a file's bytes.
std::map<std::string, std::string> filesIn(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        files[it->path().lexically_relative(root).string()] =
            it->is_regular_file(ec) ? norvel::readFileBytes(it->path()).value_or("(unreadable)") : "(folder)";
    return files;
}

std::string journalText(const norvel::JournalPaths& paths, const norvel::Uuid& id) {
    return norvel::readFileBytes(paths.journalJSON(id)).value_or("");
}

norvel::Uuid activeIn(const norvel::JournalPaths& paths) {
    const auto loaded = norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1);
    return loaded.snapshot() ? loaded.snapshot()->activeJournalID : norvel::Uuid();
}

// Where the confirm's card stands over the window.
const QRect kConfirmCardArea(420, 150, 440, 500);

class ProgramBackupDrive : public DrivenDesktopTest<FreezableDrive, ::testing::TestWithParam<Language>> {
  protected:
    void SetUp() override {
        DrivenDesktopTest::SetUp();
        if (IsSkipped())
            return;
        setProgramLanguage(desktop, GetParam());
    }

    QString shot(const QString& what) const {
        QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
        return QStringLiteral(NORVEL_SCREENSHOT_DIR "/backup-drive-%1%2-%3.png")
            .arg(shotKind, what, GetParam() == Language::english ? QStringLiteral("en") : QStringLiteral("zh"));
    }
    QImage whole(quint32 window) const { return windows.grab(window, kWholeWindow); }

    static constexpr const char* kTypedBefore = "typed before the eject";
    QProcess* started = nullptr;
    quint32 startedWindow = 0;
    // The program started over the drive, its window shown, and kTypedBefore typed into today's page and
    // on the drive.
    void startAndTypeBeforeTheEject() {
        started = drive.startNorvel({QStringLiteral("--journal")});
        ASSERT_NE(started, nullptr);
        ASSERT_TRUE(drive.waitForPrimary(20000)) << started->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return windows.isShown(started->processId(), kJournalTitle); }, 20000));
        startedWindow = windows.findShown(started->processId(), kJournalTitle)->id;
        ASSERT_TRUE(openTodaysPage(windows, input, startedWindow));
        input.click(startedWindow, kFirstBody);
        ASSERT_TRUE(input.type(startedWindow, QString::fromStdString(kTypedBefore)));
        ASSERT_TRUE(waitUntil(
            [&] { return journalText(drive.paths(), kMain).find(kTypedBefore) != std::string::npos; }, 30000));
    }

    // The drive's journals, "Main" open and "Swing", two days each; a backup image of them, made before
    // Swing's newest words reached the drive.
    void stageTheDriveAndItsBackup() {
        const norvel::JournalPaths staged = drive.stagedPaths();
        stageJournalsIn(staged, {{kMain, "Main", 2}, {kSwing, "Swing", 2}}, "day ");
        const fs::path backupStaged = desktop.path(QStringLiteral("backup-staged")).toStdString();
        fs::create_directories(backupStaged);
        fs::copy(staged.root, backupStaged / "Journals", fs::copy_options::recursive);
        backupBefore = filesIn(backupStaged / "Journals");
        olderSwing = *norvel::readFileBytes(staged.journalJSON(kSwing));
        norvel::JournalSnapshot swing =
            norvel::JournalSyncEncoding::decodeSnapshot(*norvel::readFileBytes(staged.journalJSON(kSwing)));
        swing.entries.front().items.front().body += kOnTheDriveAlone;
        ASSERT_TRUE(norvel::test::stageFile(staged.journalJSON(kSwing), norvel::JournalSyncEncoding::encode(swing)));
        QProcess make;
        make.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("truncate -s 16M \"$1\" && mkfs.ext4 -q -d \"$0\" \"$1\""),
                                          QString::fromStdString(backupStaged.string()), backupImage()});
        ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << make.readAllStandardError().toStdString();
    }

    QString backupImage() const { return desktop.path(QStringLiteral("backup.img")); }
    QString mountPoint() const { return desktop.path(QStringLiteral("data/norvel")); }

    // A plain umount, as a file manager's eject does.
    // A plain unmount, as a trader's eject, tried again while it is busy for a moment (the program's
    // look at the path every few seconds opens the folder): it must succeed, the program holding nothing.
    bool eject() const {
        return waitUntil([&] { return drive.runInNamespace({QStringLiteral("umount"), mountPoint()}); }, 20000);
    }
    // `image` plugged in at the drive's place, on a loop device of its own.
    bool plugIn(const QString& image, const QString& options = QStringLiteral("loop")) const {
        return drive.runInNamespace({QStringLiteral("mount"), QStringLiteral("-o"), options, image, mountPoint()});
    }
    std::uint64_t deviceOfTheJournals() const {
        struct stat info {};
        return ::stat(drive.paths().root.c_str(), &info) == 0 ? std::uint64_t(info.st_dev) : 0;
    }

    // The backup made anew as a clone of the drive, just ejected, whose Swing alone is older: its catalog
    // and Main the very files the program last read or wrote.
    void cloneTheDriveWithSwingOlder() {
        ASSERT_TRUE(QFile::remove(backupImage()));
        ASSERT_TRUE(QFile::copy(desktop.path(QStringLiteral("drive.img")), backupImage()));
        const QString olderFile = desktop.path(QStringLiteral("older-swing.json"));
        ASSERT_TRUE(norvel::test::stageFile(olderFile.toStdString(), olderSwing));
        const QString at = desktop.path(QStringLiteral("clone"));
        ASSERT_TRUE(QDir().mkpath(at));
        const QString swing = at + QStringLiteral("/Journals/") + QString::fromStdString(kSwing.toString()) +
                              QStringLiteral("/journal.json");
        ASSERT_TRUE(drive.runInNamespace({QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("mount -o loop \"$0\" \"$1\" && cp \"$2\" \"$3.new\" && "
                                                         "mv \"$3.new\" \"$3\""),
                                          backupImage(), at, olderFile, swing}));
        backupBefore = filesIn(drive.inNamespace(at + QStringLiteral("/Journals")));
        ASSERT_TRUE(drive.runInNamespace({QStringLiteral("umount"), at}));
        ASSERT_EQ(backupBefore.at(kSwing.toString() + "/journal.json"), olderSwing);
    }

    enum class Backup {
        // Made before the start: every journal older than the drive's.
        olderThroughout,
        // A clone of the drive at the eject: only Swing, never opened before it, older.
        cloneWithSwingOlder,
    };
    void olderBackupAtTheDrivesPlace(Backup backup);

    FreezableDrive drive{desktop};
    std::map<std::string, std::string> backupBefore;
    std::string olderSwing;
    QString shotKind;
};

// While the backup is in: the banner names both sets, the words typed wait (the page never says them
// saved), Swing is not opened from the backup, and the backup is not written. The drive back from
// another loop device takes every word, without a key; Swing, opened then, holds its newest words and
// takes more. After a SIGTERM the drive holds every word it held and every word typed, and the backup
// is as it was made, file by file.
void ProgramBackupDrive::olderBackupAtTheDrivesPlace(Backup backup) {
    shotKind = backup == Backup::cloneWithSwingOlder ? QStringLiteral("clone-") : QString();
    stageTheDriveAndItsBackup();
    if (HasFatalFailure())
        return;
    startAndTypeBeforeTheEject();
    if (HasFatalFailure())
        return;
    QProcess* const program = started;
    const quint32 window = startedWindow;
    const auto look = [&] { return whole(window); };
    const norvel::JournalPaths paths = drive.paths();
    const std::string before = kTypedBefore;
    const QImage saved = settledLook([&] { return windows.grab(window, kSavedStateArea); });
    const QRgb toolbar = settledLook(look).pixel(2, 2);
    const std::uint64_t firstDevice = deviceOfTheJournals();

    ASSERT_TRUE(eject()) << "the drive could not be unmounted plainly";
    if (backup == Backup::cloneWithSwingOlder) {
        cloneTheDriveWithSwingOlder();
        if (HasFatalFailure())
            return;
    }
    const std::string away = ", typed while away";
    ASSERT_TRUE(input.type(window, QString::fromStdString(away)));
    ASSERT_TRUE(waitUntil([&] { return windows.grab(window, kSavedStateArea) != saved; }, 30000))
        << "the page went on saying saved";

    ASSERT_TRUE(plugIn(backupImage())) << "the backup could not be mounted";
    ASSERT_EQ(filesIn(paths.root), backupBefore) << "not the backup at the drive's place";
    const std::string overBackup = ", typed over the backup";
    ASSERT_TRUE(input.type(window, QString::fromStdString(overBackup)));
    const bool bannerShown = waitUntil([&] { return look().pixel(2, 2) != toolbar; }, 30000);
    if (!bannerShown)
        look().save(shot(QStringLiteral("no-banner")));
    ASSERT_TRUE(bannerShown) << "no banner named the backup " << program->readAllStandardError().toStdString();
    const QImage banner = settledLook(look);
    banner.save(shot(QStringLiteral("banner")));
    int bannerHeight = 2;
    while (bannerHeight < banner.height() && banner.pixel(2, bannerHeight) == banner.pixel(2, 2))
        ++bannerHeight;
    EXPECT_GT(bannerHeight, 20);
    EXPECT_LT(bannerHeight, 120);
    EXPECT_TRUE(holdsInk(banner.copy(0, 0, 1280, bannerHeight)));
    // Swing asked for: the words waiting go with their journal, so Main stays open.
    ASSERT_TRUE(input.key(window, '2', 4));
    runEventsFor(3000);
    settledLook(look).save(shot(QStringLiteral("swing-asked")));
    EXPECT_NE(windows.grab(window, kSavedStateArea), saved) << "the page says words saved that are not";
    EXPECT_EQ(filesIn(paths.root), backupBefore) << "the backup was written";

    // The drive again, from another loop device: mounted beside while the backup still holds its
    // device, then put in its place.
    const QString beside = desktop.path(QStringLiteral("beside"));
    ASSERT_TRUE(QDir().mkpath(beside));
    // Loop devices are the whole machine's: one freed by another test may be the drive's first again,
    // and is then kept while another is taken.
    ASSERT_TRUE(drive.runInNamespace(
        {QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("dev=$(losetup -f --show \"$0\") && mount \"$dev\" \"$1\" || exit 1\n"
                        "if [ \"$(stat -c %d \"$1\")\" = \"$2\" ]; then\n"
                        "  umount \"$1\" && other=$(losetup -f --show \"$0\") || exit 1\n"
                        "  losetup -d \"$dev\"; dev=$other\n"
                        "  mount \"$dev\" \"$1\" || exit 1\n"
                        "fi\n"
                        "losetup -d \"$dev\""),
         desktop.path(QStringLiteral("drive.img")), beside, QString::number(firstDevice)}));
    ASSERT_TRUE(eject()) << "the backup could not be unmounted plainly";
    ASSERT_TRUE(drive.runInNamespace({QStringLiteral("mount"), QStringLiteral("--move"), beside, mountPoint()}))
        << "the drive could not be mounted again";
    ASSERT_NE(deviceOfTheJournals(), firstDevice) << "the drive came back on the same device";
    const std::string typed = before + away + overBackup;
    ASSERT_TRUE(waitUntil([&] { return journalText(paths, kMain).find(typed) != std::string::npos; }, 30000))
        << "the words waiting did not reach the drive";
    ASSERT_TRUE(waitUntil([&] { return look().pixel(2, 2) == toolbar; }, 30000)) << "the banner stayed";
    const std::string afterBack = ", typed with the drive back";
    ASSERT_TRUE(input.type(window, QString::fromStdString(afterBack)));
    ASSERT_TRUE(
        waitUntil([&] { return journalText(paths, kMain).find(typed + afterBack) != std::string::npos; }, 30000));
    ASSERT_TRUE(input.key(window, '2', 4));
    ASSERT_TRUE(waitUntil([&] { return activeIn(paths) == kSwing; }, 30000)) << "Swing did not open";
    ASSERT_TRUE(openTodaysPage(windows, input, window));
    input.click(window, kFirstBody);
    const std::string inSwing = "typed in Swing";
    ASSERT_TRUE(input.type(window, QString::fromStdString(inSwing)));
    ASSERT_TRUE(waitUntil([&] { return journalText(paths, kSwing).find(inSwing) != std::string::npos; }, 30000));

    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    const std::string main = journalText(paths, kMain);
    const std::string swing = journalText(paths, kSwing);
    EXPECT_NE(main.find(typed + afterBack), std::string::npos);
    EXPECT_NE(swing.find(kOnTheDriveAlone), std::string::npos) << "Swing's newest words are gone";
    EXPECT_NE(swing.find(inSwing), std::string::npos);
    for (const char* day : {"\"day 1", "\"day 2"}) {
        EXPECT_NE(main.find(day), std::string::npos) << day;
        EXPECT_NE(swing.find(day), std::string::npos) << day;
    }

    // The backup, looked at once more, read-only.
    ASSERT_TRUE(eject());
    ASSERT_TRUE(plugIn(backupImage(), QStringLiteral("loop,ro")));
    EXPECT_EQ(filesIn(paths.root), backupBefore) << "the backup was written";
}

TEST_P(ProgramBackupDrive, AnOlderBackupAtTheDrivesPlaceTakesNothingAndTheDriveBackTakesEveryWord) {
    olderBackupAtTheDrivesPlace(Backup::olderThroughout);
}

// The same with a clone of the drive that differs from it only in Swing, which the program never opened
// before the eject.
TEST_P(ProgramBackupDrive, ACloneOlderOnlyInAJournalNeverOpenedTakesNothingEither) {
    olderBackupAtTheDrivesPlace(Backup::cloneWithSwingOlder);
}

// The backup in, the words waiting: the banner's button opens the confirm, and the confirm makes the
// backup the journals. Main there holds every word typed and every word it held; Swing is as it was;
// what is typed after goes there too, and the drive ejected before keeps only what it had then.
TEST_P(ProgramBackupDrive, TheWordsWaitingAreBroughtIntoTheBackupOnConfirm) {
    stageTheDriveAndItsBackup();
    if (HasFatalFailure())
        return;
    startAndTypeBeforeTheEject();
    if (HasFatalFailure())
        return;
    QProcess* const program = started;
    const quint32 window = startedWindow;
    const auto look = [&] { return whole(window); };
    const norvel::JournalPaths paths = drive.paths();
    const std::string before = kTypedBefore;
    const QRgb toolbar = settledLook(look).pixel(2, 2);
    ASSERT_TRUE(eject()) << "the drive could not be unmounted plainly";
    const std::string away = ", typed while away";
    ASSERT_TRUE(input.type(window, QString::fromStdString(away)));
    ASSERT_TRUE(plugIn(backupImage())) << "the backup could not be mounted";
    const std::string overBackup = ", typed over the backup";
    ASSERT_TRUE(input.type(window, QString::fromStdString(overBackup)));
    ASSERT_TRUE(waitUntil([&] { return look().pixel(2, 2) != toolbar; }, 30000))
        << "no banner named the backup " << program->readAllStandardError().toStdString();
    const QImage banner = settledLook(look);
    int bannerHeight = 2;
    while (bannerHeight < banner.height() && banner.pixel(2, bannerHeight) == banner.pixel(2, 2))
        ++bannerHeight;

    const QPoint open(1280 - 8 - 24, bannerHeight / 2);
    ASSERT_TRUE(changesTheLook(look, [&] { input.click(window, open); })) << "the banner's button opened nothing";
    const QImage confirm = settledLook(look);
    confirm.save(shot(QStringLiteral("bring-confirm")));
    EXPECT_NE(confirm.pixel(2, 2), banner.pixel(2, 2)) << "no confirm is shown";
    const QPoint confirmButton = strongButtonIn(confirm, kConfirmCardArea);
    ASSERT_FALSE(confirmButton.isNull()) << "the confirm has no button";
    EXPECT_EQ(filesIn(paths.root), backupBefore) << "the backup was written before the confirm";
    input.click(window, confirmButton);
    const std::string typed = before + away + overBackup;
    ASSERT_TRUE(waitUntil([&] { return journalText(paths, kMain).find(typed) != std::string::npos; }, 30000))
        << "the words waiting did not reach the backup";
    ASSERT_TRUE(waitUntil([&] { return look().pixel(2, 2) == toolbar; }, 30000)) << "the banner stayed";
    settledLook(look).save(shot(QStringLiteral("brought")));
    // The confirm took the keys: the trader clicks back into the words, at their end.
    input.click(window, kFirstBody);
    ASSERT_TRUE(input.key(window, 0xff57 /* End */, 4 /* Control */));
    const std::string after = ", typed after the bring";
    ASSERT_TRUE(input.type(window, QString::fromStdString(after)));
    ASSERT_TRUE(
        waitUntil([&] { return journalText(paths, kMain).find(typed + after) != std::string::npos; }, 30000));

    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    const std::string main = journalText(paths, kMain);
    EXPECT_NE(main.find(typed + after), std::string::npos);
    for (const char* day : {"\"day 1", "\"day 2"})
        EXPECT_NE(main.find(day), std::string::npos) << day;
    const std::string swingFile = fs::path(paths.journalJSON(kSwing)).lexically_relative(paths.root).string();
    EXPECT_EQ(journalText(paths, kSwing), backupBefore.at(swingFile)) << "Swing in the backup was written";

    // The drive, looked at once more, read-only: only what it held when it was ejected.
    ASSERT_TRUE(eject());
    ASSERT_TRUE(plugIn(desktop.path(QStringLiteral("drive.img")), QStringLiteral("loop,ro")));
    const std::string onDrive = journalText(paths, kMain);
    EXPECT_NE(onDrive.find(before), std::string::npos);
    EXPECT_EQ(onDrive.find(away), std::string::npos) << "the drive was written after it was ejected";
    EXPECT_NE(journalText(paths, kSwing).find(kOnTheDriveAlone), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ProgramBackupDrive, ::testing::Values(Language::chinese, Language::english),
                         [](const auto& info) {
                             return std::string(info.param == Language::english ? "English" : "Chinese");
                         });

} // namespace
