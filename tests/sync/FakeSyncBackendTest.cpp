/*
 * Holds FakeSyncBackend to the shared backend contract through a small harness, then pins down
 * details peculiar to the fake by exact value. The tests drive a fresh fake with uploads, seeded
 * files and deletions, and read the outcome back through listings. Revisions "rN" and cursors "vN"
 * are compared as literal strings, so the order of writes inside a test fixes what it expects.
 * Armed errors, the clock and the listing hook are plain members that must be set before the call
 * they are to affect.
 */
#include "sync/transport/FakeSyncBackend.h"

#include "core/Crypto.h"
#include "support/SyncBackendContract.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

// Owns its fake by value, so the reference that backend() hands out is valid only as long as the
// harness lives.
class FakeHarness : public test::SyncBackendContractHarness {
  public:
    JournalSyncBackend& backend() override { return fake; }
    void expireCursors() override {
        // Nothing in the log changes: the next listing that passes a cursor throws this once,
        // while a listing without a cursor neither throws nor uses it up.
        fake.pendingListError = SyncBackendError("cursorExpired", SyncBackendError::Kind::cursorExpired);
    }
    FakeSyncBackend fake;
};

NORVEL_SYNC_BACKEND_CONTRACT(FakeSyncBackendContractTest, FakeHarness);

// Builds expected hashes from the plain digest, so the content hash is checked against something
// other than itself.
std::string sha256Hex(std::string_view bytes) {
    const auto digest = sha256Bytes(bytes);
    return hexLower(digest.data(), digest.size());
}

// Keeps log order and repeats, so a path changed twice appears twice.
std::vector<std::string> pathsOf(const RemoteChangeList& list) {
    std::vector<std::string> paths;
    for (const RemoteFileMeta& change : list.changes)
        paths.push_back(change.path);
    return paths;
}

TEST(FakeSyncBackendTest, RevisionsAndCursorsCountUp) {
    FakeSyncBackend fake;
    const RemoteChangeList empty = fake.listChanges(std::string("v0"));
    EXPECT_TRUE(empty.changes.empty());
    EXPECT_EQ(empty.cursor, "v0");
    EXPECT_EQ(fake.listChanges(std::nullopt).cursor, "v0");

    EXPECT_EQ(fake.upload("/a.json", "1", std::nullopt), "r1");
    // A seeded file takes the next revision, here r2, but is not counted as an upload: three
    // writes end at r3 with uploadCount at 2. Its path is stored in lower case.
    fake.seedFile("/B.json", "2");
    EXPECT_EQ(fake.download("/b.json").rev, "r2");
    EXPECT_EQ(fake.upload("/c.json", "3", std::nullopt), "r3");
    EXPECT_EQ(fake.uploadCount, 2);
    EXPECT_EQ(fake.allPaths(), (std::vector<std::string>{"/a.json", "/b.json", "/c.json"}));
}

TEST(FakeSyncBackendTest, CursorsReplayTheLogFromTheirNumber) {
    FakeSyncBackend fake;
    fake.upload("/a", "1", std::nullopt);
    fake.upload("/b", "2", std::nullopt);
    fake.upload("/c", "3", std::nullopt);
    struct Case {
        std::string cursor;
        std::vector<std::string> paths;
    };
    const std::vector<std::string> all = {"/a", "/b", "/c"};
    // A cursor "vN" skips the first N log entries, so "v2" leaves only /c and "v99", past the end,
    // leaves nothing. After the "v", a space, a plus sign or trailing letters do no harm. A
    // missing "v" or number, a negative number, or one too large such as 99999999999 replays
    // everything from the start.
    const Case cases[] = {
        {"v2", {"/c"}}, {"v3", {}},      {"v99", {}},           {"v", all},        {"x2", all},
        {"v-5", all},   {"v 2", {"/c"}}, {"v+1", {"/b", "/c"}}, {"v2abc", {"/c"}}, {"v99999999999", all},
        {"", all},
    };
    for (const Case& c : cases) {
        const RemoteChangeList list = fake.listChanges(c.cursor);
        EXPECT_EQ(pathsOf(list), c.paths) << c.cursor;
        // The returned cursor is the end of the log whatever was passed in, so even "v99" comes
        // back as "v3".
        EXPECT_EQ(list.cursor, "v3") << c.cursor;
    }
}

TEST(FakeSyncBackendTest, LogKeepsEveryChangeWhileAFullListingShowsOnlyFiles) {
    FakeSyncBackend fake;
    const TimePoint stamped(std::chrono::seconds(1800000000));
    // The clock runs 700 ms past the whole second, yet the times expected below are the whole
    // second: the fake cuts fractions off.
    fake.clock = [&] { return stamped + std::chrono::milliseconds(700); };
    const std::string rev = fake.upload("/a", "1", std::nullopt);
    fake.upload("/a", "2", rev);
    fake.upload("/b", "3", std::nullopt);
    fake.deletePath("/a");

    const RemoteChangeList full = fake.listChanges(std::nullopt);
    ASSERT_EQ(full.changes.size(), 1u);
    EXPECT_EQ(full.changes[0], (RemoteFileMeta{"/b", "r3", dropboxStyleContentHash("3"), false, stamped}));
    // Three uploads and one deletion make v4, although the newest file is at r3: a deletion moves
    // the cursor too.
    EXPECT_EQ(full.cursor, "v4");
    EXPECT_EQ(full.storeTime, stamped);

    const RemoteChangeList log = fake.listChanges(std::string("v0"));
    EXPECT_EQ(pathsOf(log), (std::vector<std::string>{"/a", "/a", "/b", "/a"}));
    // A deletion carries neither revision nor hash, only the path and the flag.
    EXPECT_EQ(log.changes[3], (RemoteFileMeta{"/a", std::nullopt, std::nullopt, true}));
}

TEST(FakeSyncBackendTest, FolderDeletionIsLoggedOnceForTheFolder) {
    FakeSyncBackend fake;
    fake.seedFile("/journals/ab/manifest.json", "m");
    fake.seedFile("/journals/ab/entries/x.json", "x");
    // This folder and ab-old share the text "/journals/ab" but are siblings. A deletion matching
    // by bare prefix, without regard to the slash, would take them as well.
    fake.seedFile("/journals/abc/manifest.json", "m");
    fake.seedFile("/journals/ab-old/manifest.json", "m");
    // Taken after the seeding, so the next listing holds the deletion alone.
    const std::string cursor = fake.listChanges(std::nullopt).cursor;

    fake.deletePath("/Journals/AB");
    EXPECT_EQ(fake.allPaths(),
              (std::vector<std::string>{"/journals/ab-old/manifest.json", "/journals/abc/manifest.json"}));
    const RemoteChangeList since = fake.listChanges(cursor);
    ASSERT_EQ(since.changes.size(), 1u);
    EXPECT_EQ(since.changes[0], (RemoteFileMeta{"/journals/ab", std::nullopt, std::nullopt, true}));

    // A single file is logged under its own path; a path holding nothing logs nothing.
    fake.deletePath("/journals/abc/manifest.json");
    fake.deletePath("/journals/missing");
    EXPECT_EQ(pathsOf(fake.listChanges(since.cursor)),
              std::vector<std::string>{"/journals/abc/manifest.json"});
}

TEST(FakeSyncBackendTest, UploadingTheSameBytesAgainIsNoWrite) {
    FakeSyncBackend fake;
    const std::string rev = fake.upload("/Day.json", "same", std::nullopt);
    const std::string cursor = fake.listChanges(std::nullopt).cursor;

    // Neither a missing nor a stale parent revision is a conflict for identical bytes.
    EXPECT_EQ(fake.upload("/day.json", "same", std::nullopt), rev);
    EXPECT_EQ(fake.upload("/day.json", "same", std::string("r99")), rev);
    EXPECT_TRUE(fake.listChanges(cursor).changes.empty());
    // The two repeats wrote nothing but still count as calls.
    EXPECT_EQ(fake.uploadCount, 3);

    EXPECT_THROW(fake.upload("/day.json", "other", std::nullopt), SyncBackendError);
    // The parent is still r1 and the new revision r2, so neither the repeats nor the refused
    // upload used up a number.
    EXPECT_EQ(fake.upload("/day.json", "other", rev), "r2");
}

TEST(FakeSyncBackendTest, FailedUploadsCountButChangeNothing) {
    FakeSyncBackend fake;
    fake.upload("/a", "1", std::nullopt);
    EXPECT_THROW(fake.upload("/a", "2", std::nullopt), SyncBackendError);
    EXPECT_THROW(fake.upload("/a", "2", std::string("r0")), SyncBackendError);
    // Calls are counted even when they end in a conflict, so the count is one success plus two
    // failures.
    EXPECT_EQ(fake.uploadCount, 3);
    EXPECT_EQ(fake.fileData("/a"), "1");
    EXPECT_EQ(fake.listChanges(std::string("v1")).changes.size(), 0u);
    // Only the first upload took a number, so the next free one is r2.
    EXPECT_EQ(fake.upload("/b", "x", std::nullopt), "r2");
}

TEST(FakeSyncBackendTest, ArmedFailuresFireOnceWhereTheyBelong) {
    FakeSyncBackend fake;
    // The armed error lets the image and the manifest through and waits for a file under entries,
    // matched whatever its case.
    fake.pendingUploadError =
        SyncBackendError("rateLimited", SyncBackendError::Kind::rateLimited, {}, 0, 3.0);
    fake.upload("/journals/a/images/x.png", "png", std::nullopt);
    fake.upload("/journals/a/manifest.json", "m", std::nullopt);
    try {
        fake.upload("/journals/a/Entries/e.json", "e", std::nullopt);
        FAIL() << "armed upload failure not thrown";
    } catch (const SyncBackendError& error) {
        EXPECT_EQ(error.kind, SyncBackendError::Kind::rateLimited);
        EXPECT_EQ(error.retryAfter, 3.0);
    }
    // The error comes before anything is stored and disarms itself, so the same upload then
    // succeeds.
    EXPECT_FALSE(fake.hasFile("/journals/a/entries/e.json"));
    EXPECT_NO_THROW(fake.upload("/journals/a/entries/e.json", "e", std::nullopt));

    fake.pendingListError = SyncBackendError("cursorExpired", SyncBackendError::Kind::cursorExpired);
    // Without a cursor there is nothing to expire, so the error stays armed for the next call,
    // which passes one.
    EXPECT_NO_THROW(fake.listChanges(std::nullopt));
    EXPECT_THROW(fake.listChanges(std::string("v1")), SyncBackendError);
    EXPECT_NO_THROW(fake.listChanges(std::string("v1")));
}

TEST(FakeSyncBackendTest, BeforeNextListingRunsOnceAndIsSeen) {
    FakeSyncBackend fake;
    int runs = 0;
    // The hook runs before the listing is put together, so a file it adds is already in that same
    // listing. This lets a test slip in a change at the last moment.
    fake.beforeNextListing = [&] {
        ++runs;
        fake.seedFile("/late.json", "x");
    };
    EXPECT_EQ(pathsOf(fake.listChanges(std::nullopt)), std::vector<std::string>{"/late.json"});
    fake.listChanges(std::nullopt);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(fake.beforeNextListing);
}

TEST(FakeSyncBackendTest, SignInIsOnlyAFlag) {
    FakeSyncBackend fake;
    EXPECT_TRUE(fake.isAuthorized());
    const auto email = fake.accountEmail();
    ASSERT_TRUE(email.has_value());
    EXPECT_NE(email->find('@'), std::string::npos);
    fake.signOut();
    EXPECT_FALSE(fake.isAuthorized());
    EXPECT_FALSE(fake.accountEmail().has_value());
    // The flag guards nothing: uploads work while signed out.
    EXPECT_NO_THROW(fake.upload("/a", "1", std::nullopt));
    EXPECT_EQ(fake.authorize(), *email);
    EXPECT_TRUE(fake.isAuthorized());
    EXPECT_EQ(fake.downloadCount, 0);
    EXPECT_THROW(fake.download("/missing"), SyncBackendError);
    // A download that finds no file is counted as well.
    EXPECT_EQ(fake.downloadCount, 1);
}

TEST(FakeSyncBackendTest, ContentHashFollowsDropboxBlocks) {
    constexpr std::size_t block = 4 * 1024 * 1024;
    EXPECT_EQ(dropboxStyleContentHash(""), sha256Hex(""));
    EXPECT_EQ(dropboxStyleContentHash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const std::string oneBlock(block, 'a');
    const auto first = sha256Bytes(oneBlock);
    // The outer hash runs over the raw digest bytes, not their hex text. Input of exactly one
    // block gives one digest, with no empty block after it.
    EXPECT_EQ(dropboxStyleContentHash(oneBlock), sha256Hex(std::string(first.begin(), first.end())));

    // One byte over the block size starts a second block, so two 32-byte digests are joined in
    // order and hashed.
    const std::string twoBlocks = oneBlock + "b";
    const auto second = sha256Bytes("b");
    std::string concatenated(first.begin(), first.end());
    concatenated.append(second.begin(), second.end());
    EXPECT_EQ(dropboxStyleContentHash(twoBlocks), sha256Hex(concatenated));
}

} // namespace
} // namespace norvel
