#include "core/DeletedDaysRecord.h"
#include "core/JournalFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace norvel;
using namespace std::chrono_literals;

namespace {

class DeletedDaysRecordTest : public ::testing::Test {
  protected:
    test::TempDir scratch;
    const fs::path& folder = scratch.path();
    const DeletedDaysRecord::Clock::time_point now = DeletedDaysRecord::Clock::time_point(1'780'000'000s);
};

// A day deleted again keeps only its latest hash; a record thirty days old goes at the next write.
TEST_F(DeletedDaysRecordTest, KeepsEachDaysLatestDeletionForThirtyDays) {
    const DeletedDaysRecord record(folder);
    const Uuid a = Uuid::generate(), b = Uuid::generate(), c = Uuid::generate();
    EXPECT_TRUE(record.hashes({}, now).empty());
    ASSERT_TRUE(record.note({{a, "hash-a1", now - 31 * 24h}, {b, "hash-b", now - 29 * 24h}}, now - 29 * 24h));
    ASSERT_TRUE(record.note({{a, "hash-a2", now}}, now));
    EXPECT_EQ(record.hashes({}, now), (std::map<Uuid, std::string>{{a, "hash-a2"}, {b, "hash-b"}}));
    ASSERT_TRUE(record.note({{c, "hash-c", now + 2 * 24h}}, now + 2 * 24h));
    EXPECT_EQ(record.hashes({}, now + 2 * 24h), (std::map<Uuid, std::string>{{a, "hash-a2"}, {c, "hash-c"}}));
}

// A deletion is told for as long as the store keeps its tombstone, to the second, and no longer:
// noted in the file or only in this run. Past that it is not kept either; a day deleted again is told
// from its new deletion.
TEST_F(DeletedDaysRecordTest, ADeletionIsToldOnlyWithinItsMonth) {
    const DeletedDaysRecord record(folder);
    const Uuid inFile = Uuid::generate(), thisRun = Uuid::generate(), later = Uuid::generate();
    const auto lastSecond = now + DeletedDaysRecord::keptFor;
    ASSERT_TRUE(record.note({{inFile, "hash-file", now}}, now));
    const std::vector<DeletedDaysRecord::Day> noted{{thisRun, "hash-run", now}};
    EXPECT_EQ(record.hashes(noted, lastSecond),
              (std::map<Uuid, std::string>{{inFile, "hash-file"}, {thisRun, "hash-run"}}));
    EXPECT_TRUE(record.hashes(noted, lastSecond + 1s).empty());
    EXPECT_EQ(record.hashes({{inFile, "hash-again", now + 24h}}, lastSecond + 1s),
              (std::map<Uuid, std::string>{{inFile, "hash-again"}}));

    ASSERT_TRUE(record.note({{later, "hash-later", lastSecond}}, lastSecond));
    EXPECT_EQ(record.hashes({}, now).size(), 2u);
    ASSERT_TRUE(record.note({{later, "hash-later", lastSecond}}, lastSecond + 1s));
    EXPECT_EQ(record.hashes({}, now), (std::map<Uuid, std::string>{{later, "hash-later"}}));
    EXPECT_EQ(readFileBytes(record.file).value_or("").find(inFile.toString()), std::string::npos);
}

// A file that does not decode, whole or in part, gives what it can and is written over by the next
// deletion; a write that fails says why and leaves the record as it was.
TEST_F(DeletedDaysRecordTest, ABrokenOrBlockedFileLosesNoDeletionAfterIt) {
    const DeletedDaysRecord record(folder);
    const Uuid a = Uuid::generate(), b = Uuid::generate();
    ASSERT_TRUE(atomicWriteFile(record.file, "{\"deletedDays\": [7, {\"entryID\": \"" + a.toString() +
                                                 "\", \"contentHash\": \"h\", \"deletedAt\": 1780000000},"
                                                 " {\"entryID\": \"not an id\", \"contentHash\": \"x\","
                                                 " \"deletedAt\": 1780000000}]}"));
    EXPECT_EQ(record.hashes({}, now), (std::map<Uuid, std::string>{{a, "h"}}));
    ASSERT_TRUE(atomicWriteFile(record.file, "{\"deletedDays\": [tru"));
    EXPECT_TRUE(record.hashes({}, now).empty());
    ASSERT_TRUE(record.note({{b, "hash-b", now}}, now));
    EXPECT_EQ(record.hashes({}, now), (std::map<Uuid, std::string>{{b, "hash-b"}}));

    fs::create_directories(record.file.string() + ".tmp");
    std::string failure;
    EXPECT_FALSE(record.note({{a, "hash-a", now}}, now, &failure));
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(record.hashes({}, now), (std::map<Uuid, std::string>{{b, "hash-b"}}));
}

// However many days go, the file stays small: the newest are kept.
TEST_F(DeletedDaysRecordTest, KeepsTheNewestWhenThereAreTooMany) {
    const DeletedDaysRecord record(folder);
    std::vector<DeletedDaysRecord::Day> days;
    for (std::size_t i = 0; i < DeletedDaysRecord::keptAtMost + 5; ++i)
        days.push_back({Uuid::generate(), "hash-" + std::to_string(i), now});
    ASSERT_TRUE(record.note(days, now));
    const std::map<Uuid, std::string> kept = record.hashes({}, now);
    EXPECT_EQ(kept.size(), DeletedDaysRecord::keptAtMost);
    EXPECT_FALSE(kept.contains(days.front().entryID));
    EXPECT_EQ(kept.at(days.back().entryID), days.back().contentHash);
}

} // namespace
