// Writes put together from each day's kept text, made on the writer's thread.
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

std::string encoded(const std::vector<JournalEntry>& entries) {
    JournalSnapshot snapshot;
    snapshot.version = 2;
    snapshot.entries = entries;
    return JournalSyncEncoding::encode(snapshot);
}

JournalEntry day(int n, std::vector<std::pair<std::string, std::string>> items) {
    JournalEntry entry;
    entry.id = Uuid::generate();
    entry.date = timeFromUnix(1'704'153'600 - n * 86'400);
    entry.createdAt = timeFromUnix(1'704'160'000 - n * 86'400);
    entry.updatedAt = entry.createdAt;
    for (auto& [tag, body] : items) {
        JournalItem item;
        item.id = Uuid::generate();
        item.tag = tag;
        item.body = body;
        entry.items.push_back(std::move(item));
    }
    return entry;
}

class JournalWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("writer-test-" + Uuid::generate().toString());
        dir = base / "journal";
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(base); }
    std::string onDisk() const { return readFileBytes(dir / "journal.json").value_or("<missing>"); }
    std::string backup() const { return readFileBytes(dir / "journal.json.bak").value_or("<missing>"); }

    fs::path base;
    fs::path dir;
};

} // namespace

// The file put together from the days' texts is byte for byte the encoded journal, whatever the days
// hold; a day edited (told, or only its time moved) is encoded again, the others are not.
TEST_F(JournalWriterTest, AssembledBytesAreTheEncodedJournal) {
    JournalEntry reviewed = day(3, {{"ETH", "two\nlines \"quoted\" \\ and \t tab"}, {"", ""}});
    JournalReview review;
    review.verdict = JournalReviewVerdict::wrong;
    review.note = "止损太远\u0001";
    reviewed.items[0].review = review;
    reviewed.items[1].imageFilenames = {"a.png", "b.jpg"};
    JournalEntry empty = day(4, {});
    const std::vector<std::vector<JournalEntry>> cases = {
        {},
        {day(1, {{"BTC", "plain"}})},
        {day(1, {{"BTC", "多空"}}), reviewed, empty},
        {empty},
    };
    for (const auto& entries : cases) {
        JournalFileStore store(dir);
        store.entries = entries;
        const auto job = store.prepareWrite();
        ASSERT_TRUE(job);
        EXPECT_EQ(JournalFileStore::assemble(job->entryTexts), encoded(entries)) << entries.size() << " days";
    }

    JournalFileStore store(dir);
    store.entries = {day(1, {{"BTC", "first"}}), day(2, {{"SOL", "second"}})};
    const auto before = store.prepareWrite();
    store.entries[0].items[0].body = "first, edited";
    store.entryEdited(store.entries[0].id);
    store.entries[1].items[0].body = "second, edited";
    store.entries[1].updatedAt += std::chrono::seconds(1);
    const auto after = store.prepareWrite();
    EXPECT_EQ(JournalFileStore::assemble(after->entryTexts), encoded(store.entries));
    // What was handed over before keeps the bytes it had.
    EXPECT_NE((*before->entryTexts)[0]->find("\"first\""), std::string::npos);
    EXPECT_NE((*before->entryTexts)[0], (*after->entryTexts)[0]);
    EXPECT_NE((*before->entryTexts)[1], (*after->entryTexts)[1]);
    store.entries.push_back(day(5, {{"DOGE", "third"}}));
    const auto third = store.prepareWrite();
    EXPECT_EQ((*third->entryTexts)[0], (*after->entryTexts)[0]) << "an untouched day is not encoded again";
    EXPECT_EQ(JournalFileStore::assemble(third->entryTexts), encoded(store.entries));

    // Days added before, deleted between and put in another order, one edited each time.
    for (int i = 0; i < 8; ++i)
        store.entries.push_back(day(10 + i, {{"ETH", "day " + std::to_string(i)}}));
    const auto edit = [&](std::size_t at, const std::string& body) {
        store.entries[at].items[0].body = body;
        store.entryEdited(store.entries[at].id);
    };
    store.prepareWrite();
    store.entries.insert(store.entries.begin(), day(-1, {{"BTC", "today"}}));
    edit(4, "edited after a day was added");
    EXPECT_EQ(JournalFileStore::assemble(store.prepareWrite()->entryTexts), encoded(store.entries));
    store.entries.erase(store.entries.begin() + 2);
    edit(6, "edited after a day was deleted");
    EXPECT_EQ(JournalFileStore::assemble(store.prepareWrite()->entryTexts), encoded(store.entries));
    std::reverse(store.entries.begin(), store.entries.end());
    edit(1, "edited after the order changed");
    EXPECT_EQ(JournalFileStore::assemble(store.prepareWrite()->entryTexts), encoded(store.entries));
}

// The writer writes one job at a time; a job handed in while another waits replaces it, so the
// file ends as the newest job has it, the backup holds a whole earlier file, and waiting returns the
// newest outcome.
TEST_F(JournalWriterTest, TheNewestJobWinsAndTheBackupHoldsAWholeFile) {
    std::mutex mutex;
    std::vector<std::uint64_t> reported;
    JournalFileStore store(dir);
    std::string last;
    {
        JournalWriter writer([&](const JournalFileStore::WriteResult& result) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(result.written) << result.failure;
            reported.push_back(result.serial);
        });
        std::uint64_t newest = 0;
        store.entries = {day(100, {{"ETH", "the first file"}})};
        ASSERT_TRUE(store.persist());
        std::vector<std::string> versions = {onDisk()};
        for (int i = 0; i < 40; ++i) {
            store.entries.insert(store.entries.begin(), day(i, {{"BTC", "day " + std::to_string(i)}}));
            versions.push_back(encoded(store.entries));
            newest = writer.submit(*store.prepareWrite());
        }
        const auto result = writer.waitIdle();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->serial, newest);
        EXPECT_TRUE(writer.isIdle());
        EXPECT_EQ(onDisk(), versions.back());
        EXPECT_NE(std::find(versions.begin(), versions.end(), backup()), versions.end());
        store.finishWrite(*result);
        EXPECT_TRUE(store.primaryIsTrusted());
        // Handed in and not waited for: written before the writer goes.
        store.entries.front().items[0].body = "written at the end";
        store.entryEdited(store.entries.front().id);
        last = encoded(store.entries);
        writer.submit(*store.prepareWrite());
    }
    EXPECT_EQ(onDisk(), last);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(std::adjacent_find(reported.begin(), reported.end()), reported.end());
}

// A write that fails says why and leaves the file and the backup as they were; the next job writes.
TEST_F(JournalWriterTest, AFailedWriteLeavesTheFilesAsTheyWere) {
    JournalFileStore store(dir);
    store.entries = {day(1, {{"BTC", "kept"}})};
    ASSERT_TRUE(store.persist());
    const std::string kept = onDisk();
    JournalWriter writer(nullptr);
    fs::create_directories(dir / "journal.json.tmp");
    store.entries[0].items[0].body = "refused";
    store.entryEdited(store.entries[0].id);
    writer.submit(*store.prepareWrite());
    auto result = writer.waitIdle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->written);
    EXPECT_EQ(result->failure, "Is a directory");
    store.finishWrite(*result);
    EXPECT_EQ(store.lastPersistError, std::optional<std::string>("Is a directory"));
    EXPECT_EQ(onDisk(), kept);
    EXPECT_EQ(backup(), kept);

    fs::remove_all(dir / "journal.json.tmp");
    writer.submit(*store.prepareWrite());
    result = writer.waitIdle();
    ASSERT_TRUE(result && result->written);
    store.finishWrite(*result);
    EXPECT_FALSE(store.lastPersistError);
    EXPECT_EQ(onDisk(), encoded(store.entries));
    EXPECT_EQ(backup(), kept);
}

// A write on the caller's thread waits for the writer first (the owner's hook), and a refused one
// does not leave texts of what was refused to be written later.
TEST_F(JournalWriterTest, AWholeWriteAfterARefusedOneEncodesAfresh) {
    JournalFileStore store(dir);
    store.entries = {day(1, {{"BTC", "on disk"}})};
    ASSERT_TRUE(store.persist());
    std::atomic<int> hooks{0};
    store.beforeWrite = [&] { ++hooks; };
    fs::create_directories(dir / "journal.json.tmp");
    const JournalEntry previous = store.entries[0];
    store.entries[0].items[0].body = "refused, then taken back";
    EXPECT_FALSE(store.persist());
    EXPECT_EQ(hooks.load(), 1);
    // Undone as the image commands undo a refused write: the time too.
    store.entries[0] = previous;
    fs::remove_all(dir / "journal.json.tmp");
    const auto job = store.prepareWrite();
    EXPECT_EQ(JournalFileStore::assemble(job->entryTexts), encoded({previous}));
}

// New files a job names are flushed before journal.json and stay due when a newer job replaces it;
// one that cannot be flushed fails the write. The step after a write runs only when it was written,
// and any thread can wait for the write that holds a job, which the newest one may have become.
TEST_F(JournalWriterTest, FilesToFlushAndStepsAfterTheWriteFollowTheNewestJob) {
    JournalFileStore store(dir);
    store.entries = {day(1, {{"BTC", "first"}})};
    ASSERT_TRUE(store.persist());
    const fs::path picture = dir / "images" / "A.png";
    ASSERT_TRUE(writeFileUnflushed(picture, "png bytes"));

    std::atomic<int> steps{0};
    // The writer is held in its report of a first write, so the two jobs after it wait and the newer
    // replaces the older.
    std::promise<void> reporting;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{true};
    JournalWriter writer([&](const JournalFileStore::WriteResult&) {
        if (held.exchange(false)) {
            reporting.set_value();
            released.wait();
        }
    });
    const std::uint64_t first = writer.submit(*store.prepareWrite());
    reporting.get_future().wait();

    auto older = *store.prepareWrite();
    older.flushFirst = {picture};
    older.afterWritten = [&] { ++steps; };
    const std::uint64_t olderSerial = writer.submit(std::move(older));
    store.entries[0].items[0].body = "second";
    store.entryEdited(store.entries[0].id);
    const std::uint64_t newer = writer.submit(*store.prepareWrite());

    std::thread waiter([&] {
        const auto result = writer.waitFor(olderSerial);
        EXPECT_EQ(result.serial, newer) << "the newer job holds the older one";
        EXPECT_TRUE(result.written) << result.failure;
    });
    release.set_value();
    waiter.join();
    writer.waitIdle();
    const auto outcomes = writer.finishedAfter(0);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].serial, first);
    EXPECT_EQ(outcomes[1].serial, newer);
    EXPECT_EQ(writer.finishedAfter(first).size(), 1u);
    EXPECT_EQ(steps.load(), 1) << "the replaced job's step runs with the newer write";
    EXPECT_EQ(onDisk(), encoded(store.entries));

    // A file that cannot be flushed (here: one that cannot be opened) fails the write before it starts.
    const std::string kept = onDisk();
    auto refused = *store.prepareWrite();
    refused.flushFirst = {dir / "images" / "sealed"};
    fs::create_directories(dir / "images" / "sealed");
    fs::permissions(dir / "images" / "sealed", fs::perms::none);
    refused.afterWritten = [&] { ++steps; };
    writer.submit(std::move(refused));
    const auto result = writer.waitIdle();
    fs::permissions(dir / "images" / "sealed", fs::perms::owner_all);
    if (::geteuid() != 0) { // root opens anything
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->written);
        EXPECT_EQ(steps.load(), 1);
        EXPECT_EQ(onDisk(), kept);
    }
    // A file no longer there is nothing to flush.
    EXPECT_TRUE(flushFile(dir / "images" / "gone.png"));
}
