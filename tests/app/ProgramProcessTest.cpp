#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "StatusNotifierReading.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "support/HeldFile.h"
#include "support/StagedFile.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncStateStore.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

const QString kNoCallbackWarning = QStringLiteral("norvel: no running instance to receive Dropbox callback");
// Where the journal window, alone on the screen, shows the first item's tag of the day at the top of
// its page (its body is kFirstBody), and the second row of its day list.
const QPoint kFirstTag(560, 215);
const QPoint kSecondDayRow(340, 180);
// Below the first item of today's page, the second one an "add entry" click makes, and their
// delete buttons.
const QPoint kAddItem(736, 342);
const QPoint kSecondTag(560, 365);
const QPoint kSecondItemDelete(950, 340);

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop.hasBus())
            GTEST_SKIP() << "dbus-daemon could not be started";
        desktop.writeQuietSettings();
    }

    void requireDisplay() {
        if (!PrivateDesktop::hasDisplay() || !windows.isOpen())
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }

    // A tray host's watcher on the private bus, ready for the program's icon; null if it did not start.
    QProcess* startTrayHost() {
        QProcess* watcher = desktop.start(QStringLiteral(NORVEL_SNI_WATCHER), {}, desktop.environment());
        return waitForLine(watcher, QStringLiteral("ready"), nullptr) ? watcher : nullptr;
    }

    // Ends the program as a crash or a power cut would, nothing more run in it; true once it is gone.
    static bool killNow(QProcess* process) {
        ::kill(pid_t(process->processId()), SIGKILL);
        return waitUntil([&] { return process->state() == QProcess::NotRunning; }, kQuitWaitMs);
    }

    bool waitForShown(QProcess* process, const QString& title, bool shown = true) {
        return waitUntil([&] { return windows.isShown(process->processId(), title) == shown; });
    }

    // The program started with its journal window shown, and a new day made in the active journal
    // with Ctrl+N, as a trader begins a day's notes.
    struct DayBegun {
        QProcess* primary = nullptr;
        quint32 window = 0;
        norvel::Uuid journal;
    };
    void beginADay(X11Input& input, const norvel::JournalPaths& paths, DayBegun* begun);

    norvel::JournalPaths journalPaths() const {
        return norvel::JournalPaths::inRoot(desktop.path(QStringLiteral("data/norvel/Journals")).toStdString());
    }

    PrivateDesktop desktop;
    X11Windows windows;
};

// The program on a screen of its own, for a test that reads what its window shows: the windows of
// tests running beside it would show over it.
class ProgramOnOwnScreenTest : private OnOwnScreen, public ProgramTest {};

// The days journal.json holds now; none when it cannot be read.
std::size_t daysInJournal(const norvel::JournalPaths& paths, const norvel::Uuid& id) {
    const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(id));
    return entries ? entries->size() : std::size_t(0);
}

// The items of the newest day journal.json holds now; none when it cannot be read.
std::vector<norvel::JournalItem> itemsOfNewestDay(const norvel::JournalPaths& paths, const norvel::Uuid& id) {
    const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(id));
    return entries && !entries->empty() ? entries->front().items : std::vector<norvel::JournalItem>();
}

// The first item's body and tag on disk, as "body | tag".
std::string firstItemOnDisk(const norvel::JournalPaths& paths, const norvel::Uuid& id) {
    const auto items = itemsOfNewestDay(paths, id);
    return items.empty() ? std::string("(no item)") : items[0].body + " | " + items[0].tag;
}

// Types words into the first item's body of a day just begun, then waits for journal.json to hold
// them and for the page to have drawn its saved state: that look, null when either did not come.
QImage typeUntilSaved(X11Input& input, X11Windows& windows, quint32 window, const norvel::JournalPaths& paths,
                      const norvel::Uuid& id, const std::string& words) {
    input.click(window, kFirstBody);
    runEventsFor(200);
    if (!input.type(window, QString::fromStdString(words))) {
        ADD_FAILURE() << "the words could not be typed";
        return {};
    }
    if (!waitUntil([&] { return firstItemOnDisk(paths, id) == words + " | "; }, 10000)) {
        ADD_FAILURE() << "on disk: " << firstItemOnDisk(paths, id);
        return {};
    }
    return settledLook([&] { return windows.grab(window, kSavedStateArea); });
}

void ProgramTest::beginADay(X11Input& input, const norvel::JournalPaths& paths, DayBegun* begun) {
    begun->primary = desktop.startNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(desktop.waitForPrimary(begun->primary));
    ASSERT_TRUE(waitForShown(begun->primary, kJournalTitle));
    begun->window = windows.findShown(begun->primary->processId(), kJournalTitle)->id;
    runEventsFor(500);
    const auto loaded = norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1);
    ASSERT_TRUE(loaded.snapshot());
    begun->journal = loaded.snapshot()->activeJournalID;
    ASSERT_TRUE(input.key(begun->window, 'n', 4));
    ASSERT_TRUE(waitUntil([&] { return daysInJournal(paths, begun->journal) == 1; }, 10000));
    runEventsFor(500);
}

struct LonelyLaunch {
    const char* name;
    QStringList args;
    int exitCode;
    bool warnsAboutCallback;
};

void PrintTo(const LonelyLaunch& c, std::ostream* out) {
    *out << c.name;
}

class LaunchWithNobodyListening : public ProgramTest, public ::testing::WithParamInterface<LonelyLaunch> {};

TEST_P(LaunchWithNobodyListening, EndsAtOnceAndCreatesNothing) {
    const LonelyLaunch& c = GetParam();
    const QStringList before = desktop.filesCreated();
    const PrivateDesktop::Outcome outcome = desktop.runNorvel(c.args);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.errors.contains(kNoCallbackWarning), c.warnsAboutCallback)
        << outcome.errors.toStdString();
    EXPECT_EQ(desktop.filesCreated(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchWithNobodyListening,
    ::testing::Values(LonelyLaunch{"Quit", {QStringLiteral("--quit")}, 0, false},
                      LonelyLaunch{"BareCallbackUrl",
                                   {QStringLiteral("db-t4vqk7mzr2xw8bn://2/token?code=abc&state=x")},
                                   1,
                                   true},
                      LonelyLaunch{"CallbackOption",
                                   {QStringLiteral("--dropbox-callback"),
                                    QStringLiteral("db-t4vqk7mzr2xw8bn://2/token?code=abc&state=x")},
                                   1,
                                   true}),
    [](const ::testing::TestParamInfo<LonelyLaunch>& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, LaterLaunchesReachTheRunningInstance) {
    requireDisplay();
    QProcess* watcher = startTrayHost();
    ASSERT_NE(watcher, nullptr);

    QProcess* primary = desktop.startNorvel();
    QString registration;
    ASSERT_TRUE(waitForLine(watcher, QStringLiteral("registered "), &registration));
    ASSERT_TRUE(desktop.waitForPrimary(primary));
    const QStringList item = registration.split(QLatin1Char(' '));
    ASSERT_EQ(item.size(), 3);

    // The icon as a tray host sees it.
    const QDBusConnection bus = desktop.bus();
    const QString sni = QStringLiteral("org.kde.StatusNotifierItem");
    const QString tip = toolTipTitle(getProperty(bus, item[1], item[2], sni, QStringLiteral("ToolTip")));
    EXPECT_TRUE(tip.startsWith(QStringLiteral("诺维日记 · ")) && tip.endsWith(QStringLiteral("% 剩余")))
        << tip.toStdString();
    const auto menuPath =
        getProperty(bus, item[1], item[2], sni, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());
    QDBusMessage getLayout = QDBusMessage::createMethodCall(
        item[1], menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layout = bus.call(getLayout, QDBus::Block, 5000);
    ASSERT_EQ(layout.arguments().size(), 2) << layout.errorMessage().toStdString();
    EXPECT_EQ(menuLabels(layout.arguments().at(1).value<QDBusArgument>()),
              (QStringList{QStringLiteral("日记"), QStringLiteral("设置"), QStringLiteral("|"),
                           QStringLiteral("退出")}));
    EXPECT_FALSE(windows.isShown(primary->processId(), kJournalTitle));

    // A click on the icon opens the panel; the host tells no icon geometry, so it sits in the top right
    // corner. A middle click closes it again.
    const auto click = [&](const QString& method) {
        QDBusMessage call = QDBusMessage::createMethodCall(item[1], item[2], sni, method);
        call << 0 << 0;
        return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    };
    ASSERT_TRUE(click(QStringLiteral("Activate")));
    ASSERT_TRUE(waitForShown(primary, kJournalTitle));
    const QRect panel = windows.findShown(primary->processId(), kJournalTitle)->geometry;
    EXPECT_EQ(panel.width(), 352);
    EXPECT_GE(panel.height(), 200);
    EXPECT_EQ(panel.topLeft(), QPoint(windows.screenSize().width() - 1 - 352 - 12, 44));
    ASSERT_TRUE(click(QStringLiteral("SecondaryActivate")));
    ASSERT_TRUE(waitForShown(primary, kJournalTitle, false));

    // A plain launch beside it shows its journal and ends.
    PrivateDesktop::Outcome second = desktop.runNorvel({});
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    ASSERT_TRUE(waitForShown(primary, kJournalTitle));

    // Closing hides; the program stays.
    windows.requestClose(windows.findShown(primary->processId(), kJournalTitle)->id);
    ASSERT_TRUE(waitForShown(primary, kJournalTitle, false));
    EXPECT_EQ(primary->state(), QProcess::Running);

    for (const QString& request : {QStringLiteral("--journal"), QStringLiteral("--settings")}) {
        const PrivateDesktop::Outcome outcome = desktop.runNorvel({request});
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.exitCode, 0) << request.toStdString();
    }
    // The titles are exactly the windows' own, with no application name added.
    EXPECT_TRUE(waitForShown(primary, kJournalTitle));
    EXPECT_TRUE(waitForShown(primary, kSettingsTitle));

    const PrivateDesktop::Outcome quit = desktop.runNorvel({QStringLiteral("--quit")});
    EXPECT_EQ(quit.exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(desktop.socketPath()));
    // Panel and windows loaded and ran without a word from QML.
    const QString errors = QString::fromUtf8(primary->readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral(".qml"))) << errors.toStdString();
}

// The program runs from the desktop, whose session names its runtime folder. A launch from su, a
// remote shell or a job has no XDG_RUNTIME_DIR, with the same home and data folders: it finds the
// program through the lock's folder, whether the desktop's session keeps its folder where the launch
// would look, /run/user/<uid> (here the desktop's folder mounted there in the launch's own mount
// namespace, whatever this machine has at /run/user), or elsewhere (no folder at all there). One
// program: each launch ends, and the running one shows its journal.
TEST_F(ProgramTest, ALaunchWithoutTheSessionsRuntimeFolderReachesTheRunningProgram) {
    requireDisplay();
    if (const QString reason = DataDrive::unavailable(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QProcess* primary = desktop.startNorvel();
    ASSERT_TRUE(desktop.waitForPrimary(primary));

    QProcessEnvironment environment = desktop.environment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString hideSessionFolders =
        QStringLiteral("if [ -d /run/user ]; then mount -t tmpfs norvel-run /run/user; "
                       "else mount -t tmpfs norvel-run /run && mkdir /run/user; fi");
    const std::pair<const char*, QString> sessions[] = {
        {"at /run/user/<uid>", hideSessionFolders + QStringLiteral(" && mkdir \"/run/user/$(id -u)\" && "
                                                                   "mount --bind \"$0\" \"/run/user/$(id -u)\"")},
        {"elsewhere", hideSessionFolders},
    };
    for (const auto& [name, prepare] : sessions) {
        SCOPED_TRACE(name);
        if (const auto shown = windows.findShown(primary->processId(), kJournalTitle)) {
            windows.requestClose(shown->id);
            ASSERT_TRUE(waitForShown(primary, kJournalTitle, false));
        }
        QProcess* launch = startNorvelInOwnMounts(desktop, prepare, desktop.path(QStringLiteral("runtime")), QString(),
                                                  {QStringLiteral("--journal")}, environment);
        ASSERT_TRUE(waitUntil([&] { return launch->state() == QProcess::NotRunning; }))
            << "a second program runs: " << launch->readAllStandardError().toStdString();
        EXPECT_EQ(launch->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(launch->exitCode(), 0) << launch->readAllStandardError().toStdString();
        EXPECT_TRUE(waitForShown(primary, kJournalTitle)) << "the request did not reach the running program";
        EXPECT_EQ(primary->state(), QProcess::Running);
    }
}

// Another user of the computer holds the names in /tmp that launches without a runtime folder once
// agreed on (norvel-<uid>, norvel.sock listened on, norvel-<uid>.lock held), and neither the program
// nor its launches have a runtime folder: all of it in a mount namespace of the test's own, /tmp and
// /run/user its own too. Still one program: launches at the same instant make one, and each other
// hands its request to it; once it is killed outright, the next launches make one again. The other
// user's names stay as they were.
TEST_F(ProgramTest, OneProgramWhoeverElseHoldsTheOldSharedNames) {
    requireDisplay();
    if (const QString reason = DataDrive::unavailable(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QProcessEnvironment environment = desktop.environment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("TMPDIR"));
    // The sandbox, the build, the sources, the X server's sockets and its key stay where they are, seen
    // through the old /tmp: a checkout under /tmp must not vanish from under the launches.
    QProcess* space = desktop.start(
        QStringLiteral("unshare"),
        {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"),
         QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("set -e; if [ -d /run/user ]; then mount -t tmpfs norvel-run /run/user; "
                        "else mount -t tmpfs norvel-run /run; mkdir /run/user; fi; "
                        "mkdir /run/user/tmp; mount --bind /tmp /run/user/tmp; mount -t tmpfs norvel-tmp /tmp; "
                        "for kept in \"$0\" \"$1\" \"$2\" /tmp/.X11-unix \"${XAUTHORITY%/*}\"; do case \"$kept\" in /tmp/*) "
                        "if [ -e \"/run/user$kept\" ]; then mkdir -p \"$kept\"; mount --bind \"/run/user$kept\" \"$kept\"; fi;; "
                        "esac; done; echo ready; exec sleep infinity"),
         desktop.path(QString()), QStringLiteral(NORVEL_BUILD_ROOT), QStringLiteral(NORVEL_SOURCE_ROOT)},
        environment);
    ASSERT_TRUE(waitForLine(space, QStringLiteral("ready"), nullptr)) << space->readAllStandardError().toStdString();
    const auto inSpace = [&](const QString& program, const QStringList& args) {
        return desktop.start(QStringLiteral("nsenter"),
                             QStringList{QStringLiteral("-t"), QString::number(space->processId()),
                                         QStringLiteral("-m"), QStringLiteral("--"), program} +
                                 args,
                             environment);
    };
    QProcess* stranger = inSpace(QStringLiteral(NORVEL_IPC_PROBE),
                                 {QStringLiteral("hold-old-names"), QString::number(::geteuid()),
                                  QStringLiteral("--as-nobody")});
    ASSERT_TRUE(waitForLine(stranger, QStringLiteral("holding"), nullptr))
        << stranger->readAllStandardError().toStdString();
    const QString oldTmp = QStringLiteral("/proc/%1/root/tmp/").arg(space->processId());
    const auto ownerOf = [&](const QString& name) {
        struct stat info {};
        return ::lstat(QFile::encodeName(oldTmp + name).constData(), &info) == 0 ? qint64(info.st_uid) : -1;
    };
    const QString uid = QString::number(::geteuid());
    const QStringList oldNames{QStringLiteral("norvel-") + uid, QStringLiteral("norvel.sock"),
                               QStringLiteral("norvel-") + uid + QStringLiteral(".lock")};
    for (const QString& name : oldNames)
        ASSERT_EQ(ownerOf(name), 65534) << name.toStdString();

    // Launches at the same instant, nothing running: one program; every other ends, its request taken.
    const auto launchAtOnce = [&](int count) -> QProcess* {
        std::vector<QProcess*> launches;
        for (int i = 0; i < count; ++i)
            launches.push_back(inSpace(PrivateDesktop::norvel(), {}));
        QProcess* program = nullptr;
        const bool one = waitUntil(
            [&] {
                int ended = 0;
                program = nullptr;
                for (QProcess* launch : launches) {
                    if (launch->state() == QProcess::NotRunning)
                        ++ended;
                    else
                        program = launch;
                }
                return ended == count - 1;
            },
            60000);
        for (QProcess* launch : launches) {
            if (launch == program)
                continue;
            EXPECT_EQ(launch->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(launch->exitCode(), 0) << launch->readAllStandardError().toStdString();
        }
        if (!one) {
            ADD_FAILURE() << "not one program of " << count << " launches";
            return nullptr;
        }
        // It runs on, listening where its lock's folder names, and it shows the journal the others asked for.
        const QString named = desktop.path(QStringLiteral("config/norvel/listening-at"));
        if (!waitUntil([&] { return program->state() == QProcess::Running && QFileInfo::exists(named); }) ||
            !waitForShown(program, kJournalTitle)) {
            ADD_FAILURE() << "the program did not take the launches' request: "
                          << program->readAllStandardError().toStdString();
            return nullptr;
        }
        return program;
    };
    QProcess* program = launchAtOnce(8);
    ASSERT_NE(program, nullptr);
    EXPECT_FALSE(program->readAllStandardError().contains("cannot listen"));

    ASSERT_TRUE(killNow(program));
    program = launchAtOnce(5);
    ASSERT_NE(program, nullptr);

    QProcess* quit = inSpace(PrivateDesktop::norvel(), {QStringLiteral("--quit")});
    ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
    ASSERT_TRUE(waitUntil([&] { return quit->state() == QProcess::NotRunning; }));
    EXPECT_EQ(quit->exitCode(), 0);
    EXPECT_EQ(program->exitCode(), 0);
    for (const QString& name : oldNames)
        EXPECT_EQ(ownerOf(name), 65534) << name.toStdString();
    EXPECT_EQ(stranger->state(), QProcess::Running);
}

TEST_F(ProgramTest, HeadlessStartHonoursItsOwnRequests) {
    requireDisplay();
    QProcess* watcher = startTrayHost();
    ASSERT_NE(watcher, nullptr);

    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("NORVEL_HEADLESS_TRAY"), QStringLiteral("1"));
    QProcess* primary = desktop.start(
        PrivateDesktop::norvel(), {QStringLiteral("--journal"), QStringLiteral("--settings")}, environment);
    ASSERT_TRUE(waitForShown(primary, kJournalTitle));
    ASSERT_TRUE(waitForShown(primary, kSettingsTitle));
    // The settings window opened last, over the journal (the tree lists windows bottom to top).
    const auto all = windows.windowsOf(primary->processId());
    const auto position = [&](const QString& title) {
        return std::find_if(all.begin(), all.end(),
                            [&](const auto& window) { return window.title == title; }) -
               all.begin();
    };
    EXPECT_LT(position(kJournalTitle), position(kSettingsTitle));

    EXPECT_EQ(desktop.runNorvel({QStringLiteral("--quit")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitCode(), 0);
    // No icon was ever offered to the tray host, and nobody was told one is missing.
    EXPECT_FALSE(QString::fromUtf8(watcher->readAll()).contains(QStringLiteral("registered")));
    EXPECT_FALSE(
        QString::fromUtf8(primary->readAllStandardError()).contains(QStringLiteral("StatusNotifierItem")));
}

// Whatever way the program is asked to end (the tray, a second launch, a logout's, a Ctrl+C's or a
// closed terminal's signal), what was just typed is in journal.json afterwards, and with a signed-in sync the last
// pass runs first, within its limit.
TEST_F(ProgramTest, QuittingAnyWayWritesWhatWasJustTyped) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    QProcess* watcher = startTrayHost();
    ASSERT_NE(watcher, nullptr);
    const QDBusConnection bus = desktop.bus();

    struct Way {
        const char* name;
        const char* typed;
        const char* tag;
        // Asks the program to end, starting the clock at the request itself.
        std::function<void(QProcess*, const QStringList&, QElapsedTimer&)> quit;
    };
    const Way ways[] = {
        {"tray menu", "typed before the tray quit", "tray tag",
         [&](QProcess*, const QStringList& item, QElapsedTimer& clock) {
             const QString failure =
                 clickMenuItem(bus, item[1], item[2], QStringLiteral("退出"), [&] { clock.start(); });
             ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
         }},
        {"forwarded --quit", "typed before the forwarded quit", "forwarded tag",
         [&](QProcess*, const QStringList&, QElapsedTimer& clock) {
             clock.start();
             desktop.startNorvel({QStringLiteral("--quit")});
         }},
        {"SIGTERM", "typed before the terminate signal", "term tag",
         [](QProcess* primary, const QStringList&, QElapsedTimer& clock) {
             clock.start();
             ::kill(pid_t(primary->processId()), SIGTERM);
         }},
        {"SIGINT", "typed before the interrupt", "interrupt tag",
         [](QProcess* primary, const QStringList&, QElapsedTimer& clock) {
             clock.start();
             ::kill(pid_t(primary->processId()), SIGINT);
         }},
        {"SIGHUP", "typed before the terminal closed", "hangup tag",
         [](QProcess* primary, const QStringList&, QElapsedTimer& clock) {
             clock.start();
             ::kill(pid_t(primary->processId()), SIGHUP);
         }},
    };

    const norvel::JournalPaths paths = journalPaths();
    const auto activeJournal = [&] {
        const auto loaded = norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1);
        return loaded.snapshot() ? loaded.snapshot()->activeJournalID : norvel::Uuid();
    };
    const auto daysOnDisk = [&] { return daysInJournal(paths, activeJournal()); };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const QString typed = QString::fromLatin1(way.typed);
        // A journals folder of its own each time, on what is a fresh computer to the program (no note
        // that journals were kept there): it seeds an empty journal.
        QDir(desktop.path(QStringLiteral("data/norvel/Journals"))).removeRecursively();
        QFile::remove(desktop.path(QStringLiteral("config/norvel/journals-kept")));
        QFile::remove(desktop.path(QStringLiteral("config/norvel/journals-record.json")));
        QProcessEnvironment environment = desktop.environment();
        environment.insert(QStringLiteral("NORVEL_FAKE_SYNC"), QStringLiteral("1")); // signed in
        QProcess* primary = desktop.start(PrivateDesktop::norvel(), {QStringLiteral("--journal")}, environment);
        QString registration;
        ASSERT_TRUE(waitForLine(watcher, QStringLiteral("registered "), &registration));
        const QStringList item = registration.split(QLatin1Char(' '));
        ASSERT_EQ(item.size(), 3);
        ASSERT_TRUE(desktop.waitForPrimary(primary));
        ASSERT_TRUE(waitForShown(primary, kJournalTitle));
        const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
        runEventsFor(500);

        // Today's page (Ctrl+N), its first item's text and then its tag, not confirmed, and straight
        // away the quit: the typing is still inside the save delay, the tag's editing unfinished.
        ASSERT_TRUE(input.key(window, 'n', 4));
        // The new day is on disk once the page has taken the shortcut; a loaded machine needs a
        // moment more to lay the page out before the click can find the item.
        ASSERT_TRUE(waitUntil([&] { return daysOnDisk() > 0; }, 10000));
        runEventsFor(500);
        input.click(window, kFirstBody);
        runEventsFor(200);
        ASSERT_TRUE(input.type(window, typed));
        runEventsFor(100);
        input.click(window, kFirstTag);
        runEventsFor(200);
        ASSERT_TRUE(input.type(window, QString::fromLatin1(way.tag)));
        runEventsFor(100);
        QElapsedTimer clock;
        way.quit(primary, item, clock);
        ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, 20000));
        EXPECT_LT(clock.elapsed(), 8000);
        EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(primary->exitCode(), 0);

        const norvel::Uuid journalID = activeJournal();
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(journalID));
        ASSERT_TRUE(entries && !entries->empty());
        const norvel::JournalEntry& today = entries->front();
        ASSERT_FALSE(today.items.empty());
        EXPECT_EQ(QString::fromStdString(today.items[0].body), typed);
        EXPECT_EQ(today.items[0].tag, way.tag);
        // The last pass saw the day as written at the quit.
        const norvel::JournalSyncState state =
            norvel::JournalSyncStateStore(desktop.path(QStringLiteral("data/norvel/sync-fake")).toStdString())
                .load(journalID);
        const auto record = state.entries.find(today.id);
        ASSERT_NE(record, state.entries.end()) << "no sync pass recorded the day";
        EXPECT_EQ(record->second.localHash, norvel::JournalSyncEncoding::contentHash(today));
        EXPECT_FALSE(QFileInfo::exists(desktop.socketPath()));
    }
}

// A tag typed and not confirmed, then the page left inside the window: another day chosen in the
// day list, a new day, another journal, the window closed. Each time the tag reaches journal.json
// while the program runs, and a signal's quit at the end keeps the last one.
TEST_F(ProgramTest, LeavingThePageKeepsATagNotConfirmed) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());

    const norvel::JournalPaths paths = journalPaths();
    const norvel::Uuid first = *norvel::Uuid::parse("5b2e8c1a-3d4f-4e6a-9b7c-2a1d8e3f4c5b");
    const norvel::Uuid second = *norvel::Uuid::parse("7c3f9d2b-4e5a-4f7b-8c8d-3b2e9f4a5d6c");
    norvel::JournalCatalogSnapshot catalog;
    catalog.activeJournalID = first;
    for (const auto& [id, name] : {std::pair{first, "Swing"}, std::pair{second, "Scalps"}}) {
        norvel::JournalInfo info;
        info.id = id;
        info.name = name;
        info.createdAt = info.updatedAt = norvel::timeFromUnix(1700000000);
        catalog.journals.push_back(info);
    }
    std::filesystem::create_directories(paths.root);
    ASSERT_TRUE(norvel::test::stageCatalog(paths.root, catalog));
    norvel::JournalEntry earlier;
    earlier.id = *norvel::Uuid::parse("1d4a7b2c-5e8f-4a3b-9c6d-7e1f2a3b4c5d");
    earlier.date = norvel::timeFromUnix(1767225600); // 2026-01-01
    earlier.createdAt = earlier.updatedAt = earlier.date;
    norvel::JournalItem item;
    item.id = *norvel::Uuid::parse("2e5b8c3d-6f9a-4b4c-8d7e-8f2a3b4c5d6e");
    item.body = "an earlier day";
    earlier.items = {item};
    norvel::JournalSnapshot written;
    written.entries = {earlier};
    ASSERT_TRUE(
        norvel::test::stageFile(paths.journalJSON(first), norvel::JournalSyncEncoding::encode(written)));

    // The tag of today's item in the first journal, as journal.json holds it now.
    const auto tagOnDisk = [&] {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(first));
        if (!entries || entries->size() < 2 || entries->front().items.empty())
            return std::string();
        return entries->front().items[0].tag;
    };

    QProcess* primary = desktop.startNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(desktop.waitForPrimary(primary));
    ASSERT_TRUE(waitForShown(primary, kJournalTitle));
    quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    runEventsFor(500);
    ASSERT_TRUE(input.key(window, 'n', 4)); // today's page, at the top
    ASSERT_TRUE(waitUntil([&] { return daysInJournal(paths, first) == 2; }, 10000));
    runEventsFor(500);

    // Types onto the end of today's tag.
    const auto typeTag = [&](const QString& words) {
        input.click(window, kFirstTag);
        runEventsFor(200);
        ASSERT_TRUE(input.key(window, 0xff57)); // End
        ASSERT_TRUE(input.type(window, words));
        runEventsFor(200);
    };

    // Another day chosen in the day list.
    typeTag(QStringLiteral("one"));
    input.click(window, kSecondDayRow);
    EXPECT_TRUE(waitUntil([&] { return tagOnDisk() == "one"; }, 10000)) << tagOnDisk();

    // Today again with Ctrl+N, typed into, and Ctrl+N once more.
    ASSERT_TRUE(input.key(window, 'n', 4));
    runEventsFor(800);
    typeTag(QStringLiteral(" two"));
    ASSERT_TRUE(input.key(window, 'n', 4));
    EXPECT_TRUE(waitUntil([&] { return tagOnDisk() == "one two"; }, 10000)) << tagOnDisk();

    // The second journal with Ctrl+2, then back with Ctrl+1.
    runEventsFor(500);
    typeTag(QStringLiteral(" three"));
    ASSERT_TRUE(input.key(window, '2', 4));
    EXPECT_TRUE(waitUntil([&] { return tagOnDisk() == "one two three"; }, 10000)) << tagOnDisk();
    ASSERT_TRUE(input.key(window, '1', 4));
    runEventsFor(800);

    // The window closed, and opened again.
    typeTag(QStringLiteral(" four"));
    windows.requestClose(window);
    ASSERT_TRUE(waitForShown(primary, kJournalTitle, false));
    EXPECT_EQ(tagOnDisk(), "one two three four");
    ASSERT_EQ(desktop.runNorvel({QStringLiteral("--journal")}).exitCode, 0);
    ASSERT_TRUE(waitForShown(primary, kJournalTitle));
    window = windows.findShown(primary->processId(), kJournalTitle)->id;
    runEventsFor(500);

    // Last, a logout's signal.
    typeTag(QStringLiteral(" five"));
    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitCode(), 0);
    EXPECT_EQ(tagOnDisk(), "one two three four five");
    const QString errors = QString::fromUtf8(primary->readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral(".qml"))) << errors.toStdString();
}

// Typing without a pause long enough for the save delay, ended by a kill: journal.json already holds
// what was typed seconds before, as written while the typing went on.
TEST_F(ProgramTest, SteadyTypingIsOnDiskWhenTheProgramIsKilled) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    const norvel::JournalPaths paths = journalPaths();
    DayBegun begun;
    ASSERT_NO_FATAL_FAILURE(beginADay(input, paths, &begun));
    const auto [primary, window, id] = begun;
    input.click(window, kFirstBody);
    runEventsFor(200);

    const QString words = QStringLiteral("waited for the close above the level then added ");
    QString typed;
    QString firstSecond;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; clock.elapsed() < 5000; ++i) {
        ASSERT_TRUE(input.type(window, words.mid(i % words.size(), 1)));
        typed += words.at(i % words.size());
        if (clock.elapsed() < 1000)
            firstSecond = typed;
        runEventsFor(100);
    }
    ASSERT_TRUE(killNow(primary));

    const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(id));
    ASSERT_TRUE(entries && entries->size() == 1 && !entries->front().items.empty());
    const QString body = QString::fromStdString(entries->front().items[0].body);
    EXPECT_TRUE(typed.startsWith(body)) << body.toStdString();
    EXPECT_TRUE(body.startsWith(firstSecond))
        << "on disk: \"" << body.toStdString() << "\", typed in the first second: \""
        << firstSecond.toStdString() << "\"";
}

// A signal's quit while journal.json cannot be written: nobody can be asked, so the words are kept in
// the rescue file on the home disk, and standard error stays quiet about them.
TEST_F(ProgramTest, SignalWithEditsThatCannotBeWrittenKeepsThemInTheRescueFile) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    const norvel::JournalPaths paths = journalPaths();
    DayBegun begun;
    ASSERT_NO_FATAL_FAILURE(beginADay(input, paths, &begun));
    const auto [primary, window, id] = begun;

    // A folder where the writer puts its temporary file: every write fails.
    std::filesystem::create_directories(paths.journalJSON(id).string() + ".tmp");
    input.click(window, kFirstBody);
    runEventsFor(200);
    ASSERT_TRUE(input.type(window, QStringLiteral("never written")));
    runEventsFor(1000);
    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitCode(), 0);
    const QString errors = QString::fromUtf8(primary->readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("could not be written"))) << errors.toStdString();
    QFile rescue(desktop.path(QStringLiteral("state/norvel/rescued-words.json")));
    ASSERT_TRUE(rescue.open(QIODevice::ReadOnly)) << errors.toStdString();
    EXPECT_TRUE(QString::fromUtf8(rescue.readAll()).contains(QStringLiteral("never written")));
    std::string onDisk;
    if (std::ifstream in(paths.journalJSON(id)); in)
        onDisk.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(onDisk.find("never written"), std::string::npos);
}

struct QuitSignal {
    const char* name;
    int number;
};

void PrintTo(const QuitSignal& c, std::ostream* out) {
    *out << c.name;
}

class WriteNeverAnswered : public ProgramOnOwnScreenTest, public ::testing::WithParamInterface<QuitSignal> {};

// A write the disk never answers, as on a hung network or USB drive: a named pipe where the writer
// puts its temporary file, whose opening waits for a reader that never comes. The page stops saying
// the words are saved; "--quit" waits a few seconds and then asks about them as about edits that
// cannot be written; a logout's or a closed terminal's signal then ends the program all the same,
// its writer still waiting in the kernel: journal.json holds what it held before, and the rescue file
// the words.
TEST_P(WriteNeverAnswered, NoQuitWaitsForItForEver) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    const norvel::JournalPaths paths = journalPaths();
    DayBegun begun;
    ASSERT_NO_FATAL_FAILURE(beginADay(input, paths, &begun));
    const auto [primary, window, id] = begun;
    const auto savedState = [&, window = window] { return windows.grab(window, kSavedStateArea); };
    const auto stillSavedState = [&] { return settledLook(savedState); };

    const std::string written = "long the reclaim of the range";
    const QImage saved = typeUntilSaved(input, windows, window, paths, id, written);
    ASSERT_FALSE(saved.isNull());
    const std::filesystem::path file = paths.journalJSON(id);
    const std::string before = norvel::readFileBytes(file).value_or("<missing>");

    const std::filesystem::path pipe = file.string() + ".tmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(input.type(window, QStringLiteral(" as the drive hung")));
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = savedState();
        return !shown.isNull() && shown != saved;
    }, 20000)) << "the page still says the words are saved";
    const QImage saving = stillSavedState();
    EXPECT_NE(saving, saved);
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    saving.save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/program-saving-zh.png"));

    // "--quit" gives up on the write and asks; the question stays open.
    const PrivateDesktop::Outcome quit = desktop.runNorvel({QStringLiteral("--quit")});
    EXPECT_TRUE(quit.finished);
    EXPECT_EQ(quit.exitCode, 0);
    const auto question = [&, window = window] {
        for (const auto& shown : windows.windowsOf(primary->processId()))
            if (shown.viewable && shown.title == kJournalTitle && shown.id != window)
                return std::optional<X11Windows::Window>(shown);
        return std::optional<X11Windows::Window>();
    };
    ASSERT_TRUE(waitUntil([&] { return question().has_value(); }, 20000)) << "no question about the edits";
    runEventsFor(300);
    if (const auto asked = question())
        windows.grab(asked->id, QRect(QPoint(0, 0), asked->geometry.size()))
            .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/program-unanswered-write-question-zh.png"));
    EXPECT_EQ(primary->state(), QProcess::Running) << "the quit went ahead without asking";

    ::kill(pid_t(primary->processId()), GetParam().number);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, 30000))
        << "the program did not end";
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary->exitCode(), 0);
    EXPECT_EQ(norvel::readFileBytes(file).value_or("<missing>"), before);
    // The words the disk never took wait in the rescue file on the home disk for the next start.
    const QString errors = QString::fromUtf8(primary->readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("could not be written"))) << errors.toStdString();
    QFile rescue(desktop.path(QStringLiteral("state/norvel/rescued-words.json")));
    ASSERT_TRUE(rescue.open(QIODevice::ReadOnly)) << errors.toStdString();
    EXPECT_TRUE(QString::fromUtf8(rescue.readAll()).contains(QStringLiteral("as the drive hung")));
    std::filesystem::remove(pipe);
}

INSTANTIATE_TEST_SUITE_P(Signals, WriteNeverAnswered,
                         ::testing::Values(QuitSignal{"SIGTERM", SIGTERM}, QuitSignal{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<QuitSignal>& info) {
                             return std::string(info.param.name);
                         });

// Whether a thread of the process other than its main one waits to open a named pipe.
bool anotherThreadWaitsAtAPipe(qint64 pid) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        const qint64 task = std::stoll(it->path().filename().string());
        const std::string where = sleepingIn(pid, task);
        if (task != pid && (where == "wait_for_partner" || where == "fifo_open"))
            return true;
    }
    return false;
}

// catalog.json of a journal switch written on a drive that does not answer (its temporary file a
// named pipe nobody reads): the write waits on a thread of its own, never the window's, so the window
// takes a logout's signal as ever and the program ends, catalog.json as it was.
TEST_F(ProgramTest, ASignalEndsTheProgramWhileACatalogWriteWaitsForTheDisk) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    const norvel::JournalPaths paths = journalPaths();
    const norvel::JournalCatalogSnapshot catalog = norvel::test::swingAndScalpsCatalog();
    std::filesystem::create_directories(paths.root);
    ASSERT_TRUE(norvel::test::stageCatalog(paths.root, catalog));
    const std::string before = norvel::readFileBytes(paths.catalogURL()).value_or("<missing>");

    QProcess* primary = desktop.startNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(desktop.waitForPrimary(primary));
    ASSERT_TRUE(waitForShown(primary, kJournalTitle));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    runEventsFor(500);
    if (sleepingIn(primary->processId()).empty())
        GTEST_SKIP() << "this kernel does not say where a process sleeps (/proc/PID/wchan)";

    const std::filesystem::path pipe = paths.catalogURL().string() + ".tmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(input.key(window, '2', 4)); // the second journal, written in catalog.json
    // Opening a named pipe for writing waits for a reader there.
    ASSERT_TRUE(waitUntil([&] { return anotherThreadWaitsAtAPipe(primary->processId()); }, 20000))
        << "no thread waits at the pipe; the window's thread sleeps in " << sleepingIn(primary->processId());
    const std::string windowThread = sleepingIn(primary->processId());
    EXPECT_TRUE(windowThread != "wait_for_partner" && windowThread != "fifo_open");

    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, 60000))
        << "the program did not end";
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary->exitCode(), 0);
    EXPECT_EQ(norvel::readFileBytes(paths.catalogURL()).value_or("<missing>"), before);
    std::filesystem::remove(pipe);
}

// Ways the journal's folder refuses the writes of journal.json for a while, as root too.
struct WriteRefusal {
    const char* name;
    // Refuses or takes writes again; false when this machine cannot.
    bool (*set)(const std::filesystem::path& journalFile, bool refused);
};

void PrintTo(const WriteRefusal& c, std::ostream* out) {
    *out << c.name;
}

bool immutable(const std::filesystem::path& folder, bool on) {
    return QProcess::execute(QStringLiteral("chattr"),
                             {on ? QStringLiteral("+i") : QStringLiteral("-i"),
                              QString::fromStdString(folder.string())}) == 0;
}

const WriteRefusal kWriteRefusals[] = {
    // A folder where the writer puts its temporary file.
    {"TemporaryFileIsAFolder",
     [](const std::filesystem::path& file, bool refused) {
         const std::filesystem::path blocker = file.string() + ".tmp";
         std::error_code error;
         if (refused)
             return std::filesystem::create_directories(blocker, error);
         return std::filesystem::remove(blocker, error);
     }},
    // The whole folder made immutable, where the file system can (a probe file shows it holds).
    {"ImmutableFolder",
     [](const std::filesystem::path& file, bool refused) {
         const std::filesystem::path folder = file.parent_path();
         if (!refused)
             return immutable(folder, false);
         if (!immutable(folder, true))
             return false;
         if (!norvel::atomicWriteFile(folder / "probe", "x"))
             return true;
         std::filesystem::remove(folder / "probe");
         immutable(folder, false);
         return false;
     }},
};

class FailedSaveTriedAgain : public ProgramOnOwnScreenTest, public ::testing::WithParamInterface<WriteRefusal> {};

// Words typed while journal.json cannot be written, then the folder takes writes again and nobody
// types: the program writes them of itself, the page's failure gives way to the saved text, and a
// kill afterwards keeps them.
TEST_P(FailedSaveTriedAgain, WritesTheWaitingWordsOnceTheFolderTakesWrites) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    const norvel::JournalPaths paths = journalPaths();
    DayBegun begun;
    ASSERT_NO_FATAL_FAILURE(beginADay(input, paths, &begun));
    const auto [primary, window, id] = begun;
    const auto savedState = [&, window = window] { return windows.grab(window, kSavedStateArea); };

    const std::string before = "entered long at the open";
    const QImage saved = typeUntilSaved(input, windows, window, paths, id, before);
    ASSERT_FALSE(saved.isNull());

    const std::filesystem::path file = paths.journalJSON(id);
    if (!GetParam().set(file, true))
        GTEST_SKIP() << "this file system cannot refuse writes that way";
    struct Taken {
        const WriteRefusal& refusal;
        std::filesystem::path file;
        ~Taken() { refusal.set(file, false); } // a failed assertion must not leave it
    } taken{GetParam(), file};
    const std::string after = before + " then added at the retest";
    ASSERT_TRUE(input.type(window, QStringLiteral(" then added at the retest")));
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = savedState();
        return !shown.isNull() && shown != saved;
    }, 10000)) << "the page never said the save failed";
    EXPECT_EQ(firstItemOnDisk(paths, id), before + " | ");

    // Writable again; the trader has stopped typing.
    ASSERT_TRUE(GetParam().set(file, false));
    EXPECT_TRUE(waitUntil([&] { return firstItemOnDisk(paths, id) == after + " | "; }, 10000))
        << firstItemOnDisk(paths, id);
    EXPECT_TRUE(waitUntil([&] { return savedState() == saved; }, 5000)) << "the failure is still shown";
    ASSERT_TRUE(killNow(primary));
    EXPECT_EQ(firstItemOnDisk(paths, id), after + " | ");
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedSaveTriedAgain, ::testing::ValuesIn(kWriteRefusals),
                         [](const ::testing::TestParamInfo<WriteRefusal>& info) {
                             return std::string(info.param.name);
                         });

// A tag typed and left without Return is written by the save timer as a body is, with nothing else
// waiting to be written: a kill seconds later keeps both.
TEST_F(ProgramTest, ATagBeingTypedIsOnDiskBeforeAKill) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    const norvel::JournalPaths paths = journalPaths();
    DayBegun begun;
    ASSERT_NO_FATAL_FAILURE(beginADay(input, paths, &begun));
    const auto [primary, window, id] = begun;

    input.click(window, kFirstBody);
    runEventsFor(200);
    ASSERT_TRUE(input.type(window, QStringLiteral("short the failed breakout")));
    ASSERT_TRUE(waitUntil([&] { return firstItemOnDisk(paths, id) == "short the failed breakout | "; }, 10000))
        << firstItemOnDisk(paths, id);
    input.click(window, kFirstTag);
    runEventsFor(200);
    ASSERT_TRUE(input.type(window, QStringLiteral("failed breakout")));
    const std::string typed = "short the failed breakout | failed breakout";
    EXPECT_TRUE(waitUntil([&] { return firstItemOnDisk(paths, id) == typed; }, 10000))
        << firstItemOnDisk(paths, id);
    ASSERT_TRUE(killNow(primary));
    EXPECT_EQ(firstItemOnDisk(paths, id), typed);
}

// A new item whose only words are a tag still being typed: its delete button asks first, so the
// item and its tag are there after a quit.
TEST_F(ProgramTest, DeletingANewItemWithATagBeingTypedAsksFirst) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    const norvel::JournalPaths paths = journalPaths();
    DayBegun begun;
    ASSERT_NO_FATAL_FAILURE(beginADay(input, paths, &begun));
    const auto [primary, window, id] = begun;

    input.click(window, kAddItem);
    ASSERT_TRUE(waitUntil([&] { return itemsOfNewestDay(paths, id).size() == 2; }, 10000));
    runEventsFor(300);
    input.click(window, kSecondTag);
    runEventsFor(200);
    ASSERT_TRUE(input.type(window, QStringLiteral("second thoughts")));
    input.click(window, kSecondItemDelete);
    runEventsFor(300);
    ASSERT_EQ(desktop.runNorvel({QStringLiteral("--quit")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitCode(), 0);
    const auto items = itemsOfNewestDay(paths, id);
    ASSERT_EQ(items.size(), 2u) << "the item went without a question";
    EXPECT_EQ(items[1].tag, "second thoughts");
}

// The tray comes up and answers while a long journal is still being read; a window asked for
// meanwhile opens once it is read, on that journal, and an edit then keeps what was there.
TEST_F(ProgramTest, TheTrayAnswersWhileTheJournalIsStillRead) {
    requireDisplay();
    X11Input input;
    ASSERT_TRUE(input.isOpen());
    QProcess* watcher = startTrayHost();
    ASSERT_NE(watcher, nullptr);

    const norvel::JournalPaths paths = journalPaths();
    const norvel::Uuid id = *norvel::Uuid::parse("6c1d2a8e-5b7f-4c3d-9e2a-0f4b8d6a1c3e");
    norvel::JournalInfo info;
    info.id = id;
    info.name = "Held";
    info.createdAt = norvel::timeFromUnix(1700000000);
    info.updatedAt = info.createdAt;
    norvel::JournalCatalogSnapshot catalog;
    catalog.activeJournalID = id;
    catalog.journals = {info};
    std::filesystem::create_directories(paths.root);
    ASSERT_TRUE(norvel::test::stageCatalog(paths.root, catalog));
    norvel::JournalEntry before;
    before.id = *norvel::Uuid::parse("0a9e3f1c-7d2b-4e6a-8c5f-1b3d9e7a2c4f");
    before.date = norvel::timeFromUnix(1767225600); // 2026-01-01
    before.createdAt = before.updatedAt = before.date;
    norvel::JournalItem item;
    item.id = *norvel::Uuid::parse("3e7b1d9a-2c4f-4a8e-b6d1-5f9c3a7e1b2d");
    item.body = "written before this start";
    before.items = {item};
    norvel::JournalSnapshot written;
    written.entries = {before};
    const std::string bytes = norvel::JournalSyncEncoding::encode(written);
    norvel::test::HeldFile held(paths.journalJSON(id));
    ASSERT_TRUE(held.made());

    QProcess* primary = desktop.startNorvel();
    QString registration;
    ASSERT_TRUE(waitForLine(watcher, QStringLiteral("registered "), &registration));
    const QStringList sniItem = registration.split(QLatin1Char(' '));
    ASSERT_EQ(sniItem.size(), 3);
    const QString tip = toolTipTitle(getProperty(desktop.bus(), sniItem[1], sniItem[2],
                                                 QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")));
    EXPECT_TRUE(tip.startsWith(QStringLiteral("诺维日记 · "))) << tip.toStdString();
    ASSERT_TRUE(desktop.waitForPrimary(primary));
    const PrivateDesktop::Outcome asked = desktop.runNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(asked.finished);
    EXPECT_EQ(asked.exitCode, 0);
    runEventsFor(500);
    EXPECT_FALSE(windows.isShown(primary->processId(), kJournalTitle)) << "a window on a journal not yet read";

    // Once read, the file becomes an ordinary one again, as the program's own writes leave it.
    held.give(bytes);
    ASSERT_TRUE(waitForShown(primary, kJournalTitle));
    const std::filesystem::path plain = paths.journalJSON(id).string() + ".plain";
    ASSERT_TRUE(norvel::atomicWriteFile(plain, bytes));
    std::filesystem::rename(plain, paths.journalJSON(id));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    runEventsFor(500);
    ASSERT_TRUE(input.key(window, 'n', 4)); // today's page
    EXPECT_TRUE(waitUntil([&] { return daysInJournal(paths, id) == 2; }, 10000));

    ASSERT_EQ(desktop.runNorvel({QStringLiteral("--quit")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(id));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ(entries->back().items.at(0).body, "written before this start");
}

} // namespace
