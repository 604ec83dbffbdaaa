// The program started while the drive of its journals hangs: a small ext4 image, loop-mounted at the
// data folder or at its journals' folder in a mount namespace the program alone lives in, frozen with
// fsfreeze before the program starts. The window and the tray come up and say the folder does not
// answer; a later launch reaches this program rather than start a second one; once the drive is thawed
// the journals are shown and what is typed reaches the drive.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "support/StagedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

enum class Frozen { dataFolder, journalsFolder };

std::string describeFrozen(const ::testing::TestParamInfo<Frozen>& info) {
    return info.param == Frozen::dataFolder ? "DataFolder" : "JournalsFolder";
}

// The drive, frozen from before the program's start until the test thaws it (or two minutes pass, so
// that a test that stops early never leaves a process waiting in the kernel for ever).
class FrozenAtStart {
  public:
    FrozenAtStart(PrivateDesktop& desktop, Frozen where)
        : desktop(desktop), where(where), staged(desktop.path(QStringLiteral("staged"))),
          image(desktop.path(QStringLiteral("drive.img"))),
          mountPoint(desktop.path(where == Frozen::dataFolder ? QStringLiteral("data/norvel")
                                                              : QStringLiteral("data/norvel/Journals"))) {
        QDir().mkpath(staged);
        QDir().mkpath(mountPoint);
    }
    ~FrozenAtStart() {
        thaw();
        if (keeper && keeper->state() == QProcess::Running) {
            keeper->kill();
            keeper->waitForFinished(10000);
        }
    }

    static QString unavailable() { return DriveFreezer::unavailable(); }

    // The journals as staged on the image before the start.
    norvel::JournalPaths stagedPaths() const {
        return norvel::JournalPaths::inRoot(
            (where == Frozen::dataFolder ? staged + QStringLiteral("/Journals") : staged).toStdString());
    }

    QProcess* startNorvel(const QStringList& args) {
        QProcess make;
        make.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("truncate -s 16M \"$1\" && mkfs.ext4 -q -d \"$0\" \"$1\""),
                                          staged, image});
        if (!make.waitForFinished(60000) || make.exitCode() != 0)
            return nullptr;
        program = startNorvelInOwnMounts(
            desktop,
            QStringLiteral("mount -o loop \"$0\" \"$1\" && fsfreeze -f \"$1\" && "
                           "{ (sleep 120; fsfreeze -u \"$1\") </dev/null >/dev/null 2>&1 & }"),
            image, mountPoint, args);
        return program;
    }

    // Once the program listens, a process is kept in its namespace: the test thaws the drive and
    // reads it through that process.
    bool waitForListening(int timeoutMs = 20000) {
        if (!program || !waitUntil([&] {
                return program->state() == QProcess::Running && QFileInfo::exists(desktop.socketPath());
            }, timeoutMs))
            return false;
        return keepMountNamespace(desktop, program, keeper, timeoutMs);
    }

    bool thaw() {
        if (thawed || !keeper || keeper->state() != QProcess::Running)
            return thawed;
        QProcess run;
        run.start(QStringLiteral("nsenter"), {QStringLiteral("-t"), QString::number(keeper->processId()),
                                              QStringLiteral("-m"), QStringLiteral("--"),
                                              QStringLiteral("fsfreeze"), QStringLiteral("-u"), mountPoint});
        thawed = run.waitForFinished(30000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
        return thawed;
    }

    // The journals as they are on the drive, while the kept process lives.
    norvel::JournalPaths paths() const {
        return norvel::JournalPaths::inRoot(inKeptNamespace(
            keeper, where == Frozen::dataFolder ? mountPoint + QStringLiteral("/Journals") : mountPoint));
    }

  private:
    PrivateDesktop& desktop;
    Frozen where;
    QString staged;
    QString image;
    QString mountPoint;
    QProcess* program = nullptr;
    QProcess* keeper = nullptr;
    bool thawed = false;
};

class ProgramHungStart : public DrivenDesktopTest<FrozenAtStart, ::testing::TestWithParam<Frozen>> {};

// Two journals on the drive, frozen before the start with --journal. The program listens before it
// touches the drive; its window comes up saying the folder does not answer and takes no words. Two
// later launches, a plain one and one asking for the settings, reach it and end: the settings window
// is this program's, and no second program runs. Thawed, the drive's journals are shown with no
// restart, and today's words reach the drive; after a SIGTERM they are all there.
TEST_P(ProgramHungStart, OneProgramAnswersThroughAFrozenStartAndShowsTheJournalsOnceThawed) {
    FrozenAtStart drive(desktop, GetParam());
    // One layout in each language, for the screenshots.
    if (GetParam() == Frozen::journalsFolder)
        setProgramLanguage(desktop, QStringLiteral("en"));
    const norvel::JournalPaths staged = drive.stagedPaths();
    const norvel::JournalCatalogSnapshot catalog = norvel::test::swingAndScalpsCatalog();
    for (const auto& info : catalog.journals) {
        fs::create_directories(staged.imagesDirectory(info.id));
        fs::create_directories(staged.backupsDirectory(info.id));
        ASSERT_TRUE(norvel::atomicWriteFile(staged.journalJSON(info.id),
                                            norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{})));
    }
    ASSERT_TRUE(norvel::test::stageCatalog(staged.root, catalog));
    const norvel::Uuid id = catalog.activeJournalID;

    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_NE(primary, nullptr) << "the drive's image could not be made";
    ASSERT_TRUE(drive.waitForListening()) << "no channel while the drive hangs: "
                                          << primary->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }))
        << "no window while the drive hangs";
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    const auto whole = [&] { return windows.grab(window, QRect(0, 0, 1280, 800)); };
    const QImage unanswered = settledLook(whole);
    ASSERT_FALSE(unanswered.isNull());
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    const QString where = QString::fromStdString(describeFrozen({GetParam(), 0}));
    unanswered.save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/hung-start-") + where + QStringLiteral(".png"));
    // Nothing to write in: today's page asked for and words typed change nothing.
    ASSERT_TRUE(input.key(window, 'n', 4));
    input.click(window, kFirstBody);
    ASSERT_TRUE(input.type(window, QStringLiteral("typed while it hangs")));
    // The journal list, empty while the folder does not answer.
    const auto journalList = [&] { return windows.grab(window, QRect(0, 46, 220, 150)); };
    const QImage emptyList = settledLook(journalList);
    ASSERT_FALSE(emptyList.isNull());

    // A later launch, plain, hands its request over; one asking for the settings gets this program's.
    const PrivateDesktop::Outcome plain = desktop.runNorvel({}, 20000);
    EXPECT_TRUE(plain.finished && plain.exitCode == 0) << "a plain launch did not reach the program: "
                                                        << plain.errors.toStdString();
    const PrivateDesktop::Outcome settings = desktop.runNorvel({QStringLiteral("--settings")}, 20000);
    EXPECT_TRUE(settings.finished && settings.exitCode == 0) << settings.errors.toStdString();
    EXPECT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kSettingsTitle); }))
        << "the program did not answer the request while its drive hangs";
    EXPECT_EQ(primary->state(), QProcess::Running);
    if (const auto shown = windows.findShown(primary->processId(), kSettingsTitle))
        windows.requestClose(shown->id);
    EXPECT_TRUE(waitUntil([&] { return !windows.isShown(primary->processId(), kSettingsTitle); }));

    ASSERT_TRUE(drive.thaw()) << "the drive could not be thawed";
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = journalList();
        return !shown.isNull() && shown != emptyList;
    })) << "the journals were not shown once the drive answered";
    settledLook(whole).save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/hung-start-thawed-") + where + QStringLiteral(".png"));
    const norvel::JournalPaths paths = drive.paths();
    const auto firstBody = [&]() -> std::string {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(id));
        if (!entries || entries->empty() || entries->front().items.empty())
            return "(no item)";
        return entries->front().items.front().body;
    };
    EXPECT_EQ(firstBody(), "(no item)") << "words typed while the drive hung were taken";
    ASSERT_TRUE(openTodaysPage(windows, input, window));
    input.click(window, kFirstBody);
    const std::string typed = "long once the drive answered";
    ASSERT_TRUE(input.type(window, QString::fromStdString(typed)));
    EXPECT_TRUE(waitUntil([&] { return firstBody() == typed; })) << firstBody();

    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(firstBody(), typed);
}

INSTANTIATE_TEST_SUITE_P(EitherFolder, ProgramHungStart,
                         ::testing::Values(Frozen::dataFolder, Frozen::journalsFolder), describeFrozen);

} // namespace

namespace {

// Whether the program's own thread has ended: once it has, a thread still waiting in the kernel on the
// drive keeps the process listed (even `kill -9` waits for it), but nothing of the program runs.
bool mainThreadEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X";
}

enum class QuitBy { quitLaunch, signal };

// A quit while the start's read of the journals still waits for the frozen drive: nothing was shown or
// typed, so nothing is at stake, and the program ends without the last resort's 20 s.
TEST_P(ProgramHungStart, AQuitWhileTheStartsReadWaitsForTheDriveEndsWithoutTheLastResort) {
    for (const QuitBy by : {QuitBy::quitLaunch, QuitBy::signal}) {
        SCOPED_TRACE(by == QuitBy::quitLaunch ? "--quit" : "SIGTERM");
        FrozenAtStart drive(desktop, GetParam());
        const norvel::JournalPaths staged = drive.stagedPaths();
        fs::create_directories(staged.root);
        ASSERT_TRUE(norvel::test::stageCatalog(staged.root, norvel::test::swingAndScalpsCatalog()));

        QProcess* primary = drive.startNorvel({QStringLiteral("--journal")});
        ASSERT_NE(primary, nullptr) << "the drive's image could not be made";
        ASSERT_TRUE(drive.waitForListening()) << primary->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }))
            << "no window while the drive hangs";
        const qint64 pid = primary->processId();
        if (by == QuitBy::quitLaunch) {
            const PrivateDesktop::Outcome quit = desktop.runNorvel({QStringLiteral("--quit")}, 20000);
            EXPECT_TRUE(quit.finished && quit.exitCode == 0) << quit.errors.toStdString();
        } else {
            ::kill(pid_t(pid), SIGTERM);
        }
        // Within the last resort's time or not, it ends; the last resort says so when it was the one.
        ASSERT_TRUE(waitUntil([&] { return mainThreadEnded(pid); }, 60000)) << "the quit never ended";
        ASSERT_TRUE(drive.thaw());
        ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
        const std::string said = primary->readAllStandardError().toStdString();
        EXPECT_EQ(said.find("did not finish in time"), std::string::npos) << said;
    }
}

} // namespace

namespace {

// A first start, nothing on the drive yet, while the drive hangs: the window and a later launch are
// answered meanwhile, and once the drive is thawed the first journal and its catalog are on it.
TEST_P(ProgramHungStart, AFirstStartOnAFrozenDriveAnswersAndWritesTheFirstJournalOnceThawed) {
    FrozenAtStart drive(desktop, GetParam());
    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_NE(primary, nullptr) << "the drive's image could not be made";
    ASSERT_TRUE(drive.waitForListening()) << primary->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }))
        << "no window while the drive hangs";
    const PrivateDesktop::Outcome settings = desktop.runNorvel({QStringLiteral("--settings")}, 20000);
    EXPECT_TRUE(settings.finished && settings.exitCode == 0) << settings.errors.toStdString();
    EXPECT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kSettingsTitle); }))
        << "the program did not answer while its first journal waited for the drive";

    ASSERT_TRUE(drive.thaw()) << "the drive could not be thawed";
    const norvel::JournalPaths paths = drive.paths();
    const auto firstJournal = [&]() -> std::optional<norvel::Uuid> {
        const auto read = norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1);
        const norvel::JournalCatalogSnapshot* catalog = read.snapshot();
        if (!catalog || catalog->journals.size() != 1 || !fs::exists(paths.journalJSON(catalog->activeJournalID)))
            return std::nullopt;
        return catalog->activeJournalID;
    };
    EXPECT_TRUE(waitUntil([&] { return firstJournal().has_value(); }))
        << "the first journal was not written once the drive answered";
    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_TRUE(firstJournal().has_value());
}

} // namespace
