// The proxy between the sync engine and the journal library: on the library's own thread it calls
// directly, from another thread it waits for the library's thread; a pinned journal is read from
// its files and never confused with the one the window shows.
#include "SyncTransportRig.h"

#include "support/FaultInjectingSyncBackend.h"
#include "sync/JournalSyncEngine.h"
#include "sync/JournalSyncLayout.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/LocalSourceProxy.h"
#include "trading/TradingModels.h"

#include <atomic>
#include <set>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using norvel::Uuid;

namespace {

// Runs the work on a plain thread while this one serves the library's calls.
template <typename Work> void fromSyncThread(Work&& work) {
    std::atomic<bool> done = false;
    std::thread thread([&] {
        work();
        done = true;
    });
    const bool finished = waitUntil([&] { return done.load(); }, 10000);
    thread.join();
    ASSERT_TRUE(finished);
}

enum class Caller { libraryThread, syncThread };

class LocalSourceProxyTest : public ::testing::TestWithParam<Caller> {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "Active"), journalInfo(2, "Other")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "active body")})});
        norvel::JournalItem withImage = itemWith(2, "ETH", "other body");
        withImage.imageFilenames = {"chart.png"};
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 3), {withImage})});
        writeText(root.paths.imagesDirectory(fixedId(2)) / "chart.png", "other png");
        writeText(root.paths.imagesDirectory(fixedId(1)) / "chart.png", "active png");
        library.bootstrap();
    }

    template <typename Work> void call(Work&& work) {
        if (GetParam() == Caller::libraryThread)
            work();
        else
            fromSyncThread(work);
    }

    LibraryRoot root;
    TestLibrary library{root.paths};
    LocalSourceProxy proxy{&library};
};

TEST_P(LocalSourceProxyTest, ReadsFollowTheActiveJournalOrThePinnedOne) {
    call([&] {
        EXPECT_EQ(proxy.syncJournalID(), fixedId(1));
        EXPECT_EQ(proxy.syncJournalName(), "Active");
        EXPECT_TRUE(proxy.syncIsWritable());
        EXPECT_EQ(proxy.syncEntrySnapshots().size(), 1u);
        EXPECT_TRUE(proxy.syncEntrySnapshot(fixedId(1001)));
        EXPECT_EQ(proxy.syncedImageData("chart.png"), "active png");
        EXPECT_EQ(proxy.syncedImagesMissing({"other.png", "chart.png"}), std::vector<std::string>{"other.png"});

        proxy.setJournalOverride(fixedId(2));
        EXPECT_EQ(proxy.syncJournalID(), fixedId(2));
        EXPECT_EQ(proxy.syncJournalName(), "Other");
        EXPECT_TRUE(proxy.syncIsWritable());
        const auto entries = proxy.syncEntrySnapshots();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.at(fixedId(1002)).items.at(0).body, "other body");
        EXPECT_FALSE(proxy.syncEntrySnapshot(fixedId(1001)));
        EXPECT_EQ(proxy.syncedImageFilenames(), std::set<std::string>{"chart.png"});
        EXPECT_EQ(proxy.syncedImageData("chart.png"), "other png");
        EXPECT_TRUE(proxy.hasSyncedImage("chart.png"));
        EXPECT_FALSE(proxy.hasSyncedImage("missing.png"));
        // Not a single safe path component: never looked up.
        EXPECT_FALSE(proxy.syncedImageData("../" + fixedId(2).toString() + "/images/chart.png"));
        EXPECT_FALSE(proxy.hasSyncedImage(".."));
        // One question for many names, answered in their order.
        EXPECT_EQ(proxy.syncedImagesMissing({"missing.png", "chart.png", "..", "a/chart.png", "b.png"}),
                  (std::vector<std::string>{"missing.png", "..", "a/chart.png", "b.png"}));
        EXPECT_TRUE(proxy.syncedImagesMissing({}).empty());
    });
}

// A pass's first question takes its next two along only for the journal on screen that the pass is
// about; for any other the pass asks them itself, and what it is told is what it would have been.
TEST_P(LocalSourceProxyTest, APassOpensWithTheNameAndDaysOnlyOfItsJournalOnScreen) {
    struct Case {
        const char* what;
        std::optional<int> pinned;
        int passJournal;
        bool readAlong;
    };
    const std::vector<Case> cases = {
        {"pinned, on screen", 1, 1, true},
        {"pinned, not on screen", 2, 2, false},
        {"the journal on screen", std::nullopt, 1, true},
        {"another shown since the pass asked", std::nullopt, 2, false},
    };
    call([&] {
        for (const Case& c : cases) {
            proxy.setJournalOverride(c.pinned ? std::optional<Uuid>(fixedId(*c.pinned)) : std::nullopt);
            const auto opening = proxy.syncPassOpening(fixedId(c.passJournal));
            EXPECT_EQ(opening.writable, proxy.syncIsWritable()) << c.what;
            ASSERT_EQ(opening.read.has_value(), c.readAlong) << c.what;
            if (!opening.read)
                continue;
            EXPECT_EQ(opening.read->name, proxy.syncJournalName()) << c.what;
            const auto texts = proxy.syncEntryTexts();
            ASSERT_TRUE(opening.read->texts && texts) << c.what;
            ASSERT_EQ(opening.read->texts->size(), 1u) << c.what;
            EXPECT_EQ(opening.read->texts->at(0).id, fixedId(1001)) << c.what;
            EXPECT_EQ(*opening.read->texts->at(0).text, *texts->at(0).text) << c.what;
        }
    });
}

// A journal not on screen is read from its file as the file is at each question, and one that does
// not read as it is goes to the library, which repairs it from its backup as before.
TEST_P(LocalSourceProxyTest, AJournalNotOnScreenIsReadAsItsFileIsNow) {
    call([&] {
        proxy.setJournalOverride(fixedId(2));
        ASSERT_TRUE(proxy.syncIsWritable());
        ASSERT_EQ(proxy.syncEntrySnapshots().size(), 1u);

        // Rewritten between two questions of one pass, as a synced change written there would.
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "rewritten body")}),
                                       entryOn(3, QDate(2026, 3, 4), {itemWith(3, "SOL", "new day")})});
        EXPECT_EQ(proxy.syncEntrySnapshot(fixedId(1002))->items.at(0).body, "rewritten body");
        const auto entries = proxy.syncEntrySnapshots();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries.at(fixedId(1003)).items.at(0).body, "new day");

        // Replaced, as every write replaces it, by a file of the same size carrying the same time.
        // (The old file is held by a second name, so its number cannot pass to the new one.)
        const fs::path journal = root.paths.journalJSON(fixedId(2));
        const fs::path held = journal.string() + ".held";
        fs::create_hard_link(journal, held);
        const auto before = fs::last_write_time(journal);
        const auto size = fs::file_size(journal);
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "rewritten BODY")}),
                                       entryOn(3, QDate(2026, 3, 4), {itemWith(3, "SOL", "new day")})});
        fs::last_write_time(journal, before);
        ASSERT_EQ(fs::file_size(journal), size);
        EXPECT_EQ(proxy.syncEntrySnapshot(fixedId(1002))->items.at(0).body, "rewritten BODY");
        fs::remove(held);

        // Damaged, with a good backup beside it: the library's load puts the backup back.
        const fs::path file = root.paths.journalJSON(fixedId(2));
        fs::copy_file(file, root.paths.journalBackup(fixedId(2)), fs::copy_options::overwrite_existing);
        writeText(file, "{ damaged");
        EXPECT_TRUE(proxy.syncIsWritable());
        EXPECT_EQ(proxy.syncEntrySnapshots().size(), 2u);
        EXPECT_EQ(norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(2)))->size(), 2u);

        // Damaged without a backup: not writable, so the pass takes nothing of it for deleted.
        fs::remove(root.paths.journalBackup(fixedId(2)));
        writeText(file, "{ damaged");
        EXPECT_FALSE(proxy.syncIsWritable());

        // Once it is the journal on screen, its days come from the library again.
        proxy.setJournalOverride(fixedId(1));
        EXPECT_EQ(proxy.syncEntrySnapshots().size(), 1u);
        EXPECT_TRUE(proxy.syncEntrySnapshot(fixedId(1001)));
    });
}

TEST(LocalSourceProxyTrading, TheLibrarysThreadIsNotAskedToDecodeTheFile) {
    class CountingLibrary : public TestLibrary {
      public:
        using TestLibrary::TestLibrary;
        int reads = 0;
        std::optional<norvel::JournalTradingSnapshotDocument> syncedTradingSnapshot(const Uuid& journalID) override {
            ++reads;
            return TestLibrary::syncedTradingSnapshot(journalID);
        }
    };
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Active")}, fixedId(1));
    root.writeJournal(fixedId(1), {});
    CountingLibrary library{root.paths};
    library.bootstrap();
    LocalSourceProxy proxy{&library};
    norvel::TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = 1000;
    snapshot.positions.resize(1);
    snapshot.positions[0].id = "p";
    writeText(root.paths.tradingJSON(fixedId(1)), snapshot.encode());
    fromSyncThread([&] {
        const auto first = proxy.syncedTradingSnapshot(fixedId(1));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->fetchedAtMilliseconds, norvel::TradingPositionSnapshot::decode(snapshot.encode())->fetchedAt);
        EXPECT_EQ(proxy.syncedTradingSnapshot(fixedId(1)), first);
        snapshot.fetchedAt = 2000;
        writeText(root.paths.tradingJSON(fixedId(1)), snapshot.encode());
        const auto second = proxy.syncedTradingSnapshot(fixedId(1));
        ASSERT_TRUE(second);
        EXPECT_EQ(second->fetchedAtMilliseconds, norvel::TradingPositionSnapshot::decode(snapshot.encode())->fetchedAt);
        EXPECT_NE(second->fetchedAtMilliseconds, first->fetchedAtMilliseconds);
        EXPECT_EQ(second->payload, snapshot.encode());
    });
    EXPECT_EQ(library.reads, 0);
}

TEST(LocalSourceProxyImages, TheLaterOfTwoDaysWithOneIdNamesTheActiveJournalsPictures) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Active")}, fixedId(1));
    norvel::JournalItem earlier = itemWith(1, "BTC", "earlier");
    earlier.imageFilenames = {"earlier.png"};
    norvel::JournalItem later = itemWith(2, "BTC", "later");
    later.imageFilenames = {"later.png", "b.png"};
    norvel::JournalItem other = itemWith(3, "ETH", "other day");
    other.imageFilenames = {"a.png", "b.png"};
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {earlier}), entryOn(2, QDate(2026, 3, 3), {other}),
                                   entryOn(1, QDate(2026, 3, 2), {later})});
    TestLibrary library{root.paths};
    library.bootstrap();
    LocalSourceProxy proxy{&library};
    fromSyncThread([&] {
        const auto entries = proxy.syncEntrySnapshots();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(proxy.syncedImageFilenames(), (std::set<std::string>{"a.png", "b.png", "later.png"}));
    });
}

// The proxy answers an unchanged trading.json without the library decoding it again; every answer
// is still the library's own for the file as it stands.
TEST_P(LocalSourceProxyTest, TheTradingSnapshotIsTheLibrarysForTheFileAsItStands) {
    const auto encoded = [](std::int64_t fetchedAt, std::optional<std::string> venue) {
        norvel::TradingPositionSnapshot snapshot;
        snapshot.fetchedAt = fetchedAt;
        snapshot.sourceVenue = std::move(venue);
        snapshot.positions.resize(1);
        snapshot.positions[0].id = "p";
        return snapshot.encode();
    };
    struct Step {
        const char* what;
        int journal;
        std::optional<std::string> file; // absent: removed
    };
    const std::vector<Step> steps = {
        {"no file", 1, std::nullopt},
        {"first read", 1, encoded(1000, "okx")},
        {"read again", 1, encoded(1000, "okx")},
        {"another journal, another file", 2, encoded(2000, std::nullopt)},
        {"back to the first", 1, encoded(1000, "okx")},
        {"the first replaced", 1, encoded(3000, "binance")},
        {"bytes that do not decode", 1, std::string("{ not a snapshot")},
        {"decoding again", 1, encoded(3000, "binance")},
        {"removed", 1, std::nullopt},
    };
    call([&] {
        for (const Step& step : steps) {
            const Uuid journalID = fixedId(step.journal);
            const fs::path file = root.paths.tradingJSON(journalID);
            if (step.file)
                writeText(file, *step.file);
            else
                fs::remove(file);
            const auto expected = proxy.blocking([&] { return library.syncedTradingSnapshot(journalID); });
            EXPECT_EQ(expected.has_value(), step.file && *step.file != "{ not a snapshot") << step.what;
            EXPECT_EQ(proxy.syncedTradingSnapshot(journalID), expected) << step.what;
        }
    });
}

TEST_P(LocalSourceProxyTest, PendingEditsAreWrittenOnlyForTheActiveJournal) {
    library.setItemBody(idOf(5001), QStringLiteral("typed, not saved yet"));
    ASSERT_TRUE(library.isDirty());
    call([&] {
        proxy.setJournalOverride(fixedId(2));
        proxy.prepareForRemoteApply(fixedId(2));
    });
    EXPECT_TRUE(library.isDirty());
    call([&] {
        proxy.setJournalOverride(fixedId(1));
        proxy.prepareForRemoteApply(fixedId(1));
    });
    // On disk once the call returns; the library takes the write's outcome in on its own thread.
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(1))).find("typed, not saved yet"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return !library.isDirty(); }, 10000));
}

TEST_P(LocalSourceProxyTest, WritesGoToTheJournalTheEngineNames) {
    call([&] {
        proxy.setJournalOverride(fixedId(1));
        proxy.storeSyncedImage("remote.png", "remote bytes", fixedId(2));
        proxy.storeSyncedImage("../escape.png", "never", fixedId(2));
        EXPECT_EQ(proxy.applySyncedJournalName("  Renamed elsewhere ", fixedId(2)), "Renamed elsewhere");
    });
    EXPECT_EQ(readText(root.paths.imagesDirectory(fixedId(2)) / "remote.png"), "remote bytes");
    EXPECT_FALSE(fs::exists(root.paths.imagesDirectory(fixedId(1)) / "remote.png"));
    EXPECT_FALSE(fs::exists(root.paths.journalDirectory(fixedId(2)) / "escape.png"));
    EXPECT_EQ(library.journalNameFor(fixedId(2)), "Renamed elsewhere");
}

TEST_P(LocalSourceProxyTest, ALibraryFailureComesBackToTheCaller) {
    norvel::JournalTradingSnapshotDocument document;
    document.journalID = fixedId(1);
    document.payload = "{ not a snapshot";
    std::string message;
    call([&] {
        try {
            proxy.applySyncedTradingSnapshot(document, fixedId(1));
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
    });
    EXPECT_EQ(message, "incoming trading snapshot does not decode; trading.json kept");
}

INSTANTIATE_TEST_SUITE_P(BothThreads, LocalSourceProxyTest,
                         ::testing::Values(Caller::libraryThread, Caller::syncThread), [](const auto& info) {
                             return std::string(info.param == Caller::libraryThread ? "OnLibraryThread"
                                                                                    : "FromSyncThread");
                         });

TEST(LocalSourceProxyEmpty, AnEmptyCatalogHasNothingToSync) {
    LibraryRoot root;
    TestLibrary library{root.paths}; // not bootstrapped: no journal at all
    LocalSourceProxy proxy{&library};
    fromSyncThread([&] {
        EXPECT_FALSE(proxy.syncJournalID());
        EXPECT_FALSE(proxy.syncIsWritable());
        EXPECT_TRUE(proxy.syncEntrySnapshots().empty());
        EXPECT_TRUE(proxy.syncedImageFilenames().empty());
        EXPECT_EQ(proxy.syncedImagesMissing({"chart.png"}), std::vector<std::string>{"chart.png"});
        EXPECT_EQ(proxy.syncJournalName(), "");
    });
}

TEST(LocalSourceProxyEngine, AJournalOfANewerFormatIsSkippedAndItsRemoteEntriesStay) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Active"), journalInfo(2, "Other")}, fixedId(1));
    root.writeJournal(fixedId(1), {});
    root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "kept")})});
    TestLibrary library{root.paths};
    library.bootstrap();
    LocalSourceProxy proxy{&library};
    norvel::FakeSyncBackend remote;
    QTemporaryDir state;
    norvel::JournalSyncEngine engine(remote, proxy, "DEVICE",
                                     norvel::JournalSyncStateStore(state.path().toStdString()));

    const std::string entryPath = norvel::JournalSyncLayout::entryPath(fixedId(2), fixedId(1002));
    fromSyncThread([&] {
        proxy.setJournalOverride(fixedId(2));
        engine.syncOnce();
    });
    ASSERT_TRUE(remote.hasFile(entryPath)) << engine.lastError();

    writeText(root.paths.journalJSON(fixedId(2)), R"({"version":99,"entries":[]})");
    fromSyncThread([&] {
        EXPECT_FALSE(proxy.syncIsWritable());
        engine.syncOnce();
    });
    EXPECT_TRUE(remote.hasFile(entryPath));
    EXPECT_FALSE(remote.hasFile(norvel::JournalSyncLayout::entryTombstonePath(fixedId(2), fixedId(1002))));
}

// A pass with the journal's pictures on disk, through each way the engine is given the library: a
// picture only here goes up, one only in the store comes down, and one in both stays as it is here,
// the folder read as it is at each pass.
enum class Route { library, proxyOnScreen, proxyNotOnScreen };

class LibraryPicturesSync : public ::testing::TestWithParam<Route> {
  protected:
    using Names = std::set<std::string>;
    using Call = norvel::test::FaultInjectingSyncBackend::Call;

    void SetUp() override {
        root.writeCatalog({journalInfo(1, "On screen"), journalInfo(2, "Other")}, fixedId(1));
        norvel::JournalItem item = itemWith(1, "BTC", "pictures");
        item.imageFilenames = {"kept.png", "here.png", "there.png", "later.png", "new.png", "lost.png"};
        root.writeJournal(synced, {entryOn(1, QDate(2026, 3, 2), {item})});
        root.writeJournal(unsynced, {});
        // A look in the other journal's folder would find every picture.
        for (const std::string& name : item.imageFilenames)
            writeText(root.paths.imagesDirectory(unsynced) / name, "the other journal's");
        writeText(picture("kept.png"), "kept");
        writeText(picture("here.png"), "here");
        remote.seedFile(remotePath("kept.png"), "kept");
        remote.seedFile(remotePath("there.png"), "there");
        library.bootstrap();
        if (GetParam() != Route::library)
            proxy.setJournalOverride(synced);
    }

    // One pass; the pictures it sent and those it fetched.
    std::pair<Names, Names> pass() {
        const std::size_t before = counting.calls().size();
        if (GetParam() == Route::library)
            engine.syncOnce();
        else
            fromSyncThread([&] { engine.syncOnce(); });
        EXPECT_EQ(engine.status(), norvel::JournalSyncEngine::Status::idle) << engine.lastError();
        const std::string folder = remotePath(std::string());
        std::pair<Names, Names> moved;
        for (std::size_t i = before; i < counting.calls().size(); ++i) {
            const auto& [call, path] = counting.calls()[i];
            if (!path.starts_with(folder))
                continue;
            if (call == Call::upload)
                moved.first.insert(path.substr(folder.size()));
            else if (call == Call::download)
                moved.second.insert(path.substr(folder.size()));
        }
        return moved;
    }
    fs::path picture(const std::string& name) const { return root.paths.imagesDirectory(synced) / name; }
    std::string remotePath(const std::string& name) const {
        return norvel::JournalSyncLayout::imagePath(synced, name);
    }

    const Uuid synced = fixedId(GetParam() == Route::proxyNotOnScreen ? 2 : 1);
    const Uuid unsynced = fixedId(GetParam() == Route::proxyNotOnScreen ? 1 : 2);
    LibraryRoot root;
    TestLibrary library{root.paths};
    LocalSourceProxy proxy{&library};
    norvel::FakeSyncBackend remote;
    norvel::test::FaultInjectingSyncBackend counting{remote};
    QTemporaryDir state;
    norvel::JournalSyncEngine engine{
        counting, GetParam() == Route::library ? static_cast<norvel::JournalLocalSource&>(library) : proxy,
        "DEVICE", norvel::JournalSyncStateStore(state.path().toStdString())};
};

TEST_P(LibraryPicturesSync, EachPictureGoesWhereItIsMissingAsTheFolderIsAtThePass) {
    EXPECT_EQ(pass(), std::pair(Names{"here.png"}, Names{"there.png"}));
    EXPECT_EQ(readText(picture("there.png")), "there");
    EXPECT_EQ(remote.fileData(remotePath("here.png")), "here");
    EXPECT_FALSE(fs::exists(picture("lost.png")));

    // Between two passes a picture both had goes missing here; one the store received meanwhile
    // appears here too (its bytes differ only so that a fetch over it would show), and one appears
    // here alone.
    fs::remove(picture("kept.png"));
    remote.seedFile(remotePath("later.png"), "later");
    writeText(picture("later.png"), "later, here");
    writeText(picture("new.png"), "new");
    EXPECT_EQ(pass(), std::pair(Names{"new.png"}, Names{"kept.png"}));
    EXPECT_EQ(readText(picture("kept.png")), "kept");
    EXPECT_EQ(readText(picture("later.png")), "later, here");
    EXPECT_EQ(remote.fileData(remotePath("new.png")), "new");

    EXPECT_EQ(pass(), std::pair(Names{}, Names{}));
}

INSTANTIATE_TEST_SUITE_P(EachRoute, LibraryPicturesSync,
                         ::testing::Values(Route::library, Route::proxyOnScreen, Route::proxyNotOnScreen),
                         [](const auto& info) {
                             switch (info.param) {
                             case Route::library:
                                 return std::string("LibraryItself");
                             case Route::proxyOnScreen:
                                 return std::string("ProxyForTheJournalOnScreen");
                             case Route::proxyNotOnScreen:
                                 break;
                             }
                             return std::string("ProxyForAnotherJournal");
                         });

} // namespace
