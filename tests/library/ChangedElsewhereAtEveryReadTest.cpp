// Another computer's journal.json, made from the version before Norvel's last save, put in place by a
// sync client while Norvel is between saves: met at a start, at a switch, by the sync's read of a
// journal not on screen, or by a save many saves later. What Norvel last wrote is kept on the trader's
// own disk with the checks of the versions it wrote, so each of these merges the file from what both
// sides last shared: every word of both stays, once, and the window says what was taken.
#include "LibraryTestRig.h"

#include "core/JournalsKeptRecord.h"

#include <functional>

namespace {

namespace fs = std::filesystem;
using norvel::JournalEntry;

const QDate kToday(2026, 3, 5);
const QDate kEarlier(2026, 3, 2);

struct EveryReadRig {
    EveryReadRig() : record(fs::path(scratch.path().toStdString()) / "config" / "norvel" / "journals-kept") {
        root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Swing")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, kToday, {itemWith(1, "BTC", "x0"), itemWith(2, "ETH", "y0")}),
                                       entryOn(2, kEarlier, {itemWith(3, "SOL", "z0")})});
        root.writeJournal(fixedId(2), {entryOn(9, kEarlier, {itemWith(9, "XRP", "s0")})});
        start();
    }
    void start() {
        library = std::make_unique<TestLibrary>(root.paths);
        library->setJournalsKeptRecord(record);
        library->bootstrap();
    }
    // Norvel quits, its words written, and starts again.
    void restart() {
        library->flushNow();
        library->waitForWrites();
        library.reset();
        start();
    }
    fs::path file() const { return root.paths.journalJSON(fixedId(1)); }
    void types(int day, int item, const std::string& body) {
        library->selectDay(idOf(1000 + day));
        library->setItemBody(idOf(5000 + item), QString::fromStdString(body));
        library->flushNow();
        ASSERT_FALSE(library->isDirty()) << library->lastSaveError().toStdString();
    }
    std::string copyNow() {
        library->waitForWrites();
        return readText(file());
    }
    // The other computer's file: `bytes` changed as it changed them (its edits newer), written beside and
    // renamed over journal.json.
    void putBack(const std::string& bytes, const std::function<void(std::vector<JournalEntry>&)>& edit) {
        library->waitForWrites();
        norvel::JournalSnapshot snapshot = norvel::JournalSyncEncoding::decodeSnapshot(bytes);
        edit(snapshot.entries);
        writeText(file(), norvel::JournalSyncEncoding::encode(snapshot));
    }
    static JournalEntry& day(std::vector<JournalEntry>& days, int n) {
        return *std::find_if(days.begin(), days.end(), [&](const JournalEntry& each) { return each.id == fixedId(1000 + n); });
    }
    static void setBody(std::vector<JournalEntry>& days, int item, const std::string& body) {
        for (JournalEntry& each : days)
            for (norvel::JournalItem& held : each.items)
                if (held.id == fixedId(5000 + item)) {
                    held.body = body;
                    each.updatedAt = norvel::timeFromUnix(std::time(nullptr) + 1);
                }
    }
    void switchTo(int journal) {
        library->selectJournal(idOf(journal));
        ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
        ASSERT_EQ(library->activeJournalId(), idOf(journal)) << library->journalFailure().toStdString();
    }
    // The window's line on another hand's change, in English.
    QString saidOfTheFile() {
        LanguageScope scope(QStringLiteral("en"));
        for (const QString& line : library->restoreBanner().split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("journal.json")))
                return line;
        return {};
    }
    // Each day's item ids as journal.json holds them.
    std::map<norvel::Uuid, std::vector<norvel::Uuid>> itemsOnDisk() const {
        std::map<norvel::Uuid, std::vector<norvel::Uuid>> items;
        for (const JournalEntry& each : norvel::JournalSyncEncoding::decodeSnapshot(readText(file())).entries)
            for (const norvel::JournalItem& item : each.items)
                items[each.id].push_back(item.id);
        return items;
    }
    static std::size_t count(const std::string& text, const std::string& words) {
        std::size_t found = 0;
        const std::string quoted = "\"" + words + "\"";
        for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1))
            ++found;
        return found;
    }

    QTemporaryDir scratch;
    norvel::JournalsKeptRecord record;
    LibraryRoot root;
    std::unique_ptr<TestLibrary> library;
};

const char* kOneTaken = "journal.json was changed outside Norvel and is merged with your journal: 1 change made there is "
                        "taken in.";

// The trader types w1 (saved) and types no more in that journal; the other computer's file, made from
// the version before w1 with o1 in another item, arrives; then Norvel meets it.
TEST(ChangedElsewhereAtEveryRead, AFileMadeBeforeTheLastSaveIsMergedWhereverItIsRead) {
    struct Case {
        const char* name;
        std::function<void(EveryReadRig&)> meet;
        bool said; // the window says so (a read of the open journal)
    };
    const std::vector<Case> cases{
        {"at a start", [](EveryReadRig& t) { t.restart(); }, true},
        {"at a switch away and back",
         [](EveryReadRig& t) {
             t.switchTo(2);
             t.switchTo(1);
         },
         true},
        {"at a start, the journal not on screen, read by the sync",
         [](EveryReadRig& t) {
             t.switchTo(2);
             t.restart();
             const auto days = t.library->entrySnapshotsFor(fixedId(1));
             std::string held;
             for (const auto& [id, each] : days)
                 for (const auto& item : each.items)
                     held += item.body + "|";
             EXPECT_NE(held.find("w1"), std::string::npos) << held;
             EXPECT_NE(held.find("o1"), std::string::npos) << held;
         },
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EveryReadRig t;
        ASSERT_TRUE(t.library->activeStore());
        const std::string before = t.copyNow();
        t.types(1, 1, "w1");
        t.putBack(before, [](auto& days) { EveryReadRig::setBody(days, 2, "o1"); });
        test.meet(t);
        t.library->flushNow();
        t.library->waitForWrites();
        const std::string written = readText(t.file());
        for (const char* words : {"w1", "o1", "z0"})
            EXPECT_EQ(EveryReadRig::count(written, words), 1u) << words << "\n" << written;
        for (const char* words : {"x0", "y0"})
            EXPECT_EQ(EveryReadRig::count(written, words), 0u) << words << "\n" << written;
        if (test.said) {
            EXPECT_TRUE(waitUntil([&] { return !t.saidOfTheFile().isEmpty(); }));
            EXPECT_EQ(t.saidOfTheFile().toStdString(), kOneTaken);
        }
    }
}

// Many saves in another day after ca1 (an afternoon of typing, a restart among them for the longer
// one): the other computer's file, made from the version before ca1 with cb1 in another item, is still
// merged from that version. ca1 stays, the day typed in comes once, and the window counts what is true.
TEST(ChangedElsewhereAtEveryRead, AFileManySavesBehindIsMergedFromTheVersionItCameFrom) {
    for (const int saves : {70, 500}) {
        SCOPED_TRACE(saves);
        EveryReadRig t;
        ASSERT_TRUE(t.library->activeStore());
        const std::string before = t.copyNow();
        t.types(1, 1, "ca1");
        for (int k = 1; k <= saves; ++k) {
            t.types(2, 3, "z" + std::to_string(k));
            if (k == saves / 2 && saves > 100)
                t.restart();
        }
        t.putBack(before, [](auto& days) { EveryReadRig::setBody(days, 2, "cb1"); });
        t.types(2, 3, "last");
        t.library->waitForWrites();
        const std::string written = readText(t.file());
        for (const char* words : {"ca1", "cb1", "last"})
            EXPECT_EQ(EveryReadRig::count(written, words), 1u) << words << "\n" << written;
        for (const char* words : {"x0", "y0", "z0"})
            EXPECT_EQ(EveryReadRig::count(written, words), 0u) << words << "\n" << written;
        EXPECT_EQ(t.saidOfTheFile().toStdString(), kOneTaken);
    }
}

// Items added on either side, blank or not, are items the other side never had: none is taken for one
// it removed. A start meets the other computer's file.
TEST(ChangedElsewhereAtEveryRead, ItemsAddedOnEitherSideStay) {
    EveryReadRig t;
    ASSERT_TRUE(t.library->activeStore());
    const std::string before = t.copyNow();
    // Here: a blank item in today's day, and one with words in the earlier day.
    t.library->selectDay(idOf(1001));
    t.library->addItem();
    t.library->selectDay(idOf(1002));
    t.library->addItem();
    t.library->flushNow();
    t.library->waitForWrites();
    auto added = t.itemsOnDisk();
    ASSERT_EQ(added[fixedId(1001)].size(), 3u);
    ASSERT_EQ(added[fixedId(1002)].size(), 2u);
    const norvel::Uuid blankHere = added[fixedId(1001)].back();
    const norvel::Uuid wordsHere = added[fixedId(1002)].back();
    t.library->setItemBody(QString::fromStdString(wordsHere.toString()), QStringLiteral("n1"));
    t.library->flushNow();
    // There: a blank item in the earlier day, and one with words in today's.
    t.putBack(before, [](auto& days) {
        norvel::JournalItem blank;
        blank.id = fixedId(5101);
        EveryReadRig::day(days, 2).items.push_back(blank);
        EveryReadRig::day(days, 1).items.push_back(itemWith(102, "", "m1"));
        for (const int n : {1, 2})
            EveryReadRig::day(days, n).updatedAt = norvel::timeFromUnix(std::time(nullptr) + 1);
    });
    t.restart();
    t.library->waitForWrites();
    const auto items = t.itemsOnDisk();
    const auto holds = [&](int day, const norvel::Uuid& item) {
        const auto& ids = items.at(fixedId(1000 + day));
        return std::count(ids.begin(), ids.end(), item);
    };
    EXPECT_EQ(holds(1, blankHere), 1);
    EXPECT_EQ(holds(1, fixedId(5102)), 1);
    EXPECT_EQ(holds(2, wordsHere), 1);
    EXPECT_EQ(holds(2, fixedId(5101)), 1);
    for (const int item : {1, 2})
        EXPECT_EQ(holds(1, fixedId(5000 + item)), 1) << item;
    EXPECT_EQ(holds(2, fixedId(5003)), 1);
    EXPECT_EQ(items.at(fixedId(1001)).size() + items.at(fixedId(1002)).size(), 7u);
}

} // namespace

// What Norvel keeps of a journal for merges holds its words: deleted here, the journal's kept versions go
// with it, and those of the journals that stay are still there.
TEST(ChangedElsewhereAtEveryRead, ADeletedJournalsKeptVersionsGoWithIt) {
    EveryReadRig t;
    t.types(1, 1, "x1");
    t.switchTo(2);
    t.library->selectDay(idOf(1009));
    t.library->setItemBody(idOf(5009), QStringLiteral("s1"));
    t.library->flushNow();
    t.library->waitForWrites();
    const fs::path config = t.record.file.parent_path();
    const auto keptOf = [&](int journal) {
        std::vector<fs::path> found;
        const std::string id = QString::fromStdString(fixedId(journal).toString()).toLower().toStdString();
        for (const auto& file : fs::recursive_directory_iterator(config))
            if (QString::fromStdString(file.path().filename().string()).toLower().toStdString().find(id) !=
                std::string::npos)
                found.push_back(file.path());
        return found;
    };
    ASSERT_FALSE(keptOf(1).empty());
    ASSERT_FALSE(keptOf(2).empty());
    t.switchTo(1);
    ASSERT_TRUE(t.library->deleteJournal(idOf(2))) << t.library->journalFailure().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !t.library->journalChangeUnderWay(); }, 20000));
    ASSERT_FALSE(t.library->hasJournal(fixedId(2))) << t.library->journalFailure().toStdString();
    EXPECT_TRUE(keptOf(2).empty());
    EXPECT_FALSE(keptOf(1).empty());
}

// Another hand removes an item before Norvel's first save of the journal; the save meets its file and
// merges it, and the version read at the start is noted as one Norvel had. When that start's version is
// put back later, the item removed stays removed, and the word typed stays.
TEST(ChangedElsewhereAtEveryRead, TheVersionReadAtAStartIsAVersionWhenItsFileComesBack) {
    EveryReadRig t;
    const std::string started = t.copyNow();
    t.putBack(started, [](std::vector<JournalEntry>& days) {
        auto& items = EveryReadRig::day(days, 1).items;
        std::erase_if(items, [](const norvel::JournalItem& item) { return item.id == fixedId(5002); });
    });
    t.library->selectDay(idOf(1001));
    t.library->setItemBody(idOf(5001), QStringLiteral("x0 w1"));
    t.library->flushNow();
    t.library->waitForWrites();
    ASSERT_TRUE(waitUntil([&] { return !t.library->isDirty(); }, 20000)) << t.library->lastSaveError().toStdString();
    ASSERT_EQ(EveryReadRig::count(t.copyNow(), "y0"), 0u);
    t.library->waitForWrites();
    t.library.reset();
    writeText(t.file(), started);
    t.start();
    t.library->waitForWrites();
    const std::string now = t.copyNow();
    EXPECT_EQ(EveryReadRig::count(now, "y0"), 0u) << now;
    EXPECT_EQ(EveryReadRig::count(now, "x0 w1"), 1u) << now;
    EXPECT_EQ(EveryReadRig::count(now, "z0"), 1u) << now;
}

// The trader types s1 and s2 and quits; the config folder is copied aside; s3 is typed at the next run;
// the copy is put back (a restore of an older home). journal.json is Norvel's own later version: the next
// start shows "s1 s2 s3" once and says nothing of another hand.
TEST(ChangedElsewhereAtEveryRead, AnOlderConfigFolderPutBackTakesJournalJsonAsNorvelsOwn) {
    EveryReadRig t;
    t.types(1, 1, "x0 s1");
    t.types(1, 1, "x0 s1 s2");
    t.restart();
    const fs::path config = t.record.file.parent_path();
    const fs::path aside = fs::path(t.scratch.path().toStdString()) / "config-aside";
    t.library->waitForWrites();
    t.library.reset();
    fs::copy(config, aside, fs::copy_options::recursive);
    t.start();
    t.types(1, 1, "x0 s1 s2 s3");
    t.library->waitForWrites();
    t.library.reset();
    fs::remove_all(config);
    fs::copy(aside, config, fs::copy_options::recursive);
    t.start();
    t.library->flushNow();
    t.library->waitForWrites();
    // What the read at the start told is said once the events queued by then have run.
    QCoreApplication::processEvents();
    const std::string now = t.copyNow();
    EXPECT_EQ(EveryReadRig::count(now, "x0 s1 s2 s3"), 1u) << now;
    EXPECT_EQ(EveryReadRig::count(now, "x0 s1 s2"), 0u) << now;
    EXPECT_EQ(EveryReadRig::count(now, "y0"), 1u) << now;
    EXPECT_TRUE(t.saidOfTheFile().isEmpty()) << t.saidOfTheFile().toStdString();
}
