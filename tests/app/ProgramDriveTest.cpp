// The program itself with its data folder on a drive that is unplugged while the trader types and
// plugged in again: what the page says meanwhile, what is left on the bare mount point, and what the
// drive's own journal.json holds after the end.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "core/JournalCatalog.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <string>

namespace {

const QString kJournalTitle = QStringLiteral("诺维日记");
// Where the journal window, alone on the screen, puts the first body of today's page, and where the
// page says whether the journal is saved, right of the date.
const QPoint kFirstBody(560, 247);
const QRect kSavedStateArea(720, 96, 216, 22);
const QRect kPageArea(462, 46, 549, 754);

class ProgramDrive : private OnOwnScreen, public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop.hasBus())
            GTEST_SKIP() << "dbus-daemon could not be started";
        if (!PrivateDesktop::hasDisplay() || !windows.isOpen() || !input.isOpen())
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        if (const QString reason = DataDrive::unavailable(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        desktop.writeQuietSettings();
    }

    // The first item's body of the newest day on the drive.
    std::string firstBodyOnDrive(const norvel::Uuid& id) const {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(drive.paths().journalDirectory(id));
        if (!entries || entries->empty() || entries->front().items.empty())
            return "(no item)";
        return entries->front().items.front().body;
    }

    PrivateDesktop desktop;
    X11Windows windows;
    X11Input input;
    DataDrive drive{desktop};
};

// The first start makes the journals on the drive; a day is begun and written. The drive is
// unplugged and the trader goes on typing: the page never says saved while it is away, and nothing is
// made on the bare mount point however often the write is tried. Plugged in again, the waiting words
// reach the drive's journal.json with no key pressed, the page says saved, and after a SIGTERM the
// drive holds every word.
TEST_F(ProgramDrive, WordsTypedWhileTheDriveIsAwayReachItWhenItIsBack) {
    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(drive.waitForPrimary(20000)) << primary->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    runEventsFor(500);
    const norvel::JournalPaths paths = drive.paths();
    const auto loaded = norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1);
    ASSERT_TRUE(loaded.snapshot()) << "the first start made no catalog on the drive";
    const norvel::Uuid id = loaded.snapshot()->activeJournalID;
    ASSERT_TRUE(input.key(window, 'n', 4)); // today's page
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == ""; }, 10000)) << firstBodyOnDrive(id);
    runEventsFor(500);

    const auto savedState = [&] { return windows.grab(window, kSavedStateArea); };
    const std::string before = "long at the open";
    input.click(window, kFirstBody);
    runEventsFor(200);
    ASSERT_TRUE(input.type(window, QString::fromStdString(before)));
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == before; }, 10000)) << firstBodyOnDrive(id);
    // Two looks alike: the page has drawn "saved".
    QImage saved;
    ASSERT_TRUE(waitUntil([&] {
        const QImage first = savedState();
        runEventsFor(100);
        saved = savedState();
        return !saved.isNull() && saved == first;
    }));

    ASSERT_TRUE(drive.unplug()) << "the drive could not be unmounted";
    const std::string after = before + ", added while the drive was away";
    ASSERT_TRUE(input.type(window, QStringLiteral(", added while the drive was away")));
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = savedState();
        return !shown.isNull() && shown != saved;
    }, 10000)) << "the page went on saying saved";
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    windows.grab(window, kPageArea).save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/drive-away.png"));
    // Long enough for the write to be tried again a few times; the page is read all along.
    QElapsedTimer away;
    away.start();
    bool saidSaved = false;
    while (away.elapsed() < 5000) {
        runEventsFor(250);
        saidSaved = saidSaved || savedState() == saved;
    }
    EXPECT_FALSE(saidSaved) << "the page said saved while the drive was away";
    EXPECT_EQ(drive.leftOnMountPoint(), QStringList()) << "made on the bare mount point";
    EXPECT_EQ(firstBodyOnDrive(id), before);

    QElapsedTimer back;
    ASSERT_TRUE(drive.plugIn()) << "the drive could not be mounted again";
    back.start();
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == after; }, 10000)) << firstBodyOnDrive(id);
    const qint64 reached = back.elapsed();
    RecordProperty("words_on_drive_after_ms", int(reached));
    std::cout << "the waiting words were on the drive " << reached << " ms after it came back\n";
    EXPECT_TRUE(waitUntil([&] { return savedState() == saved; }, 5000)) << "the failure is still shown";

    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(firstBodyOnDrive(id), after);
    EXPECT_EQ(drive.leftOnMountPoint(), QStringList());
}

} // namespace
