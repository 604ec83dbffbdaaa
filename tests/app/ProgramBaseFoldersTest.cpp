// The program started with relative XDG_DATA_HOME and XDG_CONFIG_HOME: both are ignored, as the base
// directory rules ask, by every part of it alike.
#include "AppTestSupport.h"
#include "PrivateDesktop.h"

#include "core/JournalCatalog.h"
#include "core/JournalPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// The journals, the program's own files in the data folder and the settings all go under HOME, and
// nothing under the folder the program was started in: the journals and the record of where they are
// kept named the same folders as the files Qt's paths name.
TEST(ProgramBaseFolders, RelativeBaseFoldersAreIgnored) {
    PrivateDesktop desktop;
    if (!desktop.hasBus())
        GTEST_SKIP() << "dbus-daemon could not be started";
    const QString started = desktop.path(QStringLiteral("started-here"));
    ASSERT_TRUE(QDir().mkpath(started));
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("config"));
    auto program = std::make_unique<QProcess>();
    program->setProcessEnvironment(environment);
    program->setWorkingDirectory(started);
    program->start(PrivateDesktop::norvel(), {QStringLiteral("--journal")});
    struct End {
        QProcess& process;
        ~End() {
            if (process.state() != QProcess::NotRunning) {
                ::kill(pid_t(process.processId()), SIGKILL);
                process.waitForFinished(5000);
            }
        }
    } end{*program};

    const QString data = desktop.path(QStringLiteral("home/.local/share/norvel"));
    const QString config = desktop.path(QStringLiteral("home/.config/norvel"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return program->state() == QProcess::Running && QFileInfo::exists(desktop.socketPath()) &&
                   QFileInfo::exists(data + QStringLiteral("/current-executable"));
        },
        20000))
        << program->readAllStandardError().toStdString();
    const auto paths = norvel::JournalPaths::inRoot((data + QStringLiteral("/Journals")).toStdString());
    EXPECT_TRUE(waitUntil([&] {
        return norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1)
                   .snapshot() != nullptr;
    }));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(config + QStringLiteral("/journals-kept")); }));

    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
    QStringList madeWhereStarted;
    for (QDirIterator it(started, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        madeWhereStarted.append(it.next());
    EXPECT_EQ(madeWhereStarted, QStringList());
}

} // namespace
