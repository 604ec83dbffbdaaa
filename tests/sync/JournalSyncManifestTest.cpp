// The manifest of a journal's folder: created once, carrying renames both ways, converting a
// legacy folder once, refusing a newer format, and the discovery of other journals.
#include "SyncEngineTestRig.h"

#include "sync/JournalSyncError.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace norvel {
namespace {

using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;
using Status = JournalSyncEngine::Status;

// A missing file is read as empty text, which is not JSON. The decoder then throws and the test
// fails there, instead of comparing a default manifest.
JournalSyncManifest manifestOf(const FakeSyncBackend& store, const Uuid& journalID) {
    return decodeManifest(store.fileData(JournalSyncLayout::manifestPath(journalID)).value_or(""));
}

// Asks the store directly and not through a device's backend, so the device's request counts are
// not disturbed.
std::string revOf(FakeSyncBackend& store, const std::string& path) {
    return store.download(path).rev;
}

// The fixture pairs one laptop with the remote store. Tests play the other device by writing
// manifests straight into the store, which gives the file a new revision without a second engine.
// As path is built from journalID, it has to be declared after it.
class JournalSyncManifestTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    SyncDevice device{store, journalID, "laptop"};
    std::string path = JournalSyncLayout::manifestPath(journalID);

    // Another device's write of this journal's manifest.
    void seedManifest(const std::string& name, std::int32_t format = 2, const Uuid* id = nullptr) {
        // A given id sets both the folder and the journal named inside, so the two agree; a test
        // that needs them to differ has to write its own file. The fixed creation time and the
        // device "desktop" let tests tell this manifest from one the laptop wrote.
        JournalSyncManifest manifest;
        manifest.formatVersion = format;
        manifest.journalID = id ? *id : journalID;
        manifest.journalName = name;
        manifest.createdAt = test::at(1714000000);
        manifest.deviceID = "desktop";
        store.seedFile(id ? JournalSyncLayout::manifestPath(*id) : path, encodeManifest(manifest));
    }
};

TEST_F(JournalSyncManifestTest, FirstPassCreatesTheManifestAndLaterPassesLeaveIt) {
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    const JournalSyncManifest manifest = manifestOf(store, journalID);
    EXPECT_EQ(manifest.formatVersion, 2);
    EXPECT_EQ(manifest.journalID, journalID);
    EXPECT_EQ(manifest.journalName, "Journal");
    EXPECT_EQ(manifest.deviceID, "laptop");
    // The device must remember the revision it created together with the name and format. Later
    // passes measure renames and remote changes against these three.
    EXPECT_EQ(device.state().manifestRev, revOf(store, path));
    EXPECT_EQ(device.state().manifestFormatVersion, 2);
    EXPECT_EQ(device.state().manifestName, "Journal");

    // Counts uploads of every kind, so the check after the two further passes also rules out
    // repeated writes of other files.
    const int uploads = device.backend.count(Call::upload);
    device.sync();
    device.restart();
    device.sync();
    EXPECT_EQ(device.backend.count(Call::upload), uploads);
}

TEST_F(JournalSyncManifestTest, CreatingIgnoresStoreFailuresAndTriesAgain) {
    // The text "manifest" picks the upload that fails, so other uploads of the pass do not use up
    // the failure.
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "manifest");
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_FALSE(store.hasFile(path));
    // No revision may be recorded for a manifest that was not stored. The next pass therefore
    // still sees it as missing and creates it.
    EXPECT_FALSE(device.state().manifestRev);
    device.sync();
    EXPECT_TRUE(store.hasFile(path));
}

TEST_F(JournalSyncManifestTest, ALocalRenameIsPushedOverTheListedRevision) {
    device.sync();
    const std::string before = revOf(store, path);
    // The first pass recorded "Journal" as the agreed name. The local name now differs from it
    // while the remote one does not, which marks this as a local rename.
    device.source.active().name = "Futures";
    device.sync();
    const JournalSyncManifest manifest = manifestOf(store, journalID);
    EXPECT_EQ(manifest.journalName, "Futures");
    EXPECT_EQ(manifest.deviceID, "laptop");
    EXPECT_NE(revOf(store, path), before);
    EXPECT_EQ(device.state().manifestRev, revOf(store, path));
    EXPECT_EQ(device.state().manifestName, "Futures");
}

TEST_F(JournalSyncManifestTest, ARemoteRenameIsAdoptedAsTheLocalSideKeepsIt) {
    device.sync();
    // The new revision tells the laptop that the manifest changed, and its own name still equals
    // the agreed one, so the remote name is taken over.
    seedManifest("  Swing trades  ");
    device.sync();
    // The local side trims; what it kept is what was agreed.
    EXPECT_EQ(device.source.active().name, "Swing trades");
    // Recording the untrimmed text would make the kept name look like a local rename on the next
    // pass, which would then push it back to the other device.
    EXPECT_EQ(device.state().manifestName, "Swing trades");
    EXPECT_EQ(device.state().manifestRev, revOf(store, path));
    // Agreed: nothing is pushed back.
    const int uploads = device.backend.count(Call::upload);
    device.sync();
    EXPECT_EQ(device.backend.count(Call::upload), uploads);
}

TEST_F(JournalSyncManifestTest, WhenBothRenamedAndTheManifestChangesAgainTheOtherNameWins) {
    device.sync();
    seedManifest("Desktop's name");
    device.source.active().name = "Laptop's name";
    // The hook writes a newer manifest just before the laptop's upload goes out. That upload was
    // meant to replace the listed revision, so it meets a conflict, and the laptop gives up its
    // name for the one now stored.
    device.interleave.beforeUpload = [&](const std::string& uploadPath) {
        if (uploadPath == path)
            seedManifest("Desktop's second name");
    };
    device.sync();
    // Losing the race is an ordinary outcome and must not show as an error.
    EXPECT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(device.source.active().name, "Desktop's second name");
    EXPECT_EQ(manifestOf(store, journalID).journalName, "Desktop's second name");
    EXPECT_EQ(device.state().manifestRev, revOf(store, path));
}

TEST_F(JournalSyncManifestTest, WhenBothRenamedTheLocalNameIsPushed) {
    device.sync();
    seedManifest("Desktop's name");
    device.source.active().name = "Laptop's name";
    // Nothing interferes this time, so the upload meets the revision it was based on. With both
    // names changed since the last agreement, the local one then replaces the remote one.
    device.sync();
    EXPECT_EQ(device.source.active().name, "Laptop's name");
    EXPECT_EQ(manifestOf(store, journalID).journalName, "Laptop's name");
}

TEST_F(JournalSyncManifestTest, ALegacyFolderIsConvertedOnce) {
    // Format 1 in the journal's own manifest is what marks the folder as legacy.
    seedManifest("Old name", 1);
    const std::string root = JournalSyncLayout::journalRoot(journalID);
    // One file in each of the four folders that the conversion has to empty. Their contents do not
    // matter to the checks, which look at paths alone.
    for (const char* file :
         {"/days/2024-05-01.json", "/tombstones/x.json", "/conflicts/c.json", "/settlements/s.json"})
        store.seedFile(root + file, "{}");
    const JournalEntry entry = makeEntry(Uuid::generate(), {makeItem("BTC", "kept")});
    device.entries()[entry.id] = entry;
    // Entry states of the old layout mean nothing in the new one.
    JournalSyncState written;
    // The state claims that the entry is already in step: the hash matches the local text and a
    // remote revision is known. If it survived the conversion, the entry would not count as new
    // and its upload could be left out.
    written.entries[entry.id].localHash = test::hashOf(entry);
    written.entries[entry.id].remoteRev = "old";
    device.writeState(written);

    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    const JournalSyncManifest manifest = manifestOf(store, journalID);
    EXPECT_EQ(manifest.formatVersion, 2);
    // The device's current name replaces "Old name", while the creation time below is carried over
    // from the old manifest.
    EXPECT_EQ(manifest.journalName, "Journal");
    EXPECT_EQ(manifest.deviceID, "laptop");
    EXPECT_EQ(manifest.createdAt, test::at(1714000000));
    for (const std::string& stored : store.allPaths())
        EXPECT_EQ(stored.find("/days/") == std::string::npos &&
                      stored.find("/tombstones/") == std::string::npos &&
                      stored.find("/conflicts/") == std::string::npos &&
                      stored.find("/settlements/") == std::string::npos,
                  true)
            << stored;
    // The index of remote files has to forget the old days as well, or later passes would go on
    // reckoning with files that are gone.
    for (const auto& [indexed, record] : device.state().remoteFiles)
        EXPECT_EQ(indexed.find("/days/"), std::string::npos) << indexed;
    EXPECT_EQ(test::remoteEntry(store, device.entryPath(entry.id)), entry) << "uploaded as new";

    const int uploads = device.backend.count(Call::upload);
    device.restart();
    device.sync();
    EXPECT_EQ(device.backend.count(Call::upload), uploads) << "converted once";
}

TEST_F(JournalSyncManifestTest, ANewerFormatStopsThePassButNotDiscovery) {
    device.sync();
    const Uuid other = Uuid::generate();
    // This newer manifest belongs to another journal. It is left out of the discovered list and
    // the laptop's own pass goes on.
    seedManifest("Other", 3, &other);
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle) << "another journal's manifest is only skipped";
    EXPECT_TRUE(device.engine->discoveredManifests().empty());

    // The same format in the journal's own manifest stops the pass, and the message gives the
    // number that was found.
    seedManifest("Journal", 3);
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::error);
    EXPECT_EQ(device.engine->lastError(), "remote format v3 is newer than this app supports");
}

TEST_F(JournalSyncManifestTest, DiscoveryFollowsOtherJournalsManifests) {
    const Uuid other = Uuid::generate();
    const Uuid broken = Uuid::generate();
    seedManifest("Other", 2, &other);
    // Text that cannot be decoded must not fail the pass or hide the readable manifest of the
    // other journal.
    store.seedFile(JournalSyncLayout::manifestPath(broken), "not json");
    // A manifest in another journal's folder naming some third journal is not that journal.
    const Uuid stray = Uuid::generate();
    const Uuid mismatched = Uuid::generate();
    JournalSyncManifest strayManifest;
    // The file lies in the folder of mismatched but names stray, so neither of the two may show up
    // as discovered.
    strayManifest.journalID = stray;
    store.seedFile(JournalSyncLayout::manifestPath(mismatched), encodeManifest(strayManifest));

    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    ASSERT_EQ(device.engine->discoveredManifests().size(), 1u);
    EXPECT_EQ(device.engine->discoveredManifests()[0].journalID, other);
    EXPECT_EQ(device.engine->discoveredManifests()[0].journalName, "Other");

    // Re-read only when the manifest's revision changes; a repaired one appears.
    const int downloads = device.backend.count(Call::download);
    device.sync();
    // The two are the broken file and the mismatched one, which are read again on each pass. The
    // readable manifest still has its known revision and costs no request.
    EXPECT_EQ(device.backend.count(Call::download), downloads + 2) << "only the two unreadable ones";
    seedManifest("Repaired", 2, &broken);
    seedManifest("Renamed", 2, &other);
    device.sync();
    // The identifiers are random, so the order expected below cannot rest on them.
    ASSERT_EQ(device.engine->discoveredManifests().size(), 2u);
    EXPECT_EQ(device.engine->discoveredManifests()[0].journalName, "Renamed");
    EXPECT_EQ(device.engine->discoveredManifests()[1].journalName, "Repaired");

    // A folder that disappears takes its record along.
    store.deletePath(JournalSyncLayout::journalRoot(other));
    device.sync();
    // The repaired journal moves up to the first place once the folder of the other one has gone.
    ASSERT_EQ(device.engine->discoveredManifests().size(), 1u);
    EXPECT_EQ(device.engine->discoveredManifests()[0].journalID, broken);
}

// Discovery jumps from one journal folder to the next: files sorting before and after a
// manifest, folders whose names extend another's and stray files do not hide any journal.
TEST_F(JournalSyncManifestTest, DiscoveryFindsEveryManifestAmongOtherFiles) {
    std::vector<Uuid> others(4);
    for (Uuid& other : others)
        other = Uuid::generate();
    // The names are numbered after sorting, and the sorted list is also what the discovered
    // identifiers are compared with at the end.
    std::sort(others.begin(), others.end());
    for (std::size_t i = 0; i < others.size(); ++i) {
        const std::string root = JournalSyncLayout::journalRoot(others[i]);
        seedManifest("Journal " + std::to_string(i), 2, &others[i]);
        // These files sort on both sides of manifest.json within the folder, so the search can
        // neither take the first file for the manifest nor stop at the first file after it.
        for (const char* file : {"/entries/a.json", "/images/b.png", "/trading/snapshot.json", "/z"})
            store.seedFile(root + file, "x");
        // Names sorting just before and after the folder's own.
        store.seedFile(root + "!/manifest.json", "x");
        // In ASCII "!" and "." come before "/" and "0" comes right after it. These folders
        // therefore sort next to the real one, and as their names are no identifiers, their
        // manifest.json files must be passed over.
        store.seedFile(root + "./manifest.json", "x");
        store.seedFile(root + "0/manifest.json", "x");
    }
    store.seedFile("/journals/readme.txt", "x");
    // The journal's own folder also lies among the others, yet its identifier must not be in the
    // result.
    store.seedFile(JournalSyncLayout::journalRoot(journalID) + "/entries/c.json", "x");

    device.sync();
    std::vector<Uuid> found;
    for (const JournalSyncManifest& manifest : device.engine->discoveredManifests())
        found.push_back(manifest.journalID);
    // Sorting first keeps the check independent of the order in which the manifests are reported.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, others);
}

TEST(JournalSyncManifestPathTest, ParsesOnlyAManifestDirectlyInAJournalFolder) {
    const Uuid id = Uuid::generate();
    const std::string lower = id.toLowerString();
    // Both spellings that Uuid produces are accepted for the identifier. The words around it have
    // to match exactly, as the rejected "/Journals/" and "Manifest.json" show.
    EXPECT_EQ(JournalSyncEngine::manifestJournalID("/journals/" + lower + "/manifest.json"), id);
    EXPECT_EQ(JournalSyncEngine::manifestJournalID("/journals/" + id.toString() + "/manifest.json"), id);
    // The rejected paths put a folder too many before or after the identifier, leave it empty or
    // malformed, or change the case of a fixed part. One of them is a manifest.json inside
    // entries, which must not pass for the journal's own.
    for (const std::string& path : std::vector<std::string>{
             "/journals/" + lower + "/x/manifest.json",
             "/journals/x/" + lower + "/manifest.json",
             "/journals/not-an-id/manifest.json",
             "/journals//manifest.json",
             "/journals/manifest.json",
             "/journals/" + lower + "/Manifest.json",
             "/Journals/" + lower + "/manifest.json",
             "/journals/" + lower + "/entries/manifest.json",
         })
        EXPECT_FALSE(JournalSyncEngine::manifestJournalID(path)) << path;
}

} // namespace
} // namespace norvel
