// A journal deleted on one computer while another holds words in it that the first never saw: two
// and three libraries, each with its sync worker on a thread of its own, over one store, started
// again from their files where the case says so.
#include "SyncTransportRig.h"

#include "sync/JournalSyncLayout.h"
#include "trading/TradingModels.h"

#include <set>

namespace {

using norvel::JournalEntry;
using norvel::Uuid;

QString qid(const Uuid& id) {
    return QString::fromStdString(id.toString());
}

const Uuid swing = fixedId(1);
const Uuid other = fixedId(2);
const char* const keptName = "Swing (deleted on another computer)";

// "Swing", holding one day with one item on the first computer ("breakout", or two: "x10" and "y10"),
// and "Other", active on each.
void stage(LibraryRoot& root, bool holdsTheDay, bool twoItems) {
    root.writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Other")}, other);
    std::vector<JournalEntry> days;
    if (holdsTheDay && twoItems)
        days.push_back(entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "x10"), itemWith(2, "ETH", "y10")}));
    else if (holdsTheDay)
        days.push_back(entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "breakout")}));
    root.writeJournal(swing, days);
    root.writeJournal(other, {});
}

struct Computer : synctest::RestartingComputer {
    Computer(std::shared_ptr<synctest::SharedRemote> remote, const char* device, bool holdsTheDay,
             bool twoItems = false)
        : RestartingComputer(std::move(remote), device,
                             [=](LibraryRoot& root) { stage(root, holdsTheDay, twoItems); }) {}
    // Writes `body` as the whole text of the day's item `item` (1 or 2) of "Swing", and saves.
    void write(int item, const std::string& body) {
        const QString open = library->activeJournalId();
        library->selectJournal(qid(swing));
        ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == qid(swing); }, 30000));
        library->setItemBody(qid(fixedId(5000 + item)), QString::fromStdString(body));
        library->flushNow();
        library->selectJournal(open);
        ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == open; }, 30000));
    }
    // Quits and starts again from its files.
    void restart() {
        library->flushNow();
        worker.reset();
        library.reset();
        start();
    }
    // The trader deletes the journal; the coordinator hands the deletion to the worker.
    void deleteJournal(const Uuid& id) {
        ASSERT_TRUE(library->deleteJournal(qid(id)));
        ASSERT_TRUE(waitUntil([&] { return !library->hasJournal(id); }, 30000));
        worker->call("queueJournalDeletion", qid(id));
    }
    // Types into the day's item, into a new item of that day, or into a day of its own made for today,
    // and saves.
    enum class Where { theItem, newItem, newDay };
    void type(const std::string& words, bool newDay = false) {
        typeInto(words, newDay ? Where::newDay : Where::theItem);
    }
    void typeInto(const std::string& words, Where where) {
        const QString open = library->activeJournalId();
        library->selectJournal(qid(swing));
        ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == qid(swing); }, 30000));
        if (where == Where::theItem) {
            library->setItemBody(qid(fixedId(5001)), QString::fromStdString("breakout, " + words));
        } else if (where == Where::newItem) {
            library->selectDay(qid(fixedId(1001)));
            library->addItemTo(qid(fixedId(1001)));
            const QString item =
                library->items().constLast().toMap().value(QStringLiteral("itemId")).toString();
            library->setItemBody(item, QString::fromStdString(words));
        } else {
            library->openOrCreateToday();
            const QString item = library->items().value(0).toMap().value(QStringLiteral("itemId")).toString();
            library->setItemBody(item, QString::fromStdString(words));
        }
        library->flushNow();
        library->selectJournal(open);
        ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == open; }, 30000));
    }
    // The journals in the catalog that are not "Other", by name.
    std::map<std::string, Uuid> journalsBesideOther() const {
        std::map<std::string, Uuid> journals;
        for (const auto& info : library->catalogSnapshot().journals)
            if (info.id != other)
                journals.emplace(info.name, info.id);
        return journals;
    }
    // How often each item's words stand in a journal's journal.json.
    std::multiset<std::string> wordsOnDisk(const Uuid& journal) const {
        std::multiset<std::string> words;
        for (const JournalEntry& day : daysOnDisk(journal))
            for (const norvel::JournalItem& item : day.items)
                words.insert(item.body);
        return words;
    }
    // The words the window shows for the journal, once opened.
    QStringList wordsShown(const Uuid& journal) {
        library->selectJournal(qid(journal));
        EXPECT_TRUE(waitUntil([&] { return library->activeJournalId() == qid(journal); }, 30000));
        QStringList bodies;
        for (const QVariant& day : library->days())
            for (const QVariant& item : day.toMap().value(QStringLiteral("items")).toList())
                bodies << item.toMap().value(QStringLiteral("body")).toString();
        return bodies;
    }
};

// Holds the words `words` once, in a journal of their own named so, in journal.json and on screen;
// "Swing" itself is gone.
void expectKept(Computer& computer, const std::string& words, bool keptHere = true) {
    SCOPED_TRACE(computer.name);
    const auto journals = computer.journalsBesideOther();
    ASSERT_EQ(journals.size(), 1u);
    ASSERT_EQ(journals.begin()->first, keptName);
    const Uuid kept = journals.begin()->second;
    EXPECT_NE(kept, swing);
    EXPECT_EQ(computer.wordsOnDisk(kept).count(words), 1u);
    if (keptHere) {
        EXPECT_TRUE(computer.library->restoreBanner().contains(QString::fromLatin1(keptName)))
            << computer.library->restoreBanner().toStdString();
    }
    EXPECT_EQ(computer.wordsShown(kept).count(QString::fromStdString(words)), 1);
    EXPECT_FALSE(std::filesystem::exists(computer.root.paths.journalDirectory(swing)));
}

struct Pair {
    Pair() {
        a.pass();
        b.pass();
        EXPECT_EQ(b.daysOnDisk(swing).size(), 1u);
    }
    std::shared_ptr<synctest::SharedRemote> remote = std::make_shared<synctest::SharedRemote>();
    Computer a{remote, "AAAAAAAA-LAPTOP", true};
    Computer b{remote, "BBBBBBBB-DESKTOP", false};
};

// Each computer passes in the turn given, the turn `rounds` times over.
void passInTurn(std::initializer_list<Computer*> turn, int rounds = 1) {
    for (int round = 0; round < rounds; ++round)
        for (Computer* computer : turn)
            computer->pass();
}

// A, B and C, each having passed once: "Swing" on A holds the day (its two items, when asked), which
// B and C took.
struct Three {
    explicit Three(bool twoItems = false)
        : a{remote, "AAAAAAAA-LAPTOP", true, twoItems}, b{remote, "BBBBBBBB-DESKTOP", false, twoItems},
          c{remote, "CCCCCCCC-OFFICE", false, twoItems} {
        passInTurn({&a, &b, &c});
    }
    std::shared_ptr<synctest::SharedRemote> remote = std::make_shared<synctest::SharedRemote>();
    Computer a;
    Computer b;
    Computer c;
};

// B types into the day of "Swing"; A deletes "Swing" never having seen the words. Whether B sent them
// or not, started again or not, with "Swing" open or not: B keeps them, and only them.
TEST(JournalDeletedElsewhere, WordsTheDeleterNeverSawStayOnTheOtherComputer) {
    const LanguageScope english(QStringLiteral("en"));
    struct Case {
        const char* name;
        bool bSends;   // B's upload lands before the deletion, and A never takes it
        bool restart;  // B quits and starts again before it meets the deletion
        bool swingOpen; // on B
    };
    const Case cases[] = {
        {"unsent", false, false, true},
        {"unsent, then a restart", false, true, false},
        {"sent, never taken", true, false, false},
        {"sent, never taken, then a restart", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        auto& [remote, a, b] = pair;
        b.type("the desktop's stop");
        if (c.swingOpen)
            b.library->selectJournal(qid(swing));
        if (c.bSends)
            b.pass();
        a.deleteJournal(swing);
        a.pass();
        EXPECT_FALSE(remote->store.hasFile(norvel::JournalSyncLayout::entryPath(swing, fixedId(1001))));
        if (c.restart)
            b.restart();
        b.pass();
        expectKept(b, "breakout, the desktop's stop");

        // The kept journal is a journal like any other: A takes it in, with the words once.
        b.restart();
        b.pass();
        a.pass();
        a.pass();
        expectKept(a, "breakout, the desktop's stop", false);
        b.pass();
        EXPECT_EQ(b.journalsBesideOther().size(), 1u);
    }
}

// B took A's day and typed nothing of its own: the deletion takes "Swing" on B as it always did. So
// it does when B's own upload was taken by A before the deletion.
TEST(JournalDeletedElsewhere, AJournalHoldingNothingUnseenGoes) {
    const LanguageScope english(QStringLiteral("en"));
    for (const bool bTyped : {false, true}) {
        SCOPED_TRACE(bTyped ? "B's words taken by A" : "nothing typed on B");
        Pair pair;
        auto& [remote, a, b] = pair;
        if (bTyped) {
            b.type("the desktop's stop");
            b.pass();
            a.pass();
        }
        a.deleteJournal(swing);
        a.pass();
        b.pass();
        EXPECT_TRUE(b.journalsBesideOther().empty()) << b.journalsBesideOther().begin()->first;
        EXPECT_TRUE(b.library->restoreBanner().isEmpty());
        EXPECT_FALSE(std::filesystem::exists(b.root.paths.journalDirectory(swing)));
        b.pass();
        a.pass();
        EXPECT_TRUE(a.journalsBesideOther().empty());
    }
}

// Three computers: B holds words unsent in A's day, C a day of its own it sent and A never took. A
// deletes "Swing": each keeps its own words, in a journal of its own, in the trader's language.
TEST(JournalDeletedElsewhere, EachOfThreeComputersKeepsItsOwnUnseenWords) {
    const LanguageScope english(QStringLiteral("en"));
    Three three;
    auto& [remote, a, b, c] = three;
    c.type("the office's day", true);
    c.pass();
    b.type("the desktop's stop");
    a.deleteJournal(swing);
    a.pass();

    {
        const LanguageScope chinese(QStringLiteral("zh"));
        b.pass();
        EXPECT_TRUE(b.library->restoreBanner().contains(QStringLiteral("已在另一台电脑上删除")))
            << b.library->restoreBanner().toStdString();
    }
    const auto bJournals = b.journalsBesideOther();
    ASSERT_EQ(bJournals.size(), 1u);
    ASSERT_EQ(bJournals.begin()->first, "Swing（已在其他电脑删除）");
    EXPECT_EQ(b.wordsOnDisk(bJournals.begin()->second), std::multiset<std::string>{"breakout, the desktop's stop"});
    // C keeps its day in the same journal as B, under the name B gave it: A's day, which C took from
    // the store and never changed, goes; B's words come from the store, once.
    c.pass();
    EXPECT_EQ(c.journalsBesideOther(), bJournals);
    EXPECT_EQ(bJournals.begin()->second, norvel::journalKeptAfterDeletion(swing));
    EXPECT_EQ(c.wordsOnDisk(bJournals.begin()->second),
              (std::multiset<std::string>{"breakout, the desktop's stop", "the office's day"}));
}

// B's words are in the folder of "Swing", which B's catalog.json does not list: it could not be
// written when the journal came, and B quit. Deleted on A, "Swing" never comes back from the store:
// B lists the folder again itself and keeps the words, under the name a journal of unknown name gets.
TEST(JournalDeletedElsewhere, WordsInAFolderTheCatalogLeftUnlistedStay) {
    const LanguageScope english(QStringLiteral("en"));
    Pair pair;
    auto& [remote, a, b] = pair;
    b.type("the desktop's stop");
    a.deleteJournal(swing);
    a.pass();
    b.worker.reset();
    b.library.reset();
    b.root.writeCatalog({journalInfo(2, "Other")}, other);
    b.start();
    b.pass();
    const auto journals = b.journalsBesideOther();
    ASSERT_EQ(journals.size(), 1u);
    const std::string kept = "My Journal (deleted on another computer)";
    ASSERT_EQ(journals.begin()->first, kept);
    EXPECT_EQ(b.wordsOnDisk(journals.begin()->second), std::multiset<std::string>{"breakout, the desktop's stop"});
    EXPECT_TRUE(b.library->restoreBanner().contains(QString::fromStdString(kept)))
        << b.library->restoreBanner().toStdString();
    EXPECT_FALSE(std::filesystem::exists(b.root.paths.journalDirectory(swing)));
}

// B's state of "Swing" cannot be read: nothing of B's may go on that, its own upload least of all.
TEST(JournalDeletedElsewhere, NothingGoesOnAStateThatCannotBeRead) {
    const LanguageScope english(QStringLiteral("en"));
    Pair pair;
    auto& [remote, a, b] = pair;
    b.type("the desktop's stop");
    b.pass();
    a.deleteJournal(swing);
    a.pass();
    b.worker.reset();
    b.library.reset();
    writeText(norvel::JournalSyncStateStore(b.stateFolder()).stateURL(swing), "{\"entries\": [");
    b.start();
    b.pass();
    expectKept(b, "breakout, the desktop's stop");
}

// How often each of the words stands in the items of a journal's journal.json.
std::map<std::string, std::size_t> timesOnDisk(const Computer& computer, const Uuid& journal,
                                               const std::vector<std::string>& words) {
    const std::multiset<std::string> bodies = computer.wordsOnDisk(journal);
    std::map<std::string, std::size_t> times;
    for (const std::string& word : words)
        times[word] = bodies.count(word);
    return times;
}

// A deletes "Swing" while B and C both hold words in it A never saw: in days of their own, in one
// day's items of their own, or in the same item. Every computer ends with one kept journal, the same
// one under the same name, holding each of those words once.
TEST(JournalDeletedElsewhere, ComputersKeepingWordsOfOneDeletedJournalMeetInOneJournal) {
    const LanguageScope english(QStringLiteral("en"));
    using Where = Computer::Where;
    struct Case {
        const char* name;
        Where b, c;
        std::vector<std::string> words; // as they stand in the items once typed
    };
    const Case cases[] = {
        {"different days",
         Where::theItem,
         Where::newDay,
         {"breakout, the desktop's stop", "the office's day"}},
        {"one day's different items",
         Where::newItem,
         Where::newItem,
         {"the desktop's stop", "the office's day"}},
        {"the same item",
         Where::theItem,
         Where::theItem,
         {"breakout, the desktop's stop", "breakout, the office's day"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Three three;
        auto& [remote, a, b, c] = three;
        ASSERT_EQ(c.daysOnDisk(swing).size(), 1u);
        b.typeInto("the desktop's stop", k.b);
        c.typeInto("the office's day", k.c);
        a.deleteJournal(swing);
        a.pass();
        // B and C each meet the deletion before they meet each other's words.
        b.pass();
        c.pass();
        passInTurn({&b, &c, &a}, 2);

        const Uuid kept = norvel::journalKeptAfterDeletion(swing);
        std::map<std::string, std::size_t> once;
        for (const std::string& word : k.words)
            once[word] = 1;
        for (Computer* computer : {&a, &b, &c}) {
            SCOPED_TRACE(computer->name);
            const auto journals = computer->journalsBesideOther();
            ASSERT_EQ(journals.size(), 1u) << journals.begin()->first;
            EXPECT_EQ(journals.begin()->first, keptName);
            EXPECT_EQ(journals.begin()->second, kept);
            EXPECT_EQ(timesOnDisk(*computer, kept, k.words), once);
            EXPECT_FALSE(std::filesystem::exists(computer->root.paths.journalDirectory(swing)));
        }
        // The same days on the three.
        EXPECT_EQ(a.wordsOnDisk(kept), b.wordsOnDisk(kept));
        EXPECT_EQ(a.wordsOnDisk(kept), c.wordsOnDisk(kept));
    }
}

norvel::TradingPositionSnapshot positionsFetchedAt(std::int64_t fetchedAt) {
    norvel::TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = fetchedAt;
    snapshot.sourceVenue = "okx";
    norvel::TradingPosition position;
    position.id = "p" + std::to_string(fetchedAt);
    position.symbol = "BTCUSDT";
    position.openTime = fetchedAt - 3'600'000;
    position.closeTime = position.openTime + 600'000;
    position.entryPrice = 60000;
    position.peakSize = 0.1;
    position.realizedPnl = 1.5;
    snapshot.positions.push_back(position);
    return snapshot;
}

// B imported trades into "Swing" and typed nothing: A, which never saw them, deletes "Swing". The
// trades stay on B in the kept journal, and reach A through it; trades A took before deleting go.
TEST(JournalDeletedElsewhere, AnImportTheDeleterNeverSawStays) {
    const LanguageScope english(QStringLiteral("en"));
    AppSettings::instance()->setSyncTradingSnapshots(true);
    struct Restore {
        ~Restore() { AppSettings::instance()->setSyncTradingSnapshots(false); }
    } restore;
    for (const bool aTookThem : {false, true}) {
        SCOPED_TRACE(aTookThem ? "A took the trades" : "A never saw the trades");
        Pair pair;
        auto& [remote, a, b] = pair;
        const std::string trades = positionsFetchedAt(QDateTime::currentMSecsSinceEpoch() - 60'000).encode();
        writeText(b.root.paths.tradingJSON(swing), trades);
        if (aTookThem) {
            b.pass();
            a.pass();
            ASSERT_EQ(readText(a.root.paths.tradingJSON(swing)), trades);
        }
        a.deleteJournal(swing);
        a.pass();
        b.pass();
        const Uuid kept = norvel::journalKeptAfterDeletion(swing);
        EXPECT_FALSE(std::filesystem::exists(b.root.paths.journalDirectory(swing)));
        if (aTookThem) {
            EXPECT_TRUE(b.journalsBesideOther().empty()) << b.journalsBesideOther().begin()->first;
            continue;
        }
        ASSERT_EQ(b.journalsBesideOther(), (std::map<std::string, Uuid>{{keptName, kept}}));
        EXPECT_EQ(readText(b.root.paths.tradingJSON(kept)), trades);
        // A's day, which B took from the store and never changed, goes.
        EXPECT_TRUE(b.daysOnDisk(kept).empty());
        a.pass();
        a.pass();
        ASSERT_EQ(a.journalsBesideOther(), (std::map<std::string, Uuid>{{keptName, kept}}));
        EXPECT_EQ(readText(a.root.paths.tradingJSON(kept)), trades);
    }
}

// B is stopped after each step of its handling of A's deletion, and starts again from the files as the
// stop left them: the kept journal written and not listed; listed, with "Swing"'s folder still there;
// "Swing"'s folder gone, the deletion not acknowledged. Each start finishes the deletion into the same
// kept journal, with B's words once, and no leftover folder is kept a second time.
TEST(JournalDeletedElsewhere, AStopAtAnyStepOfTheDeletionKeepsEachWordOnce) {
    const LanguageScope english(QStringLiteral("en"));
    namespace fs = std::filesystem;
    // The folder itself stays (the library knows the journals' folder by its identity): what is in it
    // becomes what is in `from`.
    const auto copyFolder = [](const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        for (const fs::directory_entry& child : fs::directory_iterator(to))
            fs::remove_all(child.path());
        fs::copy(from, to, fs::copy_options::recursive);
    };
    enum class Stop { keptWritten, keptListed, folderGone };
    for (const Stop stop : {Stop::keptWritten, Stop::keptListed, Stop::folderGone}) {
        SCOPED_TRACE(int(stop));
        Pair pair;
        auto& [remote, a, b] = pair;
        b.type("the desktop's stop");
        a.deleteJournal(swing);
        a.pass();

        // B's files and sync state before it meets the deletion, and after it handled it whole.
        QTemporaryDir saved;
        const fs::path before = fs::path(saved.path().toStdString()) / "journals";
        const fs::path statesBefore = fs::path(saved.path().toStdString()) / "states";
        const fs::path journals = b.root.paths.root;
        b.library->flushNow();
        copyFolder(journals, before);
        copyFolder(b.stateFolder(), statesBefore);
        b.pass();
        const Uuid kept = norvel::journalKeptAfterDeletion(swing);
        ASSERT_EQ(b.journalsBesideOther(), (std::map<std::string, Uuid>{{keptName, kept}}));
        b.worker.reset();
        b.library.reset();

        // The files as a stop at that step leaves them; the deletion is not acknowledged yet.
        const auto folderOf = [&](const fs::path& root, const Uuid& id) {
            return root / b.root.paths.journalDirectory(id).filename();
        };
        switch (stop) {
        case Stop::keptWritten: {
            const fs::path keptFolder = fs::path(saved.path().toStdString()) / "kept";
            copyFolder(folderOf(journals, kept), keptFolder);
            copyFolder(before, journals);
            copyFolder(keptFolder, folderOf(journals, kept));
            break;
        }
        case Stop::keptListed:
            copyFolder(folderOf(before, swing), folderOf(journals, swing));
            break;
        case Stop::folderGone:
            break;
        }
        copyFolder(statesBefore, b.stateFolder());
        b.start();
        b.pass();
        b.pass();

        const auto journalsNow = b.journalsBesideOther();
        ASSERT_EQ(journalsNow, (std::map<std::string, Uuid>{{keptName, kept}}))
            << journalsNow.size() << " " << journalsNow.begin()->first;
        EXPECT_EQ(b.wordsOnDisk(kept), std::multiset<std::string>{"breakout, the desktop's stop"});
        EXPECT_FALSE(fs::exists(b.root.paths.journalDirectory(swing)));
        a.pass();
        a.pass();
        ASSERT_EQ(a.journalsBesideOther(), (std::map<std::string, Uuid>{{keptName, kept}}));
        EXPECT_EQ(a.wordsOnDisk(kept), std::multiset<std::string>{"breakout, the desktop's stop"});
    }
}

// B's edit of the day lands; A deletes the day over a listing that has not caught up with it, and its
// check of the file after its tombstone breaks: the tombstone stands beside B's file, and A is never used
// again. B and C leave the day to A, but no longer than the tombstones' month: then the tombstone goes and
// the file's words stand on every computer, merged with C's own, after a restart too.
TEST(JournalDeletedElsewhere, AWaitForADeletionsWriterEndsWithTheTombstonesMonth) {
    const LanguageScope english(QStringLiteral("en"));
    for (const bool cTyped : {false, true}) {
        SCOPED_TRACE(cTyped ? "C typed a day of its own meanwhile" : "C typed nothing");
        Three three;
        auto& [remote, a, b, c] = three;
        b.type("b1");
        b.pass();

        const std::string dayPath = norvel::JournalSyncLayout::entryPath(swing, fixedId(1001));
        const std::string tombstonePath = norvel::JournalSyncLayout::entryTombstonePath(swing, fixedId(1001));
        a.way->listingLags = true;
        a.way->before = [dayPath](const std::string& call, const std::string& path) {
            if (call == "download" && path == dayPath)
                throw norvel::SyncBackendError::transport("the connection dropped");
        };
        a.library->selectJournal(qid(swing));
        ASSERT_TRUE(waitUntil([&] { return a.library->activeJournalId() == qid(swing); }, 30000));
        a.deleteDay(fixedId(1001));
        a.worker->pass();
        ASSERT_TRUE(remote->store.hasFile(tombstonePath));
        ASSERT_TRUE(remote->store.hasFile(dayPath));
        a.worker.reset();
        a.library.reset();

        if (cTyped)
            c.type("the office's day", true);
        const auto bodies = [](const Computer& computer) {
            std::multiset<std::string> words = computer.wordsOnDisk(swing);
            words.erase("the office's day");
            return words;
        };
        // Within the month, each waits for the writer.
        b.pass();
        c.pass();
        EXPECT_EQ(bodies(b), std::multiset<std::string>{"breakout, b1"});
        EXPECT_EQ(bodies(c), std::multiset<std::string>{"breakout"});
        EXPECT_TRUE(remote->store.hasFile(tombstonePath));

        remote->letDaysPass(31);
        b.letDaysPass(31);
        c.letDaysPass(31);
        b.pass();
        c.restart();
        c.pass();
        b.pass();
        c.pass();
        for (Computer* computer : {&b, &c}) {
            SCOPED_TRACE(computer->name);
            EXPECT_EQ(bodies(*computer), std::multiset<std::string>{"breakout, b1"});
            EXPECT_EQ(computer->wordsOnDisk(swing).count("the office's day"), cTyped ? 1u : 0u);
        }
        EXPECT_FALSE(remote->store.hasFile(tombstonePath));
        EXPECT_EQ(norvel::JournalSyncEncoding::decodeEntry(*remote->store.fileData(dayPath)).items.at(0).body,
                  "breakout, b1");
    }
}

// C's words reach B, whose trader sees them and deletes "Swing"; A, which never had them, deletes it too.
// Whichever record lands first, and when B's is held back (B offline, then started again from its files
// before it is online), each deletion counts: C's words, which B's trader saw and deleted, go on C and
// come back nowhere. So too when C kept them on A's record alone before B's joined it: they go from the
// kept journal on every computer, which stays, empty.
TEST(JournalDeletedElsewhere, EveryComputerThatDeletesAJournalIsHeard) {
    const LanguageScope english(QStringLiteral("en"));
    struct Case {
        const char* name;
        bool aFirst;
        bool bHeldBack;
        bool cKeepsBetween = false; // C passes between A's record and B's
    };
    const Case cases[] = {
        {"A first", true, false},
        {"B first", false, false},
        {"A first, B's record held back", true, true},
        {"B first, its record held back", false, true},
        {"A first, C keeps, then B's record", true, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Three three;
        auto& [remote, a, b, c] = three;
        c.type("the office's stop");
        c.pass();
        b.pass();
        ASSERT_EQ(b.wordsOnDisk(swing), std::multiset<std::string>{"breakout, the office's stop"});

        const auto bDeletes = [&] {
            b.way->offline = k.bHeldBack;
            b.deleteJournal(swing);
            if (k.bHeldBack) {
                b.worker->pass();
                EXPECT_FALSE(remote->store.hasFile(norvel::JournalSyncLayout::journalTombstonePath(swing)) &&
                             !k.aFirst);
                b.restart();
                b.way->offline = false;
            }
            b.pass();
        };
        if (k.aFirst) {
            a.deleteJournal(swing);
            a.pass();
            if (k.cKeepsBetween) {
                c.pass();
                ASSERT_EQ(c.wordsOnDisk(norvel::journalKeptAfterDeletion(swing)),
                          std::multiset<std::string>{"breakout, the office's stop"});
            }
            bDeletes();
        } else {
            bDeletes();
            a.deleteJournal(swing);
            a.pass();
        }
        c.pass();
        passInTurn({&a, &b, &c}, 2);
        for (Computer* computer : {&a, &b, &c}) {
            SCOPED_TRACE(computer->name);
            if (k.cKeepsBetween) {
                const Uuid kept = norvel::journalKeptAfterDeletion(swing);
                EXPECT_EQ(computer->journalsBesideOther(), (std::map<std::string, Uuid>{{keptName, kept}}));
                EXPECT_TRUE(computer->wordsOnDisk(kept).empty());
            } else {
                EXPECT_TRUE(computer->journalsBesideOther().empty()) << computer->journalsBesideOther().begin()->first;
            }
            EXPECT_FALSE(std::filesystem::exists(computer->root.paths.journalDirectory(swing)));
        }
    }
}

// Trades holding the given positions (by id), fetched at `fetchedAt`.
std::string tradesHolding(std::int64_t fetchedAt, const std::vector<std::string>& positionIDs) {
    norvel::TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = fetchedAt;
    snapshot.sourceVenue = "okx";
    for (const std::string& id : positionIDs) {
        norvel::TradingPosition position;
        position.id = id;
        position.symbol = "BTCUSDT";
        position.openTime = 1'770'000'000'000;
        position.closeTime = position.openTime + 600'000;
        position.entryPrice = 60000;
        position.peakSize = 0.1;
        position.realizedPnl = 1.5;
        snapshot.positions.push_back(position);
    }
    return snapshot.encode();
}

// A's import reaches B, which fetches again before its next pass; A deletes "Swing". The same positions
// fetched again are trades A held: nothing is kept. A position A never held keeps B's trades, which
// reach A.
TEST(JournalDeletedElsewhere, TradesFetchedAgainAreKeptOnlyForAPositionTheDeleterNeverHeld) {
    const LanguageScope english(QStringLiteral("en"));
    AppSettings::instance()->setSyncTradingSnapshots(true);
    struct Restore {
        ~Restore() { AppSettings::instance()->setSyncTradingSnapshots(false); }
    } restore;
    for (const bool newPosition : {false, true}) {
        SCOPED_TRACE(newPosition ? "a new position" : "the same positions");
        Pair pair;
        auto& [remote, a, b] = pair;
        const std::int64_t fetched = QDateTime::currentMSecsSinceEpoch() - 120'000;
        writeText(a.root.paths.tradingJSON(swing), tradesHolding(fetched, {"p1", "p2"}));
        a.pass();
        b.pass();
        ASSERT_EQ(readText(b.root.paths.tradingJSON(swing)), tradesHolding(fetched, {"p1", "p2"}));
        const std::string again =
            tradesHolding(fetched + 60'000, newPosition ? std::vector<std::string>{"p1", "p2", "p3"}
                                                        : std::vector<std::string>{"p1", "p2"});
        writeText(b.root.paths.tradingJSON(swing), again);

        a.deleteJournal(swing);
        a.pass();
        b.pass();
        a.pass();
        a.pass();
        EXPECT_FALSE(std::filesystem::exists(b.root.paths.journalDirectory(swing)));
        const Uuid kept = norvel::journalKeptAfterDeletion(swing);
        for (Computer* computer : {&a, &b}) {
            SCOPED_TRACE(computer->name);
            if (!newPosition) {
                EXPECT_TRUE(computer->journalsBesideOther().empty()) << computer->journalsBesideOther().begin()->first;
                continue;
            }
            ASSERT_EQ(computer->journalsBesideOther(), (std::map<std::string, Uuid>{{keptName, kept}}));
            EXPECT_EQ(readText(computer->root.paths.tradingJSON(kept)), again);
        }
    }
}

// Each keeper fetches trades again before a deletion of "Swing" reaches it (by A, or by A and B), finding a
// position of its own no deleter held, and a new count of one every computer held. The journal kept holds
// every keeper's new position on every computer, and the position all fetched as the newest fetch tells it.
TEST(JournalDeletedElsewhere, EveryKeepersNewPositionStaysInTheKeptJournal) {
    const LanguageScope english(QStringLiteral("en"));
    AppSettings::instance()->setSyncTradingSnapshots(true);
    struct Restore {
        ~Restore() { AppSettings::instance()->setSyncTradingSnapshots(false); }
    } restore;
    const struct {
        const char* name;
        int deleters;
        int keepers;
    } cases[] = {{"one deleter, two keepers", 1, 2}, {"two deleters, two keepers", 2, 2}, {"one deleter, three keepers", 1, 3}};
    const char* const names[] = {"AAAAAAAA-LAPTOP", "BBBBBBBB-DESKTOP", "CCCCCCCC-OFFICE", "DDDDDDDD-TABLET"};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto remote = std::make_shared<synctest::SharedRemote>();
        std::vector<std::unique_ptr<Computer>> computers;
        for (int i = 0; i < k.deleters + k.keepers; ++i)
            computers.push_back(std::make_unique<Computer>(remote, names[i], i == 0));
        const std::int64_t fetched = QDateTime::currentMSecsSinceEpoch() - 600'000;
        writeText(computers[0]->root.paths.tradingJSON(swing),
                  tradesOfPositions(fetched, {{"p1", 1}, {"p2", 1}}));
        for (auto& computer : computers)
            computer->pass();
        computers[0]->pass();
        for (int i = 0; i < k.keepers; ++i) {
            Computer& keeper = *computers[k.deleters + i];
            ASSERT_EQ(readText(keeper.root.paths.tradingJSON(swing)),
                      tradesOfPositions(fetched, {{"p1", 1}, {"p2", 1}}));
            writeText(keeper.root.paths.tradingJSON(swing),
                      tradesOfPositions(fetched + 60'000 * (i + 1),
                                        {{"p1", 1}, {"p2", 2.0 + i}, {"p" + std::to_string(8 + i), 1}}));
        }
        for (int i = 0; i < k.deleters; ++i) {
            computers[i]->deleteJournal(swing);
            computers[i]->pass();
        }
        for (int round = 0; round < 3; ++round)
            for (auto& computer : computers)
                computer->pass();

        const Uuid kept = norvel::journalKeptAfterDeletion(swing);
        std::map<std::string, double> expected{{"p1", 1}, {"p2", 2.0 + k.keepers - 1}};
        for (int i = 0; i < k.keepers; ++i)
            expected.emplace("p" + std::to_string(8 + i), 1);
        for (auto& computer : computers) {
            SCOPED_TRACE(computer->name);
            ASSERT_EQ(computer->journalsBesideOther(), (std::map<std::string, Uuid>{{keptName, kept}}));
            const auto held = norvel::TradingPositionSnapshot::decode(readText(computer->root.paths.tradingJSON(kept)));
            ASSERT_TRUE(held);
            std::map<std::string, double> positions;
            for (const norvel::TradingPosition& position : held->positions)
                EXPECT_TRUE(positions.emplace(position.id, position.realizedPnl).second) << position.id << " twice";
            EXPECT_EQ(positions, expected);
            EXPECT_EQ(held->fetchedAt, fetched + 60'000 * k.keepers);
        }
    }
}

// A deletes "Swing" while B changed the day's first item and C its second. The record lands on time, or
// late (A deleted while offline, B's edit landed before the record), and A stays away or passes again.
// Every computer ends with the changed versions only, each once: the copies B and C keep merge against
// the version A deleted, not as two unrelated texts.
TEST(JournalDeletedElsewhere, TwoComputersKeepingOneDayTakeEachOnesChangeOnce) {
    const LanguageScope english(QStringLiteral("en"));
    struct Case {
        const char* name;
        bool late;
        bool deleterAway;
    };
    const Case cases[] = {
        {"on time", false, false},
        {"on time, the deleter away", false, true},
        {"late", true, false},
        {"late, the deleter away", true, true},
    };
    const std::vector<std::string> words = {"x10", "x10 bword", "y10", "y10 cword"};
    const std::map<std::string, std::size_t> changedOnce = {
        {"x10", 0}, {"x10 bword", 1}, {"y10", 0}, {"y10 cword", 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Three three(true);
        auto& [remote, a, b, c] = three;
        ASSERT_EQ(c.wordsOnDisk(swing), (std::multiset<std::string>{"x10", "y10"}));
        b.write(1, "x10 bword");
        c.write(2, "y10 cword");
        if (k.late) {
            a.way->offline = true;
            a.deleteJournal(swing);
            b.pass();
            a.way->offline = false;
            a.pass();
            c.restart();
            c.pass();
            b.pass();
        } else {
            a.deleteJournal(swing);
            a.pass();
            b.pass();
            c.pass();
        }
        if (k.deleterAway)
            passInTurn({&b, &c}, 3);
        else
            passInTurn({&b, &c, &a}, 3);
        const Uuid kept = norvel::journalKeptAfterDeletion(swing);
        for (Computer* computer : {&a, &b, &c}) {
            if (computer == &a && k.deleterAway)
                continue;
            SCOPED_TRACE(computer->name);
            ASSERT_EQ(computer->journalsBesideOther(), (std::map<std::string, Uuid>{{keptName, kept}}));
            EXPECT_EQ(timesOnDisk(*computer, kept, words), changedOnce);
            EXPECT_EQ(computer->daysOnDisk(kept).size(), 1u);
        }
    }
}

} // namespace
