// The program itself with its config folder read-only (a managed home) or on a full disk: the record
// of where the journals are kept cannot be written, and the window says so at every start until it is.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "support/SealedFolder.h"

#include "core/JournalsKeptRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>

namespace {

// Above the toolbar, where the window's notices stand.
const QRect kNoticeStrip(0, 0, 1280, 36);

enum class ConfigFolder { readOnly, full };

class ProgramKeptRecord : public DrivenDesktopTest<DataDrive, ::testing::TestWithParam<ConfigFolder>> {
  protected:
    QString config() const { return desktop.path(QStringLiteral("config/norvel")); }

    // The program on its drive; on a full disk, the config folder a small file system of its own,
    // holding the settings and filled to its last byte.
    QProcess* start() {
        if (GetParam() == ConfigFolder::readOnly)
            return drive.startNorvel({QStringLiteral("--journal")});
        const QString staged = desktop.path(QStringLiteral("config-staged"));
        QDir(staged).removeRecursively();
        const QString prepare =
            QStringLiteral(
                "mount --bind \"$0\" \"$1\" && cp -a '%1' '%2' && mount -t tmpfs -o size=64k tmpfs '%1' && "
                "cp -a '%2'/. '%1'/ && { dd if=/dev/zero of='%1/filler' bs=4096 2>/dev/null; "
                "dd if=/dev/zero of='%1/filler-end' bs=1 2>/dev/null; true; }")
                .arg(config(), staged);
        const QString mountPoint = desktop.path(QStringLiteral("data/norvel"));
        return startNorvelInOwnMounts(desktop, prepare, desktop.path(QStringLiteral("drive")), mountPoint,
                                      {QStringLiteral("--journal")});
    }

    // The record as the program sees it.
    norvel::JournalsKeptRecord record(const QProcess* program) const {
        const QString file = config() + QStringLiteral("/journals-kept");
        if (GetParam() == ConfigFolder::readOnly)
            return norvel::JournalsKeptRecord(file.toStdString());
        return norvel::JournalsKeptRecord(inKeptNamespace(program, file));
    }

    DataDrive drive{desktop};
};

// The first start makes its journals on the drive and the window says, above the toolbar, that where
// they are kept could not be noted; the next start says it again. Once the folder takes the record,
// with no restart, the notice goes and the record names the journals' folder.
TEST_P(ProgramKeptRecord, ARecordThatCannotBeWrittenIsSaidAtEachStartUntilItIs) {
    QDir().mkpath(config());
    std::optional<norvel::test::SealedFolder> sealed;
    if (GetParam() == ConfigFolder::readOnly) {
        sealed.emplace(config().toStdString());
        ASSERT_TRUE(sealed->sealed());
    }
    const QString journals = desktop.path(QStringLiteral("data/norvel/Journals"));
    const char* name = GetParam() == ConfigFolder::readOnly ? "read-only" : "full";
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    QImage firstNotice;
    for (const int startNumber : {1, 2}) {
        SCOPED_TRACE(startNumber);
        QProcess* primary = start();
        ASSERT_TRUE(waitUntil(
            [&] {
                return primary->state() == QProcess::Running && QFileInfo::exists(desktop.socketPath()) &&
                       QFileInfo::exists(drive.executableFile());
            },
            20000))
            << primary->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }, 20000));
        const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
        const auto strip = [&] { return windows.grab(window, kNoticeStrip); };
        QByteArray errors;
        ASSERT_TRUE(waitUntil(
            [&] {
                errors += primary->readAllStandardError();
                return errors.contains("could not note where the journals are kept");
            },
            20000))
            << errors.toStdString();
        // A window mapped but not yet painted grabs black, and stays so long enough to look settled.
        ASSERT_TRUE(waitUntil([&] { return holdsInk(strip()); }, 20000)) << "no notice is drawn";
        const QImage notice = settledLook(strip);
        ASSERT_FALSE(notice.isNull());
        settledLook([&] { return windows.grab(window, QRect(0, 0, 1280, 800)); })
            .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/kept-record-%1-start-%2.png")
                      .arg(QString::fromLatin1(name))
                      .arg(startNumber));
        EXPECT_FALSE(record(primary).lists(journals.toStdString()));
        if (startNumber == 1) {
            firstNotice = notice;
            ::kill(pid_t(primary->processId()), SIGTERM);
            ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
            continue;
        }
        EXPECT_EQ(notice, firstNotice) << "the second start does not say what the first said";
        if (sealed)
            sealed->unseal();
        else
            ASSERT_TRUE(QFile::remove(
                QString::fromStdString(inKeptNamespace(primary, config() + QStringLiteral("/filler")))));
        ASSERT_TRUE(waitUntil(
            [&] {
                const QImage shown = strip();
                return !shown.isNull() && shown != notice;
            },
            20000))
            << "the notice stayed";
        EXPECT_TRUE(waitUntil([&] { return record(primary).lists(journals.toStdString()); }));
        ::kill(pid_t(primary->processId()), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    }
}

INSTANTIATE_TEST_SUITE_P(ConfigFolders, ProgramKeptRecord,
                         ::testing::Values(ConfigFolder::readOnly, ConfigFolder::full), [](const auto& info) {
                             return std::string(info.param == ConfigFolder::readOnly ? "ReadOnly" : "Full");
                         });

} // namespace
