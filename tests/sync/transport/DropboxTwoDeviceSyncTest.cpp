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
        tokens->value = rig.standIn.issueRefreshToken();
    }
    void sync() {
        backend->reloadFromStore(); // as the worker does before every pass
        device.sync();
        ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    }

    std::shared_ptr<test::MemoryTokenStore> tokens = std::make_shared<test::MemoryTokenStore>();
    std::unique_ptr<DropboxSyncBackend> backend;
    SyncDevice device;
};

class DropboxTwoDeviceSyncTest : public ::testing::Test {
  protected:
    test::DropboxRig rig;
    Uuid journalID = Uuid::generate();
    DropboxDevice laptop{rig, journalID, "laptop"};
    DropboxDevice desktop{rig, journalID, "desktop"};
    Uuid id = Uuid::generate();

    void passBoth() {
        laptop.sync();
        desktop.sync();
    }
    JournalEntry& on(DropboxDevice& device) { return device.device.entries().at(id); }
};

TEST_F(DropboxTwoDeviceSyncTest, EditsImagesAndDeletionsTravel) {
    // A screenshot with a Chinese name travels with its day.
    const std::string image = "止损截图.png";
    JournalItem item = makeItem("BTC", "long the retest");
    item.imageFilenames = {image};
    laptop.device.entries()[id] = makeEntry(id, {item});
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
    laptop.sync();
    EXPECT_EQ(on(laptop).items.size(), 3u);
    EXPECT_EQ(on(laptop), on(desktop));
    EXPECT_TRUE(laptop.device.state().pendingConflicts.empty());

    // A deletion leaves a tombstone and reaches the other device.
    laptop.device.entries().erase(id);
    passBoth();
    EXPECT_FALSE(desktop.device.entries().contains(id));
    EXPECT_FALSE(rig.standIn.fileData(laptop.device.entryPath(id)));
    EXPECT_TRUE(rig.standIn.fileData(laptop.device.tombstonePath(id)));
}

TEST_F(DropboxTwoDeviceSyncTest, AJournalDeletedOnOneDeviceLeavesNoRecordsOnTheOther) {
    const Uuid doomed = Uuid::generate();
    for (DropboxDevice* device : {&laptop, &desktop}) {
        auto& journal = device->device.source.addJournal(doomed, "Doomed");
        journal.entries[id] = makeEntry(id, {makeItem("BTC", "soon gone")});
        device->device.source.activeJournal = doomed;
        device->sync();
        device->device.source.activeJournal = journalID;
        device->sync();
    }
    laptop.device.source.journals.erase(doomed);
    laptop.device.engine->queueJournalDeletion(doomed);
    laptop.sync();
    EXPECT_FALSE(rig.standIn.isFolder(JournalSyncLayout::journalRoot(doomed)));

    // Dropbox lists the removed folder once; the records below it go with it.
    const int deletes = rig.standIn.countOf("files/delete_v2");
    desktop.sync();
    for (const auto& [path, record] : desktop.device.state().remoteFiles)
        EXPECT_FALSE(path.starts_with(JournalSyncLayout::journalRoot(doomed))) << path;
    EXPECT_EQ(rig.standIn.countOf("files/delete_v2"), deletes);
    EXPECT_EQ(desktop.device.engine->unackedRemoteDeletions(), std::vector<Uuid>{doomed});
}

TEST_F(DropboxTwoDeviceSyncTest, AResetCursorMeansOneFullListing) {
    laptop.device.entries()[id] = makeEntry(id, {makeItem("BTC", "plan")});
    passBoth();
    rig.standIn.resetCursors();
    on(laptop).items[0].body = "plan, revised";
    on(laptop).updatedAt += std::chrono::seconds(30);
    passBoth();
    EXPECT_EQ(on(desktop).items[0].body, "plan, revised");
    EXPECT_EQ(rig.standIn.countOf("files/list_folder"), 4)
        << "one first listing each, one after the reset each";
}

} // namespace
} // namespace norvel
