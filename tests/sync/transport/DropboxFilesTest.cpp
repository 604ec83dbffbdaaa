// Listing, transfer and deletion against the stand-in, and the contract every backend keeps.
#include "DropboxTestRig.h"

#include "support/SyncBackendContract.h"
#include "sync/transport/FakeSyncBackend.h"

#include <chrono>
#include <functional>
#include <utility>

namespace norvel {
namespace {

using test::backendErrorOf;
using Fault = DropboxStandIn::Fault;

class DropboxHarness : public test::SyncBackendContractHarness {
  public:
    DropboxHarness() { rig.signedInEarlier(); }
    JournalSyncBackend& backend() override { return *dropbox; }
    void expireCursors() override { rig.standIn.resetCursors(); }

    test::DropboxRig rig;
    std::unique_ptr<DropboxSyncBackend> dropbox = rig.backendOn(rig.store);
};

NORVEL_SYNC_BACKEND_CONTRACT(DropboxSyncBackendContractTest, DropboxHarness);

class DropboxFilesTest : public ::testing::Test {
  protected:
    DropboxHarness harness;
    DropboxStandIn& standIn = harness.rig.standIn;
    DropboxSyncBackend& backend = *harness.dropbox;

    static std::string entryFile(int i) {
        return "/journals/j/entries/" + std::to_string(10000 + i) + ".json";
    }
};

TEST_F(DropboxFilesTest, AnEmptyTreeIsOneRequest) {
    const RemoteChangeList list = backend.listChanges(std::nullopt);
    EXPECT_TRUE(list.changes.empty());
    EXPECT_FALSE(list.cursor.empty());
    EXPECT_EQ(standIn.countOf("files/list_folder"), 1);
    EXPECT_EQ(standIn.countOf("files/list_folder/continue"), 0);
}

// The store's clock, read alike by every computer: when it took each file, and when it answered.
TEST_F(DropboxFilesTest, AListingTellsTheStoresTimes) {
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    standIn.putFile("/journal-tombstones-v2/j.json", "x");
    const RemoteChangeList list = backend.listChanges(std::nullopt);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(list.changes.size(), 1u);
    ASSERT_TRUE(list.changes[0].storedAt);
    EXPECT_GE(*list.changes[0].storedAt, before);
    EXPECT_LE(*list.changes[0].storedAt, after);
    ASSERT_TRUE(list.storeTime);
    EXPECT_GE(*list.storeTime, *list.changes[0].storedAt);
    EXPECT_LE(*list.storeTime, after);
}

TEST_F(DropboxFilesTest, ListingsReadEveryPageInOrder) {
    // 4,500 files and their three folders: pages of 2,000, 2,000 and 503.
    for (int i = 0; i < 4500; ++i)
        standIn.putFile(entryFile(i), "x");
    const RemoteChangeList full = backend.listChanges(std::nullopt);
    ASSERT_EQ(full.changes.size(), 4500u);
    for (int i = 0; i < 4500; ++i) {
        ASSERT_EQ(full.changes[i].path, entryFile(i));
        ASSERT_EQ(full.changes[i].rev, standIn.revOf(entryFile(i)));
        ASSERT_EQ(full.changes[i].contentHash, dropboxStyleContentHash("x"));
    }
    EXPECT_EQ(standIn.countOf("files/list_folder"), 1);
    const auto continued = standIn.requestsTo("files/list_folder/continue");
    ASSERT_EQ(continued.size(), 2);

    // From the cursor: at least one page, the changes in their order, folders left out.
    standIn.clearRequests();
    for (int i = 0; i < 2100; ++i)
        standIn.putFile("/journals/k/entries/" + std::to_string(10000 + i) + ".json", "y");
    standIn.putFile(entryFile(7), "changed");
    const RemoteChangeList since = backend.listChanges(full.cursor);
    ASSERT_EQ(since.changes.size(), 2101u);
    EXPECT_EQ(since.changes.front().path, "/journals/k/entries/10000.json");
    EXPECT_EQ(since.changes.back().path, entryFile(7));
    EXPECT_EQ(since.changes.back().rev, standIn.revOf(entryFile(7)));
    EXPECT_EQ(standIn.countOf("files/list_folder/continue"), 2);

    const RemoteChangeList nothing = backend.listChanges(since.cursor);
    EXPECT_TRUE(nothing.changes.empty());
    EXPECT_EQ(nothing.cursor, since.cursor);
}

TEST_F(DropboxFilesTest, ListingEntriesAreReadLeniently) {
    standIn.failNext("files/list_folder", Fault::http(200, R"({"entries":[
        {".tag":"file","path_display":"/Mixed/Case.json","rev":"015a","content_hash":"h1"},
        {".tag":"file","path_lower":"/norev.json"},
        {".tag":"folder","path_lower":"/mixed"},
        {".tag":"deleted","path_lower":"/gone","path_display":"/Gone"},
        {".tag":"file","rev":"015b"},
        {".tag":"file","path_lower":7,"path_display":"/seven.json","rev":"015c"},
        "not an object", 12, null,
        {".tag":"symlink","path_lower":"/link"},
        {"path_lower":"/untagged.json","rev":"015d"}
    ],"cursor":"c1","has_more":false})"));
    const RemoteChangeList list = backend.listChanges(std::nullopt);
    const std::vector<RemoteFileMeta> expected = {
        {"/Mixed/Case.json", "015a", "h1", false},
        {"/norev.json", std::nullopt, std::nullopt, false},
        {"/gone", std::nullopt, std::nullopt, true},
        {"/seven.json", "015c", std::nullopt, false},
    };
    EXPECT_EQ(list.changes, expected);
    EXPECT_EQ(list.cursor, "c1");

    // A further page without a cursor keeps the one before.
    standIn.failNext("files/list_folder/continue", Fault::http(200, R"({"entries":[],"has_more":false})"));
    EXPECT_EQ(backend.listChanges(std::string("c1")).cursor, "c1");
}

TEST_F(DropboxFilesTest, AFolderDeletionIsListedOnce) {
    standIn.putFile("/journals/j/manifest.json", "m");
    standIn.putFile("/journals/j/entries/a.json", "a");
    const std::string cursor = backend.listChanges(std::nullopt).cursor;
    backend.deletePath("/journals/j");
    EXPECT_TRUE(standIn.filePaths().empty());
    const RemoteChangeList since = backend.listChanges(cursor);
    ASSERT_EQ(since.changes.size(), 1u);
    EXPECT_EQ(since.changes[0], (RemoteFileMeta{"/journals/j", std::nullopt, std::nullopt, true}));
}

TEST_F(DropboxFilesTest, UploadsFollowTheWriteModes) {
    const std::string path = "/journals/j/entries/a.json";
    const std::string first = backend.upload(path, "one", std::nullopt);
    const std::string cursor = backend.listChanges(std::nullopt).cursor;

    // The same bytes are no write, whatever the revision named.
    EXPECT_EQ(backend.upload(path, "one", std::nullopt), first);
    EXPECT_EQ(backend.upload(path, "one", std::string("0123456789")), first);
    EXPECT_TRUE(backend.listChanges(cursor).changes.empty());

    // A folder in the way, or a file where a folder would go: no revision of this device's
    // ever stood there, so neither is a conflict of versions but an error of its own.
    const std::pair<std::string, std::string> blocked[] = {
        {"/journals/j", "A folder is in the way of /journals/j"},
        {path + "/below.json", "A file is in the way of the folders above " + path + "/below.json"}};
    for (const auto& [target, text] : blocked) {
        const auto error = backendErrorOf([&] { backend.upload(target, "x", std::nullopt); });
        ASSERT_TRUE(error) << target;
        EXPECT_EQ(error->kind, SyncBackendError::Kind::server) << target;
        EXPECT_EQ(error->httpStatus, 409);
        EXPECT_EQ(error->what(), text);
    }
    // Where nothing is, any revision writes.
    EXPECT_NO_THROW(backend.upload("/journals/j/entries/b.json", "b", first));

    // A conflict named only by the summary, beside an error whose tag is empty, is a conflict.
    standIn.failNext("files/upload",
                     Fault::http(409, R"({"error_summary":"path/conflict/file/..","error":{".tag":""}})"));
    const auto conflict = backendErrorOf([&] { backend.upload(path, "two", first); });
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->kind, SyncBackendError::Kind::writeConflict);
}

TEST_F(DropboxFilesTest, ADownloadIsWholeOrAFailure) {
    // Two blocks of Dropbox's hash and then some, so that half of it has crossed the wire.
    QByteArray picture(9 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>(i * 131 % 251);
    QByteArray damaged = picture;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x20);
    const auto otherBytes = [&](const std::string& path) {
        Fault fault = Fault::http(200, damaged);
        fault.headers = {
            qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")),
            qMakePair(QByteArray("Dropbox-API-Result"),
                      QByteArray::fromStdString(R"({"rev":")" + *standIn.revOf(path) + R"(","content_hash":")" +
                                                dropboxStyleContentHash(picture.toStdString()) + R"("})"))};
        return fault;
    };

    const std::pair<const char*, std::function<Fault(const std::string&)>> cases[] = {
        {"cut halfway through the body", [](const std::string&) { return Fault::cutHalfwayThroughTheBody(); }},
        {"stalled after the headers", [](const std::string&) { return Fault::stallAfterTheHeaders(3000); }},
        {"other bytes than Dropbox's content hash", otherBytes},
    };
    backend.setTransferTimeout(std::chrono::milliseconds(500));
    int picturesPut = 0;
    for (const auto& [name, breakOf] : cases) {
        // Each break on a picture of its own: Qt may send a request again of itself once its
        // connection breaks, and that copy must not take the next case's break.
        const std::string path = "/journals/j/images/止损截图-" + std::to_string(++picturesPut) + ".png";
        standIn.putFile(path, picture);
        Fault fault = breakOf(path);
        fault.path = path;
        standIn.failNext("files/download", fault);
        const auto error = backendErrorOf([&] { backend.download(path); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->kind, SyncBackendError::Kind::transport) << name << ": " << error->what();
        const RemoteFileData whole = backend.download(path);
        EXPECT_TRUE(whole.data == picture.toStdString()) << name;
        EXPECT_EQ(whole.rev, standIn.revOf(path)) << name;
    }

    // A refusal cut short is no refusal either: the network failed.
    Fault refusalCut = Fault::cutHalfwayThroughTheBody();
    refusalCut.path = "/nothing.json";
    standIn.failNext("files/download", refusalCut);
    EXPECT_EQ(backendErrorOf([&] { backend.download("/nothing.json"); })->kind,
              SyncBackendError::Kind::transport);
}

// Bytes damaged between the device and Dropbox are refused, not stored: the upload fails as the
// network did, and the next one stores the bytes as they are.
TEST_F(DropboxFilesTest, AnUploadDamagedOnTheWayIsNeverStored) {
    const std::string path = "/journals/j/entries/day.json";
    standIn.failNext("files/upload", Fault::damagedOnTheWay());
    const auto error = backendErrorOf([&] { backend.upload(path, "{\"body\":\"止损\"}", std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, SyncBackendError::Kind::transport);
    EXPECT_EQ(std::string(error->what()), "upload of " + path + ": the bytes arrived damaged and Dropbox refused them");
    EXPECT_FALSE(standIn.revOf(path).has_value());

    const std::string rev = backend.upload(path, "{\"body\":\"止损\"}", std::nullopt);
    EXPECT_EQ(standIn.revOf(path), rev);
    EXPECT_EQ(backend.download(path).data, "{\"body\":\"止损\"}");
}

TEST_F(DropboxFilesTest, DownloadsWithoutAResultHeaderHaveNoRevision) {
    Fault bare = Fault::http(200, "raw bytes");
    bare.headers = {qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream"))};
    standIn.failNext("files/download", bare);
    Fault garbled = bare;
    garbled.headers.append(qMakePair(QByteArray("Dropbox-API-Result"), QByteArray("{not json")));
    standIn.failNext("files/download", garbled);
    for (int i = 0; i < 2; ++i) {
        const RemoteFileData file = backend.download("/anything");
        EXPECT_EQ(file.data, "raw bytes");
        EXPECT_EQ(file.rev, "");
    }
}

} // namespace
} // namespace norvel
