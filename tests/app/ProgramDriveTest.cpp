// The program itself with its data folder on a drive that is unplugged while the trader types and
// plugged in again, and with its journals on a small disk that is full: what the page says meanwhile,
// what is left on the bare mount point or the full disk, and what journal.json holds after the end.
#include "AppTestSupport.h"
#include "DrivenDesktop.h"
#include "DataDrive.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "support/StagedFile.h"

#include "../../bench/SyntheticJournal.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

class ProgramDrive : public DrivenDesktopTest<DataDrive> {
  protected:
    // The first item's body of the newest day in a journal's folder.
    static std::string firstBodyIn(const std::filesystem::path& journalDirectory) {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(journalDirectory);
        if (!entries || entries->empty() || entries->front().items.empty())
            return "(no item)";
        return entries->front().items.front().body;
    }
    std::string firstBodyOnDrive(const norvel::Uuid& id) const {
        return firstBodyIn(drive.paths().journalDirectory(id));
    }

    // The page says its save failed: words reach into the area left of "saved".
    bool failureShown(quint32 window) const {
        return holdsInk(windows.grab(window, kFailureArea));
    }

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
    const norvel::JournalPaths paths = drive.paths();
    const auto loadCatalog = [&] { return norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1); };
    ASSERT_TRUE(waitUntil([&] { return loadCatalog().snapshot() != nullptr; })) << "the first start made no catalog on the drive";
    const auto loaded = loadCatalog();
    const norvel::Uuid id = loaded.snapshot()->activeJournalID;
    ASSERT_TRUE(openTodaysPage(windows, input, window));
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == ""; }, 30000)) << firstBodyOnDrive(id);

    const auto savedState = [&] { return windows.grab(window, kSavedStateArea); };
    const std::string before = "long at the open";
    input.click(window, kFirstBody);
    ASSERT_TRUE(input.type(window, QString::fromStdString(before)));
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == before; }, 30000)) << firstBodyOnDrive(id);
    // Two looks alike: the page has drawn "saved".
    const QImage saved = settledLook(savedState);
    ASSERT_FALSE(saved.isNull());

    ASSERT_TRUE(drive.unplug()) << "the drive could not be unmounted";
    const std::string after = before + ", added while the drive was away";
    ASSERT_TRUE(input.type(window, QStringLiteral(", added while the drive was away")));
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = savedState();
        return !shown.isNull() && shown != saved;
    }, 30000)) << "the page went on saying saved";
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
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == after; }, 30000)) << firstBodyOnDrive(id);
    const qint64 reached = back.elapsed();
    RecordProperty("words_on_drive_after_ms", int(reached));
    std::cout << "the waiting words were on the drive " << reached << " ms after it came back\n";
    EXPECT_TRUE(waitUntil([&] { return savedState() == saved; }, 30000)) << "the failure is still shown";

    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(firstBodyOnDrive(id), after);
    EXPECT_EQ(drive.leftOnMountPoint(), QStringList());
}

// The drive's journals: "Swing", active, with sixty days before today, and "Scalping" with two.
void stageSixtyDaysOfSwing(const norvel::JournalPaths& paths) {
    stageJournalsIn(paths, {{kSwing, "Swing", 60}, {kScalping, "Scalping", 2}}, "day ");
}

// A catalog listing one journal, the open one, made at `createdAt` (Unix seconds).
norvel::JournalCatalogSnapshot oneJournalCatalog(const norvel::Uuid& id, const char* name, std::int64_t createdAt) {
    norvel::JournalCatalogSnapshot catalog;
    catalog.activeJournalID = id;
    norvel::JournalInfo info;
    info.id = id;
    info.name = name;
    info.createdAt = info.updatedAt = norvel::timeFromUnix(createdAt);
    catalog.journals = {info};
    return catalog;
}

std::vector<std::string> journalNamesIn(const norvel::JournalPaths& paths) {
    std::vector<std::string> names;
    if (const auto bytes = norvel::readFileBytes(paths.catalogURL())) {
        try {
            for (const auto& info : norvel::JournalSyncEncoding::decodeCatalogObject(*bytes).journals)
                names.push_back(info.name);
        } catch (...) {
        }
    }
    return names;
}

// The right of the journal list's first row, where the row's count is, with no banner above the
// toolbar.
const QRect kSwingCountArea(120, 86, 95, 28);

std::string describeHolds(const ::testing::TestParamInfo<DataDrive::Holds>& info) {
    return info.param == DataDrive::Holds::dataFolder ? "DataFolder" : "JournalsFolder";
}

class ProgramDriveAway : public DrivenDesktopTest<DataDrive, ::testing::TestWithParam<DataDrive::Holds>> {
  protected:
    std::string firstBodyOnDrive(const norvel::Uuid& id) const {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(drive.paths().journalDirectory(id));
        if (!entries || entries->empty() || entries->front().items.empty())
            return "(no item)";
        return entries->front().items.front().body;
    }

    // Nothing may be made on the bare mount point: looked at for a while, as writes are retried.
    void expectNothingMadeWhileAway(const char* when) {
        QElapsedTimer watched;
        watched.start();
        QStringList made;
        while (watched.elapsed() < 4000 && made.isEmpty()) {
            runEventsFor(250);
            made = drive.leftOnMountPoint();
        }
        EXPECT_EQ(made, QStringList()) << "made on the bare mount point " << when;
    }

    // A session has read its journals once it notes where they are kept: a later start without the
    // drive knows them away.
    bool waitForJournalsKeptNoted() const {
        return waitUntil([&] { return QFileInfo::exists(desktop.path(QStringLiteral("config/norvel/journals-kept"))); });
    }

    void endWithSigterm(QProcess* primary) {
        ::kill(pid_t(primary->processId()), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
        EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    }

    DataDrive drive{desktop, GetParam()};
};

// A computer that has kept its journals on a drive starts before the drive is mounted (launch at
// login). The window says the journals' folder is missing and takes nothing: a day asked for and
// words typed make nothing on the bare mount point. Once the drive is mounted, with no restart, the
// drive's journals are shown: words typed reach its journal.json, and a journal made then joins
// every journal its catalog.json held.
TEST_P(ProgramDriveAway, AStartBeforeTheDriveShowsItsJournalsOnceItIsThere) {
    stageSixtyDaysOfSwing(drive.paths());
    // An earlier session with the drive there.
    QProcess* earlier = drive.startNorvel({});
    ASSERT_TRUE(drive.waitForPrimary(20000)) << earlier->readAllStandardError().toStdString();
    ASSERT_TRUE(waitForJournalsKeptNoted());
    endWithSigterm(earlier);
    QFile::remove(drive.executableFile());

    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")}, false);
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }, 20000))
        << primary->readAllStandardError().toStdString();
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    const auto page = [&] { return windows.grab(window, kPageArea); };
    const QImage missing = settledLook(page);
    ASSERT_FALSE(missing.isNull());
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    settledLook([&] { return windows.grab(window, QRect(0, 0, 1280, 800)); })
        .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/drive-missing-at-start-") +
              QString::fromStdString(describeHolds({GetParam(), 0})) + QStringLiteral(".png"));
    ASSERT_TRUE(input.key(window, 'n', 4)); // today's page, asked for
    input.click(window, kFirstBody);
    ASSERT_TRUE(input.type(window, QStringLiteral("typed before the drive")));
    expectNothingMadeWhileAway("while the drive was not there yet");
    const bool dataFolderOnDrive = GetParam() == DataDrive::Holds::dataFolder;
    if (dataFolderOnDrive) {
        EXPECT_FALSE(QFileInfo::exists(drive.executableFile()));
    }

    ASSERT_TRUE(drive.plugIn()) << "the drive could not be mounted";
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = page();
        return !shown.isNull() && shown != missing;
    }, 20000)) << "the drive's journals were not shown";
    // The program names itself in its data folder once it has found its journals there.
    if (dataFolderOnDrive) {
        EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(drive.executableFile()); }));
    }
    // Today's page is shown once its blank day is the drive's newest. The window may still be taking
    // up the drive's journals when the key is first pressed, and let it pass; pressed again, it opens
    // the day already made (its write waits a moment after the key).
    const auto todayMade = [&] { return firstBodyOnDrive(kSwing).empty(); };
    ASSERT_TRUE(waitUntil([&] {
        if (todayMade())
            return true;
        input.key(window, 'n', 4);
        settledLook(page);
        return todayMade();
    }, 60000)) << firstBodyOnDrive(kSwing);
    ASSERT_FALSE(settledLook(page).isNull());
    input.click(window, kFirstBody);
    const std::string typed = "typed once the drive was there";
    ASSERT_TRUE(input.type(window, QString::fromStdString(typed)));
    EXPECT_TRUE(waitUntil([&] { return firstBodyOnDrive(kSwing) == typed; }, 30000)) << firstBodyOnDrive(kSwing);
    if (HasFailure()) {
        windows.grab(window, QRect(0, 0, 1280, 800))
            .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/drive-found-typed-") +
                  QString::fromStdString(describeHolds({GetParam(), 0})) + QStringLiteral(".png"));
        return;
    }

    ASSERT_TRUE(changesTheLook([&] { return windows.grab(window, QRect(0, 0, 1280, 800)); },
                               [&] { input.click(window, kNewJournal); }))
        << "the new journal dialog was not shown";
    ASSERT_TRUE(input.type(window, QStringLiteral("breakouts")));
    ASSERT_TRUE(input.key(window, 0xff0d)); // Return
    EXPECT_TRUE(waitUntil([&] { return journalNamesIn(drive.paths()).size() == 3; }, 30000));
    EXPECT_EQ(journalNamesIn(drive.paths()), (std::vector<std::string>{"Swing", "Scalping", "breakouts"}));
    settledLook([&] { return windows.grab(window, QRect(0, 0, 1280, 800)); })
        .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/drive-found-") +
              QString::fromStdString(describeHolds({GetParam(), 0})) + QStringLiteral(".png"));

    endWithSigterm(primary);
    EXPECT_EQ(firstBodyOnDrive(kSwing), typed);
    EXPECT_EQ(journalNamesIn(drive.paths()), (std::vector<std::string>{"Swing", "Scalping", "breakouts"}));
    EXPECT_EQ(drive.leftOnMountPoint(), QStringList());
}

// The journals' folder itself a mount point whose drive goes away while the program runs: a switch
// to another journal meanwhile writes no catalog on the bare mount point. Once the drive is back the
// list reads each journal's count from its file afresh: the inactive one's sixty days, not the
// nothing read while it was away.
TEST_P(ProgramDriveAway, ASwitchWhileTheDriveIsAwayThenTheCountsOnceItIsBack) {
    stageSixtyDaysOfSwing(drive.paths());
    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(drive.waitForPrimary(20000)) << primary->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    // Swing's row in the list, its count at the right: how the row looks tells whether it is the
    // open journal, and which count it shows.
    const auto swingRow = [&] { return windows.grab(window, kSwingCountArea); };
    const auto activeOnDrive = [&] {
        const auto loaded =
            norvel::JournalCatalogLoader::load(drive.paths().catalogURL(), drive.paths().catalogBackupURL(), 1);
        return loaded.snapshot() ? loaded.snapshot()->activeJournalID : norvel::Uuid();
    };
    const QImage open = settledLook(swingRow);
    ASSERT_FALSE(open.isNull());
    ASSERT_TRUE(input.key(window, '2', 4)); // Scalping
    ASSERT_TRUE(waitUntil([&] { return activeOnDrive() == kScalping && swingRow() != open; }, 30000));
    // The row's change of colour has ended: a program slowed by a busy machine can hold a frame of
    // it for longer than the usual settling takes.
    const QImage countedFromItsFile = settledLook(swingRow, 1000);
    ASSERT_FALSE(countedFromItsFile.isNull());
    ASSERT_TRUE(input.key(window, '1', 4)); // Swing
    ASSERT_TRUE(waitUntil([&] { return activeOnDrive() == kSwing; }, 30000));

    ASSERT_TRUE(drive.unplug()) << "the drive could not be unmounted";
    ASSERT_TRUE(input.key(window, '2', 4));
    expectNothingMadeWhileAway("by a journal switch");
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    const QString layout = QString::fromStdString(describeHolds({GetParam(), 0}));
    windows.grab(window, kJournalListArea)
        .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/drive-away-journal-list-") + layout + QStringLiteral(".png"));

    ASSERT_TRUE(drive.plugIn()) << "the drive could not be mounted again";
    EXPECT_TRUE(waitUntil([&] { return swingRow() == countedFromItsFile; }, 20000))
        << "Swing's row does not show the count of its file";
    if (HasFailure())
        countedFromItsFile.save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/drive-back-expected-row-") + layout +
                                QStringLiteral(".png"));
    windows.grab(window, kJournalListArea)
        .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/drive-back-journal-list-") + layout + QStringLiteral(".png"));

    endWithSigterm(primary);
    EXPECT_EQ(journalNamesIn(drive.paths()), (std::vector<std::string>{"Swing", "Scalping"}));
    EXPECT_EQ(drive.leftOnMountPoint(), QStringList());
}

// A start before the drive (a journal of ten years on it), then the drive mounted and pulled again
// while the program reads the journal it has just found there: the read is held at a named pipe in
// journal.json's place until the drive is gone. The program goes on once the read ends, and nothing
// of it is made on the bare mount point: neither the current-executable file nor anything else.
TEST_P(ProgramDriveAway, ADrivePulledWhileItsJournalsAreReadGetsNothingOnItsMountPoint) {
    namespace fs = std::filesystem;
    const norvel::JournalPaths paths = drive.paths();
    const norvel::JournalCatalogSnapshot catalog = oneJournalCatalog(kSwing, "Ten years", 1420070400);
    fs::create_directories(paths.root);
    ASSERT_TRUE(norvel::test::stageCatalog(paths.root, catalog));
    norvel::JournalSnapshot tenYears = norvel::bench::syntheticJournal();
    for (auto& entry : tenYears.entries)
        for (auto& item : entry.items)
            item.imageFilenames.clear();
    const std::string journalBytes = norvel::JournalSyncEncoding::encode(tenYears);
    ASSERT_TRUE(norvel::test::stageFile(paths.journalJSON(kSwing), journalBytes));
    fs::create_directories(paths.imagesDirectory(kSwing));
    fs::create_directories(paths.backupsDirectory(kSwing));
    // An earlier session with the drive there.
    QProcess* earlier = drive.startNorvel({});
    ASSERT_TRUE(drive.waitForPrimary(20000)) << earlier->readAllStandardError().toStdString();
    ASSERT_TRUE(waitForJournalsKeptNoted());
    endWithSigterm(earlier);
    QFile::remove(drive.executableFile());
    ASSERT_TRUE(fs::remove(paths.journalJSON(kSwing)));
    ASSERT_EQ(::mkfifo(paths.journalJSON(kSwing).c_str(), 0600), 0);

    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")}, false);
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }))
        << primary->readAllStandardError().toStdString();
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    const QImage missing = settledLook([&] { return windows.grab(window, kPageArea); });
    ASSERT_FALSE(missing.isNull());

    ASSERT_TRUE(drive.plugIn()) << "the drive could not be mounted";
    // The program at the pipe: its read of the journal has begun.
    int pipe = -1;
    ASSERT_TRUE(waitUntil([&] {
        pipe = ::open(paths.journalJSON(kSwing).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return pipe >= 0;
    })) << "the program never read the journal it found: " << primary->readAllStandardError().toStdString()
        << ::testing::PrintToString(drive.leftOnMountPoint());
    const bool pulled = drive.unplug();
    ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) & ~O_NONBLOCK);
    for (std::size_t done = 0; done < journalBytes.size();) {
        const ssize_t n = ::write(pipe, journalBytes.data() + done, journalBytes.size() - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(pipe);
    ASSERT_TRUE(pulled) << "the drive could not be unmounted";
    // The journals read are shown, from a drive gone since.
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = windows.grab(window, kPageArea);
        return !shown.isNull() && shown != missing;
    })) << "the program did not go on once its read ended";
    expectNothingMadeWhileAway("once the journals read from a drive pulled since were shown");

    endWithSigterm(primary);
    EXPECT_EQ(drive.leftOnMountPoint(), QStringList());
    // The drive itself holds the journal as it was, and the program's file once it is back.
    ASSERT_TRUE(fs::remove(paths.journalJSON(kSwing)));
}

INSTANTIATE_TEST_SUITE_P(EitherFolder, ProgramDriveAway,
                         ::testing::Values(DataDrive::Holds::dataFolder, DataDrive::Holds::journalsFolder),
                         describeHolds);

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The ids of the days a rotating backup holds; none when its bytes do not decode as a journal.
std::vector<std::string> daysIn(const std::string& bytes) {
    std::vector<std::string> days;
    try {
        for (const auto& entry : norvel::JournalSyncEncoding::decodeSnapshot(bytes).entries)
            days.push_back(entry.id.toString());
    } catch (...) {
    }
    return days;
}

// The journals on a small disk filled to its last byte, with five good rotating backups of earlier
// sessions in place, so that the session's first write is due a sixth. The trader begins today's page
// and types: the page says the save failed, and however often the write is tried, the five stay as
// they were, byte for byte, and nothing is left beside them (no empty or partial backup, no
// temporary), nor beside journal.json. Once there is room, the waiting words reach journal.json with
// no key pressed, the backup is made whole from the journal as it was, and only then does the oldest
// of the five go. After a SIGTERM the disk holds every word and five backups that each decode.
TEST_F(ProgramDrive, AFullDiskCostsNoGoodBackupAndTheWordsWaitForRoom) {
    namespace fs = std::filesystem;
    SmallDisk disk(desktop);
    const norvel::JournalPaths staged = disk.stagedPaths();
    const norvel::Uuid id = *norvel::Uuid::parse("6a1f3c2e-8b4d-4e7a-9c5f-1d2e3f4a5b6c");
    const norvel::JournalCatalogSnapshot catalog = oneJournalCatalog(id, "Swing", 1767225600);
    fs::create_directories(staged.root);
    ASSERT_TRUE(norvel::test::stageCatalog(staged.root, catalog));
    ASSERT_TRUE(
        norvel::test::stageFile(staged.catalogBackupURL(), norvel::JournalSyncEncoding::encode(catalog)));

    norvel::JournalSnapshot journal;
    std::vector<std::string> days;
    for (int d = 1; d <= 3; ++d) {
        norvel::JournalEntry entry;
        entry.id = *norvel::Uuid::parse("1d4a7b2c-5e8f-4a3b-9c6d-7e1f2a3b4c5" + std::to_string(d));
        entry.date = JournalLibrary::startOfDay(QDate::currentDate().addDays(-d));
        entry.createdAt = entry.updatedAt = entry.date;
        norvel::JournalItem item;
        item.id = *norvel::Uuid::parse("2e5b8c3d-6f9a-4b4c-8d7e-8f2a3b4c5d6" + std::to_string(d));
        item.body = "day " + std::to_string(d) + " before today";
        entry.items = {item};
        journal.entries.push_back(entry);
        days.push_back(entry.id.toString());
    }
    const std::string journalBytes = norvel::JournalSyncEncoding::encode(journal);
    ASSERT_TRUE(norvel::test::stageFile(staged.journalJSON(id), journalBytes));
    ASSERT_TRUE(norvel::test::stageFile(staged.journalBackup(id), journalBytes));
    fs::create_directories(staged.imagesDirectory(id));
    // Five earlier sessions' backups, each of its own words, hours old and named for their times.
    std::map<std::string, std::string> backups;
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 5; ++i) {
        norvel::JournalSnapshot earlier = journal;
        earlier.entries.front().items.front().body += ", draft " + std::to_string(i);
        const int hoursAgo = 10 - i;
        const std::string name = "journal-" +
                                 QDateTime::currentDateTime()
                                     .addSecs(-3600 * hoursAgo)
                                     .toString(QStringLiteral("yyyyMMdd-HHmmss"))
                                     .toStdString() +
                                 ".json";
        const fs::path file = staged.backupsDirectory(id) / name;
        backups[name] = norvel::JournalSyncEncoding::encode(earlier);
        ASSERT_TRUE(norvel::test::stageFile(file, backups[name]));
        fs::last_write_time(file, now - std::chrono::hours(hoursAgo));
    }
    const std::string oldest = backups.begin()->first;

    QProcess* primary = disk.startNorvel({QStringLiteral("--journal")}, true);
    ASSERT_TRUE(disk.waitForPrimary()) << primary->readAllStandardError().toStdString();
    const norvel::JournalPaths paths = disk.paths();
    ASSERT_EQ(disk.room(), 0) << "the disk is not full";
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    ASSERT_TRUE(openTodaysPage(windows, input, window));
    const std::string typed = "short the failed breakout";
    input.click(window, kFirstBody);
    ASSERT_TRUE(input.type(window, QString::fromStdString(typed)));
    EXPECT_TRUE(waitUntil([&] { return failureShown(window); })) << "the page never said the save failed";

    // What is wrong on the disk; empty while it holds only what it held before the start.
    const auto disturbed = [&]() -> std::string {
        std::string wrong;
        std::vector<std::string> names;
        for (const auto& [name, bytes] : backups) {
            names.push_back(name);
            if (norvel::readFileBytes(paths.backupsDirectory(id) / name) != bytes)
                wrong += name + " is not as it was; ";
        }
        if (namesIn(paths.backupsDirectory(id)) != names)
            wrong += "backups/ holds other files; ";
        if (norvel::readFileBytes(paths.journalJSON(id)) != journalBytes ||
            norvel::readFileBytes(paths.journalBackup(id)) != journalBytes)
            wrong += "journal.json or its .bak changed; ";
        for (const auto& name : namesIn(paths.journalDirectory(id)))
            if (name.find(".tmp") != std::string::npos || name.find("corrupt") != std::string::npos)
                wrong += name + " left in the journal's folder; ";
        return wrong;
    };
    // Long enough for the write to be tried again a few times; the page and the disk are read all along.
    QElapsedTimer full;
    full.start();
    std::string wrongWhileFull;
    bool failureLeft = false;
    while (full.elapsed() < 6000 && wrongWhileFull.empty()) {
        runEventsFor(250);
        wrongWhileFull = disturbed();
        failureLeft = failureLeft || !failureShown(window);
    }
    EXPECT_EQ(wrongWhileFull, "") << "while the disk was full";
    EXPECT_FALSE(failureLeft) << "the page stopped saying the save failed while the disk was full";
    EXPECT_EQ(disk.room(), 0);
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    windows.grab(window, kPageArea).save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/disk-full.png"));

    ASSERT_TRUE(fs::remove(disk.filler())) << "the filler could not be removed";
    const auto firstBody = [&] { return firstBodyIn(paths.journalDirectory(id)); };
    ASSERT_TRUE(waitUntil([&] { return firstBody() == typed; })) << firstBody();
    EXPECT_TRUE(waitUntil([&] { return !failureShown(window); })) << "the failure is still shown";

    // Five backups: the four younger good ones as they were, and the session's, whole, in place of
    // the oldest; every one decodes as the journal.
    const auto checkBackups = [&] {
        const std::vector<std::string> names = namesIn(paths.backupsDirectory(id));
        ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
        std::vector<std::string> made;
        for (const auto& name : names) {
            const auto bytes = norvel::readFileBytes(paths.backupsDirectory(id) / name).value_or("");
            EXPECT_EQ(daysIn(bytes), days) << name << " does not decode as the journal";
            if (const auto it = backups.find(name); it != backups.end())
                EXPECT_EQ(bytes, it->second) << name << " is not as it was";
            else
                made.push_back(name);
        }
        EXPECT_EQ(std::count(names.begin(), names.end(), oldest), 0) << "the oldest is still there";
        ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(names);
        EXPECT_EQ(made.front().rfind("journal-", 0), 0u) << made.front();
        EXPECT_EQ(norvel::readFileBytes(paths.backupsDirectory(id) / made.front()), journalBytes)
            << "the session's backup is not the journal as it was before it";
    };
    checkBackups();

    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(firstBody(), typed);
    checkBackups();
}

} // namespace
