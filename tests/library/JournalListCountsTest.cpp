// The journal list's counts of journals that are not open, when their files change behind the list.
#include "LibraryTestRig.h"

#include "trading/TradingModels.h"

namespace {

namespace fs = std::filesystem;

std::pair<int, int> countsOf(const JournalLibrary& library, const norvel::Uuid& id) {
    for (const QVariant& row : library.journals()) {
        const QVariantMap map = row.toMap();
        if (map.value("id").toString() == QString::fromStdString(id.toString()))
            return {map.value("entryCount").toInt(), map.value("positionsCount").toInt()};
    }
    return {-1, -1};
}

void writePositions(const fs::path& path, int count) {
    norvel::TradingPositionSnapshot snapshot;
    for (int i = 0; i < count; ++i) {
        norvel::TradingPosition position;
        position.id = "p" + std::to_string(i);
        position.symbol = "BTCUSDT";
        position.openTime = 1'780'000'000'000 + i;
        snapshot.positions.push_back(position);
    }
    writeText(path, snapshot.encode());
}

// Two writes within one tick of the file system's clock leave the same modification time: a sync
// pass applying two batches to a journal, or two imports in a row. The list must still count anew.
TEST(JournalListCounts, FollowAFileRewrittenWithinOneClockTick) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Open"), journalInfo(2, "Other")}, fixedId(1));
    root.writeJournal(fixedId(1), {});
    root.writeJournal(fixedId(2), {entryOn(1, QDate(2026, 3, 2))});
    writePositions(root.paths.tradingJSON(fixedId(2)), 1);
    JournalLibrary library(root.paths);
    library.bootstrap();
    EXPECT_EQ(countsOf(library, fixedId(2)), std::make_pair(1, 1));

    const fs::path journal = root.paths.journalJSON(fixedId(2));
    const fs::path trading = root.paths.tradingJSON(fixedId(2));
    const auto journalTime = fs::last_write_time(journal);
    const auto tradingTime = fs::last_write_time(trading);
    root.writeJournal(fixedId(2), {entryOn(1, QDate(2026, 3, 2)), entryOn(2, QDate(2026, 3, 3)),
                                   entryOn(3, QDate(2026, 3, 4))});
    writePositions(trading, 4);
    fs::last_write_time(journal, journalTime);
    fs::last_write_time(trading, tradingTime);
    EXPECT_EQ(countsOf(library, fixedId(2)), std::make_pair(3, 4));
}

} // namespace
