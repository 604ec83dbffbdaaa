// A journal.json changed by another hand, met by the store at a start: each item is decided from what
// each side holds and the versions kept on the own disk, with Norvel quitting and starting between
// every step, and what the merge wrote is read back from journal.json.
#include "core/JournalFiles.h"
#include "core/JournalMergeBases.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

using Days = std::vector<JournalEntry>;
// Each day by its number: its title, then its items' bodies in order.
using Held = std::map<int, std::vector<std::string>>;

class JournalFileMergeRig {
  public:
    JournalFileMergeRig() {
        fs::create_directories(journal);
        Days days;
        days.push_back(day(1, {{1, "a0"}, {2, "b0"}}));
        days.push_back(day(2, {{3, "c0"}}));
        start(days);
        // Norvel wrote it once before (an earlier day's save): its versions are kept from there on.
        types([](Days&) {});
    }
    ~JournalFileMergeRig() { store.reset(); }

    // The first start: the journal as another computer or an older build left it.
    void start(const Days& days) {
        JournalSnapshot snapshot;
        snapshot.entries = days;
        ASSERT_TRUE(atomicWriteFile(journal / "journal.json", JournalSyncEncoding::encode(snapshot)));
        restart();
    }
    // Norvel quits and starts again: its store and kept versions are read afresh.
    void restart() {
        store.reset();
        bases.reset();
        bases = std::make_shared<JournalMergeBases>(basesFolder);
        bases->tellMergesTo([this](const fs::path&, const JournalMergeTally& told) { tally += told; });
        store = std::make_unique<JournalFileStore>(journal);
        store->known().keepBasesIn(bases);
        store->load();
    }
    // The trader types: `edit` on the days, saved, then Norvel quits and starts again.
    void types(const std::function<void(Days&)>& edit) {
        const Days before = store->entries;
        edit(store->entries);
        stampEdited(before, store->entries);
        ASSERT_TRUE(store->persist()) << store->lastPersistError.value_or("");
        restart();
    }
    std::string copy() const { return readFileBytes(journal / "journal.json").value(); }
    // Another hand puts `bytes`, changed by `edit`, in place of journal.json (renamed over it); Norvel
    // meets it at its next start.
    void otherWrites(const std::string& bytes, const std::function<void(Days&)>& edit) {
        JournalSnapshot snapshot = JournalSyncEncoding::decodeSnapshot(bytes);
        const Days before = snapshot.entries;
        edit(snapshot.entries);
        stampEdited(before, snapshot.entries);
        ASSERT_TRUE(atomicWriteFile(journal / "journal.json", JournalSyncEncoding::encode(snapshot)));
        restart();
    }
    // The days `edit` changed are edited now.
    void stampEdited(const Days& before, Days& days) {
        for (JournalEntry& each : days) {
            const auto was = std::find_if(before.begin(), before.end(), [&](const JournalEntry& d) { return d.id == each.id; });
            if (was == before.end() || !(*was == each))
                each.updatedAt = timeFromUnix(now);
        }
        ++now;
    }
    // What journal.json holds now.
    Held held() const {
        Held found;
        for (const JournalEntry& each : JournalSyncEncoding::decodeSnapshot(copy()).entries) {
            auto& line = found[numberOf(each.id)];
            line.push_back("title:" + each.title);
            for (const JournalItem& item : each.items)
                line.push_back(item.body);
        }
        return found;
    }

    static Uuid dayID(int n) { return idOf(1000 + n); }
    static Uuid itemID(int n) { return idOf(5000 + n); }
    static JournalEntry day(int n, std::vector<std::pair<int, std::string>> items) {
        JournalEntry made;
        made.id = dayID(n);
        made.date = timeFromUnix(1767225600 + n * 86400);
        made.createdAt = made.date;
        made.updatedAt = made.date;
        for (auto& [id, body] : items) {
            JournalItem item;
            item.id = itemID(id);
            item.tag = "BTC";
            item.body = body;
            made.items.push_back(item);
        }
        return made;
    }
    static JournalEntry& dayOf(Days& days, int n) {
        return *std::find_if(days.begin(), days.end(), [&](const JournalEntry& each) { return each.id == dayID(n); });
    }
    static JournalItem& item(Days& days, int n) {
        for (JournalEntry& each : days)
            for (JournalItem& held : each.items)
                if (held.id == itemID(n))
                    return held;
        throw std::runtime_error("no such item");
    }
    static void body(Days& days, int n, const std::string& text) { item(days, n).body = text; }
    static void remove(Days& days, int n) {
        for (JournalEntry& each : days)
            std::erase_if(each.items, [&](const JournalItem& held) { return held.id == itemID(n); });
    }
    static void add(Days& days, int dayNumber, int n, const std::string& text) {
        JournalItem made;
        made.id = itemID(n);
        made.tag = "ETH";
        made.body = text;
        dayOf(days, dayNumber).items.push_back(made);
    }

    test::TempDir scratch;
    const fs::path journal = scratch.path() / "journals" / Uuid::generate().toString();
    const fs::path basesFolder = scratch.path() / "config" / "journal-bases";
    std::shared_ptr<JournalMergeBases> bases;
    std::unique_ptr<JournalFileStore> store;
    JournalMergeTally tally;
    std::int64_t now = 1767225600 + 30 * 86400;

  private:
    static Uuid idOf(int n) {
        char text[37];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return *Uuid::parse(text);
    }
    static int numberOf(const Uuid& id) {
        const std::string text = id.toString();
        return std::stoi(text.substr(24)) - 1000;
    }
};

using Rig = JournalFileMergeRig;

struct Case {
    const char* name;
    std::function<void(Rig&)> play;
    Held expected;
    JournalMergeTally tally;
};

TEST(JournalFileMerge, EachItemGoesToTheSideThatChangedItAcrossRestarts) {
    const std::vector<Case> cases{
        {"the other side changed an item this side left alone: taken, once",
         [](Rig& rig) {
             rig.types([](Days& d) { Rig::body(d, 3, "c1"); });
             rig.otherWrites(rig.copy(), [](Days& d) { Rig::body(d, 1, "a0 changed there"); });
         },
         {{1, {"title:", "a0 changed there", "b0"}}, {2, {"title:", "c1"}}},
         {.taken = 1}},
        {"the other side shortened an item this side left alone: taken",
         [](Rig& rig) {
             rig.otherWrites(rig.copy(), [](Days& d) { Rig::body(d, 1, "a"); });
         },
         {{1, {"title:", "a", "b0"}}, {2, {"title:", "c0"}}},
         {.taken = 1}},
        {"the other side removed an item this side left alone: it stays removed",
         [](Rig& rig) {
             rig.types([](Days& d) { Rig::body(d, 3, "c1"); });
             rig.otherWrites(rig.copy(), [](Days& d) { Rig::remove(d, 2); });
         },
         {{1, {"title:", "a0"}}, {2, {"title:", "c1"}}},
         {.removed = 1}},
        {"the other side removed a day's only item: it stays removed",
         [](Rig& rig) {
             rig.types([](Days& d) { Rig::body(d, 1, "a0 a1"); });
             rig.otherWrites(rig.copy(), [](Days& d) { Rig::remove(d, 3); });
         },
         {{1, {"title:", "a0 a1", "b0"}}, {2, {"title:", ""}}},
         {.removed = 1}},
        {"the other side removed a day: it stays removed",
         [](Rig& rig) {
             rig.types([](Days& d) { Rig::body(d, 1, "a0 a1"); });
             rig.otherWrites(rig.copy(), [](Days& d) {
                 std::erase_if(d, [](const JournalEntry& e) { return e.id == Rig::dayID(2); });
                 Rig::body(d, 2, "b1");
             });
         },
         {{1, {"title:", "a0 a1", "b1"}}},
         {.taken = 1, .removed = 1}},
        {"the other side changed a day's only item, nobody typed in it here: taken, once",
         [](Rig& rig) {
             rig.otherWrites(rig.copy(), [](Days& d) { Rig::body(d, 3, "c changed"); });
         },
         {{1, {"title:", "a0", "b0"}}, {2, {"title:", "c changed"}}},
         {.taken = 1}},
        {"the other side went on writing in an item this side typed in: taken, once",
         [](Rig& rig) {
             rig.types([](Days& d) { Rig::body(d, 1, "a0 ca1"); });
             rig.otherWrites(rig.copy(), [](Days& d) { Rig::body(d, 1, "a0 ca1 cb1"); });
         },
         {{1, {"title:", "a0 ca1 cb1", "b0"}}, {2, {"title:", "c0"}}},
         {.taken = 1}},
        {"both changed one item: both versions stay",
         [](Rig& rig) {
             const std::string before = rig.copy();
             rig.types([](Days& d) { Rig::body(d, 1, "a0 mine"); });
             rig.otherWrites(before, [](Days& d) { Rig::body(d, 1, "a0 theirs"); });
         },
         {{1, {"title:", "a0 theirs", "a0 mine", "b0"}}, {2, {"title:", "c0"}}},
         {.keptBoth = 1}},
        {"a file taken in, then one made before it: no saved word goes, nor the item added there",
         [](Rig& rig) {
             const std::string before = rig.copy();
             rig.types([](Days& d) { Rig::body(d, 1, "a0 word"); });
             rig.otherWrites(rig.copy(), [](Days& d) { Rig::add(d, 1, 7, "added there"); });
             rig.tally = {};
             rig.otherWrites(before, [](Days& d) { Rig::body(d, 1, "a0 changed"); });
         },
         {{1, {"title:", "a0 changed", "a0 word", "b0", "added there"}}, {2, {"title:", "c0"}}},
         {.keptBoth = 1}},
        {"a file made before the item this side changed it from is no change of it",
         [](Rig& rig) {
             const std::string before = rig.copy();
             rig.types([](Days& d) { Rig::body(d, 1, "a1"); });
             rig.otherWrites(before, [](Days& d) { Rig::body(d, 3, "c1"); });
         },
         {{1, {"title:", "a1", "b0"}}, {2, {"title:", "c1"}}},
         {.taken = 1}},
        {"an item added on either side: both stay",
         [](Rig& rig) {
             const std::string before = rig.copy();
             rig.types([](Days& d) { Rig::add(d, 1, 7, "added here"); });
             rig.otherWrites(before, [](Days& d) { Rig::add(d, 2, 8, "added there"); });
         },
         {{1, {"title:", "a0", "b0", "added here"}}, {2, {"title:", "c0", "added there"}}},
         {.taken = 1}},
        {"an item removed here, unchanged there: it stays removed",
         [](Rig& rig) {
             const std::string before = rig.copy();
             rig.types([](Days& d) { Rig::remove(d, 2); });
             rig.otherWrites(before, [](Days& d) { Rig::body(d, 3, "c1"); });
         },
         {{1, {"title:", "a0"}}, {2, {"title:", "c1"}}},
         {.taken = 1}},
        {"a title changed there: taken; one changed on both sides: both",
         [](Rig& rig) {
             const std::string before = rig.copy();
             rig.types([](Days& d) { Rig::dayOf(d, 1).title = "mine"; });
             rig.otherWrites(before, [](Days& d) {
                 Rig::dayOf(d, 1).title = "theirs";
                 Rig::dayOf(d, 2).title = "range";
             });
         },
         {{1, {"title:theirs / mine", "a0", "b0"}}, {2, {"title:range", "c0"}}},
         {.taken = 1, .titlesKeptBoth = 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig;
        test.play(rig);
        EXPECT_TRUE(rig.store->mergedAtRead);
        EXPECT_EQ(rig.held(), test.expected);
        EXPECT_EQ(rig.tally, test.tally);
        // Met again after another restart: nothing more to merge, nothing doubled.
        rig.tally = {};
        rig.restart();
        EXPECT_FALSE(rig.store->mergedAtRead);
        EXPECT_EQ(rig.held(), test.expected);
    }
}

// The log of versions damaged (a byte flipped inside a text, cut short) or gone, and journal.json copied
// over itself (the same bytes, another inode): nothing is merged and no word is written over; a later
// change by another hand is still merged without the damaged text.
TEST(JournalFileMerge, ADamagedLogIsNoVersionAndTheFileNorvelWroteIsItsOwn) {
    enum class Harm { flipped, cutShort, gone };
    for (const Harm harm : {Harm::flipped, Harm::cutShort, Harm::gone}) {
        SCOPED_TRACE(int(harm));
        Rig rig;
        rig.types([](Days& d) { Rig::body(d, 1, "a0 s1"); });
        rig.types([](Days& d) { Rig::body(d, 1, "a0 s1 s2"); });
        rig.store.reset();
        rig.bases.reset();
        fs::path log;
        for (const auto& each : fs::directory_iterator(rig.basesFolder))
            if (each.path().extension() == ".log")
                log = each.path();
        ASSERT_FALSE(log.empty());
        std::string bytes = readFileBytes(log).value();
        if (harm == Harm::flipped) {
            const std::size_t at = bytes.rfind("s1 s2");
            ASSERT_NE(at, std::string::npos);
            bytes[at + 4] = '9';
            ASSERT_TRUE(atomicWriteFile(log, bytes));
        } else if (harm == Harm::cutShort) {
            ASSERT_TRUE(atomicWriteFile(log, bytes.substr(0, bytes.rfind("s1 s2"))));
        } else {
            fs::remove(log);
        }
        const Held written = rig.held();
        ASSERT_TRUE(atomicWriteFile(rig.journal / "journal.json", rig.copy()));
        rig.restart();
        // A log cut short knows an older version, which Norvel's .bak holds: the file went on from it.
        EXPECT_FALSE(rig.store->mergedAtRead);
        EXPECT_EQ(rig.tally, JournalMergeTally{});
        EXPECT_EQ(rig.held(), written);
        // Another hand's change of another day: merged, the saved words as they are.
        rig.otherWrites(rig.copy(), [](Days& d) { Rig::body(d, 3, "c1"); });
        EXPECT_EQ(rig.held(), (Held{{1, {"title:", "a0 s1 s2", "b0"}}, {2, {"title:", "c1"}}}));
    }
}

// The folder of kept versions put back from a copy made before Norvel's last run (an older
// ~/.config/norvel): the journal's words written since went on from what it knows, through copies Norvel
// made beside it, and come once, with nothing merged or said; the same file renamed in by another hand
// (Norvel's copies beside it holding no version it knows) is merged and said, and comes once too.
TEST(JournalFileMerge, VersionsPutBackFromAnOlderCopyDoubleNoItem) {
    for (const bool norvelWroteIt : {true, false}) {
        SCOPED_TRACE(norvelWroteIt);
        Rig rig;
        rig.types([](Days& d) { Rig::body(d, 1, "a0 s1"); });
        rig.types([](Days& d) { Rig::body(d, 1, "a0 s1 s2"); });
        const fs::path aside = rig.scratch.path() / "aside";
        fs::copy(rig.basesFolder, aside, fs::copy_options::recursive);
        if (norvelWroteIt) {
            rig.types([](Days& d) {
                Rig::body(d, 1, "a0 s1 s2 s3");
                Rig::add(d, 2, 7, "added");
            });
        } else {
            rig.otherWrites(rig.copy(), [](Days& d) {
                Rig::body(d, 1, "a0 s1 s2 s3");
                Rig::add(d, 2, 7, "added");
            });
        }
        rig.store.reset();
        rig.bases.reset();
        fs::remove_all(rig.basesFolder);
        fs::copy(aside, rig.basesFolder, fs::copy_options::recursive);
        rig.tally = {};
        rig.restart();
        EXPECT_EQ(rig.store->mergedAtRead, !norvelWroteIt);
        EXPECT_EQ(rig.tally, norvelWroteIt ? JournalMergeTally{} : JournalMergeTally{.taken = 2});
        const Held expected{{1, {"title:", "a0 s1 s2 s3", "b0"}}, {2, {"title:", "c0", "added"}}};
        EXPECT_EQ(rig.held(), expected);
        // Met again: known from now on, nothing merged.
        rig.restart();
        EXPECT_FALSE(rig.store->mergedAtRead);
        EXPECT_EQ(rig.held(), expected);
    }
}

} // namespace
