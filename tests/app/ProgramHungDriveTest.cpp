// The program itself with its data folder on a drive that hangs: a small ext4 image, loop-mounted in
// a mount namespace the program alone lives in, frozen with fsfreeze, so that every write waits in
// the kernel until it is thawed. The window goes on answering through a paste and a journal switch,
// and what was typed and pasted is on the drive once it answers again.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "core/JournalCatalog.h"
#include "library/JournalLibrary.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "support/StagedFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using ProgramHungDrive = DrivenDesktopTest<FreezableDrive>;

// Two journals on the drive; today's page begun and written. The drive is frozen. A screenshot is
// pasted: the page says it is being saved while the drive stays frozen, and takes a key at once. A
// journal switch asked for then leaves the window answering too. Thawed, the drive gets the words
// and the picture, which journal.json names.
TEST_F(ProgramHungDrive, TheWindowAnswersThroughAPasteAndASwitch) {
    FreezableDrive drive(desktop);
    const norvel::JournalPaths staged = drive.stagedPaths();
    const norvel::JournalCatalogSnapshot catalog = norvel::test::swingAndScalpsCatalog();
    for (const auto& info : catalog.journals) {
        fs::create_directories(staged.journalDirectory(info.id));
        ASSERT_TRUE(norvel::atomicWriteFile(staged.journalJSON(info.id), norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{})));
    }
    const norvel::Uuid id = catalog.activeJournalID;
    ASSERT_TRUE(norvel::test::stageCatalog(staged.root, catalog));

    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_NE(primary, nullptr) << "the drive's image could not be made";
    ASSERT_TRUE(drive.waitForPrimary()) << primary->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }, 20000));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    const norvel::JournalPaths paths = drive.paths();
    const auto firstItem = [&]() -> std::optional<norvel::JournalItem> {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(id));
        if (!entries || entries->empty() || entries->front().items.empty())
            return std::nullopt;
        return entries->front().items.front();
    };
    ASSERT_TRUE(openTodaysPage(windows, input, window));
    ASSERT_TRUE(waitUntil([&] { return firstItem().has_value(); }, 10000));
    input.click(window, kFirstBody);
    const std::string before = "long at the open";
    ASSERT_TRUE(input.type(window, QString::fromStdString(before)));
    ASSERT_TRUE(waitUntil([&] { return firstItem() && firstItem()->body == before; }, 10000));
    const auto savedState = [&] { return windows.grab(window, kSavedStateArea); };
    const auto page = [&] { return windows.grab(window, kPageArea); };
    const QImage saved = settledLook(savedState);
    ASSERT_FALSE(saved.isNull());

    QProcess* clipboard = desktop.start(QStringLiteral(NORVEL_CLIPBOARD_SCREENSHOT), {}, desktop.environment());
    ASSERT_TRUE(waitUntil([&] { return clipboard->canReadLine() || clipboard->state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(clipboard->readLine().trimmed(), QByteArray("ready"));

    ASSERT_TRUE(drive.freeze()) << "the drive could not be frozen";
    // The paste: the page says it is saving while the drive is still frozen.
    QElapsedTimer sincePaste;
    sincePaste.start();
    ASSERT_TRUE(input.key(window, 'v', 4));
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = savedState();
        return !shown.isNull() && shown != saved;
    }, 20000)) << "the window did not answer the paste";
    const qint64 answeredPaste = sincePaste.elapsed();
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    page().save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/hung-drive-paste.png"));
    // And it takes a key: the words typed show on the page.
    QImage shown = page();
    const std::string after = before + " then pasted";
    ASSERT_TRUE(input.type(window, QStringLiteral(" then pasted")));
    ASSERT_TRUE(waitUntil([&] { return page() != shown; }, 20000)) << "the window did not take a key after the paste";

    // The switch: the window goes on answering to keys.
    QElapsedTimer sinceSwitch;
    sinceSwitch.start();
    ASSERT_TRUE(input.key(window, '2', 4));
    shown = page();
    ASSERT_TRUE(input.type(window, QStringLiteral(" x")));
    ASSERT_TRUE(waitUntil([&] { return page() != shown; }, 20000)) << "the window did not answer after the switch";
    const qint64 answeredSwitch = sinceSwitch.elapsed();
    page().save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/hung-drive-switch.png"));
    RecordProperty("answered_paste_ms", int(answeredPaste));
    RecordProperty("answered_switch_ms", int(answeredSwitch));
    std::cout << "with the drive frozen the window answered " << answeredPaste << " ms after the paste and "
              << answeredSwitch << " ms after the switch\n";
    EXPECT_EQ(firstItem()->body, before) << "written while frozen?";

    ASSERT_TRUE(drive.thaw());
    ASSERT_TRUE(waitUntil([&] {
        const auto item = firstItem();
        return item && item->body.rfind(after, 0) == 0 && item->imageFilenames.size() == 1;
    }, 20000)) << (firstItem() ? firstItem()->body : std::string("(none)"));
    const std::string picture = firstItem()->imageFilenames.front();
    EXPECT_TRUE(fs::exists(paths.imagesDirectory(id) / picture));
    EXPECT_GT(fs::file_size(paths.imagesDirectory(id) / picture), 0u);

    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    clipboard->kill();
    clipboard->waitForFinished(10000);
}

// A new journal, a rename and a deletion asked for in the journal dialog while the drive is frozen,
// then a second launch's "--quit" or a logout's SIGTERM. The window answers throughout; "--quit"
// asks (a question window) rather than ending; SIGTERM ends it once the drive is thawed. The drive
// then holds the list as it was before the change or after it: every listed journal has its folder
// and its days, and a start lists them so.
struct HungChange {
    enum class Kind { add, rename, remove } kind;
    bool askedToQuit; // "--quit" first, SIGTERM after it
};

std::string describeHungChange(const ::testing::TestParamInfo<HungChange>& info) {
    const char* kinds[] = {"NewJournal", "Rename", "Deletion"};
    return std::string(kinds[int(info.param.kind)]) + (info.param.askedToQuit ? "ThenQuit" : "ThenSigterm");
}

class ProgramHungDriveChange : public DrivenDesktopTest<FreezableDrive, ::testing::TestWithParam<HungChange>> {};

// Scalps' row in the journal list, and the journal dialog's confirming button for a deletion.
const QPoint kScalpsRow(60, 128);
const QPoint kMenuRename(100, 146);
const QPoint kMenuDelete(100, 174);
const QPoint kDeleteButton(748, 448);

TEST_P(ProgramHungDriveChange, TheListIsAsBeforeOrAfterWhateverEndsTheProgram) {
    const HungChange change = GetParam();
    FreezableDrive drive(desktop);
    const norvel::JournalPaths staged = drive.stagedPaths();
    const norvel::JournalCatalogSnapshot catalog = norvel::test::swingAndScalpsCatalog();
    for (const auto& info : catalog.journals) {
        fs::create_directories(staged.journalDirectory(info.id));
        norvel::JournalSnapshot days;
        norvel::JournalEntry day;
        day.id = norvel::Uuid::generate();
        day.date = day.createdAt = day.updatedAt = norvel::timeFromUnix(1700000000);
        day.items.push_back(norvel::JournalItem{norvel::Uuid::generate(), "BTC", "a day of " + info.name, {}, {}});
        days.entries.push_back(day);
        ASSERT_TRUE(norvel::atomicWriteFile(staged.journalJSON(info.id), norvel::JournalSyncEncoding::encode(days)));
    }
    ASSERT_TRUE(norvel::test::stageCatalog(staged.root, catalog));
    const norvel::Uuid scalps = catalog.journals.back().id;

    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_NE(primary, nullptr) << "the drive's image could not be made";
    ASSERT_TRUE(drive.waitForPrimary()) << primary->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }, 20000));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    const auto whole = [&] { return windows.grab(window, QRect(0, 0, 1280, 800)); };
    ASSERT_FALSE(settledLook(whole).isNull());
    const norvel::JournalPaths paths = drive.paths();
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    const QString shot = QStringLiteral(NORVEL_SCREENSHOT_DIR "/hung-drive-") +
                         QString::fromStdString(describeHungChange({change, 0}));

    ASSERT_TRUE(drive.freeze()) << "the drive could not be frozen";
    // The change asked for in the journal dialog; the dialog says it is saving.
    if (change.kind == HungChange::Kind::add) {
        ASSERT_TRUE(changesTheLook(whole, [&] { input.click(window, kNewJournal); })) << "no new journal dialog";
        ASSERT_TRUE(input.type(window, QStringLiteral("breakouts")));
        ASSERT_TRUE(changesTheLook(whole, [&] { input.key(window, 0xff0d); })) << "the window did not answer";
    } else {
        ASSERT_TRUE(changesTheLook(whole, [&] { input.click(window, kScalpsRow, 3); })) << "no menu";
        settledLook(whole).save(shot + QStringLiteral("-menu.png"));
        const bool rename = change.kind == HungChange::Kind::rename;
        ASSERT_TRUE(changesTheLook(whole, [&] { input.click(window, rename ? kMenuRename : kMenuDelete); }))
            << "no journal dialog";
        settledLook(whole).save(shot + QStringLiteral("-dialog.png"));
        if (rename) {
            ASSERT_TRUE(input.type(window, QStringLiteral("momentum")));
            ASSERT_TRUE(changesTheLook(whole, [&] { input.key(window, 0xff0d); })) << "the window did not answer";
        } else {
            ASSERT_TRUE(changesTheLook(whole, [&] { input.click(window, kDeleteButton); })) << "the window did not answer";
        }
    }
    settledLook(whole).save(shot + QStringLiteral("-waiting.png"));
    // And it goes on answering: Escape closes the dialog.
    ASSERT_TRUE(changesTheLook(whole, [&] { input.key(window, 0xff1b); })) << "the window did not answer";

    if (change.askedToQuit) {
        QProcess* quit = desktop.startNorvel({QStringLiteral("--quit")});
        ASSERT_TRUE(waitUntil([&] { return quit->state() == QProcess::NotRunning; }, 20000));
        // The question, a window of its own, while the program goes on.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& shown : windows.windowsOf(primary->processId()))
                if (shown.viewable && shown.id != window && shown.title == kJournalTitle &&
                    shown.geometry.width() < 800)
                    return true;
            return false;
        }, 20000)) << "--quit asked nothing";
        EXPECT_EQ(primary->state(), QProcess::Running);
    }
    // A logout: ended without asking, once the drive is thawed.
    ::kill(pid_t(primary->processId()), SIGTERM);
    QByteArray said;
    ASSERT_TRUE(waitUntil([&] {
        said += primary->readAllStandardError();
        return said.contains("a change still waits for the disk") || primary->state() == QProcess::NotRunning;
    }, 20000)) << said.toStdString();
    ASSERT_TRUE(drive.thaw());
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));

    // Before or after, never between.
    const auto loaded = norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1);
    ASSERT_NE(loaded.snapshot(), nullptr);
    std::vector<std::string> listed;
    for (const auto& info : loaded.snapshot()->journals) {
        listed.push_back(info.name);
        const auto days = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(info.id));
        ASSERT_TRUE(days.has_value()) << info.name << " is listed without its folder";
        EXPECT_EQ(days->size(), info.name == "breakouts" ? 0u : 1u) << info.name;
    }
    const std::vector<std::string> before{"Swing", "Scalps"};
    const std::vector<std::string> after = change.kind == HungChange::Kind::add      ? std::vector<std::string>{"Swing", "Scalps", "breakouts"}
                                           : change.kind == HungChange::Kind::rename ? std::vector<std::string>{"Swing", "momentum"}
                                                                                      : std::vector<std::string>{"Swing"};
    EXPECT_TRUE(listed == before || listed == after) << ::testing::PrintToString(listed);
    // A deletion ended between its catalog.json and the move of its folder leaves the folder unlisted.
    const bool folderLeft = change.kind == HungChange::Kind::remove && listed == after &&
                            fs::exists(paths.journalDirectory(scalps));
    std::cout << describeHungChange({change, 0}) << ": the list after the thaw is "
              << (listed == before ? "as before" : "as after") << " the change"
              << (folderLeft ? ", the deleted journal's folder left unlisted" : "") << "\n";

    // A start lists them so, each with its days.
    JournalLibrary next{paths};
    next.bootstrap();
    EXPECT_EQ(int(next.journals().size()), int(listed.size()));
    for (const QVariant& journal : next.journals()) {
        const QVariantMap row = journal.toMap();
        if (row.value(QStringLiteral("name")).toString() != QStringLiteral("breakouts")) {
            EXPECT_EQ(next.entrySnapshotsFor(*norvel::Uuid::parse(row.value(QStringLiteral("id")).toString().toStdString())).size(), 1u)
                << row.value(QStringLiteral("name")).toString().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, ProgramHungDriveChange,
                         ::testing::Values(HungChange{HungChange::Kind::add, true}, HungChange{HungChange::Kind::add, false},
                                           HungChange{HungChange::Kind::rename, true}, HungChange{HungChange::Kind::rename, false},
                                           HungChange{HungChange::Kind::remove, true}, HungChange{HungChange::Kind::remove, false}),
                         describeHungChange);

} // namespace
