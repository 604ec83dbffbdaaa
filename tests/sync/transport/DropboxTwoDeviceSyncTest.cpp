// Two devices, each with its own engine, state files and Dropbox backend, syncing one journal
// through the stand-in.
#include "DropboxTestRig.h"

#include "sync/SyncEngineTestRig.h"

namespace norvel {
namespace {

using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Status = JournalSyncEngine::Status;

struct DropboxDevice {
    DropboxDevice(test::DropboxRig& rig, const Uuid& journalID, const std::string& name)
        : backend(rig.backendOn(tokens)), device(*backend, journalID, name) {
        // The token arrives after the backend was built, so the backend has to read the store
        // again; `sync` does that first.
        tokens->value = rig.standIn.issueRefreshToken();
    }
    void sync() {
        backend->reloadFromStore(); // as the worker does before every pass
        device.sync();
        // A failed ASSERT leaves only this helper, not the calling test. Tests that expect another
        // status run the two steps above themselves.
        ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    }

    // The order of these three members matters: the backend is built from `tokens`, and the device
    // from `*backend`.
    std::shared_ptr<test::MemoryTokenStore> tokens = std::make_shared<test::MemoryTokenStore>();
    std::unique_ptr<DropboxSyncBackend> backend;
    SyncDevice device;
};

class DropboxTwoDeviceSyncTest : public ::testing::Test {
  protected:
    // The rig and `journalID` come before the devices, whose constructors use them.
    test::DropboxRig rig;
    Uuid journalID = Uuid::generate();
    DropboxDevice laptop{rig, journalID, "laptop"};
    DropboxDevice desktop{rig, journalID, "desktop"};
    Uuid id = Uuid::generate();

    // The laptop goes first, so its changes reach the desktop in one round. The desktop's own
    // changes reach the laptop only on the laptop's next pass.
    void passBoth() {
        laptop.sync();
        desktop.sync();
    }
    // `at` throws when the device has no such entry, so the day must already be there.
    JournalEntry& on(DropboxDevice& device) { return device.device.entries().at(id); }
};

TEST_F(DropboxTwoDeviceSyncTest, EditsImagesAndDeletionsTravel) {
    // A screenshot with a Chinese name travels with its day.
    const std::string image = "止损截图.png";
    JournalItem item = makeItem("BTC", "long the retest");
    item.imageFilenames = {image};
    laptop.device.entries()[id] = makeEntry(id, {item});
    // The byte 0x89 is not valid UTF-8 on its own, so the picture survives only if its bytes are
    // never treated as text.
    laptop.device.source.active().images[image] = "\x89PNG bytes";
    passBoth();
    EXPECT_EQ(desktop.device.entries(), laptop.device.entries());
    EXPECT_EQ(desktop.device.source.active().images.at(image), "\x89PNG bytes");
    EXPECT_TRUE(rig.standIn.fileData(JournalSyncLayout::imagePath(journalID, image)));

    // Edits on both sides merge.
    on(laptop).items.push_back(makeItem("ETH", "laptop's idea"));
    on(laptop).updatedAt += std::chrono::seconds(10);
    on(desktop).items.push_back(makeItem("SOL", "desktop's idea"));
    on(desktop).updatedAt += std::chrono::seconds(20);
    passBoth();
    // The laptop passed before the desktop had merged, so it needs another pass to fetch the
    // result. The three items are then BTC, ETH and SOL.
    laptop.sync();
    EXPECT_EQ(on(laptop).items.size(), 3u);
    EXPECT_EQ(on(laptop), on(desktop));
    EXPECT_TRUE(laptop.device.state().pendingConflicts.empty());

    // A deletion leaves a tombstone and reaches the other device.
    laptop.device.entries().erase(id);
    passBoth();
    EXPECT_FALSE(desktop.device.entries().contains(id));
    // The day's file is gone and a tombstone stands at another path, which records that the day
    // was deleted.
    EXPECT_FALSE(rig.standIn.fileData(laptop.device.entryPath(id)));
    EXPECT_TRUE(rig.standIn.fileData(laptop.device.tombstonePath(id)));
}

TEST_F(DropboxTwoDeviceSyncTest, AnImageCutOnTheWayIsFetchedWholeOnTheNextPass) {
    const std::string image = "入场截图.png";
    std::string picture(6 * 1024 * 1024 + 3, '\0');
    // The pattern repeats every 253 bytes, which does not divide a power of two, so a lost or
    // shifted block of such a size changes the contents.
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>(i * 7 % 253);
    JournalItem item = makeItem("BTC", "entry on the retest");
    item.imageFilenames = {image};
    laptop.device.entries()[id] = makeEntry(id, {item});
    laptop.device.source.active().images[image] = picture;
    laptop.sync();

    DropboxStandIn::Fault cut = DropboxStandIn::Fault::cutHalfwayThroughTheBody();
    // The path limits the fault to the picture's download, so the day that names it still arrives.
    cut.path = JournalSyncLayout::imagePath(journalID, image);
    rig.standIn.failNext("files/download", cut);
    // `sync` also asserts an idle status: a picture cut short does not fail the pass.
    desktop.sync();
    EXPECT_FALSE(desktop.device.source.active().images.contains(image)) << "half a picture is no picture";
    // Nothing has changed on Dropbox since the last pass, so the desktop itself must remember that
    // the picture is still owed.
    desktop.sync();
    ASSERT_TRUE(desktop.device.source.active().images.contains(image));
    // A plain `==`, because EXPECT_EQ would print two six-megabyte strings on a mismatch.
    EXPECT_TRUE(desktop.device.source.active().images.at(image) == picture);
    EXPECT_EQ(desktop.device.entries(), laptop.device.entries());
}

TEST_F(DropboxTwoDeviceSyncTest, ADayCutOnTheWayIsOfflineAndNothingOfIt) {
    laptop.device.entries()[id] = makeEntry(id, {makeItem("BTC", "a plan worth keeping whole")});
    laptop.sync();
    DropboxStandIn::Fault cut = DropboxStandIn::Fault::cutHalfwayThroughTheBody();
    cut.path = laptop.device.entryPath(id);
    rig.standIn.failNext("files/download", cut);
    // The steps of `sync` by hand, since that helper asserts idle. Unlike a picture, a day cut
    // short ends the pass as offline.
    desktop.backend->reloadFromStore();
    desktop.device.sync();
    EXPECT_EQ(desktop.device.engine->status(), Status::offline);
    EXPECT_FALSE(desktop.device.entries().contains(id));
    desktop.sync();
    EXPECT_EQ(desktop.device.entries(), laptop.device.entries());
}

TEST_F(DropboxTwoDeviceSyncTest, AnImageOverTheUploadLimitIsReportedOnceAndTheRestStillTravels) {
    const std::string huge = "全景图.png", small = "小图.png";
    JournalItem item = makeItem("BTC", "two pictures");
    item.imageFilenames = {huge, small};
    laptop.device.entries()[id] = makeEntry(id, {item});
    // One byte over the limit, the smallest size that must be refused.
    laptop.device.source.active().images[huge] = std::string(DropboxSyncBackend::uploadLimit + 1, 'p');
    laptop.device.source.active().images[small] = "small png";

    laptop.backend->reloadFromStore();
    laptop.device.sync();
    EXPECT_EQ(laptop.device.engine->status(), Status::error);
    EXPECT_EQ(laptop.device.engine->lastError(),
              "Too large for Dropbox, which takes at most 150 MB in one upload: " + huge);
    // The refused picture stops neither the other picture nor the day that names both.
    EXPECT_TRUE(rig.standIn.fileData(JournalSyncLayout::imagePath(journalID, small)));
    EXPECT_TRUE(rig.standIn.fileData(laptop.device.entryPath(id)));

    // Not tried again on every pass: the same picture would only be refused again.
    laptop.sync();
    laptop.sync();
    EXPECT_FALSE(rig.standIn.fileData(JournalSyncLayout::imagePath(journalID, huge)));
    // The desktop ends idle as well, although the day names a picture that Dropbox does not have.
    desktop.sync();
    EXPECT_EQ(desktop.device.source.active().images.at(small), "small png");
}

TEST_F(DropboxTwoDeviceSyncTest, EachDeviceAsksForOneAccessTokenAcrossItsPasses) {
    laptop.device.entries()[id] = makeEntry(id, {makeItem("BTC", "plan")});
    for (int pass = 0; pass < 4; ++pass) {
        on(laptop).items[0].body = "plan " + std::to_string(pass);
        // Each edit moves the time forward, so the laptop's version is newer than the one both
        // devices hold.
        on(laptop).updatedAt += std::chrono::seconds(1);
        passBoth();
    }
    EXPECT_EQ(on(desktop).items[0].body, "plan 3");
    // Eight passes, four on each device, make two token requests. `reloadFromStore` runs before
    // each pass, so it must keep the access token while the stored refresh token is unchanged.
    EXPECT_EQ(rig.standIn.countOf("oauth2/token"), 2);
}

TEST_F(DropboxTwoDeviceSyncTest, AJournalDeletedOnOneDeviceLeavesNoRecordsOnTheOther) {
    const Uuid doomed = Uuid::generate();
    for (DropboxDevice* device : {&laptop, &desktop}) {
        auto& journal = device->device.source.addJournal(doomed, "Doomed");
        journal.entries[id] = makeEntry(id, {makeItem("BTC", "soon gone")});
        // Each device syncs once with the doomed journal active and once back on `journalID`, so
        // the deletion later concerns a journal that is not the active one.
        device->device.source.activeJournal = doomed;
        device->sync();
        device->device.source.activeJournal = journalID;
        device->sync();
    }
    laptop.device.source.journals.erase(doomed);
    // Erasing the journal changes only the local source; the queue is what tells the engine to
    // remove it from Dropbox.
    laptop.device.engine->queueJournalDeletion(doomed);
    laptop.sync();
    EXPECT_FALSE(rig.standIn.isFolder(JournalSyncLayout::journalRoot(doomed)));

    // Dropbox lists the removed folder once; the records below it go with it.
    const int deletes = rig.standIn.countOf("files/delete_v2");
    desktop.sync();
    for (const auto& [path, record] : desktop.device.state().remoteFiles)
        EXPECT_FALSE(path.starts_with(JournalSyncLayout::journalRoot(doomed))) << path;
    EXPECT_EQ(rig.standIn.countOf("files/delete_v2"), deletes);
    // The deletion stays listed on the desktop as not yet acknowledged, exactly once.
    EXPECT_EQ(desktop.device.engine->unackedRemoteDeletions(), std::vector<Uuid>{doomed});
}

TEST_F(DropboxTwoDeviceSyncTest, AResetCursorMeansOneFullListing) {
    laptop.device.entries()[id] = makeEntry(id, {makeItem("BTC", "plan")});
    passBoth();
    // The cursors both devices kept from the first round are now refused, so each has to list from
    // the start and still find the revised plan.
    rig.standIn.resetCursors();
    on(laptop).items[0].body = "plan, revised";
    on(laptop).updatedAt += std::chrono::seconds(30);
    passBoth();
    EXPECT_EQ(on(desktop).items[0].body, "plan, revised");
    // Two devices with two full listings each make 4; had the cursors stayed valid, the count
    // would have remained 2.
    EXPECT_EQ(rig.standIn.countOf("files/list_folder"), 4)
        << "one first listing each, one after the reset each";
}

} // namespace
} // namespace norvel
