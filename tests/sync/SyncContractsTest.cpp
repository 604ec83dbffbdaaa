/*
 * Checks the parts of the sync contracts that can be tested without running an engine or reaching
 * a store. Error values must carry the right kind, message and details, whether they come from a
 * factory or straight from the constructor. A local source that leaves the trading snapshot
 * methods alone must still work through the defaults of its interface.
 */
#include "sync/JournalLocalSource.h"
#include "sync/JournalSyncBackend.h"
#include "sync/JournalSyncError.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

using BackendKind = SyncBackendError::Kind;

// Each row names every field expected of one factory, with an empty path and status 0 where the
// error has none, so a detail that lands in the wrong field fails its row.
TEST(SyncBackendErrorTest, FactoriesFillOnlyTheirOwnFields) {
    struct Case {
        SyncBackendError error;
        BackendKind kind;
        std::string message;
        std::string path;
        std::int32_t status;
    };
    // A write conflict holds its path twice, within the message after a colon and alone in the
    // path field. A server error uses the response body unchanged as its message and keeps the
    // HTTP status beside it.
    const Case cases[] = {
        {SyncBackendError::needsAuth(), BackendKind::needsAuth, "needsAuth", "", 0},
        {SyncBackendError::authorizationCancelled(), BackendKind::authorizationCancelled,
         "authorizationCancelled", "", 0},
        {SyncBackendError::writeConflict("/journals/a/entries/b.json"), BackendKind::writeConflict,
         "writeConflict:/journals/a/entries/b.json", "/journals/a/entries/b.json", 0},
        {SyncBackendError::server(409, R"({"error_summary": "path/not_found/"})"), BackendKind::server,
         R"({"error_summary": "path/not_found/"})", "", 409},
        {SyncBackendError::transport("no HTTP response"), BackendKind::transport, "no HTTP response", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind) << c.message;
        EXPECT_EQ(std::string(c.error.what()), c.message);
        EXPECT_EQ(c.error.path, c.path) << c.message;
        EXPECT_EQ(c.error.httpStatus, c.status) << c.message;
        EXPECT_FALSE(c.error.retryAfter.has_value()) << c.message;
    }

    // Built with the constructor, since this case needs a retry delay, the last argument; the path
    // stays empty and the status 0.
    const SyncBackendError limited("rateLimited", BackendKind::rateLimited, {}, 0, 2.5);
    // Exceptions may be copied when thrown or caught by value, so a copy has to keep both the
    // delay and the text.
    const SyncBackendError copy = limited;
    EXPECT_EQ(copy.retryAfter, 2.5);
    EXPECT_STREQ(copy.what(), "rateLimited");
}

TEST(JournalSyncErrorTest, FactoriesCarryTheirDetails) {
    const auto tooNew = JournalSyncError::unsupportedRemoteFormat(3);
    EXPECT_EQ(tooNew.kind, JournalSyncError::Kind::unsupportedRemoteFormat);
    EXPECT_STREQ(tooNew.what(), "remote format v3 is newer than this app supports");
    EXPECT_EQ(tooNew.remoteVersion, 3);
    // The version is printed with its sign directly after the "v". The pointer from what() stays
    // valid here because the temporary error lives until the comparison is done.
    EXPECT_STREQ(JournalSyncError::unsupportedRemoteFormat(-1).what(),
                 "remote format v-1 is newer than this app supports");

    // The message wraps the path in a sentence, while detail holds the path alone, so code can use
    // it without taking the message apart. The version field stays 0 for this kind.
    const auto identity = JournalSyncError::invalidRemoteEntryIdentity("/journals/a/entries/b.json");
    EXPECT_EQ(identity.kind, JournalSyncError::Kind::invalidRemoteEntryIdentity);
    EXPECT_STREQ(identity.what(),
                 "remote entry identity does not match its path: /journals/a/entries/b.json");
    EXPECT_EQ(identity.detail, "/journals/a/entries/b.json");
    EXPECT_EQ(identity.remoteVersion, 0);

    const JournalSyncError switched(JournalSyncError::Kind::journalSwitched, "journal switched");
    EXPECT_STREQ(switched.what(), "journal switched");
    EXPECT_TRUE(switched.detail.empty());
}

// Overrides nothing of the trading snapshot slots.
class MinimalLocalSource : public JournalLocalSource {
  public:
    // These stubs return the least their signatures allow. The test below creates an object of
    // this class, so a new pure virtual method in the interface needs a stub here before the file
    // compiles again.
    std::optional<Uuid> syncJournalID() const override { return std::nullopt; }
    std::string syncJournalName() const override { return {}; }
    bool syncIsWritable() const override { return false; }
    std::map<Uuid, JournalEntry> syncEntrySnapshots() override { return {}; }
    std::optional<JournalEntry> syncEntrySnapshot(const Uuid&) override { return std::nullopt; }
    void prepareForRemoteApply(const Uuid&) override {}
    std::set<Uuid> applySyncedChanges(const std::vector<JournalSyncMutation>&, const Uuid&) override {
        return {};
    }
    void applySyncedEntry(const JournalEntry&, const Uuid&) override {}
    void removeSyncedEntry(const Uuid&, const Uuid&) override {}
    // Hands the given name back as the one applied, without storing it.
    std::string applySyncedJournalName(const std::string& name, const Uuid&) override { return name; }
    std::set<std::string> syncedImageFilenames() override { return {}; }
    std::optional<std::string> syncedImageData(const std::string&) override { return std::nullopt; }
    bool hasSyncedImage(const std::string&) override { return false; }
    void storeSyncedImage(const std::string&, std::string_view, const Uuid&) override {}
};

TEST(SyncLocalSourceDefaultsTest, TradingSlotsDefaultToEnabledAndEmpty) {
    MinimalLocalSource source;
    // Calls go through the interface type, as they would from code that knows only
    // JournalLocalSource, and end in its default implementations.
    JournalLocalSource& asInterface = source;
    const Uuid journal = Uuid::generate();
    EXPECT_TRUE(asInterface.syncTradingSnapshotEnabled());
    EXPECT_FALSE(asInterface.syncedTradingSnapshot(journal).has_value());
    JournalTradingSnapshotDocument document;
    document.journalID = journal;
    document.payload = "{}";
    // Applying and then removing a filled document must be accepted without an override, and the
    // read afterwards must find nothing, just as before.
    asInterface.applySyncedTradingSnapshot(document, journal);
    asInterface.removeSyncedTradingSnapshot(journal);
    EXPECT_FALSE(asInterface.syncedTradingSnapshot(journal).has_value());
}

} // namespace
} // namespace norvel
