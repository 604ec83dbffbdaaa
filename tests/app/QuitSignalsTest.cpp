#include "AppTestSupport.h"
#include "DataDrive.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// In the settings window: the "通用" group, then its launch-at-login switch.
const QPoint kGeneralGroup(66, 62);
const QPoint kLaunchToggle(738, 101);
const QString kLastResortLine = QStringLiteral("norvel: the quit did not finish in time; ending at once");

constexpr quint64 bit(int signal) {
    return quint64(1) << (signal - 1);
}
constexpr quint64 kQuitSignals = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);

// A signal mask of a /proc status file ("SigBlk", "SigIgn", "SigCgt"); none when it cannot be read.
std::optional<quint64> maskIn(const std::string& statusFile, const std::string& field) {
    std::ifstream status(statusFile);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    return std::nullopt;
}

struct ThreadSignals {
    std::string name;
    quint64 blocked = 0;
};

// Every thread of a running process, with the signals it blocks.
std::vector<ThreadSignals> threadsOf(qint64 pid) {
    std::vector<ThreadSignals> threads;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const auto blocked = maskIn((task.path() / "status").string(), "SigBlk");
        std::ifstream comm(task.path() / "comm");
        ThreadSignals thread;
        std::getline(comm, thread.name);
        if (blocked) {
            thread.blocked = *blocked;
            threads.push_back(thread);
        }
    }
    return threads;
}

class QuitSignalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop.hasBus())
            GTEST_SKIP() << "dbus-daemon could not be started";
        if (!PrivateDesktop::hasDisplay() || !windows.isOpen())
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        desktop.writeQuietSettings();
    }

    bool waitForShown(QProcess* process, const QString& title) {
        return waitUntil([&] { return windows.isShown(process->processId(), title); });
    }

    // Turns the launch-at-login switch, which writes its unit and runs systemctl on the window's
    // thread.
    void switchLaunchAtLogin(QProcess* primary, const std::function<void()>& beforeTheSwitch = {}) {
        ASSERT_TRUE(waitForShown(primary, kSettingsTitle));
        const quint32 window = windows.findShown(primary->processId(), kSettingsTitle)->id;
        runEventsFor(500);
        input.click(window, kGeneralGroup);
        runEventsFor(500);
        QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
        windows.grab(window, QRect(QPoint(0, 0), windows.findShown(primary->processId(), kSettingsTitle)->geometry.size()))
            .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/settings-general-before-launch-switch-zh.png"));
        if (beforeTheSwitch)
            beforeTheSwitch();
        input.click(window, kLaunchToggle);
    }

    PrivateDesktop desktop;
    X11Windows windows;
    X11Input input;
};

struct Launch {
    const char* name;
    QStringList command; // before the program's own arguments
    quint64 caught;
};

void PrintTo(const Launch& c, std::ostream* out) {
    *out << c.name;
}

class QuitSignalsByLaunch : public QuitSignalsTest, public ::testing::WithParamInterface<Launch> {};

// The quit signals reach one thread that does nothing else: every other one (the window's, Qt's,
// D-Bus's, the library's writer, the sync and exchange workers) blocks them, so none that sleeps in
// the kernel can hold one. Started with nohup, SIGHUP stays ignored and nobody needs to block it.
TEST_P(QuitSignalsByLaunch, OneThreadTakesThemAndAQuitFollows) {
    const Launch& launch = GetParam();
    QStringList arguments = launch.command;
    arguments << PrivateDesktop::norvel() << QStringLiteral("--journal");
    QProcess* primary = desktop.start(arguments.takeFirst(), arguments, desktop.environment());
    ASSERT_TRUE(desktop.waitForPrimary(primary));
    ASSERT_TRUE(waitForShown(primary, kJournalTitle));
    runEventsFor(1000);

    const qint64 pid = primary->processId();
    const std::vector<ThreadSignals> threads = threadsOf(pid);
    ASSERT_GT(threads.size(), std::size_t(3));
    std::vector<std::string> takers;
    for (const ThreadSignals& thread : threads) {
        SCOPED_TRACE(thread.name);
        if ((thread.blocked & launch.caught) == 0)
            takers.push_back(thread.name);
        else
            EXPECT_EQ(thread.blocked & launch.caught, launch.caught) << "blocks some of them only";
    }
    EXPECT_EQ(takers, std::vector<std::string>{"norvel-signals"});

    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    EXPECT_EQ(maskIn(status, "SigCgt").value_or(0) & kQuitSignals, launch.caught);
    EXPECT_EQ(maskIn(status, "SigIgn").value_or(0) & kQuitSignals, kQuitSignals & ~launch.caught);

    ::kill(pid_t(pid), SIGINT);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Launches, QuitSignalsByLaunch,
                         ::testing::Values(Launch{"plain", {}, kQuitSignals},
                                           Launch{"nohup", {QStringLiteral("nohup")},
                                                  bit(SIGTERM) | bit(SIGINT)}),
                         [](const ::testing::TestParamInfo<Launch>& info) { return std::string(info.param.name); });

// A program Norvel starts (here systemctl, for launch at login) would inherit a blocked mask across
// exec and outlive a logout's SIGTERM: it starts with the quit signals as Norvel found them.
TEST_F(QuitSignalsTest, AProgramItStartsTakesThemAgain) {
    const QString bin = desktop.path(QStringLiteral("bin"));
    const QString log = desktop.path(QStringLiteral("systemctl.log"));
    QDir().mkpath(bin);
    QFile stub(bin + QStringLiteral("/systemctl"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    // Python keeps the mask it was started with; a POSIX shell clears it.
    stub.write("#!/usr/bin/env python3\n"
               "with open('/proc/self/status') as status, open('" +
               log.toUtf8() +
               "', 'a') as log:\n"
               "    log.write(''.join(l for l in status if l.startswith('SigBlk')))\n");
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

    QProcess* primary = desktop.start(PrivateDesktop::norvel(), {QStringLiteral("--settings")}, environment);
    ASSERT_TRUE(desktop.waitForPrimary(primary));
    ASSERT_NO_FATAL_FAILURE(switchLaunchAtLogin(primary));
    ASSERT_TRUE(waitUntil([&] { return maskIn(log.toStdString(), "SigBlk").has_value(); }))
        << "systemctl was not started";
    EXPECT_EQ(*maskIn(log.toStdString(), "SigBlk") & kQuitSignals, 0u);
}

// The trader's home on a drive that hangs (an ext4 image frozen with fsfreeze, in a mount namespace
// the program alone lives in): a write there waits in the kernel, and no signal wakes that thread.
class HungHome {
  public:
    explicit HungHome(PrivateDesktop& desktop)
        : desktop(desktop), image(desktop.path(QStringLiteral("home.img"))),
          mountPoint(desktop.path(QStringLiteral("home"))) {}
    HungHome(const HungHome&) = delete;
    HungHome& operator=(const HungHome&) = delete;

    // Makes the drive; says why it cannot be had here, empty when it can.
    QString make() const {
        if (const QString why = DataDrive::unavailable(); !why.isEmpty())
            return why;
        QProcess mkfs;
        mkfs.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("truncate -s 16M \"$0\" && mkfs.ext4 -q -F \"$0\""), image});
        if (!mkfs.waitForFinished(60000) || mkfs.exitStatus() != QProcess::NormalExit || mkfs.exitCode() != 0)
            return QStringLiteral("no ext4 image could be made (mkfs.ext4)");
        return {};
    }

    // The program with the drive mounted at its home; a process kept in its namespace holds the
    // drive for the test, whatever becomes of the program.
    QProcess* startNorvel(const QStringList& args) {
        program = startNorvelInOwnMounts(desktop, QStringLiteral("mount -o loop \"$0\" \"$1\""), image, mountPoint, args);
        return program;
    }

    bool keepNamespace() {
        return keepMountNamespace(desktop, program, keeper);
    }

    bool freeze() { return freezer.freeze(); }
    bool thaw() { return freezer.thaw(); }

  private:
    PrivateDesktop& desktop;
    QString image;
    QString mountPoint;
    QProcess* program = nullptr;
    QProcess* keeper = nullptr;
    DriveFreezer freezer{keeper, mountPoint};
};

// A logout while the window's own thread waits in the kernel for a drive that hangs (the unit of
// launch at login written into a home on it): the quit starts all the same, and when it cannot
// finish the last resort says so in time and ends the program. The kernel lets the process go once
// that thread wakes, when the drive is thawed.
TEST_F(QuitSignalsTest, ALogoutEndsTheProgramWhileItsWindowWaitsInTheKernel) {
    HungHome home(desktop);
    if (const QString why = home.make(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QProcess* primary = home.startNorvel({QStringLiteral("--settings")});
    ASSERT_TRUE(desktop.waitForPrimary(primary, 20000));
    ASSERT_TRUE(home.keepNamespace());
    const qint64 pid = primary->processId();
    if (!waitUntil([&] { return !sleepingIn(pid).empty(); }, 10000))
        GTEST_SKIP() << "this kernel does not say where a thread sleeps (/proc/PID/task/TID/wchan)";

    ASSERT_NO_FATAL_FAILURE(switchLaunchAtLogin(primary, [&] { ASSERT_TRUE(home.freeze()); }));
    ASSERT_TRUE(waitUntil([&] { return sleepingIn(pid).find("percpu_rwsem") != std::string::npos; }))
        << "the window's thread sleeps in " << sleepingIn(pid);

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(pid), SIGTERM);
    QString errors;
    const bool said = waitUntil(
        [&] {
            errors += QString::fromUtf8(primary->readAllStandardError());
            return errors.contains(kLastResortLine);
        },
        25000);
    EXPECT_TRUE(said) << "after " << clock.elapsed() << " ms: " << errors.toStdString();
    EXPECT_NE(sleepingIn(pid).find("percpu_rwsem"), std::string::npos)
        << "the window's thread woke: " << sleepingIn(pid);

    ASSERT_TRUE(home.thaw());
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, 30000))
        << "the program did not end once the drive answered";
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary->exitCode(), 0);
}

} // namespace
