// journal.json and catalog.json changed by another hand (a hand edit, a restore, a sync client of the
// trader's own) while the trader types: the next save takes the other hand's changes in beside the
// trader's words, writes the result, and says so. Nothing of either hand is lost.
#include "LibraryTestRig.h"
#include "support/FileSwaps.h"
#include "support/SealedFolder.h"

#include "core/JournalCatalog.h"

#include <functional>

namespace {

namespace fs = std::filesystem;
using norvel::JournalEntry;
using norvel::test::SealedFolder;

const QDate kTyped(2026, 3, 2);
const QDate kHandEdited(2026, 3, 3);
const QDate kBoth(2026, 3, 4);

class ChangedElsewhere : public ::testing::Test {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(1));
        root.writeJournal(fixedId(2), {});
        root.writeJournal(fixedId(1), days("hand kept body", true, "shared words"));
        library.bootstrap();
        ASSERT_TRUE(library.activeStore());
    }

    // The journal as both hands start from, or as the other hand leaves it.
    static std::vector<JournalEntry> days(const std::string& handBody, bool keepsRemoved, const std::string& both) {
        std::vector<norvel::JournalItem> handItems{itemWith(2, "ETH", handBody)};
        if (keepsRemoved)
            handItems.push_back(itemWith(3, "SOL", "removed by the other hand"));
        return {entryOn(1, kTyped, {itemWith(1, "BTC", "typed")}), entryOn(2, kHandEdited, handItems),
                entryOn(3, kBoth, {itemWith(4, "XRP", both)})};
    }
    // What another hand does: a new file renamed over the old one.
    void otherHandWritesJournal() {
        library.waitForWrites();
        std::vector<JournalEntry> changed = days("hand edited body", false, "the other hand's words");
        changed[1].updatedAt = changed[1].updatedAt + std::chrono::hours(1);
        changed[2].updatedAt = changed[2].updatedAt + std::chrono::hours(1);
        root.writeJournal(fixedId(1), changed);
    }
    // What the trader does: keys into two days, the second one the other hand changed too.
    void traderTypes() {
        library.selectDay(idOf(1001));
        library.setItemBody(idOf(5001), QStringLiteral("typed on by the trader"));
        library.selectDay(idOf(1003));
        library.setItemBody(idOf(5004), QStringLiteral("the trader's words"));
    }
    std::string journalOnDisk() const { return readText(root.paths.journalJSON(fixedId(1))); }
    static void expectTheWordsOfBothHands(const std::string& text) {
        for (const char* words : {"typed on by the trader", "the trader's words", "hand edited body",
                                  "the other hand's words"})
            EXPECT_NE(text.find(words), std::string::npos) << words;
    }
    void expectEveryWordOfBothHands(const std::string& text) {
        expectTheWordsOfBothHands(text);
        EXPECT_EQ(text.find("removed by the other hand"), std::string::npos);
        EXPECT_EQ(text.find("hand kept body"), std::string::npos);
    }

    LibraryRoot root;
    TestLibrary library{root.paths};
};

TEST_F(ChangedElsewhere, AJournalChangedByAnotherHandIsTakenInBesideTheTradersWords) {
    otherHandWritesJournal();
    traderTypes();
    // The save timer's own write, as the window makes it.
    ASSERT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));
    const std::string written = journalOnDisk();
    expectEveryWordOfBothHands(written);
    // The other hand's file is the backup.
    EXPECT_NE(readText(root.paths.journalBackup(fixedId(1))).find("hand edited body"), std::string::npos);
    for (const auto& [language, said] :
         {std::pair{QStringLiteral("zh"), QStringLiteral("journal.json 在诺维日记之外被改过")},
          std::pair{QStringLiteral("en"), QStringLiteral("journal.json was changed outside Norvel")}}) {
        LanguageScope scope(language);
        EXPECT_TRUE(library.restoreBanner().contains(said)) << library.restoreBanner().toStdString();
    }

    // From now on the merged file is the one known: the next words are written over it at once.
    library.selectDay(idOf(1001));
    library.setItemBody(idOf(5001), QStringLiteral("typed once more"));
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    EXPECT_NE(journalOnDisk().find("typed once more"), std::string::npos);
    EXPECT_NE(journalOnDisk().find("the other hand's words"), std::string::npos);
}

// The other hand's file renamed in while the save is under way, after its look at journal.json and
// before its rename: it is not written over but taken in as above, and both hands' words are written.
TEST_F(ChangedElsewhere, AJournalRenamedInWhileASaveIsUnderWayIsTakenIn) {
    std::vector<JournalEntry> changed = days("hand edited body", false, "the other hand's words");
    changed[1].updatedAt = changed[1].updatedAt + std::chrono::hours(1);
    changed[2].updatedAt = changed[2].updatedAt + std::chrono::hours(1);
    norvel::JournalSnapshot snapshot;
    snapshot.version = 2;
    snapshot.entries = changed;
    const norvel::test::RenamedInDuringReplace renamedIn(root.paths.journalJSON(fixedId(1)),
                                                          norvel::JournalSyncEncoding::encode(snapshot));
    traderTypes();
    ASSERT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));
    EXPECT_TRUE(renamedIn.happened());
    expectTheWordsOfBothHands(journalOnDisk());
    EXPECT_TRUE(library.restoreBanner().contains(QStringLiteral("journal.json")));
    EXPECT_FALSE(fs::exists(root.paths.journalJSON(fixedId(1)).string() + ".tmp"));
}

// A quit right after the other hand's change writes the merged journal too.
TEST_F(ChangedElsewhere, AFlushTakesTheChangeInBeforeItReturns) {
    otherHandWritesJournal();
    traderTypes();
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    expectEveryWordOfBothHands(journalOnDisk());
}

// A switch to another journal right after: the change is taken in and written, then the switch goes on.
TEST_F(ChangedElsewhere, ASwitchTakesTheChangeInFirst) {
    otherHandWritesJournal();
    traderTypes();
    library.selectJournal(idOf(2));
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    EXPECT_EQ(library.activeJournalId(), idOf(2)) << library.journalFailure().toStdString();
    expectEveryWordOfBothHands(journalOnDisk());
}

// The merged journal cannot be written (its folder sealed): the words wait, nothing is written over the
// other hand's file, and once the folder takes writes again every word of both lands.
TEST_F(ChangedElsewhere, AMergeThatCannotBeWrittenWaitsAndLandsLater) {
    otherHandWritesJournal();
    const std::string theirs = journalOnDisk();
    SealedFolder sealed(root.paths.journalDirectory(fixedId(1)));
    if (!sealed.sealed())
        GTEST_SKIP() << "the journal's folder cannot be made read-only here";
    traderTypes();
    ASSERT_TRUE(waitUntil([&] { return !library.lastSaveError().isEmpty() && library.isDirty(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return library.restoreBanner().contains(QStringLiteral("journal.json")); }, 20000));
    EXPECT_EQ(journalOnDisk(), theirs);
    sealed.unseal();
    ASSERT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));
    expectEveryWordOfBothHands(journalOnDisk());
}

// catalog.json changed by another hand (a journal renamed, one added) while the trader types: the save
// reads it, and the other hand's changes are listed with the window saying so. Changed again with no
// save since, the trader's rename is refused once, saying the list was read again; asked again, the
// rename is written beside every change of the other hand's.
TEST_F(ChangedElsewhere, ACatalogChangedByAnotherHandIsTakenInBesideTheTradersChanges) {
    library.waitForWrites();
    root.writeJournal(fixedId(3), {});
    root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Renamed by the other hand"),
                       journalInfo(3, "Added by the other hand")},
                      fixedId(1));
    traderTypes();
    ASSERT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return listedNames(library).size() == 3; }, 20000))
        << "the save did not read the catalog another hand changed";
    EXPECT_EQ(listedNames(library),
              (std::vector<std::string>{"One", "Renamed by the other hand", "Added by the other hand"}));
    for (const auto& [language, said] :
         {std::pair{QStringLiteral("zh"), QStringLiteral("catalog.json 在诺维日记之外被改过")},
          std::pair{QStringLiteral("en"), QStringLiteral("catalog.json was changed outside Norvel")}}) {
        LanguageScope scope(language);
        EXPECT_TRUE(library.restoreBanner().contains(said)) << library.restoreBanner().toStdString();
    }

    library.waitForWrites();
    root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Renamed by the other hand"),
                       journalInfo(3, "Added by the other hand"), journalInfo(4, "Added again")},
                      fixedId(1));
    root.writeJournal(fixedId(4), {});
    EXPECT_FALSE(library.renameJournal(idOf(1), QStringLiteral("Renamed by the trader")));
    EXPECT_TRUE(library.journalFailure().contains(QStringLiteral("日记本列表已在磁盘上改变")))
        << library.journalFailure().toStdString();
    ASSERT_TRUE(waitUntil([&] { return listedNames(library).size() == 4; }, 20000));

    EXPECT_TRUE(library.renameJournal(idOf(1), QStringLiteral("Renamed by the trader")));
    ASSERT_TRUE(waitUntil([&] { return readText(root.paths.catalogURL()).find("Renamed by the trader") != std::string::npos; }, 20000));
    const std::string catalog = readText(root.paths.catalogURL());
    for (const char* name : {"Renamed by the other hand", "Added by the other hand", "Added again"})
        EXPECT_NE(catalog.find(name), std::string::npos) << name;
    EXPECT_NE(journalOnDisk().find("typed on by the trader"), std::string::npos);
}

// The same for catalog.json renamed in while the trader's rename of a journal is written.
TEST_F(ChangedElsewhere, ACatalogRenamedInWhileItIsWrittenIsTakenIn) {
    library.waitForWrites();
    norvel::JournalCatalogSnapshot theirs;
    theirs.version = 1;
    theirs.activeJournalID = fixedId(1);
    theirs.journals = {journalInfo(1, "One"), journalInfo(2, "Renamed by the other hand")};
    {
        const norvel::test::RenamedInDuringReplace renamedIn(root.paths.catalogURL(),
                                                              norvel::JournalSyncEncoding::encode(theirs));
        library.renameJournal(idOf(1), QStringLiteral("Renamed by the trader"));
        ASSERT_TRUE(waitUntil([&] { return renamedIn.happened() && listedNames(library).at(1) == "Renamed by the other hand"; }, 20000));
    }
    if (!library.journalFailure().isEmpty()) {
        EXPECT_TRUE(library.renameJournal(idOf(1), QStringLiteral("Renamed by the trader")));
    }
    ASSERT_TRUE(waitUntil([&] { return readText(root.paths.catalogURL()).find("Renamed by the trader") != std::string::npos; }, 20000));
    EXPECT_NE(readText(root.paths.catalogURL()).find("Renamed by the other hand"), std::string::npos);
}

// Another hand's journal.json that does not descend from Norvel's last write: an older copy put back
// (rsync of an older folder), or another computer's file a sync client brings, made from a version
// Norvel wrote before. What Norvel saved since that version stays; what the other hand changed or
// removed of what it saw is taken in; what both changed keeps both versions. The window says what was
// taken, and that both versions are kept only where they are.
struct OlderVersionRig {
    OlderVersionRig() {
        root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, kTyped, {itemWith(1, "BTC", "x0"), itemWith(2, "ETH", "y0")}),
                                       entryOn(2, kHandEdited, {itemWith(3, "SOL", "z0")})});
        library->bootstrap();
    }
    fs::path file() const { return root.paths.journalJSON(fixedId(1)); }
    // The trader's words, typed and saved.
    void types(int day, int item, const char* body) {
        library->selectDay(idOf(1000 + day));
        library->setItemBody(idOf(5000 + item), QString::fromUtf8(body));
        library->flushNow();
        ASSERT_FALSE(library->isDirty()) << library->lastSaveError().toStdString();
    }
    // What journal.json holds now, taken aside as a folder's copy would be.
    std::string copyNow() {
        library->waitForWrites();
        return readText(file());
    }
    // Another hand puts `bytes` there, changed by `edit` as another computer would (its edits newer).
    void putBack(const std::string& bytes, const std::function<void(std::vector<JournalEntry>&)>& edit = {}) {
        library->waitForWrites();
        norvel::JournalSnapshot snapshot = norvel::JournalSyncEncoding::decodeSnapshot(bytes);
        if (edit)
            edit(snapshot.entries);
        writeText(file(), norvel::JournalSyncEncoding::encode(snapshot));
    }
    static void setBody(std::vector<JournalEntry>& days, int item, const std::string& body) {
        for (JournalEntry& day : days)
            for (norvel::JournalItem& each : day.items)
                if (each.id == fixedId(5000 + item)) {
                    each.body = body;
                    day.updatedAt = norvel::timeFromUnix(std::time(nullptr) + 1);
                }
    }
    static void setTitle(std::vector<JournalEntry>& days, int day, const std::string& title) {
        for (JournalEntry& each : days)
            if (each.id == fixedId(1000 + day)) {
                each.title = title;
                each.updatedAt = norvel::timeFromUnix(std::time(nullptr) + 1);
            }
    }
    // The id of the last item of the day selected.
    QString lastItemOfSelectedDay() {
        const auto& days = library->activeStore()->entries;
        const auto day = std::find_if(days.begin(), days.end(), [&](const JournalEntry& each) {
            return QString::fromStdString(each.id.toString()) == library->selectedEntryId();
        });
        return day == days.end() || day->items.empty() ? QString()
                                                       : QString::fromStdString(day->items.back().id.toString());
    }
    static std::size_t count(const std::string& text, const std::string& words) {
        std::size_t found = 0;
        for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
            ++found;
        return found;
    }

    // Norvel quits, its words written, and starts again: the versions it knew are no longer in memory.
    void restart() {
        library->flushNow();
        library->waitForWrites();
        library = std::make_unique<TestLibrary>(root.paths);
        library->bootstrap();
    }

    LibraryRoot root;
    std::unique_ptr<TestLibrary> library = std::make_unique<TestLibrary>(root.paths);
};

TEST(ChangedFromAnOlderVersion, WhatNorvelSavedSinceStaysAndTheOtherHandsChangesAreTakenIn) {
    struct Case {
        const char* name;
        std::function<void(OlderVersionRig&)> steps;
        std::vector<const char*> once;   // each in journal.json exactly once
        std::vector<const char*> absent; // in journal.json no more
        const char* zh;                  // the window's line on the merge
        const char* en;
    };
    const char* nothingTaken[] = {"journal.json 在诺维日记之外被改过：其中没有要采用的改动，你的日记保持原样。",
                                  "journal.json was changed outside Norvel: it held no change to take in, and your "
                                  "journal stays as it was."};
    const std::vector<Case> cases{
        {"an older copy put back",
         [](OlderVersionRig& t) {
             const std::string older = t.copyNow();
             t.types(1, 1, "ca1");
             t.types(2, 3, "ca2");
             t.putBack(older);
             t.types(1, 2, "ca3");
         },
         {"ca1", "ca2", "ca3"},
         {"x0", "y0", "z0"},
         nothingTaken[0],
         nothingTaken[1]},
        {"two computers' files crossing: the other's file made from the version before this one's words",
         [](OlderVersionRig& t) {
             const std::string shared = t.copyNow();
             t.types(1, 1, "ca1");
             t.putBack(shared, [](auto& days) { OlderVersionRig::setBody(days, 2, "cb1"); });
             t.types(2, 3, "ca2");
         },
         {"ca1", "cb1", "ca2"},
         {"x0", "y0", "z0"},
         "journal.json 在诺维日记之外被改过，已与你的日记合并：采用了那边的 1 处改动。",
         "journal.json was changed outside Norvel and is merged with your journal: 1 change made there is taken in."},
        {"crossing after some saves: every word of both stays",
         [](OlderVersionRig& t) {
             t.types(1, 1, "ca1");
             const std::string shared = t.copyNow();
             t.types(1, 1, "ca1 ca2");
             t.types(2, 3, "ca3");
             t.putBack(shared, [](auto& days) {
                 OlderVersionRig::setBody(days, 2, "cb1");
                 OlderVersionRig::setBody(days, 3, "z0 cb2");
             });
             t.types(1, 1, "ca1 ca2 ca4");
         },
         // Both changed z: both versions stay, each once.
         {"ca1 ca2 ca4", "cb1", "ca3", "z0 cb2"},
         {"x0", "y0"},
         "journal.json 在诺维日记之外被改过，已与你的日记合并：采用了那边的 1 处改动；1 项两边都改过，两个版本都已保留。",
         "journal.json was changed outside Norvel and is merged with your journal: 1 change made there is taken in; 1 "
         "item was changed on both sides, and both versions of it are kept."},
        {"a file made from a version written before a restart: what was saved since stays",
         [](OlderVersionRig& t) {
             t.types(1, 1, "ca1");
             const std::string shared = t.copyNow();
             t.types(1, 1, "ca1 ca2");
             t.restart();
             t.putBack(shared, [](auto& days) { OlderVersionRig::setBody(days, 2, "cb1"); });
             t.types(2, 3, "ca3");
         },
         {"ca1 ca2", "cb1", "ca3"},
         {"ca1", "x0", "y0", "z0"},
         "journal.json 在诺维日记之外被改过，已与你的日记合并：采用了那边的 1 处改动。",
         "journal.json was changed outside Norvel and is merged with your journal: 1 change made there is taken in."},
        {"both changed one item: both versions stay",
         [](OlderVersionRig& t) {
             const std::string shared = t.copyNow();
             t.types(1, 1, "ca1");
             t.putBack(shared, [](auto& days) { OlderVersionRig::setBody(days, 1, "cb1"); });
             t.types(2, 3, "ca2");
         },
         {"ca1", "cb1", "ca2", "y0"},
         {"x0", "z0"},
         "journal.json 在诺维日记之外被改过，已与你的日记合并：1 项两边都改过，两个版本都已保留。",
         "journal.json was changed outside Norvel and is merged with your journal: 1 item was changed on both sides, "
         "and both versions of it are kept."},
        {"a removal by the other hand of what it saw stands",
         [](OlderVersionRig& t) {
             const std::string shared = t.copyNow();
             t.types(1, 1, "ca1");
             t.putBack(shared, [](auto& days) {
                 std::erase_if(days[0].items, [](const auto& item) { return item.id == fixedId(5002); });
                 days[0].updatedAt = norvel::timeFromUnix(std::time(nullptr) + 1);
                 std::erase_if(days, [](const auto& day) { return day.id == fixedId(1002); });
             });
             t.types(1, 1, "ca1 ca2");
         },
         {"ca1 ca2"},
         {"x0", "y0", "z0"},
         // y, and the day of z.
         "journal.json 在诺维日记之外被改过，已与你的日记合并：那边删去的 2 项在这里也已删去。",
         "journal.json was changed outside Norvel and is merged with your journal: 2 items removed there are removed "
         "here too."},
        {"both changed a day's title: both titles stay in it",
         [](OlderVersionRig& t) {
             const std::string shared = t.copyNow();
             t.putBack(shared, [](auto& days) { OlderVersionRig::setTitle(days, 1, "title there first"); });
             t.types(1, 1, "ca1");
             t.putBack(shared, [](auto& days) { OlderVersionRig::setTitle(days, 1, "title there later"); });
             t.types(2, 3, "ca2");
         },
         {"title there later / title there first", "ca1", "ca2", "y0"},
         {"x0", "z0"},
         "journal.json 在诺维日记之外被改过，已与你的日记合并：采用了那边的 1 处改动；1 天的标题两边都改过，两个标题都已留在标题里。",
         "journal.json was changed outside Norvel and is merged with your journal: 1 change made there is taken in; 1 "
         "day's title was changed on both sides, and both titles are kept in it."},
        {"an older copy lacking a day begun since and an item added since: both stay",
         [](OlderVersionRig& t) {
             const std::string older = t.copyNow();
             t.library->openOrCreateToday();
             const QString today = t.library->selectedEntryId();
             const QString todays = t.lastItemOfSelectedDay();
             t.library->setItemBody(todays, QStringLiteral("today's words"));
             t.library->flushNow();
             t.library->selectDay(idOf(1001));
             t.library->addItem();
             t.library->setItemBody(t.lastItemOfSelectedDay(), QStringLiteral("an item added"));
             t.library->flushNow();
             t.putBack(older);
             t.library->selectDay(today);
             t.library->setItemBody(todays, QStringLiteral("today's words, more"));
         },
         {"today's words, more", "an item added", "x0", "y0", "z0"},
         {},
         nothingTaken[0],
         nothingTaken[1]},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        OlderVersionRig t;
        ASSERT_TRUE(t.library->activeStore());
        test.steps(t);
        t.library->flushNow();
        ASSERT_FALSE(t.library->isDirty()) << t.library->lastSaveError().toStdString();
        t.library->waitForWrites();
        const std::string written = readText(t.file());
        for (const char* words : test.once)
            EXPECT_EQ(OlderVersionRig::count(written, "\"" + std::string(words) + "\""), 1u) << words << "\n" << written;
        for (const char* words : test.absent)
            EXPECT_EQ(OlderVersionRig::count(written, "\"" + std::string(words) + "\""), 0u) << words << "\n" << written;
        for (const auto& [language, said] : {std::pair{"zh", test.zh}, std::pair{"en", test.en}}) {
            LanguageScope scope(QString::fromLatin1(language));
            const QStringList lines = t.library->restoreBanner().split(QLatin1Char('\n'));
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [](const QString& each) { return each.startsWith(QStringLiteral("journal.json")); });
            ASSERT_NE(line, lines.end()) << t.library->restoreBanner().toStdString();
            EXPECT_EQ(line->toStdString(), said);
        }
    }
}

} // namespace
