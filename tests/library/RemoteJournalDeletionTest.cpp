// A journal deleted on another computer while the open journal's edits cannot be written.
#include "LibraryTestRig.h"

#include "sync/JournalSyncRecords.h"

namespace {

namespace fs = std::filesystem;

// The deletion leaves one journal, the open one; reading it again from disk would drop the text
// typed while journal.json refused writes.
TEST(RemoteJournalDeletion, KeepsTheOpenJournalsUnwrittenEdits) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Open"), journalInfo(2, "Elsewhere")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "first")})});
    root.writeJournal(fixedId(2), {});
    TestLibrary library(root.paths);
    library.bootstrap();

    const fs::path blocker = root.paths.journalJSON(fixedId(1)).string() + ".tmp";
    fs::create_directories(blocker);
    library.setItemBody(idOf(5001), QStringLiteral("first, then the stop under the range"));
    EXPECT_EQ(library.deleteJournalFromRemote(fixedId(2)), int(JournalLibrary::RemoteDeletionResult::deleted));

    EXPECT_EQ(library.activeJournalId(), idOf(1));
    EXPECT_TRUE(library.isDirty());
    EXPECT_EQ(library.items().value(0).toMap().value("body").toString().toStdString(),
              "first, then the stop under the range");
    // The deletion's write of the words has failed, its outcome not yet taken in, when the cause goes:
    // the flush that finds it still under way must write them again rather than take in the failure.
    library.awaitWriterAnswered();
    fs::remove(blocker);
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(1))).find("first, then the stop under the range"),
              std::string::npos);
}

// Trades held here that the deleter of "Swing" never saw join the trades of the journal kept for it, here
// already (another keeper's fetch taken in, or one of this computer's not sent yet), position by position:
// each position no deleter held stays whichever fetch is newer, the newer fetch tells a position both
// hold, and one a deleter held goes unless the newer fetch holds it.
TEST(RemoteJournalDeletion, KeptTradesJoinTheKeptJournalsPositionByPosition) {
    const std::vector<std::pair<std::string, double>> deleterHeld = {{"p5", 5}};
    const std::vector<std::string> positionsHeld =
        norvel::seenHashList(*norvel::tradingPositionHashes(tradesOfPositions(1, deleterHeld)));
    const std::int64_t swingFetchedAt = 1'770'000'060'000;
    const struct {
        const char* name;
        std::int64_t keptFetchedAt;
        std::map<std::string, double> expected;
    } cases[] = {
        {"the kept journal's fetch older", 1'770'000'000'000, {{"p1", 2}, {"p8", 1}, {"p9", 1}}},
        {"the kept journal's fetch newer", 1'770'000'120'000, {{"p1", 1}, {"p5", 5}, {"p8", 1}, {"p9", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryRoot root;
        const norvel::Uuid kept = norvel::journalKeptAfterDeletion(fixedId(2));
        norvel::JournalInfo keptInfo = journalInfo(3, "Swing (deleted on another computer)");
        keptInfo.id = kept;
        root.writeCatalog({journalInfo(1, "Main"), journalInfo(2, "Swing"), keptInfo}, fixedId(1));
        root.writeJournal(fixedId(1), {});
        root.writeJournal(fixedId(2), {});
        root.writeJournal(kept, {});
        writeText(root.paths.tradingJSON(fixedId(2)),
                  tradesOfPositions(swingFetchedAt, {{"p1", 2}, {"p8", 1}}));
        writeText(root.paths.tradingJSON(kept),
                  tradesOfPositions(c.keptFetchedAt, {{"p1", 1}, {"p5", 5}, {"p9", 1}}));
        TestLibrary library(root.paths);
        library.bootstrap();

        ASSERT_EQ(library.deleteJournalFromRemote(fixedId(2), std::map<norvel::Uuid, std::string>{},
                                                  std::nullopt, kept, {}, positionsHeld),
                  int(JournalLibrary::RemoteDeletionResult::deleted));
        library.waitForWrites();
        EXPECT_FALSE(fs::exists(root.paths.journalDirectory(fixedId(2))));
        const auto joined = norvel::TradingPositionSnapshot::decode(readText(root.paths.tradingJSON(kept)));
        ASSERT_TRUE(joined);
        std::map<std::string, double> positions;
        for (const norvel::TradingPosition& position : joined->positions)
            EXPECT_TRUE(positions.emplace(position.id, position.realizedPnl).second)
                << position.id << " twice";
        EXPECT_EQ(positions, c.expected);
        EXPECT_EQ(joined->fetchedAt, std::max(c.keptFetchedAt, swingFetchedAt));
    }
}

} // namespace
