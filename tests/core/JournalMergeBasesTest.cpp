#include "core/JournalMergeBases.h"
#include "core/JournalStore.h"
#include "core/JournalVersions.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

class JournalMergeBasesTest : public ::testing::Test {
  protected:
    void SetUp() override { folder = fs::temp_directory_path() / ("merge-bases-" + Uuid::generate().toString()); }
    void TearDown() override { fs::remove_all(folder); }

    // The journal with its first item's body `body`, edited at `when`.
    std::vector<JournalEntry> journalWith(const std::string& body, TimePoint when) const {
        std::vector<JournalEntry> days;
        for (int n = 0; n < 3; ++n) {
            JournalEntry day;
            day.id = dayIDs[n];
            day.date = timeFromUnix(1767225600 + n * 86400);
            day.createdAt = day.date;
            day.updatedAt = n == 0 ? when : day.date;
            JournalItem item;
            item.id = itemIDs[n];
            item.tag = "BTC";
            item.body = n == 0 ? body : "kept";
            day.items.push_back(item);
            days.push_back(day);
        }
        return days;
    }
    void write(JournalMergeBases& bases, const std::vector<JournalEntry>& days, TimePoint when) {
        const auto texts = JournalVersions::textsOf(days);
        bases.wrote(journal, texts, JournalMergeBases::Look{JournalFileStore::assemble(texts).size(), 1, 2}, when);
    }

    // The bodies of the day `n` a merge made, in the day's order.
    std::vector<std::string> bodiesOf(const std::vector<JournalEntry>& days, int n) const {
        std::vector<std::string> bodies;
        for (const JournalEntry& day : days)
            if (day.id == dayIDs[n])
                for (const JournalItem& item : day.items)
                    bodies.push_back(item.body);
        return bodies;
    }

    fs::path folder;
    const fs::path journal = fs::path(Uuid::generate().toString()) / "journal.json";
    const Uuid dayIDs[3] = {Uuid::generate(), Uuid::generate(), Uuid::generate()};
    const Uuid itemIDs[3] = {Uuid::generate(), Uuid::generate(), Uuid::generate()};
};

// Saves over a hundred days, several a day: read back by a later run, the versions of the last eight
// weeks are there, each day's checks in each, older ones are gone, and the file stays small.
TEST_F(JournalMergeBasesTest, VersionsAreKeptForWeeksOnDiskNotByCount) {
    const TimePoint first = timeFromUnix(1767225600);
    constexpr int kSaves = 600;
    const auto at = [&](int save) { return first + std::chrono::hours(4) * save; }; // 100 days
    {
        JournalMergeBases bases(folder);
        for (int save = 0; save < kSaves; ++save)
            write(bases, journalWith("words " + std::to_string(save), at(save)), at(save));
    }
    JournalMergeBases later(folder);
    const std::size_t kept = later.versions(journal);
    const int withinWeeks = int(JournalMergeBases::kKeptFor / std::chrono::hours(4));
    EXPECT_GE(kept, std::size_t(withinWeeks));
    EXPECT_LE(kept, std::size_t(withinWeeks + 7));
    const JournalMergeBases::Lineage lineage = later.seen(journal)(dayIDs[0]);
    ASSERT_EQ(lineage.size(), kept);
    // A version of seven weeks ago is known by its checks.
    const int weeksAgo = kSaves - 1 - 7 * 7 * 6;
    const JournalDayPrint then = JournalDayPrint::of(journalWith("words " + std::to_string(weeksAgo), at(weeksAgo))[0]);
    EXPECT_NE(std::find(lineage.begin(), lineage.end(), std::optional(then)), lineage.end());
    // The two days never typed in are one check each, not one per version.
    EXPECT_LT(fs::file_size(later.fileOf(journal)), std::uintmax_t(kept * 200 + 4096));
}

// A file read that is what was last written is nothing to merge; another is merged with what was last
// written (read back by a later run), and becomes a version a later file may descend from.
TEST_F(JournalMergeBasesTest, AFileOtherThanTheLastWrittenIsMergedWithIt) {
    const TimePoint when = timeFromUnix(1767225600);
    const auto first = journalWith("first", when - std::chrono::hours(1));
    const auto mine = journalWith("mine", when);
    {
        JournalMergeBases bases(folder);
        write(bases, first, when - std::chrono::hours(1));
        write(bases, mine, when);
    }
    JournalMergeBases later(folder);
    // The same file, or a copy of the same bytes (a look of its own).
    const std::string same = JournalFileStore::assemble(JournalVersions::textsOf(mine));
    EXPECT_FALSE(later.takeIn(journal, same, JournalMergeBases::Look{same.size(), 1, 2}, mine, when));
    EXPECT_FALSE(later.takeIn(journal, same, JournalMergeBases::Look{same.size(), 3, 4}, mine, when));
    // Made from the first version, with another day changed: this side's word stays, theirs comes.
    auto theirs = first;
    theirs[1].items[0].body = "there";
    const std::string other = JournalFileStore::assemble(JournalVersions::textsOf(theirs));
    const auto merged = later.takeIn(journal, other, JournalMergeBases::Look{other.size(), 3, 4}, theirs,
                                     when + std::chrono::hours(2));
    ASSERT_TRUE(merged);
    EXPECT_EQ(bodiesOf(*merged, 0), std::vector<std::string>{"mine"});
    EXPECT_EQ(bodiesOf(*merged, 1), std::vector<std::string>{"there"});
    const auto lineage = later.seen(journal)(dayIDs[0]);
    ASSERT_EQ(lineage.size(), 3u);
    // Known as taken in, not written here, also by a later run.
    JournalDayPrint takenIn = JournalDayPrint::of(theirs[0]);
    takenIn.takenIn = true;
    EXPECT_EQ(lineage[2], takenIn);
    EXPECT_FALSE(lineage[1]->takenIn);
    JournalMergeBases third(folder);
    EXPECT_EQ(third.seen(journal)(dayIDs[0]), lineage);
}

// A note the disk takes only part of (it fills midway): the next note writes the file whole, and a later run
// reads what was last written, never a text cut short nor an older one.
TEST_F(JournalMergeBasesTest, ANoteCutShortByTheDiskIsWrittenWholeByTheNext) {
    const TimePoint when = timeFromUnix(1767225600);
    const std::string longWords(4000, 'w');
    {
        JournalMergeBases bases(folder);
        write(bases, journalWith("first", when), when);
        const std::uintmax_t before = fs::file_size(bases.fileOf(journal));
        // The file may grow by a few hundred bytes only: the long text of the next note is cut inside.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit cut{rlim_t(before + 600), limit.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
        write(bases, journalWith("cut " + longWords, when + std::chrono::hours(1)), when + std::chrono::hours(1));
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(fs::file_size(bases.fileOf(journal)), before) << "the part the disk took stayed";
        write(bases, journalWith("last " + longWords, when + std::chrono::hours(2)), when + std::chrono::hours(2));
    }
    JournalMergeBases later(folder);
    const auto theirs = journalWith("theirs", when + std::chrono::hours(3));
    const std::string other = JournalFileStore::assemble(JournalVersions::textsOf(theirs));
    const auto merged = later.takeIn(journal, other, JournalMergeBases::Look{other.size(), 3, 4}, theirs,
                                     when + std::chrono::hours(4));
    ASSERT_TRUE(merged);
    // Both changed the item since the first version: both stay, what was last written among them.
    EXPECT_EQ(bodiesOf(*merged, 0), (std::vector<std::string>{"theirs", "last " + longWords}));
    // Every version noted is known by its checks, the one cut short too.
    const auto lineage = later.seen(journal)(dayIDs[0]);
    ASSERT_GE(lineage.size(), 3u);
    EXPECT_EQ(lineage[1], JournalDayPrint::of(journalWith("cut " + longWords, when + std::chrono::hours(1))[0]));
}

} // namespace
