// A journal deleted on one computer while another holds words in it that the first never saw: two
// and three libraries, each with its sync worker on a thread of its own, over one store, started
// again from their files where the case says so.
#include "SyncTransportRig.h"

#include "sync/JournalSyncLayout.h"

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

// "Swing", holding one day with one item on the first computer, and "Other", active on each.
void stage(LibraryRoot& root, bool holdsTheDay) {
    root.writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Other")}, other);
    std::vector<JournalEntry> days;
    if (holdsTheDay)
        days.push_back(entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "breakout")}));
    root.writeJournal(swing, days);
    root.writeJournal(other, {});
}

struct Computer : synctest::RestartingComputer {
    Computer(std::shared_ptr<synctest::SharedRemote> remote, const char* device, bool holdsTheDay)
        : RestartingComputer(std::move(remote), device, [=](LibraryRoot& root) { stage(root, holdsTheDay); }) {}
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
    // Types into the day's item, or into a day of its own made for today, and saves.
    void type(const std::string& words, bool newDay = false) {
        const QString open = library->activeJournalId();
        library->selectJournal(qid(swing));
        ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == qid(swing); }, 30000));
        if (!newDay) {
            library->setItemBody(qid(fixedId(5001)), QString::fromStdString("breakout, " + words));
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
    auto remote = std::make_shared<synctest::SharedRemote>();
    Computer a{remote, "AAAAAAAA-LAPTOP", true};
    Computer b{remote, "BBBBBBBB-DESKTOP", false};
    Computer c{remote, "CCCCCCCC-OFFICE", false};
    for (Computer* computer : {&a, &b, &c})
        computer->pass();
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
    // C meets B's kept journal in the same pass, as a journal of another computer.
    c.pass();
    const auto cJournals = c.journalsBesideOther();
    ASSERT_TRUE(cJournals.contains(keptName));
    // C's day is kept; A's, which C took from the store and never changed, goes.
    EXPECT_EQ(c.wordsOnDisk(cJournals.at(keptName)), std::multiset<std::string>{"the office's day"});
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

} // namespace
