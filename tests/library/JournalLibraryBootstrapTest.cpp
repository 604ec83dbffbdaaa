/*
 * Starts libraries on folders laid out beforehand and checks what they bind, announce and leave on
 * disk, then how edits reach journal.json. The start-up cases run twice through start(), once
 * directly and once by way of a worker, and compare banners, read-only flags and file bytes. Two
 * more tests hold the journal's read open to look at the library between the request and its
 * completion. The saving cases share a fixture that is already started; they change the store in
 * memory, ask for a save, and watch signals and file text. Waiting has to run the event loop,
 * because the background announcement and the delayed write arrive through it.
 */
#include "LibraryTestRig.h"

#include "core/JournalsKeptRecord.h"
#include "support/HeldFile.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace fs = std::filesystem;
using norvel::Uuid;

namespace {

const std::string kDamaged = "{ this is not json";

// Every start-up case both ways: at once, and with the reading on a worker (the program's own).
class JournalLibraryBootstrap : public ::testing::TestWithParam<bool> {
  protected:
    // Brings the library up by the way the parameter chooses. A test must finish laying out files,
    // records and spies before calling it, because the start reads the folder and sends its
    // signals during this call.
    void start(JournalLibrary& library) {
        if (!GetParam()) {
            library.bootstrap();
            return;
        }
        // The spy is attached before the request so the announcement cannot slip past it. The
        // request returns with the library still unstarted; completion shows once waitUntil lets
        // the event loop run.
        QSignalSpy bootstrapped(&library, &JournalLibrary::bootstrapped);
        library.bootstrapInBackground();
        EXPECT_FALSE(library.isBootstrapped());
        ASSERT_TRUE(waitUntil([&] { return bootstrapped.count() > 0; }));
        EXPECT_EQ(bootstrapped.count(), 1);
        EXPECT_TRUE(library.isBootstrapped());
    }
};

TEST_P(JournalLibraryBootstrap, EmptyRootSeedsOneJournalNamedDiary) {
    LibraryRoot root;
    QTemporaryDir config;
    // The record sits in a temporary directory of its own, so the journals' root is still empty
    // when the library first looks at it.
    const norvel::JournalsKeptRecord record(fs::path(config.path().toStdString()) / "journals-kept");
    JournalLibrary library(root.paths);
    // The record has to be handed over before the start, since seeding the catalog is what puts
    // the folder into it.
    library.setJournalsKeptRecord(record);
    start(library);
    // Its catalog written, the folder is noted as one where journals are kept.
    EXPECT_TRUE(record.lists(root.paths.root));

    const auto& catalog = library.catalogSnapshot();
    ASSERT_EQ(catalog.journals.size(), 1u);
    EXPECT_EQ(catalog.journals[0].name, "日记");
    EXPECT_EQ(catalog.activeJournalID, catalog.journals[0].id);
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("日记"));
    EXPECT_EQ(library.activeJournalId(), QString::fromStdString(catalog.journals[0].id.toString()));
    EXPECT_TRUE(fs::exists(root.paths.catalogURL()));
    // The seeded journal gets its file during the start, not at the first edit, and its bytes
    // equal the encoding of a default snapshot.
    EXPECT_EQ(readText(root.paths.journalJSON(catalog.journals[0].id)),
              norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{}));
    EXPECT_TRUE(library.errorBanner().isEmpty());
    EXPECT_TRUE(library.restoreBanner().isEmpty());
    EXPECT_TRUE(library.pageSavedState().isEmpty());
    EXPECT_FALSE(library.isReadOnly());
}

TEST_P(JournalLibraryBootstrap, CurrentCatalogBindsItsActiveJournal) {
    LibraryRoot root;
    // The active journal is the second in the list, so binding whichever comes first would give
    // "One" and fail here.
    root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(2));
    root.writeJournal(fixedId(2), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC")})});
    const std::string catalogBefore = readText(root.paths.catalogURL());

    JournalLibrary library(root.paths);
    start(library);
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("Two"));
    ASSERT_NE(library.activeStore(), nullptr);
    EXPECT_EQ(library.activeStore()->entries.size(), 1u);
    // The rig numbers ids by kind: entry n has fixedId(1000 + n) and item n has fixedId(5000 + n).
    // With nothing chosen yet, the journal's one day becomes the selected one.
    EXPECT_EQ(library.selectedEntryId(), QString::fromStdString(fixedId(1001).toString()));
    // Loading rewrites nothing.
    EXPECT_EQ(readText(root.paths.catalogURL()), catalogBefore);
    // Journal 1 is neither active nor given a journal file above, yet its images directory must
    // exist after the start.
    EXPECT_TRUE(fs::is_directory(root.paths.imagesDirectory(fixedId(1))));
}

TEST_P(JournalLibraryBootstrap, ActiveIdThatNamesNoJournalFallsBackToTheFirst) {
    LibraryRoot root;
    // Id 9 belongs to neither journal. The fallback must show in the snapshot's activeJournalID
    // too, so that the name and the id agree on journal 1.
    root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(9));
    JournalLibrary library(root.paths);
    start(library);
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("One"));
    EXPECT_EQ(library.catalogSnapshot().activeJournalID, fixedId(1));
}

// Each protected case: the banner, the read-only flags, and the files left exactly as found.
struct ProtectedCase {
    const char* name;
    std::string catalog;   // empty: write none
    std::string backup;    // empty: write none
    // Expected errorBanner() text as UTF-8; it is compared whole, including the version number
    // found in the file.
    const char* banner;
};

TEST_P(JournalLibraryBootstrap, UntrustedCatalogIsProtectedAndLeftAlone) {
    LibraryRoot probe;
    norvel::JournalCatalogSnapshot v2;
    v2.version = 2;
    v2.activeJournalID = fixedId(1);
    v2.journals = {journalInfo(1, "Later")};
    // Encoded by the program's own encoder, so the text is well formed and its version is the
    // reason for the refusal. That separates this case from the damaged ones, which cannot be
    // parsed.
    const std::string newer = norvel::JournalSyncEncoding::encode(v2);

    const std::vector<ProtectedCase> cases = {
        {"damaged, no backup", kDamaged, "", "目录损坏，已只读保护（未改写 catalog.json）"},
        {"damaged, damaged backup", kDamaged, kDamaged, "目录损坏，已只读保护（未改写 catalog.json）"},
        {"newer format", newer, "", "目录版本过新（v2），已只读保护"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps the count of files below exact.
        LibraryRoot root;
        writeText(root.paths.catalogURL(), c.catalog);
        if (!c.backup.empty())
            writeText(root.paths.catalogBackupURL(), c.backup);

        JournalLibrary library(root.paths);
        start(library);
        EXPECT_EQ(library.errorBanner(), QString::fromUtf8(c.banner));
        EXPECT_TRUE(library.isCatalogReadOnly());
        EXPECT_TRUE(library.isReadOnly());
        EXPECT_TRUE(library.journals().isEmpty());
        EXPECT_TRUE(library.activeJournalId().isEmpty());
        EXPECT_EQ(library.pageSavedState(), QStringLiteral("只读"));
        {
            // The state text is worked out when asked for, in the language then in force: the same
            // library answers 只读 before this scope and Read-only inside it.
            LanguageScope english(QStringLiteral("en"));
            EXPECT_EQ(library.pageSavedState(), QStringLiteral("Read-only"));
        }
        // Nothing written, so the user's files stay for inspection.
        library.flushNow();
        EXPECT_EQ(readText(root.paths.catalogURL()), c.catalog);
        // readText answers "<missing>" for an absent file, so this also proves that no backup
        // appeared where none was written.
        EXPECT_EQ(readText(root.paths.catalogBackupURL()), c.backup.empty() ? "<missing>" : c.backup);
        // Counting the folder's entries catches files the two comparisons above would miss, such
        // as a copy set aside. The catalog alone makes 1, the catalog with its backup makes 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(root.paths.root), fs::directory_iterator{}),
                  c.backup.empty() ? 1 : 2);
    }
}

TEST_P(JournalLibraryBootstrap, DamagedCatalogIsRestoredFromItsBackupWithoutLosingTheBackup) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Kept")}, fixedId(1));
    // Renaming a catalog written by the rig yields a backup that is known to load; the damaged
    // text then takes the primary's place.
    fs::rename(root.paths.catalogURL(), root.paths.catalogBackupURL());
    const std::string backup = readText(root.paths.catalogBackupURL());
    writeText(root.paths.catalogURL(), kDamaged);

    JournalLibrary library(root.paths);
    start(library);
    EXPECT_EQ(library.restoreBanner(), QStringLiteral("已从 catalog.json.bak 恢复目录"));
    EXPECT_TRUE(library.errorBanner().isEmpty());
    EXPECT_FALSE(library.isCatalogReadOnly());
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("Kept"));
    // The primary is rewritten from the backup, and the damaged text never replaces the good backup.
    EXPECT_EQ(readText(root.paths.catalogURL()), backup);
    EXPECT_EQ(readText(root.paths.catalogBackupURL()), backup);
    bool damagedKeptAside = false;
    // The rest of the set-aside file's name is left open, so the search goes by prefix and then
    // compares the contents with the damaged text.
    for (const auto& file : fs::directory_iterator(root.paths.root))
        if (file.path().filename().string().starts_with("catalog.corrupt-"))
            damagedKeptAside = readText(file.path()) == kDamaged;
    EXPECT_TRUE(damagedKeptAside);
}

TEST_P(JournalLibraryBootstrap, JournalOfNewerFormatIsReadOnlyAndUntouched) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    // Well-formed JSON whose version is the obstacle. The catalog beside it loads normally, which
    // is why the journal is read-only while the catalog is not.
    const std::string newer = R"({"version": 3, "entries": []})";
    writeText(root.paths.journalJSON(fixedId(1)), newer);

    TestLibrary library(root.paths);
    start(library);
    EXPECT_TRUE(library.isReadOnly());
    EXPECT_FALSE(library.isCatalogReadOnly());
    EXPECT_EQ(library.errorBanner(), QStringLiteral("日记只读：newer journal format v3"));
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("只读"));
    // Edits are refused: nothing is scheduled and nothing written.
    library.schedulePersist();
    EXPECT_FALSE(library.isDirty());
    // A flush with nothing pending writes nothing in an editable journal either, so
    // persistActive() follows as the direct attempt. The file must keep its bytes through the
    // scheduled, flushed and direct ways.
    library.flushNow();
    library.persistActive();
    EXPECT_EQ(readText(root.paths.journalJSON(fixedId(1))), newer);
    // The journal list still works.
    EXPECT_EQ(library.journals().size(), 1);
}

TEST_P(JournalLibraryBootstrap, DamagedJournalIsRecoveredFromItsBackup) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5))});
    // The copy is taken while the journal is still good. Damaging the file first would leave two
    // unreadable files and nothing to recover the one entry from.
    fs::copy_file(root.paths.journalJSON(fixedId(1)), root.paths.journalBackup(fixedId(1)));
    writeText(root.paths.journalJSON(fixedId(1)), kDamaged);

    JournalLibrary library(root.paths);
    start(library);
    EXPECT_EQ(library.restoreBanner(), QStringLiteral("已从 journal.json.bak 恢复"));
    EXPECT_FALSE(library.isReadOnly());
    ASSERT_NE(library.activeStore(), nullptr);
    EXPECT_EQ(library.activeStore()->entries.size(), 1u);
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
}

TEST_P(JournalLibraryBootstrap, AnnouncesEverythingOnceAndNotTheActiveJournal) {
    LibraryRoot root;
    JournalLibrary library(root.paths);
    QSignalSpy active(&library, &JournalLibrary::activeJournalChanged);
    // A QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers
    // to them.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // The braced list needs one common type, which these signals have as members without
    // parameters. A signal that takes arguments would have to be watched separately, as the list
    // would no longer compile.
    for (auto signal : {&JournalLibrary::journalsChanged, &JournalLibrary::tagsChanged, &JournalLibrary::daysChanged,
                        &JournalLibrary::itemsChanged, &JournalLibrary::calendarChanged,
                        &JournalLibrary::selectionChanged, &JournalLibrary::readOnlyChanged,
                        &JournalLibrary::bannersChanged, &JournalLibrary::savedStateChanged})
        spies.push_back(std::make_unique<QSignalSpy>(&library, signal));
    start(library);
    for (const auto& spy : spies)
        EXPECT_EQ(spy->count(), 1);
    // Binding the first journal at start does not count as a switch, so views must take the active
    // journal from the other announcements.
    EXPECT_EQ(active.count(), 0);
    EXPECT_EQ(library.calendarMonth(), QDate(QDate::currentDate().year(), QDate::currentDate().month(), 1));
}

// The program's start: the tray runs while a long journal is read, and the library stays as made
// (nothing bound, nothing announced) until the read is done.
TEST(JournalLibraryBootstrapInBackground, TheCallerRunsWhileTheJournalIsRead) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    // This snapshot is not written by the rig. It reaches the library through held.give() below,
    // which decides when the read can finish.
    norvel::JournalSnapshot written;
    written.entries = {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "written before this start")})};

    JournalLibrary library(root.paths);
    // The held file takes the place of journal.json before the library starts, so the worker's
    // read blocks on it instead of finding a finished file.
    norvel::test::HeldFile held(root.paths.journalJSON(fixedId(1)));
    ASSERT_TRUE(held.made());
    QSignalSpy bootstrapped(&library, &JournalLibrary::bootstrapped);
    QSignalSpy days(&library, &JournalLibrary::daysChanged);
    library.bootstrapInBackground();
    waitUntil([] { return false; }, 200); // the caller's loop runs; the read waits at the pipe
    EXPECT_FALSE(library.isBootstrapped());
    EXPECT_EQ(bootstrapped.count(), 0);
    EXPECT_EQ(days.count(), 0);
    EXPECT_EQ(library.activeStore(), nullptr);

    held.give(norvel::JournalSyncEncoding::encode(written));
    ASSERT_TRUE(waitUntil([&] { return bootstrapped.count() > 0; }));
    // The day list was silent while the read was held and is announced once now, with the store
    // already bound.
    EXPECT_EQ(days.count(), 1);
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("One"));
    ASSERT_NE(library.activeStore(), nullptr);
    ASSERT_EQ(library.activeStore()->entries.size(), 1u);
    EXPECT_EQ(library.activeStore()->entries[0].items[0].body, "written before this start");
    EXPECT_EQ(library.selectedEntryId(), QString::fromStdString(fixedId(1001).toString()));
    EXPECT_FALSE(library.isReadOnly());
}

// A quit while the journal is still being read waits for the read, and nothing is announced.
TEST(JournalLibraryBootstrapInBackground, ALibraryGoneBeforeTheReadEndsWaitsForIt) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    int announced = 0;
    {
        JournalLibrary library(root.paths);
        // A counter outside the inner scope outlives the library, so it can still be checked once
        // the library is gone.
        QObject::connect(&library, &JournalLibrary::bootstrapped, [&announced] { ++announced; });
        // Declared after the library and so destroyed before it: the library's destructor waits
        // for the read with the held file already gone. In the other order it would be waiting
        // while the file is still held.
        norvel::test::HeldFile held(root.paths.journalJSON(fixedId(1)));
        ASSERT_TRUE(held.made());
        library.bootstrapInBackground();
    }
    // Gives an announcement left in the event queue its chance to arrive; without this a count of
    // 0 would prove little.
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, 0);
}

// false gives the suffix AtOnce and true InTheBackground, so a failure's name tells which way of
// starting broke.
INSTANTIATE_TEST_SUITE_P(Ways, JournalLibraryBootstrap, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "InTheBackground" : "AtOnce");
                         });

// ---------------------------------------------------------------------------------------------
// Saving

class JournalLibrarySaving : public ::testing::Test {
  protected:
    // Starts directly, so the store is bound when a test body begins. The files must be there
    // first, since the start reads them.
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "old")})});
        library.bootstrap();
    }
    // Changes the store without an editing command and then asks for a delayed save. The new text
    // is in memory at once and reaches the file when the delay runs out or a test flushes.
    void editBody(const std::string& body) {
        library.mutableStore()->entries[0].items[0].body = body;
        library.persistSoon();
    }
    std::string onDisk() { return readText(root.paths.journalJSON(fixedId(1))); }

    // The library is built from root.paths, so root must stay declared above it. Destruction runs
    // the other way, and the library goes before its folder.
    LibraryRoot root;
    TestLibrary library{root.paths};
};

TEST_F(JournalLibrarySaving, EditsInQuickSuccessionAreWrittenOnceAfterTheLast) {
    QSignalSpy content(&library, &JournalLibrary::journalContentChanged);
    int writes = 0;
    QObject::connect(&library, &JournalLibrary::savedStateChanged, [&] { ++writes; });
    QElapsedTimer clock;
    clock.start();
    // The edits come about 100 ms apart and each must put the write off again, so none may land
    // inside this loop.
    for (const char* body : {"a", "ab", "abc"}) {
        editBody(body);
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(writes, 0) << "a write came before the debounce ran out";
    }
    ASSERT_TRUE(waitUntil([&] { return writes > 0; }, 2000));
    // 580 ms is a lower bound counted from the first edit. A delay that was not restarted by the
    // later edits would have run out before then.
    EXPECT_GE(clock.elapsed(), 200 + 380); // the last edit came at 200 ms
    // Runs the loop past the write, so that a second one left over from an earlier edit would be
    // counted.
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(content.count(), 4); // three edits and one write
    // The quotes are part of the search, so the body has to be exactly abc and not a longer text
    // containing it.
    EXPECT_NE(onDisk().find("\"abc\""), std::string::npos);
    EXPECT_FALSE(library.isDirty());
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
    LanguageScope english(QStringLiteral("en"));
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("Saved"));
}

TEST_F(JournalLibrarySaving, FlushWritesPendingEditsAtOnceAndNothingOtherwise) {
    const std::string before = onDisk();
    QSignalSpy content(&library, &JournalLibrary::journalContentChanged);
    QSignalSpy saved(&library, &JournalLibrary::savedStateChanged);
    library.flushNow();
    EXPECT_EQ(content.count(), 0);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(onDisk(), before);

    editBody("typed");
    library.flushNow();
    // The file is read straight after the flush with no wait between, so flushNow() has to finish
    // the write before it returns.
    EXPECT_NE(onDisk().find("\"typed\""), std::string::npos);
    EXPECT_FALSE(library.isDirty());
}

TEST_F(JournalLibrarySaving, FailedWriteIsShownKeptPendingAndRetried) {
    const fs::path file = root.paths.journalJSON(fixedId(1));
    fs::remove(file);
    fs::create_directory(file); // nothing can be renamed over a directory
    editBody("precious");
    library.flushNow();
    EXPECT_TRUE(library.isDirty());
    // Checked by its beginning, because what follows describes the particular failure.
    EXPECT_TRUE(library.pageSavedState().startsWith(QStringLiteral("保存失败：")));
    {
        LanguageScope english(QStringLiteral("en"));
        EXPECT_TRUE(library.pageSavedState().startsWith(QStringLiteral("Save failed: ")));
    }

    fs::remove(file);
    // No new edit is made here. The flush has something to write because the failed one left the
    // change pending.
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
    EXPECT_NE(onDisk().find("\"precious\""), std::string::npos);
}

TEST_F(JournalLibrarySaving, UnsavedEditsAreLostOnlyWhenNobodyFlushes) {
    editBody("pending");
    {
        // A second library on the same folder reads the saved text, not the first one's pending
        // edit, and then makes a change of its own.
        TestLibrary other(root.paths);
        other.bootstrap();
        other.mutableStore()->entries[0].items[0].body = "dropped";
        other.persistSoon();
    } // destroyed with the timer running: nothing written
    EXPECT_EQ(onDisk().find("\"dropped\""), std::string::npos);
}

} // namespace
