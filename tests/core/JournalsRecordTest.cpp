#include "core/JournalFiles.h"
#include "core/JournalModels.h"
#include "core/JournalsRecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

using Verdict = JournalsRecord::Verdict;

class JournalsRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("journals-record-" + Uuid::generate().toString());
        root = home / "drive" / "Journals";
        fs::create_directories(root / journal.toString());
    }
    void TearDown() override { fs::remove_all(home); }

    fs::path journalFile() const { return root / journal.toString() / "journal.json"; }
    fs::path journalInside() const { return fs::path(journal.toString()) / "journal.json"; }

    // Writes the file as Norvel would and notes it.
    void write(JournalsRecord& record, const fs::path& inside, const std::string& bytes, const std::string& set = "drive") {
        ASSERT_TRUE(atomicWriteFile(root / inside, bytes));
        ASSERT_TRUE(record.note(root, set, inside, &bytes, KnownFile::lookAt(root / inside)));
    }
    // Puts bytes at a file as another hand would, with a look of its own.
    void put(const fs::path& inside, const std::string& bytes) {
        fs::remove(root / inside);
        std::ofstream(root / inside, std::ios::binary) << bytes;
    }
    Verdict judged(const JournalsRecord& record, const std::vector<Uuid>& listed) {
        return record.judgeAt(root, root, listed).verdict;
    }
    JournalsRecord::File noted(const JournalsRecord& record, const std::string& inside) {
        const auto sets = record.setsAt(root);
        return sets.empty() ? JournalsRecord::File{} : sets.front().files.at(inside);
    }

    fs::path home;
    fs::path root;
    Uuid journal = Uuid::generate();
};

// Norvel wrote two versions of each file; the set at the path is then judged by what it holds, each
// case read back by a record of its own from the file, as a later start reads it.
TEST_F(JournalsRecordTest, TellsTheOwnSetFromAnOlderCopyAnotherHandAndAnotherSet) {
    struct Case {
        const char* name;
        std::string catalog;            // what catalog.json holds then ("" : as last written)
        std::optional<std::string> json; // journal.json (none: removed); "" : as last written
        bool otherJournal = false;      // the catalog lists another journal only
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"as last written", "", "", false, Verdict::own},
        {"the same bytes copied anew (rsync of the drive)", "cat v2", "json v2", false, Verdict::own},
        {"the journal an older version", "", "json v1", false, Verdict::older},
        {"the catalog an older version", "cat v1", "", false, Verdict::older},
        {"both older (an older image of the drive)", "cat v1", "json v1", false, Verdict::older},
        {"the journal changed by another hand", "", "json other hand", false, Verdict::changed},
        {"the journal removed", "", std::nullopt, false, Verdict::changed},
        {"another set", "cat of another set", std::nullopt, true, Verdict::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / "state");
        const fs::path file = home / "state" / "journals-record.json";
        {
            JournalsRecord record(file);
            write(record, "catalog.json", "cat v1");
            write(record, journalInside(), "json v1");
            write(record, "catalog.json", "cat v2");
            write(record, journalInside(), "json v2");
        }
        if (!c.catalog.empty())
            put("catalog.json", c.catalog);
        if (!c.json)
            fs::remove(journalFile());
        else if (!c.json->empty())
            put(journalInside(), *c.json);
        const JournalsRecord later(file);
        EXPECT_EQ(judged(later, {c.otherJournal ? Uuid::generate() : journal}), c.verdict);
    }
}

// A record missing or damaged knows no set (and says which); it begins again with the next note. A
// path is one folder however it is spelt, and another folder is not it.
TEST_F(JournalsRecordTest, AMissingOrDamagedRecordKnowsNoSetAndBeginsAgain) {
    const fs::path file = home / "state" / "journals-record.json";
    bool unreadable = true;
    EXPECT_TRUE(JournalsRecord(file).setsAt(root, &unreadable).empty());
    EXPECT_FALSE(unreadable);

    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{ \"format\": 1, \"sets\": [ {";
    JournalsRecord damaged(file);
    EXPECT_TRUE(damaged.setsAt(root, &unreadable).empty());
    EXPECT_TRUE(unreadable);
    write(damaged, "catalog.json", "cat v1");

    JournalsRecord read(file);
    const auto sets = read.setsAt(root.string() + "/./", &unreadable);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FALSE(unreadable);
    EXPECT_EQ(sets[0].files.at("catalog.json").last, JournalsRecord::checkOf("cat v1"));
    EXPECT_TRUE(read.setsAt(home / "other").empty());
}

// A way on keeps its set beside the drive's: at the path, either is the trader's own, an older copy of
// the drive's is older, and any other set another. A drive the record knows nothing of, met where only
// a way on's set is noted, is what the build before took it for; once another set is taken up alone,
// the sets before are no longer the trader's.
TEST_F(JournalsRecordTest, AWayOnsSetStandsBesideTheDrives) {
    JournalsRecord record(home / "journals-record.json");
    const Uuid wayOnJournal = Uuid::generate();
    const std::string wayOn = record.begin(root, false);
    fs::create_directories(root / wayOnJournal.toString());
    write(record, "catalog.json", "way on's catalog", wayOn);
    write(record, fs::path(wayOnJournal.toString()) / "journal.json", "way on's journal", wayOn);
    ASSERT_TRUE(record.markWayOn(root, wayOn));
    EXPECT_EQ(judged(record, {journal}), Verdict::own);
    put("catalog.json", "the drive's catalog, never read");
    EXPECT_EQ(judged(record, {journal}), Verdict::unrecorded);

    const std::string drive = record.begin(root, false);
    write(record, "catalog.json", "the drive's catalog v1", drive);
    write(record, journalInside(), "json v1", drive);
    write(record, "catalog.json", "the drive's catalog v2", drive);
    EXPECT_EQ(judged(record, {journal}), Verdict::own);
    EXPECT_EQ(record.judgeAt(root, root, {journal}).set, drive);
    put("catalog.json", "way on's catalog");
    EXPECT_EQ(judged(record, {wayOnJournal}), Verdict::own);
    EXPECT_EQ(record.judgeAt(root, root, {wayOnJournal}).set, wayOn);
    put("catalog.json", "the drive's catalog v1");
    EXPECT_EQ(judged(record, {journal}), Verdict::older);
    put("catalog.json", "someone else's catalog");
    fs::remove(journalFile());
    EXPECT_EQ(judged(record, {Uuid::generate()}), Verdict::other);

    const std::string taken = record.begin(root, true);
    const Uuid theirs = Uuid::generate();
    fs::create_directories(root / theirs.toString());
    write(record, "catalog.json", "someone else's catalog", taken);
    write(record, fs::path(theirs.toString()) / "journal.json", "their journal", taken);
    EXPECT_EQ(record.setsAt(root).size(), 1u);
    put("catalog.json", "the drive's catalog v2");
    EXPECT_EQ(judged(record, {journal}), Verdict::other);
}

// Each file keeps the checks of a bounded number of versions before its last, newest first; a version
// written again is the last, not one before, and a file removed keeps what it held among them.
TEST_F(JournalsRecordTest, KeepsTheFewVersionsBefore) {
    JournalsRecord record(home / "journals-record.json");
    for (std::size_t n = 0; n < JournalsRecord::kVersionsBefore + 5; ++n)
        write(record, "catalog.json", "cat " + std::to_string(n));
    auto noted = this->noted(record, "catalog.json");
    ASSERT_EQ(noted.before.size(), JournalsRecord::kVersionsBefore);
    EXPECT_EQ(noted.before.front(), JournalsRecord::checkOf("cat " + std::to_string(JournalsRecord::kVersionsBefore + 3)));

    const std::string again = "cat " + std::to_string(JournalsRecord::kVersionsBefore + 2);
    write(record, "catalog.json", again);
    noted = this->noted(record, "catalog.json");
    EXPECT_EQ(noted.last, JournalsRecord::checkOf(again));
    EXPECT_EQ(std::count(noted.before.begin(), noted.before.end(), JournalsRecord::checkOf(again)), 0);

    fs::remove(root / "catalog.json");
    ASSERT_TRUE(record.note(root, "drive", "catalog.json", nullptr, std::nullopt));
    noted = this->noted(record, "catalog.json");
    EXPECT_FALSE(noted.last);
    EXPECT_EQ(noted.before.front(), JournalsRecord::checkOf(again));
    // Known not there, and not there: the set is as last known.
    EXPECT_EQ(judged(record, {}), Verdict::own);

    record.begin(root, true);
    ASSERT_EQ(record.setsAt(root).size(), 1u);
    EXPECT_TRUE(record.setsAt(root).front().files.empty());
}

} // namespace
