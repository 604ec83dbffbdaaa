/*
 * Checks how a systemd user unit is written, enabled and removed, and how AppSettings reports the
 * outcome through its note and signal. An executable path becomes a quoted ExecStart line, then a
 * unit file under the sandbox's home, then calls to systemctl. A shell script placed first on PATH
 * plays systemctl, so each test chooses the answers and reads back the exact calls. The sandbox
 * must be built before the stub, which keeps its script and log under the sandbox's root.
 */
#include "services/LaunchAtLogin.h"
#include "services/AppSettings.h"

#include "SettingsSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Says that systemctl timed out with the unit already written. The notes are compared whole, so a
// change of wording in LaunchAtLogin has to be made here too.
const QString timeoutNote = QStringLiteral("systemctl 超时（单元已写入）");
// Says that enabling failed, but the unit is written and can be enabled by hand later.
const QString enableFailedNote = QStringLiteral("systemctl enable 失败（单元已写入，可稍后手动启用）");

// How the stub answers one systemctl sub-command.
struct StubAnswer {
    // The defaults make an empty {} mean success at once with no output.
    int exitCode = 0;
    // Placed between single quotes in the script, so it must not contain one itself.
    QByteArray standardError;
    int sleepSeconds = 0;
};

// A "systemctl" first on PATH that records each call's arguments, one call per line, and answers as told.
class SystemctlStub {
  public:
    explicit SystemctlStub(const SettingsSandbox& sandbox)
        : m_binDirectory(sandbox.root() + QStringLiteral("/bin")),
          m_log(sandbox.root() + QStringLiteral("/systemctl.log")) {
        QDir().mkpath(m_binDirectory);
        // The old PATH stays behind the stub's folder because the script itself needs sleep from
        // it.
        qputenv("PATH", (m_binDirectory + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
        answer({}, {}, {});
    }

    // Rewrites the whole script, so a test can change the answers midway; the log of earlier calls
    // is kept.
    void answer(const StubAnswer& daemonReload, const StubAnswer& enable, const StubAnswer& disable) {
        // The call is logged before it is answered, so one that fails or is cut off still counts.
        // The first argument is --user, which is why the sub-command is looked up in the second:
        // "--user enable norvel.service" picks the enable branch.
        QByteArray script = "#!/bin/sh\n"
                            "echo \"$*\" >> '" +
                            m_log.toLocal8Bit() +
                            "'\n"
                            "case \"$2\" in\n";
        const std::pair<const char*, StubAnswer> cases[] = {
            {"daemon-reload", daemonReload}, {"enable", enable}, {"disable", disable}};
        for (const auto& [command, reply] : cases) {
            script += QByteArray(command) + ")\n";
            if (!reply.standardError.isEmpty())
                script += "  printf '%s' '" + reply.standardError + "' >&2\n";
            if (reply.sleepSeconds > 0)
                script += "  sleep " + QByteArray::number(reply.sleepSeconds) + "\n";
            // For {1, "reload failed", 0} the daemon-reload branch prints "reload failed" on
            // standard error, has no sleep line and exits with 1.
            script += "  exit " + QByteArray::number(reply.exitCode) + " ;;\n";
        }
        // A sub-command without a branch succeeds silently, but is still in the log.
        script += "esac\nexit 0\n";
        const QString path = m_binDirectory + QStringLiteral("/systemctl");
        ASSERT_TRUE(writeAllTo(path, script));
        // The shell can only run the script by name once it has the execute bit.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QStringList calls() const {
        return QString::fromUtf8(readAllOf(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The script appends with >>, so the next call makes the log again.
    void clearCalls() const { QFile::remove(m_log); }

  private:
    QString m_binDirectory;
    QString m_log;
};

// Spelled out here rather than taken from LaunchAtLogin::unitPath, so that the tests can check
// that method against it.
QString unitPathIn(const SettingsSandbox& sandbox) {
    return sandbox.home() + QStringLiteral("/.config/systemd/user/norvel.service");
}

// Checks a written unit with systemd's own parser, where it is installed. ExecStart must name an
// existing executable for it to pass.
void expectSystemdAccepts(const QString& unitFile) {
    const QString analyzer = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    // Without the tool or a user runtime directory the check is passed over and the calling test
    // goes on.
    if (analyzer.isEmpty() || qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    QProcess verify;
    verify.start(analyzer, {QStringLiteral("verify"), QStringLiteral("--user"), unitFile});
    ASSERT_TRUE(verify.waitForFinished(30000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
}

// Compares bytes with a stored unit file, so even a changed blank or line end fails.
TEST(LaunchAtLoginUnitTest, UnitTextIsExact) {
    EXPECT_EQ(LaunchAtLogin::unitContents(QStringLiteral("/opt/norvel/bin/norvel")).toUtf8(),
              readAllOf(QStringLiteral(NORVEL_TEST_DATA_DIR "/services/norvel.service")));
}

struct ExecStartCase {
    const char* executable;
    const char* command;
};

TEST(LaunchAtLoginUnitTest, ExecStartFollowsSystemdQuoting) {
    const std::vector<ExecStartCase> cases = {
        {"/opt/norvel/bin/norvel", "/opt/norvel/bin/norvel"},
        {"/home/me/My Apps/norvel", "\"/home/me/My Apps/norvel\""},
        {"/opt/100%/norvel", "/opt/100%%/norvel"},
        {"/opt/$HOME/norvel", "/opt/$$HOME/norvel"},
        {"/opt/a\"b\\c/norvel", "\"/opt/a\\\"b\\\\c/norvel\""},
        {"/opt/a;b/norvel", "\"/opt/a;b/norvel\""},
        {"/home/me/应用/norvel", "\"/home/me/应用/norvel\""},
    };
    for (const ExecStartCase& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(LaunchAtLogin::execStartCommand(QString::fromUtf8(c.executable)),
                  QString::fromUtf8(c.command));
    }
}

TEST(LaunchAtLoginTest, EnableWritesTheUnitThenReloadsAndEnables) {
    SettingsSandbox sandbox;
    SystemctlStub systemctl(sandbox);
    // The test program itself serves as an executable that surely exists, as the systemd check
    // needs.
    const QString executable = QCoreApplication::applicationFilePath();

    EXPECT_EQ(LaunchAtLogin::unitPath(), unitPathIn(sandbox));
    EXPECT_EQ(LaunchAtLogin::setEnabled(true, executable), "");
    EXPECT_EQ(QString::fromUtf8(readAllOf(unitPathIn(sandbox))), LaunchAtLogin::unitContents(executable));
    // The reload has to come first, so that systemd knows the new unit when it is enabled.
    EXPECT_EQ(systemctl.calls(), (QStringList{"--user daemon-reload", "--user enable norvel.service"}));
    expectSystemdAccepts(unitPathIn(sandbox));
}

TEST(LaunchAtLoginTest, PathWithSpaceAndPercentStartsTheRightProgram) {
    SettingsSandbox sandbox;
    SystemctlStub systemctl(sandbox);
    const QString executable = sandbox.root() + QStringLiteral("/My Apps 100%/norvel");
    ASSERT_TRUE(writeAllTo(executable, "#!/bin/sh\n"));
    // The systemd check wants a file that can be executed, not just one that exists.
    QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    EXPECT_EQ(LaunchAtLogin::setEnabled(true, executable), "");
    // The space brings the quotes and 100% turns into 100%%. The line end in the pattern shows
    // that no argument follows the path.
    EXPECT_TRUE(QString::fromUtf8(readAllOf(unitPathIn(sandbox)))
                    .contains("ExecStart=\"" + sandbox.root() + "/My Apps 100%%/norvel\"\n"));
    expectSystemdAccepts(unitPathIn(sandbox));
}

struct EnableFailureCase {
    const char* name;
    StubAnswer enable;
    QString note;
};

TEST(LaunchAtLoginTest, FailedEnableLeavesANote) {
    // Standard error is trimmed and becomes the note; if nothing is left, the fixed text takes its
    // place. With exit code 0 the output is ignored, so chatter gives no note.
    const std::vector<EnableFailureCase> cases = {
        {"message on standard error",
         {1, "  Failed to connect to bus: No medium found\n", 0},
         "Failed to connect to bus: No medium found"},
        {"silent failure", {1, "", 0}, enableFailedNote},
        {"only white space", {4, " \n ", 0}, enableFailedNote},
        {"success with chatter", {0, "Created symlink.\n", 0}, ""},
    };
    for (const EnableFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsSandbox sandbox;
        SystemctlStub systemctl(sandbox);
        // The reload fails in every case, yet the expected note comes from enable alone: a failed
        // reload neither stops the enabling nor shows in the note.
        systemctl.answer({1, "reload failed", 0}, c.enable, {});
        EXPECT_EQ(LaunchAtLogin::setEnabled(true, QStringLiteral("/opt/norvel/bin/norvel")), c.note);
        // The unit stays written so that it can be enabled by hand later.
        EXPECT_TRUE(QFileInfo::exists(unitPathIn(sandbox)));
    }
}

TEST(LaunchAtLoginTest, EnableThatDoesNotFinishInTimeLeavesTheTimeoutNote) {
    SettingsSandbox sandbox;
    SystemctlStub systemctl(sandbox);
    systemctl.answer({}, {0, "", 7}, {});
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(LaunchAtLogin::setEnabled(true, QStringLiteral("/opt/norvel/bin/norvel")), timeoutNote);
    // The stub sleeps for 7 seconds. The lower bound shows that the call waits for about 5, the
    // upper one that it gives up before the stub is done.
    EXPECT_GE(elapsed.elapsed(), 4900);
    EXPECT_LT(elapsed.elapsed(), 6900);
}

TEST(LaunchAtLoginTest, DisableKeepsTheProgramRunningAndRemovesTheUnit) {
    SettingsSandbox sandbox;
    SystemctlStub systemctl(sandbox);
    ASSERT_TRUE(writeAllTo(unitPathIn(sandbox), "[Unit]\n"));
    // Even a failing disable must give no note and must not keep the unit from being removed.
    systemctl.answer({}, {}, {1, "Failed to disable unit", 0});

    EXPECT_EQ(LaunchAtLogin::setEnabled(false, QStringLiteral("/opt/norvel/bin/norvel")), "");
    // The exact list shows that there is no stop command and no --now, either of which would end
    // the running program.
    EXPECT_EQ(systemctl.calls(), QStringList{"--user disable norvel.service"});
    EXPECT_FALSE(QFileInfo::exists(unitPathIn(sandbox)));

    // Again with no unit left: still no error.
    EXPECT_EQ(LaunchAtLogin::setEnabled(false, QStringLiteral("/opt/norvel/bin/norvel")), "");
}

TEST(LaunchAtLoginTest, WithoutSystemctl) {
    SettingsSandbox sandbox;
    const QString emptyBin = sandbox.root() + QStringLiteral("/empty-bin");
    QDir().mkpath(emptyBin);
    // Replaces PATH instead of extending it, so that an installed systemctl cannot be found
    // either.
    qputenv("PATH", emptyBin.toLocal8Bit());

    // A systemctl that cannot be started gives the same note as one that runs out of time, and the
    // unit is written all the same.
    EXPECT_EQ(LaunchAtLogin::setEnabled(true, QStringLiteral("/opt/norvel/bin/norvel")), timeoutNote);
    EXPECT_TRUE(QFileInfo::exists(unitPathIn(sandbox)));
    EXPECT_EQ(LaunchAtLogin::setEnabled(false, QStringLiteral("/opt/norvel/bin/norvel")), "");
    EXPECT_FALSE(QFileInfo::exists(unitPathIn(sandbox)));
}

TEST(LaunchAtLoginTest, UnwritableConfigDirectoryRunsNoCommand) {
    SettingsSandbox sandbox;
    SystemctlStub systemctl(sandbox);
    // A plain file where the directory should be stops even root from writing the unit.
    ASSERT_TRUE(writeAllTo(sandbox.home() + QStringLiteral("/.config"), "not a directory"));

    // The message says that the path cannot be written. The failure ends the work before the first
    // systemctl call.
    EXPECT_EQ(LaunchAtLogin::setEnabled(true, QStringLiteral("/opt/norvel/bin/norvel")),
              QStringLiteral("无法写入 ") + unitPathIn(sandbox));
    EXPECT_TRUE(systemctl.calls().isEmpty());
}

TEST(LaunchAtLoginTest, UnknownExecutableWritesNothing) {
    SettingsSandbox sandbox;
    SystemctlStub systemctl(sandbox);
    // The message says that the program's path is unknown and no unit was written; a unit without
    // a path would have nothing to start.
    EXPECT_EQ(LaunchAtLogin::setEnabled(true, QString()), "二进制路径未知，未写入 systemd 单元");
    EXPECT_FALSE(QFileInfo::exists(unitPathIn(sandbox)));
    EXPECT_TRUE(systemctl.calls().isEmpty());
}

TEST(LaunchAtLoginTest, SwitchAppliesEveryTimeItIsSet) {
    SettingsSandbox sandbox;
    SystemctlStub systemctl(sandbox);
    AppSettings settings;
    SignalCounter changes(&settings, &AppSettings::launchAtLoginChanged);

    settings.setLaunchAtLogin(true);
    EXPECT_TRUE(settings.launchAtLogin());
    EXPECT_EQ(changes.count(), 2); // once for the note, once for the switch
    EXPECT_EQ(settings.launchAtLoginNote(), "");
    EXPECT_EQ(systemctl.calls(), (QStringList{"--user daemon-reload", "--user enable norvel.service"}));
    expectSystemdAccepts(unitPathIn(sandbox));

    // The same value applies the unit again, and the failure is shown; the switch stays on.
    changes.reset();
    // The log grows over the whole test, so it is emptied before each step whose calls are
    // compared exactly.
    systemctl.clearCalls();
    systemctl.answer({}, {1, "Unit norvel.service is masked.", 0}, {});
    settings.setLaunchAtLogin(true);
    // The switch was already on, so the single signal is for the note.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(settings.launchAtLoginNote(), "Unit norvel.service is masked.");
    EXPECT_EQ(systemctl.calls(), (QStringList{"--user daemon-reload", "--user enable norvel.service"}));
    EXPECT_TRUE(settings.launchAtLogin());

    changes.reset();
    systemctl.clearCalls();
    settings.setLaunchAtLogin(false);
    // One signal for the note, which loses the masked message, and one for the switch.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(settings.launchAtLoginNote(), "");
    EXPECT_EQ(systemctl.calls(), QStringList{"--user disable norvel.service"});
    EXPECT_FALSE(QFileInfo::exists(unitPathIn(sandbox)));
    EXPECT_FALSE(settings.launchAtLogin());

    // Built while the first object is still alive, so the state it reads cannot depend on that
    // object's destruction.
    AppSettings nextStart;
    EXPECT_FALSE(nextStart.launchAtLogin());
}

} // namespace
