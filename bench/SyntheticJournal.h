/*
 * Builds made-up journal and trading data in memory and writes it to disk in the layout a library
 * opens, so benchmarks can share one workload. The journal builder passes a single seeded
 * generator to the body builder for each item, so changing how many numbers one body draws shifts
 * the bodies after it. Positions come from a generator of their own and do not depend on the
 * journal. The staging function takes finished snapshots, makes the folders first, then writes the
 * files.
 */
#pragma once

// A ten-year journal shaped like a real one: one entry a day, three items each,
// bodies of 200-400 bytes mixing ASCII, CJK and a few control characters, and a
// review on every third item. Deterministic, so runs compare.

#include "core/JournalFiles.h"
#include "core/JournalModels.h"
#include "core/JournalPaths.h"
#include "core/JournalSyncEncoding.h"
#include "trading/TradingModels.h"

#include <random>
#include <string>

namespace norvel::bench {

inline std::string syntheticBody(std::mt19937& rng) {
    static const char* const pieces[] = {
        "Retest of 62k held ", "\xE2\x86\x92 long ", "stop 61.2k/1R ", "\xE6\xAD\xA2\xE6\x8D\x9F ",
        "\xE5\xA4\x9A\xE5\xA4\xB4\xE7\xAA\x81\xE7\xA0\xB4 ", "funding flipped, ", "\t", "\n",
        "\"scaled out\" ", "\xE8\xB6\x8B\xE5\x8A\xBF\xE5\xBB\xB6\xE7\xBB\xAD ", "CPI print at 8:30, ", "\x1B",
    };
    std::uniform_int_distribution<std::size_t> length(200, 400);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    const std::size_t target = length(rng);
    std::string body;
    // Appends whole pieces, so no UTF-8 sequence is cut, and stops at the first size that reaches
    // the target. The longest pieces have 19 bytes, so a target of 400 can end as high as 418.
    while (body.size() < target)
        body += pieces[pick(rng)];
    return body;
}

inline JournalSnapshot syntheticJournal(int days = 3650, int itemsPerDay = 3, unsigned seed = 42) {
    std::mt19937 rng(seed);
    JournalSnapshot snapshot;
    // `days` must not be negative: the cast would turn it into a huge size and the reserve would
    // throw.
    snapshot.entries.reserve(static_cast<std::size_t>(days));
    const std::int64_t start = 1420070400; // 2015-01-01
    int itemCount = 0;
    for (int day = 0; day < days; ++day) {
        JournalEntry entry;
        entry.id = Uuid::generate();
        // 28800 seconds is eight hours, so day 0 is dated 2014-12-31 16:00 UTC, which is midnight
        // of 2015-01-01 at UTC+8.
        entry.date = timeFromUnix(start + std::int64_t{day} * 86400 - 28800);
        entry.createdAt = timeFromUnix(start + std::int64_t{day} * 86400 + 3600);
        entry.updatedAt = timeFromUnix(start + std::int64_t{day} * 86400 + 7200);
        entry.title = day % 7 == 0 ? "Weekly review" : "";
        // `itemCount` runs on across days. With three items a day its multiples of 3 fall on each
        // day's first item, and the verdict alternates by day: count 0 is correct, count 3 wrong,
        // count 6 correct.
        for (int i = 0; i < itemsPerDay; ++i, ++itemCount) {
            JournalItem item;
            item.id = Uuid::generate();
            item.tag = i == 0 ? "BTC" : i == 1 ? "ETH" : "SOL";
            item.body = syntheticBody(rng);
            if (i == 0)
                item.imageFilenames.push_back(Uuid::generate().toString() + ".png");
            if (itemCount % 3 == 0)
                item.review = JournalReview{itemCount % 2 ? JournalReviewVerdict::wrong : JournalReviewVerdict::correct,
                                            "note", entry.updatedAt, entry.updatedAt};
            entry.items.push_back(std::move(item));
        }
        snapshot.entries.push_back(std::move(entry));
    }
    return snapshot;
}

// Positions spread over the same ten years, four symbols, one in ten still open.
inline TradingPositionSnapshot syntheticPositions(int count = 20000, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::int64_t> when(1420070400000, 1420070400000 + 3650LL * 86400000);
    const char* const symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "DOGEUSDT"};
    TradingPositionSnapshot trading;
    for (int i = 0; i < count; ++i) {
        TradingPosition p;
        p.id = std::to_string(i);
        p.symbol = symbols[i % 4];
        p.openTime = when(rng);
        // Numbers 0, 10, 20 and so on keep no close time. These are even, so with `i % 4` above
        // the open positions are BTCUSDT or SOLUSDT only.
        if (i % 10)
            p.closeTime = p.openTime + 3600000;
        p.entryPrice = 100 + i % 50;
        p.exitPrice = p.entryPrice + 1;
        p.peakSize = 1.5;
        p.realizedPnl = (i % 7) - 3.0;
        p.commissions = {{"USDT", -0.1}};
        trading.positions.push_back(std::move(p));
    }
    return trading;
}

// Writes a catalog of this one journal, the journal, and its positions when given, where a library
// on `paths` finds them.
inline void stageJournal(const JournalPaths& paths, const Uuid& id, const std::string& name,
                         const JournalSnapshot& journal, const TradingPositionSnapshot* positions = nullptr) {
    JournalInfo info;
    info.id = id;
    info.name = name;
    JournalCatalogSnapshot catalog;
    // The active id must be the one listed in `journals`, and the same id names the folder and
    // files below.
    catalog.activeJournalID = id;
    catalog.journals = {info};
    std::filesystem::create_directories(paths.root);
    paths.ensureJournalDirectories(id);
    atomicWriteFile(paths.catalogURL(), JournalSyncEncoding::encode(catalog));
    atomicWriteFile(paths.journalJSON(id), JournalSyncEncoding::encode(journal));
    if (positions)
        atomicWriteFile(paths.tradingJSON(id), positions->encode());
}

} // namespace norvel::bench
