// Images travel by name: uploaded when referenced and missing remotely, fetched when
// referenced and missing locally, never compared, replaced or deleted.
#include "SyncEngineTestRig.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;
using Status = JournalSyncEngine::Status;

// Both ends of the exchange are open to a test: store is the remote side, seeded and read
// directly, while device runs passes through its own backend, which records the requests. Reading
// store directly leaves that record untouched, so the counts below reflect what the passes asked
// for.
class JournalSyncImagesTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    // Members are initialised in declaration order, so store and journalID must stay above device,
    // which is built from both.
    SyncDevice device{store, journalID, "laptop"};

    // An entry whose one item refers to the given image names.
    JournalEntry refer(std::vector<std::string> names) {
        // The entry goes to the laptop's own side under a fresh id, so a second call adds another
        // day instead of replacing the first. Image bytes are not supplied; a test adds them to
        // active().images or to the store to decide which side holds them.
        JournalItem item = makeItem("BTC", "chart");
        item.imageFilenames = std::move(names);
        JournalEntry entry = makeEntry(Uuid::generate(), {item});
        device.entries()[entry.id] = entry;
        return entry;
    }
    std::string imagePath(const std::string& name) const {
        return JournalSyncLayout::imagePath(journalID, name);
    }
    // Filters the device's recorded requests by kind and by "/images/" in the path, which leaves
    // out manifest and entry traffic. The result keeps the order of the requests and covers the
    // test so far, not just the last pass.
    std::vector<std::string> imageCalls(Call call) const {
        std::vector<std::string> paths;
        for (const auto& record : device.backend.calls()) {
            if (record.call == call && record.path.find("/images/") != std::string::npos)
                paths.push_back(record.path);
        }
        return paths;
    }
};

TEST_F(JournalSyncImagesTest, AReferencedLocalImageIsUploadedOnce) {
    refer({"A1.png"});
    device.source.active().images["A1.png"] = "png bytes";
    device.source.active().images["unreferenced.png"] = "never sent";
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(store.fileData(imagePath("A1.png")), "png bytes");
    EXPECT_FALSE(store.hasFile(imagePath("unreferenced.png")));
    // The record sits under the lower-cased path while the stored file keeps its case:
    // .../images/A1.png is looked up as .../images/a1.png.
    const auto& record = device.state().remoteFiles.at(asciiLower(imagePath("A1.png")));
    EXPECT_EQ(record.rev, store.download(imagePath("A1.png")).rev);
    EXPECT_EQ(record.contentHash, JournalSyncEncoding::contentHash(std::string("png bytes")));

    // One pass follows directly and one follows a restart. The counts below span all three passes,
    // so a single upload in total shows that neither of the later ones sent the file again.
    device.sync();
    device.restart();
    device.sync();
    EXPECT_EQ(imageCalls(Call::upload).size(), 1u);
    EXPECT_TRUE(imageCalls(Call::download).empty());
}

TEST_F(JournalSyncImagesTest, AnImageOfAPulledEntryArrivesInTheSamePass) {
    JournalItem item = makeItem("ETH", "their chart");
    item.imageFilenames = {"Theirs.jpg"};
    const JournalEntry theirs = makeEntry(Uuid::generate(), {item});
    store.seedFile(device.entryPath(theirs.id), test::bytesOf(theirs));
    store.seedFile(imagePath("Theirs.jpg"), "jpeg");
    store.seedFile(imagePath("unreferenced.jpg"), "never fetched");
    // The laptop cannot know the name Theirs.jpg until it has pulled the entry, so finding the
    // picture after one pass means that names are gathered after the pulled entries are in place.
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(device.entries().at(theirs.id), theirs);
    // Comparing the whole map also catches unreferenced.jpg, which the store offers but no entry
    // names.
    EXPECT_EQ(device.source.active().images, (std::map<std::string, std::string>{{"Theirs.jpg", "jpeg"}}));
}

TEST_F(JournalSyncImagesTest, TheLocalSideIsAskedOncePerPassAndOnlyForStoredPictures) {
    // The three names cover a picture held locally, one held remotely and one held on neither
    // side. The last must cause neither a request nor a place in the question put to the local
    // side.
    refer({"here.png", "there.png", "nowhere.png"});
    device.source.active().images["here.png"] = "h";
    store.seedFile(imagePath("there.png"), "t");
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(imageCalls(Call::upload), std::vector<std::string>{imagePath("here.png")});
    EXPECT_EQ(imageCalls(Call::download), std::vector<std::string>{imagePath("there.png")});
    // The outer list has one element for each question asked, so a single inner list means one
    // question for the whole pass, whatever the number of names.
    EXPECT_EQ(device.source.imageQuestions,
              (std::vector<std::vector<std::string>>{{"here.png", "there.png"}}));
    EXPECT_EQ(device.source.active().images.at("there.png"), "t");
}

// The names a pass works with are those of the days as its own batch left them.
TEST_F(JournalSyncImagesTest, ADayChangedOrRemovedByThePassCountsAsItWasLeft) {
    // A second device on the same store and journal makes the remote changes through real passes,
    // so the laptop meets an edit and a deletion as another device would leave them.
    SyncDevice desktop{store, journalID, "desktop"};
    JournalItem swapped = makeItem("BTC", "swapped");
    swapped.imageFilenames = {"old.png"};
    const JournalEntry changed = makeEntry(Uuid::generate(), {swapped});
    JournalItem dropped = makeItem("ETH", "dropped");
    dropped.imageFilenames = {"gone.png"};
    const JournalEntry removed = makeEntry(Uuid::generate(), {dropped});
    device.entries()[changed.id] = changed;
    device.entries()[removed.id] = removed;
    device.source.active().images = {{"old.png", "o"}, {"gone.png", "g"}};
    // The order matters: the laptop's pass uploads both days and pictures, and the desktop's pass
    // then fetches them. Without that, the edit and the deletion below would have no common
    // starting point.
    device.sync();
    desktop.sync();
    ASSERT_EQ(desktop.source.active().images.size(), 2u);

    JournalEntry edited = desktop.entries().at(changed.id);
    edited.items.at(0).imageFilenames = {"new.png"};
    desktop.source.putEntry(edited);
    // The desktop has already synced this day, so its disappearance from the local entries is a
    // deletion to pass on, not a day still to be fetched.
    desktop.entries().erase(removed.id);
    desktop.source.active().images["new.png"] = "n";
    desktop.sync();
    ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();

    // Pictures this side lost meanwhile: only the one still referenced after the pass comes back.
    device.source.active().images.clear();
    // The request record keeps growing through the test, so the length before the pass marks where
    // that pass's own downloads begin.
    const std::size_t fetchedBefore = imageCalls(Call::download).size();
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(device.entries().at(changed.id), edited);
    EXPECT_FALSE(device.entries().contains(removed.id));
    const std::vector<std::string> fetched = imageCalls(Call::download);
    EXPECT_EQ(std::vector<std::string>(fetched.begin() + static_cast<std::ptrdiff_t>(fetchedBefore), fetched.end()),
              std::vector<std::string>{imagePath("new.png")});
    // The laptop held old.png and gone.png before they were cleared. They stay away because the
    // pass replaced the reference to the first and removed the day naming the second; names
    // collected before the pulled changes were applied would have brought them back.
    EXPECT_EQ(device.source.active().images, (std::map<std::string, std::string>{{"new.png", "n"}}));
}

// A day's pictures are read off its text without decoding it: words that spell the list's key
// are not a list, and a day served as a copy gives the same names.
TEST_F(JournalSyncImagesTest, WordsThatSpellThePictureListAreNoPictures) {
    // The key and a bracketed list appear in the tag, in the body and in the title. Quotes inside
    // a JSON string are written escaped, which is what sets these words apart from the real key.
    JournalItem item = makeItem("[BTC] \"imageFilenames\" : [\"decoy.png\"]",
                                "notes: \"imageFilenames\" : [\"decoy2.png\"] and [x]");
    item.imageFilenames = {"real.png", "second.png"};
    JournalEntry entry = makeEntry(Uuid::generate(), {item, makeItem("ETH", "no pictures [] here")});
    entry.title = "\"imageFilenames\" : [\"decoy3.png\"]";
    for (const bool serveTexts : {true, false}) {
        SCOPED_TRACE(serveTexts ? "days as texts" : "days as copies");
        FakeSyncBackend fresh;
        // Each round gets its own store and device, so uploads from the first way of serving days
        // cannot satisfy the checks of the second.
        SyncDevice here{fresh, journalID, "laptop"};
        here.source.serveTexts = serveTexts;
        here.entries()[entry.id] = entry;
        // decoy.png is held locally on purpose: if its name were misread as a reference, the pass
        // would have a file to upload and the last check would fail.
        here.source.active().images = {{"real.png", "r"}, {"second.png", "s"}, {"decoy.png", "d"}};
        here.sync();
        ASSERT_EQ(here.engine->status(), Status::idle) << here.engine->lastError();
        EXPECT_EQ(here.source.imageQuestions,
                  (std::vector<std::vector<std::string>>{{"real.png", "second.png"}}));
        EXPECT_TRUE(fresh.hasFile(imagePath("real.png")));
        EXPECT_TRUE(fresh.hasFile(imagePath("second.png")));
        EXPECT_FALSE(fresh.hasFile(imagePath("decoy.png")));
    }
}

// A name the day's text escapes is not read off the text: the day is decoded for it, and the
// names beside it are all still found.
TEST_F(JournalSyncImagesTest, APictureNameTheTextEscapesIsTakenFromTheDay) {
    JournalItem item = makeItem("BTC", "chart");
    // The middle name contains quotes, which JSON text writes as \". Plain names stand on both
    // sides of it, so a reader that stopped at the escaped one would lose last.png.
    item.imageFilenames = {"first.png", "say \"hi\".png", "last.png"};
    JournalEntry entry = makeEntry(Uuid::generate(), {item});
    for (const bool serveTexts : {true, false}) {
        SCOPED_TRACE(serveTexts ? "days as texts" : "days as copies");
        FakeSyncBackend fresh;
        SyncDevice here{fresh, journalID, "laptop"};
        here.source.serveTexts = serveTexts;
        here.entries()[entry.id] = entry;
        here.source.active().images = {{"first.png", "f"}, {"say \"hi\".png", "q"}, {"last.png", "l"}};
        here.sync();
        ASSERT_EQ(here.engine->status(), Status::idle) << here.engine->lastError();
        // The names are expected in sorted order, not in the order of the entry: last.png comes
        // before say "hi".png here, although the entry lists it after.
        EXPECT_EQ(here.source.imageQuestions,
                  (std::vector<std::vector<std::string>>{{"first.png", "last.png", "say \"hi\".png"}}));
        for (const std::string name : {"first.png", "say \"hi\".png", "last.png"})
            EXPECT_TRUE(fresh.hasFile(imagePath(name))) << name;
    }
}

TEST_F(JournalSyncImagesTest, NamesThatAreNoFileNamesOrExistNowhereCauseNoRequest) {
    // Two names contain a slash and one is the parent folder, so none of the three can be a plain
    // file name in the images folder. missing.png is well formed but held on neither side.
    refer({"../escape.png", "a/b.png", "..", "missing.png"});
    device.source.active().images["missing-too.png"] = "x";
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_TRUE(imageCalls(Call::upload).empty());
    EXPECT_TRUE(imageCalls(Call::download).empty());
}

TEST_F(JournalSyncImagesTest, AnImageAlreadyStoredIsNeitherRecordedNorFetched) {
    refer({"Same.png"});
    device.source.active().images["Same.png"] = "mine";
    store.seedFile(imagePath("Same.png"), "theirs");
    // The listing of this pass already shows Same.png, so its name alone settles the matter. The
    // differing bytes on the two sides stay as they are.
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(device.source.active().images.at("Same.png"), "mine") << "never compared";
    // A file stored after the listing: the upload meets it.
    const std::string other = "Later.png";
    refer({other});
    device.source.active().images[other] = "mine";
    // The hook stores the file once the listing has been taken, so the pass still believes the
    // name is missing remotely and tries to upload it.
    device.interleave.afterListing = [&] { store.seedFile(imagePath(other), "theirs"); };
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle) << "a write conflict is no failure";
    // A refused upload gives the device no revision of its own to record, so no entry for the path
    // may appear.
    EXPECT_FALSE(device.state().remoteFiles.contains(asciiLower(imagePath(other))));
    EXPECT_EQ(device.source.active().images.at(other), "mine");
    device.sync();
    // The one upload counted is the refused attempt. The last pass finds the name in its listing
    // and does not try again.
    EXPECT_EQ(imageCalls(Call::upload).size(), 1u) << "counted as remote after the next listing";
    EXPECT_EQ(store.fileData(imagePath(other)), "theirs");
}

TEST_F(JournalSyncImagesTest, NamesDifferingInCaseShareOneRemoteKey) {
    // Both names lower to case.png, so they compete for one remote key. One upload is expected
    // although the local side holds two pictures with different bytes.
    refer({"CASE.png", "case.png"});
    device.source.active().images["CASE.png"] = "upper";
    device.source.active().images["case.png"] = "lower";
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(imageCalls(Call::upload), std::vector<std::string>{imagePath("CASE.png")});
}

// Stored names are looked up in the order of the referenced names, each from where the last one
// was found; a lower-case key may sort before the key of a name ahead of it ("Zed" is before
// "apple", "zed" after it), or far beyond it.
TEST_F(JournalSyncImagesTest, StoredPicturesAreFoundWhateverTheOrderOfTheirKeys) {
    const std::vector<std::string> names{"Zed.png", "apple.png", "zz19.png"};
    refer(names);
    std::vector<std::string> stored = names;
    // Adds zz00.png to zz18.png, padded so that text order matches number order. The lower-cased
    // keys then run apple, zed, zz00 to zz19: from zed the search has to go back for apple, then
    // jump over nineteen fillers to reach zz19.
    for (int i = 0; i < 19; ++i)
        stored.push_back("zz" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png");
    for (const std::string& name : stored)
        store.seedFile(imagePath(name), name + " bytes");
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_TRUE(imageCalls(Call::upload).empty());
    // The index operator inserts an empty string for a missing name. That fails the comparison
    // here, but it also means the size check below cannot be relied on alone to notice a missing
    // picture.
    for (const std::string& name : names)
        EXPECT_EQ(device.source.active().images[name], name + " bytes") << name;
    // The nineteen fillers are stored but not referenced, so just the three names may have
    // arrived.
    EXPECT_EQ(device.source.active().images.size(), names.size());

    // Held on both sides: nothing travels.
    device.sync();
    device.restart();
    device.sync();
    EXPECT_TRUE(imageCalls(Call::upload).empty());
    // The count is still the three downloads of the first pass, so neither later pass fetched a
    // picture again.
    EXPECT_EQ(imageCalls(Call::download).size(), names.size());
}

TEST_F(JournalSyncImagesTest, AFailedUploadEndsThePhaseButNotThePass) {
    refer({"a.png", "b.png"});
    device.source.active().images["a.png"] = "a";
    // One picture waits to be sent and the other to be fetched, so the failing upload of a.png can
    // be seen to hold back the download of b.png.
    store.seedFile(imagePath("b.png"), "b");
    const Uuid snapshotJournal = journalID;
    // The snapshot gives the phase after the images something to store, which is how the test sees
    // that the pass went on.
    JournalTradingSnapshotDocument snapshot;
    snapshot.journalID = snapshotJournal;
    snapshot.fetchedAtMilliseconds = 1000;
    snapshot.payload = "{}";
    device.source.active().tradingSnapshot = snapshot;
    // The path filter aims the failure at the image upload. The entry and the manifest are
    // uploaded in the same pass and must not use it up.
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/images/");
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::offline);
    EXPECT_FALSE(device.source.active().images.contains("b.png")) << "no download after the failure";
    EXPECT_TRUE(store.hasFile(JournalSyncLayout::tradingSnapshotPath(journalID))) << "the next phase ran";
    // The injected failure was used up by the first pass, so this one sends a.png and then fetches
    // b.png, and the status returns to idle.
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(device.source.active().images.at("b.png"), "b");
    EXPECT_EQ(store.fileData(imagePath("a.png")), "a");
}

TEST_F(JournalSyncImagesTest, AFailedDownloadIsSilentAndRetried) {
    refer({"b.png"});
    store.seedFile(imagePath("b.png"), "b");
    device.backend.failNext(Call::download, SyncBackendError::transport("offline"), "/images/");
    device.sync();
    // Unlike a failed image upload, which leaves the status offline, a failed image download
    // leaves it idle. The missing local file is enough for the next pass to ask again.
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_FALSE(device.source.active().images.contains("b.png"));
    device.sync();
    EXPECT_EQ(device.source.active().images.at("b.png"), "b");
}

} // namespace
} // namespace norvel
