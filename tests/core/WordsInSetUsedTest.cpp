// The words typed in a set used in place of the trader's own, kept on the home disk: what the set held
// when taken up is the base, so only days added or changed since wait for the own set, each with the
// day it came from; and only for the own set it stood in for, at its journals' path.
#include "core/JournalSyncEncoding.h"
#include "core/WordsInSetUsed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

JournalEntry dayWith(int n, const std::string& body) {
    JournalItem item;
    item.id = *Uuid::parse("0000000" + std::to_string(n) + "-0000-4000-8000-000000000001");
    item.tag = "BTC";
    item.body = body;
    JournalEntry day;
    day.id = *Uuid::parse("0000000" + std::to_string(n) + "-0000-4000-8000-000000000002");
    day.date = timeFromUnix(1767225600 + n * 86400);
    day.createdAt = day.date;
    day.updatedAt = day.date;
    day.items = {item};
    return day;
}

std::string journalOf(std::vector<JournalEntry> days) {
    JournalSnapshot snapshot;
    snapshot.entries = std::move(days);
    return JournalSyncEncoding::encode(snapshot);
}

// A scratch state folder of its own, and the one journal of the set used at the drive's path.
class WordsInSetUsedTest : public ::testing::Test {
  protected:
    WordsInSetUsedTest() {
        char pattern[] = "/tmp/norvel-set-used-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        scratch = pattern;
        folder = WordsInSetUsed::folderIn(scratch);
    }
    ~WordsInSetUsedTest() override { fs::remove_all(scratch); }

    fs::path scratch;
    fs::path folder;
    const fs::path root = "/media/drive/Journals";
    const Uuid journal = *Uuid::parse("00000009-0000-4000-8000-000000000000");
    const fs::path inside = fs::path(journal.toString()) / "journal.json";
};

TEST_F(WordsInSetUsedTest, OnlyTheDaysChangedSinceTheTakeUpWaitForTheOwnSet) {

    ASSERT_TRUE(WordsInSetUsed::begin(folder, root, "used-set", "own-set"));
    EXPECT_TRUE(WordsInSetUsed::keeps(folder, "used-set"));
    EXPECT_FALSE(WordsInSetUsed::keeps(folder, "own-set"));
    EXPECT_EQ(WordsInSetUsed::ownOf(folder, "used-set"), "own-set");
    EXPECT_FALSE(WordsInSetUsed::ownOf(folder, "own-set").has_value());
    const std::string taken = journalOf({dayWith(1, "as taken up"), dayWith(2, "left alone")});
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &taken));
    EXPECT_TRUE(WordsInSetUsed::waitingFor(folder, root, "own-set").empty()) << "nothing typed yet";

    const std::string typed = journalOf({dayWith(1, "typed there"), dayWith(2, "left alone"), dayWith(3, "a new day")});
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &typed));
    // Other files of the set, and a file gone, change nothing kept.
    const std::string other = "x";
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", fs::path(journal.toString()) / "trading.json", &other));
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, nullptr));

    const auto waiting = WordsInSetUsed::waitingFor(folder, root, "own-set");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].used, "used-set");
    ASSERT_EQ(waiting[0].journals.size(), 1u);
    const auto& days = waiting[0].journals[0].days;
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].day, dayWith(1, "typed there"));
    EXPECT_EQ(days[0].before, dayWith(1, "as taken up"));
    EXPECT_EQ(days[1].day, dayWith(3, "a new day"));
    EXPECT_FALSE(days[1].before.has_value());
    EXPECT_EQ(waiting[0].journals[0].journalsFolder, root);

    EXPECT_TRUE(WordsInSetUsed::waitingFor(folder, "/media/other/Journals", "own-set").empty());
    EXPECT_TRUE(WordsInSetUsed::waitingFor(folder, root, "another-set").empty());
    EXPECT_TRUE(WordsInSetUsed::waitingFor(folder, root, "used-set").empty()) << "the set used waits for itself";

    ASSERT_TRUE(WordsInSetUsed::forgetJournal(folder, "used-set", journal));
    EXPECT_TRUE(WordsInSetUsed::waitingFor(folder, root, "own-set").empty());
    EXPECT_FALSE(WordsInSetUsed::keeps(folder, "used-set")) << "the set's folder goes with its last journal";
}

// Words the set used could not take (its folder gone from the path) are kept beside its last version:
// a later read of the set, which notes a last version without them, loses none, and a second spell
// of unwritten words keeps the first. Each word waits once, and all go with the journal.
TEST_F(WordsInSetUsedTest, WordsTheSetCouldNotTakeOutliveItsLaterReads) {
    const Uuid another = *Uuid::parse("00000008-0000-4000-8000-000000000000");

    EXPECT_FALSE(WordsInSetUsed::noteUnwritten(folder, "used-set", journal, journalOf({dayWith(1, "x")})))
        << "kept for a set not taken up";
    ASSERT_TRUE(WordsInSetUsed::begin(folder, root, "used-set", "own-set"));
    const std::string taken = journalOf({dayWith(1, "as taken up")});
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &taken));
    const std::string written = journalOf({dayWith(1, "written there")});
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &written));
    ASSERT_TRUE(WordsInSetUsed::noteUnwritten(folder, "used-set", journal,
                                              journalOf({dayWith(1, "written there"), dayWith(2, "first unwritten")})));
    // The set read again, as its folder holds it.
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &written));
    ASSERT_TRUE(WordsInSetUsed::noteUnwritten(folder, "used-set", journal,
                                              journalOf({dayWith(1, "written there"), dayWith(3, "second unwritten")})));
    ASSERT_TRUE(WordsInSetUsed::noteUnwritten(folder, "used-set", another, journalOf({dayWith(4, "in another")})));

    const auto waiting = WordsInSetUsed::waitingFor(folder, root, "own-set");
    ASSERT_EQ(waiting.size(), 1u);
    ASSERT_EQ(waiting[0].journals.size(), 2u);
    std::vector<JournalEntry> days;
    for (const auto& kept : waiting[0].journals)
        if (kept.journalID == journal)
            for (const auto& day : kept.days)
                days.push_back(day.day);
    EXPECT_EQ(days, (std::vector<JournalEntry>{dayWith(1, "written there"), dayWith(2, "first unwritten"),
                                               dayWith(3, "second unwritten")}));

    ASSERT_TRUE(WordsInSetUsed::forgetJournal(folder, "used-set", journal));
    const auto left = WordsInSetUsed::waitingFor(folder, root, "own-set");
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left[0].journals.size(), 1u);
    EXPECT_EQ(left[0].journals[0].journalID, another);
    EXPECT_TRUE(WordsInSetUsed::keeps(folder, "used-set")) << "gone while another journal's words wait";
    ASSERT_TRUE(WordsInSetUsed::forgetJournal(folder, "used-set", another));
    EXPECT_FALSE(WordsInSetUsed::keeps(folder, "used-set"));
}

// The versions kept of one journal (its last version, those the set could not take) are one version of
// each day, typed one after another: an item changed in several of them comes once, as last typed. A read
// of the set that finds the version kept last is no newer version, and one read or written after words
// it could not take is.
TEST_F(WordsInSetUsedTest, VersionsOfADayInSeveralFilesAreOneVersion) {
    const auto dayOf = [](const std::string& first, const std::string& second) {
        JournalEntry day = dayWith(1, first);
        JournalItem item = day.items[0];
        item.id = *Uuid::parse("00000002-0000-4000-8000-000000000001");
        item.body = second;
        day.items.push_back(item);
        return day;
    };
    const auto waitingDays = [&] {
        std::vector<JournalEntry> days;
        for (const auto& waiting : WordsInSetUsed::waitingFor(folder, root, "own-set"))
            for (const auto& kept : waiting.journals)
                for (const auto& day : kept.days)
                    days.push_back(day.day);
        return days;
    };
    ASSERT_TRUE(WordsInSetUsed::begin(folder, root, "used-set", "own-set"));
    const std::string taken = journalOf({dayOf("x0", "y0")});
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &taken));
    const std::string written = journalOf({dayOf("x1", "y0")});
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &written));
    ASSERT_TRUE(WordsInSetUsed::noteUnwritten(folder, "used-set", journal, journalOf({dayOf("x2", "y0")})));
    EXPECT_EQ(waitingDays(), std::vector<JournalEntry>{dayOf("x2", "y0")});

    // Kept a while ago, the written version before the unwritten one; then the set read again.
    const fs::path last = folder / "used-set" / (journal.toString() + ".last");
    const fs::path unwritten = folder / "used-set" / (journal.toString() + ".1.unwritten");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(last, now - std::chrono::seconds(20));
    fs::last_write_time(unwritten, now - std::chrono::seconds(10));
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &written));
    EXPECT_EQ(waitingDays(), std::vector<JournalEntry>{dayOf("x2", "y0")});

    // The set back, the words written and typed on.
    const std::string later = journalOf({dayOf("x3", "y1")});
    ASSERT_TRUE(WordsInSetUsed::note(folder, "used-set", inside, &later));
    EXPECT_EQ(waitingDays(), std::vector<JournalEntry>{dayOf("x3", "y1")});
}

} // namespace
