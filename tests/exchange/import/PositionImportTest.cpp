#include "ImportTestRig.h"
#include "support/HeldFile.h"

#include "core/Crypto.h"
#include "core/JournalSyncEncoding.h"
#include "exchange/ExchangePositionImport.h"
#include "trading/PositionEntryPlanner.h"

#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using norvel::PositionEntryPlanner;
using norvel::TradingPositionSnapshot;
using Tags = std::vector<std::string>;

const QByteArray kImportAddress = "0x0123456789abcdef0123456789abcdef01234567";
// 2024-03-31T16:00:00Z: midnight of April 1 in Shanghai, the journal's first day.
constexpr qint64 kFirstDayMs = 1711900800000;

class PositionImportTest : public ::testing::Test {
  protected:
    EnvScope zone{"TZ", "Asia/Shanghai"};
    LanguageScope english{QStringLiteral("en")};
};

// A journal whose first day already has a BTC note, so imported BTC items take its tag.
std::vector<norvel::JournalEntry> journalWithBtcNote() {
    return {dayEntry(QDate(2024, 4, 1), {taggedItem("btc", "plan the week")})};
}

// What every venue's fixture holds: BTC and ETH opened on April 2, BTC again on April 5.
void expectThreePositionDays(ImportRig& rig, const std::string& btc, const std::string& eth) {
    const std::map<QDate, Tags> expected{
        {QDate(2024, 4, 1), {"btc"}}, {QDate(2024, 4, 2), {"btc", "ETH"}}, {QDate(2024, 4, 5), {"btc"}}};
    EXPECT_EQ(rig.tagsByDate(rig.journalId), expected);
    // The items carry the identifiers that a re-import reproduces.
    std::map<norvel::Uuid, std::string> ids;
    for (const auto& [id, entry] : rig.library->entrySnapshotsFor(rig.journalId))
        for (const auto& item : entry.items)
            ids[item.id] = item.tag;
    EXPECT_EQ(ids[PositionEntryPlanner::stableItemID(rig.journalId, "2024-04-02", btc)], "btc");
    EXPECT_EQ(ids[PositionEntryPlanner::stableItemID(rig.journalId, "2024-04-02", eth)], "ETH");
    EXPECT_EQ(ids[PositionEntryPlanner::stableItemID(rig.journalId, "2024-04-05", btc)], "btc");
}

std::optional<TradingPositionSnapshot> tradingSnapshot(const ImportRig& rig) {
    const auto bytes = norvel::readFileBytes(rig.tradingJson());
    return bytes ? TradingPositionSnapshot::decode(*bytes) : std::nullopt;
}

// Where an import stages trading.json's next bytes until the journal holds its items.
fs::path stagedTrading(const fs::path& tradingJson) {
    return tradingJson.string() + ".import.tmp";
}

TEST_F(PositionImportTest, BinanceImportFillsTheJournalFromTheSignedEndpoints) {
    ImportRig rig(journalWithBtcNote());
    rig.venues.setBinance({"the-key", "the-secret", {}}, kNowMs + 250, fixture("binance-import-income.json"),
                          fixture("binance-import-trades.json"));
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveBinance(rig.id(), QStringLiteral("the-key"), QStringLiteral("the-secret"));
    ASSERT_TRUE(rig.waitForImport());

    EXPECT_EQ(coordinator.lastError(), QString());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Synced 3 positions, backfilled 2 days"));
    const auto snapshot = tradingSnapshot(rig);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->windowStart, kFirstDayMs);
    EXPECT_EQ(snapshot->fetchedAt, kNowMs);
    EXPECT_EQ(snapshot->positions.size(), 3u);
    EXPECT_EQ(snapshot->fills.size(), 5u);
    ASSERT_EQ(snapshot->funding.size(), 1u);
    EXPECT_EQ(snapshot->funding[0].symbol, "ETHUSDT");
    EXPECT_TRUE(snapshot->fundingBackfilled);
    EXPECT_EQ(snapshot->sourceVenue, "binance");
    expectThreePositionDays(rig, "BTCUSDT", "ETHUSDT");
    // The active journal's window reads the new file at once.
    EXPECT_EQ(rig.library->tradingPositions().size(), 3u);

    // The server's clock, the first seven-day window and the signature over the query as sent.
    const auto requests = rig.venues.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.front().target, "/fapi/v1/time");
    const QByteArray firstIncome = rig.venues.requestsTo(ExchangeVenueStandIn::binanceIncome).front().target;
    const std::string query = "startTime=1711900800000&endTime=1712505600000&limit=1000&recvWindow=5000"
                              "&timestamp=1712750400250";
    EXPECT_EQ(firstIncome.toStdString(),
              "/fapi/v1/income?" + query + "&signature=" + norvel::hmacSha256Hex("the-secret", query));
    const auto trades = rig.venues.requestsTo(ExchangeVenueStandIn::binanceTrades);
    ASSERT_EQ(trades.size(), 4); // two symbols, two windows each
    EXPECT_TRUE(
        trades.front().target.startsWith("/fapi/v1/userTrades?symbol=BTCUSDT&startTime=1711900800000&"));
    for (const auto& request : requests.mid(1))
        EXPECT_EQ(request.header("X-MBX-APIKEY"), "the-key");
}

TEST_F(PositionImportTest, OkxImportFillsTheJournalFromTheSignedEndpoints) {
    ImportRig rig(journalWithBtcNote());
    rig.venues.setOkx({"okx-key", "okx-secret", "okx-pass"}, fixture("okx-import-fills.json"),
                      fixture("okx-import-bills.json"));
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveOKX(rig.id(), QStringLiteral("okx-key"), QStringLiteral("okx-secret"),
                        QStringLiteral("okx-pass"));
    ASSERT_TRUE(rig.waitForImport());

    EXPECT_EQ(coordinator.lastError(), QString());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Synced 3 positions, backfilled 2 days"));
    const auto snapshot = tradingSnapshot(rig);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->positions.size(), 3u);
    ASSERT_EQ(snapshot->funding.size(), 1u);
    EXPECT_EQ(snapshot->funding[0].amount, -0.12);
    EXPECT_EQ(snapshot->sourceVenue, "okx");
    expectThreePositionDays(rig, "BTCUSDT", "ETHUSDT");

    const auto fills = rig.venues.requestsTo(ExchangeVenueStandIn::okxFills);
    ASSERT_EQ(fills.size(), 1);
    EXPECT_EQ(fills[0].target,
              "/api/v5/trade/fills-history?instType=SWAP&begin=1711900800000&end=1712750400000&limit=100");
    EXPECT_EQ(fills[0].header("OK-ACCESS-KEY"), "okx-key");
    EXPECT_EQ(fills[0].header("OK-ACCESS-PASSPHRASE"), "okx-pass");
    EXPECT_EQ(fills[0].header("OK-ACCESS-TIMESTAMP"), "2024-04-10T12:00:00.000Z");
    EXPECT_EQ(fills[0].header("OK-ACCESS-SIGN").toStdString(),
              norvel::hmacSha256Base64("okx-secret",
                                       "2024-04-10T12:00:00.000ZGET" + fills[0].target.toStdString()));
    const auto bills = rig.venues.requestsTo(ExchangeVenueStandIn::okxBills);
    ASSERT_EQ(bills.size(), 1);
    EXPECT_EQ(
        bills[0].target,
        "/api/v5/account/bills-archive?instType=SWAP&type=8&begin=1711900800000&end=1712750400000&limit=100");
    // The first page was not full: no pause was needed.
    EXPECT_TRUE(rig.pauses.empty());
}

TEST_F(PositionImportTest, HyperliquidImportAsksThePublicInfoEndpoint) {
    ImportRig rig(journalWithBtcNote());
    rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"),
                              fixture("hyperliquid-import-funding.json"));
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kImportAddress));
    ASSERT_TRUE(rig.waitForImport());

    EXPECT_EQ(coordinator.lastError(), QString());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Synced 2 positions, backfilled 2 days"));
    const auto snapshot = tradingSnapshot(rig);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->positions.size(), 2u);
    EXPECT_EQ(snapshot->positions[0].fundingPnl, -0.057);
    EXPECT_EQ(snapshot->sourceVenue, "hyperliquid");
    const std::map<QDate, Tags> expected{
        {QDate(2024, 4, 1), {"btc"}}, {QDate(2024, 4, 2), {"btc"}}, {QDate(2024, 4, 5), {"ETH"}}};
    EXPECT_EQ(rig.tagsByDate(rig.journalId), expected);

    const auto requests = rig.venues.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].body,
              R"({"endTime":1712750400000,"startTime":1711900800000,"type":"userFillsByTime","user":")" +
                  kImportAddress + R"("})");
    EXPECT_EQ(requests[1].body,
              R"({"endTime":1712750400000,"startTime":1711900800000,"type":"userFunding","user":")" +
                  kImportAddress + R"("})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(PositionImportTest, ASecondImportAddsNothing) {
    ImportRig rig(journalWithBtcNote());
    rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"),
                              fixture("hyperliquid-import-funding.json"));
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kImportAddress));
    ASSERT_TRUE(rig.waitForImport());
    rig.library->flushNow();
    const std::string journalBefore = readText(rig.journalJson());
    QSignalSpy content(rig.library.get(), &JournalLibrary::journalContentChanged);

    coordinator.syncNow(rig.id());
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Synced 2 positions, covered in entries"));
    rig.library->flushNow();
    EXPECT_EQ(readText(rig.journalJson()), journalBefore);
    EXPECT_EQ(content.count(), 0);
    LanguageScope chinese(QStringLiteral("zh-Hans"));
    coordinator.syncNow(rig.id());
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("已同步 2 个仓位，日记条目已覆盖"));
}

TEST_F(PositionImportTest, WhatCouldNotBeFetchedIsSaidWithTheResult) {
    // The journal reaches back 100 days; the venue keeps 90.
    ImportRig rig({dayEntry(QDate(2024, 1, 1)), dayEntry(QDate(2024, 4, 1))});
    rig.venues.setOkx({"k", "s", "p"}, fixture("okx-import-fills.json"), fixture("okx-import-bills.json"));
    rig.venues.failNext(
        ExchangeVenueStandIn::okxBills,
        LoopbackHttpResponse::json(500, R"({"code":"50001","msg":"Service temporarily unavailable"})"));
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveOKX(rig.id(), QStringLiteral("k"), QStringLiteral("s"), QStringLiteral("p"));
    ASSERT_TRUE(rig.waitForImport());

    EXPECT_EQ(coordinator.lastError(), QString());
    EXPECT_EQ(
        coordinator.statusText(),
        QStringLiteral(
            "Synced 3 positions, backfilled 2 days. Funding could not be fetched; positions exclude it. "
            "The exchange keeps records only from 2024-01-11; earlier fills could not be fetched"));
    const auto snapshot = tradingSnapshot(rig);
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->fundingBackfilled);
    EXPECT_TRUE(snapshot->funding.empty());

    LanguageScope chinese(QStringLiteral("zh-Hans"));
    rig.venues.failNext(ExchangeVenueStandIn::okxBills, LoopbackHttpResponse::json(500, "{}"));
    coordinator.syncNow(rig.id());
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.statusText(),
              QStringLiteral("已同步 3 个仓位，日记条目已覆盖。资金费未能获取，仓位不含资金费。"
                             "交易所只保留 2024-01-11 之后的记录，更早的成交未能获取"));
}

// A failed import, whatever failed, leaves both files exactly as they were.
TEST_F(PositionImportTest, AFailureLeavesTradingJsonAndTheJournalUntouched) {
    const std::string previousTrading = TradingPositionSnapshot{}.encode();
    const struct {
        const char* name;
        bool activeJournal;
        QString expected;
        std::function<void(ImportRig&)> breakIt;
    } cases[] = {
        {"the venue refuses", true, QStringLiteral("Rate limited, please retry later"),
         [](ImportRig& rig) {
             rig.venues.failNext(ExchangeVenueStandIn::hyperliquidInfo,
                                 LoopbackHttpResponse::json(429, "null"));
         }},
        {"trading.json cannot be written", true, QStringLiteral("Could not write trading.json"),
         [](ImportRig& rig) { fs::create_directories(stagedTrading(rig.root.paths.tradingJSON(rig.journalId))); }},
        {"the active journal's file cannot be written", true,
         QStringLiteral("Could not add the positions to the journal; nothing was imported"),
         [](ImportRig& rig) {
             const auto path = rig.root.paths.journalJSON(rig.journalId);
             fs::create_directories(fs::path(path.string() + ".tmp"));
         }},
        {"the other journal's file cannot be written", false,
         QStringLiteral("Could not add the positions to the journal; nothing was imported"),
         [](ImportRig& rig) {
             const auto path = rig.root.paths.journalJSON(rig.otherId);
             fs::create_directories(fs::path(path.string() + ".tmp"));
         }},
        {"the journal is read-only", true, QStringLiteral("The journal is read-only; nothing was imported"),
         [](ImportRig& rig) {
             writeText(rig.root.paths.journalJSON(rig.journalId), R"({"version": 3, "entries": []})");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportRig rig(journalWithBtcNote(), true);
        const norvel::Uuid target = c.activeJournal ? rig.journalId : rig.otherId;
        if (!c.activeJournal)
            rig.root.writeJournal(rig.otherId, journalWithBtcNote());
        writeText(rig.root.paths.tradingJSON(target), previousTrading);
        // The file is never replaced, not even by a copy of itself.
        const auto identity = [&] {
            struct stat info {};
            return ::stat(rig.root.paths.tradingJSON(target).c_str(), &info) == 0 ? info.st_ino : ino_t(0);
        };
        const ino_t inodeBefore = identity();
        c.breakIt(rig);
        const std::string journalBefore = readText(rig.root.paths.journalJSON(target));
        rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"), "[]");

        ExchangeCoordinator& coordinator = rig.start();
        coordinator.saveHyperliquid(idText(target), QString::fromLatin1(kImportAddress));
        ASSERT_TRUE(rig.waitForImport());
        EXPECT_EQ(coordinator.lastError(), c.expected);
        EXPECT_EQ(coordinator.statusText(), c.expected);
        rig.library->flushNow();
        EXPECT_EQ(readText(rig.root.paths.tradingJSON(target)), previousTrading);
        EXPECT_EQ(identity(), inodeBefore);
        EXPECT_EQ(readText(rig.root.paths.journalJSON(target)), journalBefore);
        EXPECT_FALSE(fs::is_regular_file(stagedTrading(rig.root.paths.tradingJSON(target))));
    }
}


std::vector<norvel::JournalEntry> entriesOnDisk(const ImportRig& rig) {
    return norvel::JournalFileStore::loadEntriesReadOnly(rig.root.paths.journalDirectory(rig.journalId)).value();
}

const norvel::JournalEntry* dayIn(const std::vector<norvel::JournalEntry>& entries, const QDate& date) {
    for (const auto& entry : entries)
        if (JournalLibrary::dateOf(entry) == date)
            return &entry;
    return nullptr;
}

// The active journal's items are written by the journal's writer and the import reports once they
// are on disk, trading.json put in place only then.
TEST_F(PositionImportTest, AnImportIntoTheActiveJournalIsReportedOnceItsItemsAreOnDisk) {
    ImportRig rig(journalWithBtcNote());
    rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"), "[]");
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kImportAddress));
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Synced 2 positions, backfilled 2 days"));
    const auto disk = entriesOnDisk(rig);
    ASSERT_NE(dayIn(disk, QDate(2024, 4, 2)), nullptr);
    ASSERT_NE(dayIn(disk, QDate(2024, 4, 5)), nullptr);
    EXPECT_EQ(dayIn(disk, QDate(2024, 4, 5))->items.at(0).tag, "ETH");
    const auto snapshot = tradingSnapshot(rig);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->positions.size(), 2u);
    EXPECT_EQ(rig.library->tradingPositions().size(), 2u);
    EXPECT_FALSE(fs::exists(stagedTrading(rig.tradingJson())));
}

// The window never waits for the import's write: while the disk holds it, the journal shows the
// items and the trader types on. When it fails, the import says so and trading.json stays as it was;
// the day the trader typed into keeps the words and its items, the untouched day is taken back, and
// the words reach journal.json once writes work again.
TEST_F(PositionImportTest, AFailedJournalWriteKeepsWhatTheTraderTypedMeanwhile) {
    ImportRig rig(journalWithBtcNote());
    rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"), "[]");
    ExchangeCoordinator& coordinator = rig.start();
    const fs::path pipe = rig.root.paths.journalDirectory(rig.journalId) / "journal.json.tmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGo(pipe);
    std::jthread reader;

    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kImportAddress));
    const auto& memory = rig.library->activeStore()->entries;
    ASSERT_TRUE(waitUntil([&] { return memory.size() == 3; }, 10000)) << "the items are shown before they are written";
    EXPECT_TRUE(coordinator.syncing()) << "the import waits for its write";
    EXPECT_FALSE(fs::exists(rig.tradingJson()));
    const QString typedItem = idText(dayIn(memory, QDate(2024, 4, 2))->items.at(0).id);
    rig.library->setItemBody(typedItem, QStringLiteral("typed while the import was written"));

    reader = norvel::test::drainPipe(pipe);
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.lastError(), QStringLiteral("Could not add the positions to the journal; nothing was imported"));
    EXPECT_FALSE(fs::exists(rig.tradingJson()));
    EXPECT_FALSE(fs::exists(stagedTrading(rig.tradingJson())));
    EXPECT_TRUE(waitUntil([&] { return dayIn(memory, QDate(2024, 4, 5)) == nullptr; }, 10000))
        << "the untouched day is taken back";
    ASSERT_NE(dayIn(memory, QDate(2024, 4, 2)), nullptr);

    rig.library->flushNow();
    EXPECT_FALSE(rig.library->isDirty());
    const auto disk = entriesOnDisk(rig);
    const norvel::JournalEntry* typed = dayIn(disk, QDate(2024, 4, 2));
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->items.at(0).body, "typed while the import was written");
    EXPECT_EQ(dayIn(disk, QDate(2024, 4, 5)), nullptr);
    EXPECT_FALSE(fs::exists(rig.tradingJson()));
}

// A quit while the import's write is under way: the quit's flush takes in the write and the import is
// dropped with the coordinator, trading.json never put in place; the next import puts it there and adds
// nothing twice.
TEST_F(PositionImportTest, AQuitDuringTheImportsWriteDropsItSafely) {
    ImportRig rig(journalWithBtcNote());
    rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"), "[]");
    ExchangeCoordinator& coordinator = rig.start();
    const fs::path pipe = rig.root.paths.journalDirectory(rig.journalId) / "journal.json.tmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGo(pipe);
    // The trader's edit, held at the pipe; the import's write waits behind it. The writer backs
    // journal.json up before it opens the pipe: then the edit's write is under way and the import's
    // cannot take its place.
    const fs::path backup = rig.root.paths.journalBackup(rig.journalId);
    fs::remove(backup);
    rig.library->addItem();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(backup); }, 20000));
    // The binding's catalog.json waits behind the held edit too: the window goes on meanwhile, as it
    // does in the program.
    rig.library->setAnswerWithin(std::chrono::milliseconds(250));
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kImportAddress));
    ASSERT_TRUE(waitUntil([&] { return rig.library->activeStore()->entries.size() == 3; }, 10000));
    ASSERT_TRUE(coordinator.syncing());

    // As the program quits: the library's flush, then the coordinator goes, the event loop over.
    std::jthread reader = norvel::test::drainPipe(pipe);
    rig.library->flushNow();
    reader.join();
    rig.coordinator.reset();
    EXPECT_FALSE(rig.library->isDirty());
    EXPECT_NE(dayIn(entriesOnDisk(rig), QDate(2024, 4, 5)), nullptr) << "the import's write landed";
    EXPECT_FALSE(fs::exists(rig.tradingJson()));
    EXPECT_FALSE(fs::exists(stagedTrading(rig.tradingJson())));
    QCoreApplication::processEvents();

    rig.coordinator = std::make_unique<ExchangeCoordinator>(rig.library.get(), standInOptions(rig.venues));
    rig.coordinator->syncNow(rig.id());
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(rig.coordinator->statusText(), QStringLiteral("Synced 2 positions, covered in entries"));
    ASSERT_TRUE(tradingSnapshot(rig));
    EXPECT_EQ(entriesOnDisk(rig).size(), 3u);
}

// An import held on the exchange thread as it puts trading.json in place (before it takes the file, or
// with the file taken), and a snapshot synced from another computer, older than the import's, that the
// engine decided on from the journal's trading.json before the import.
struct CommitHeld {
    explicit CommitHeld(bool withTheFile) {
        TradingPositionSnapshot before;
        before.fetchedAt = kFirstDayMs - 86'400'000;
        previous = before.encode();
        writeText(rig.tradingJson(), previous);
        TradingPositionSnapshot elsewhere;
        elsewhere.fetchedAt = kFirstDayMs;
        elsewhere.sourceVenue = "okx";
        elsewhere.positions.resize(1);
        elsewhere.positions[0].id = "elsewhere";
        synced.formatVersion = 1;
        synced.journalID = rig.journalId;
        synced.fetchedAtMilliseconds = elsewhere.fetchedAt;
        synced.payload = elsewhere.encode();

        rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"), "[]");
        rig.start([this, withTheFile](ExchangeImportOptions& options) {
            options.atTradingCommit = [this, withTheFile](bool holdsFile) {
                if (holdsFile != withTheFile)
                    return;
                held = true;
                release.wait();
            };
        });
        rig.library->tradingPositions(); // the journal's own read of trading.json is over
        rig.coordinator->saveHyperliquid(rig.id(), QString::fromLatin1(kImportAddress));
    }
    // Never leaves the exchange thread held: the rig waits for it as it goes.
    ~CommitHeld() { let(); }

    bool reached() {
        return waitUntil([this] { return held.load(); }, 20000);
    }
    void let() {
        if (!released.exchange(true))
            release.count_down();
    }
    std::optional<std::string> readBefore() const { return norvel::JournalSyncEncoding::contentHash(previous); }

    // trading.json holds the import's snapshot, the import says it synced, and its items are on disk.
    void expectTheImportLanded() {
        ASSERT_TRUE(rig.waitForImport());
        EXPECT_EQ(rig.coordinator->lastError(), QString());
        EXPECT_EQ(rig.coordinator->statusText(), QStringLiteral("Synced 2 positions, backfilled 2 days"));
        const auto snapshot = tradingSnapshot(rig);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->fetchedAt, kNowMs);
        EXPECT_EQ(snapshot->sourceVenue, "hyperliquid");
        EXPECT_EQ(snapshot->positions.size(), 2u);
        EXPECT_EQ(rig.library->tradingPositions().size(), 2u);
        const auto disk = entriesOnDisk(rig);
        ASSERT_NE(dayIn(disk, QDate(2024, 4, 2)), nullptr);
        ASSERT_NE(dayIn(disk, QDate(2024, 4, 5)), nullptr);
        EXPECT_EQ(dayIn(disk, QDate(2024, 4, 5))->items.at(0).tag, "ETH");
        EXPECT_FALSE(fs::exists(stagedTrading(rig.tradingJson())));
    }

    std::atomic<bool> held{false};
    std::latch release{1};
    std::atomic<bool> released{false};
    ImportRig rig{journalWithBtcNote()};
    std::string previous;
    norvel::JournalTradingSnapshotDocument synced;
};

// The synced snapshot takes trading.json first: its look at the file waits at a pipe, and the import's
// commit is let go meanwhile. The snapshot is written whole, the import's file after it.
TEST_F(PositionImportTest, ASyncedSnapshotUnderWayIsFollowedByTheImportsFile) {
    CommitHeld race(false);
    ASSERT_TRUE(race.reached());
    const fs::path trading = race.rig.tradingJson();
    fs::remove(trading);
    ASSERT_EQ(::mkfifo(trading.c_str(), 0600), 0);
    std::jthread giver([&] {
        const int fd = ::open(trading.c_str(), O_WRONLY | O_CLOEXEC); // once the snapshot's look is there
        race.let();
        if (fd < 0)
            return;
        for (std::size_t done = 0; done < race.previous.size();) {
            const ssize_t n = ::write(fd, race.previous.data() + done, race.previous.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::close(fd);
    });

    EXPECT_TRUE(race.rig.library->applySyncedTradingSnapshotIfUnchanged(race.synced, race.rig.journalId,
                                                                          race.readBefore()));
    // A snapshot that never looked leaves the giver at the pipe: it is met here.
    if (const int fd = ::open(trading.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        giver.join();
        ::close(fd);
    }
    race.expectTheImportLanded();
}

// The import takes trading.json first and is held with it: the synced snapshot is neither written nor
// removed meanwhile, and once the import's file is in place, what was decided from the one before is
// not made either.
TEST_F(PositionImportTest, AnImportPuttingItsFileInPlaceKeepsASyncedSnapshotOut) {
    CommitHeld race(true);
    ASSERT_TRUE(race.reached());
    JournalLibrary& library = *race.rig.library;
    EXPECT_FALSE(library.applySyncedTradingSnapshotIfUnchanged(race.synced, race.rig.journalId, race.readBefore()));
    EXPECT_FALSE(library.removeSyncedTradingSnapshotIfUnchanged(race.rig.journalId, race.readBefore()));
    EXPECT_EQ(readText(race.rig.tradingJson()), race.previous);

    race.let();
    race.expectTheImportLanded();
    EXPECT_FALSE(library.applySyncedTradingSnapshotIfUnchanged(race.synced, race.rig.journalId, race.readBefore()));
    EXPECT_EQ(tradingSnapshot(race.rig)->fetchedAt, kNowMs);
}

// A reply that is not the venue's documented shape is no "no trades": it fails with the words for a reply
// that is not the venue's data, in both languages, and neither trading.json nor the journal changes.
TEST_F(PositionImportTest, AReplyNotOfTheVenuesShapeImportsNothing) {
    enum class Venue { binance, okx, hyperliquid };
    const struct {
        const char* name;
        Venue venue;
        QString path;
        QByteArray body;
    } cases[] = {
        {"okx success without data", Venue::okx, ExchangeVenueStandIn::okxFills, R"({"code":"0","msg":""})"},
        {"okx success with an empty record", Venue::okx, ExchangeVenueStandIn::okxFills,
         R"({"code":"0","data":[{}]})"},
        {"okx numeric code", Venue::okx, ExchangeVenueStandIn::okxFills, R"({"code":0,"msg":"","data":[]})"},
        {"okx without a code", Venue::okx, ExchangeVenueStandIn::okxFills, R"({"msg":"","data":[]})"},
        {"hyperliquid empty row", Venue::hyperliquid, ExchangeVenueStandIn::hyperliquidInfo, "[{}]"},
        {"hyperliquid row of coin and time", Venue::hyperliquid, ExchangeVenueStandIn::hyperliquidInfo,
         R"([{"coin":"BTC","time":1712000000000}])"},
        {"binance empty trade row", Venue::binance, ExchangeVenueStandIn::binanceTrades, "[{}]"},
        {"binance time without serverTime", Venue::binance, ExchangeVenueStandIn::binanceTime, "{}"},
    };
    for (const auto& c : cases) {
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
            SCOPED_TRACE(std::string(c.name) + " in " + language.toStdString());
            LanguageScope scope(language);
            ImportRig rig(journalWithBtcNote());
            TradingPositionSnapshot previous;
            previous.fetchedAt = kFirstDayMs;
            writeText(rig.tradingJson(), previous.encode());
            const std::string tradingBefore = readText(rig.tradingJson());
            const std::string journalBefore = readText(rig.journalJson());
            rig.venues.setBinance({"k", "s", {}}, kNowMs, fixture("binance-import-income.json"),
                                  fixture("binance-import-trades.json"));
            rig.venues.setOkx({"k", "s", "p"}, fixture("okx-import-fills.json"),
                              fixture("okx-import-bills.json"));
            rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"),
                                      fixture("hyperliquid-import-funding.json"));
            rig.venues.failNext(c.path, LoopbackHttpResponse::json(200, c.body));

            ExchangeCoordinator& coordinator = rig.start();
            if (c.venue == Venue::binance)
                coordinator.saveBinance(rig.id(), QStringLiteral("k"), QStringLiteral("s"));
            else if (c.venue == Venue::okx)
                coordinator.saveOKX(rig.id(), QStringLiteral("k"), QStringLiteral("s"), QStringLiteral("p"));
            else
                coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kImportAddress));
            ASSERT_TRUE(rig.waitForImport());

            const QString expected =
                language == QLatin1String("en")
                    ? QStringLiteral(
                          "The exchange's reply is not the data it should send; nothing was imported")
                    : QStringLiteral("交易所的回复不是它应有的数据，未导入任何内容");
            EXPECT_EQ(coordinator.lastError(), expected);
            EXPECT_EQ(coordinator.statusText(), expected);
            rig.library->flushNow();
            EXPECT_EQ(readText(rig.tradingJson()), tradingBefore);
            EXPECT_EQ(readText(rig.journalJson()), journalBefore);
            // Without the venue's time no request is signed at all.
            if (c.path == ExchangeVenueStandIn::binanceTime) {
                EXPECT_EQ(rig.venues.requests().size(), 1);
            }
        }
    }
}

TEST_F(PositionImportTest, AJournalThatIsNotActiveChangesOnDiskOnly) {
    ImportRig rig({}, true);
    rig.root.writeJournal(rig.otherId, journalWithBtcNote());
    rig.venues.setHyperliquid(kImportAddress, fixture("hyperliquid-import-fills.json"), "[]");
    ExchangeCoordinator& coordinator = rig.start();
    QSignalSpy content(rig.library.get(), &JournalLibrary::journalContentChanged);
    coordinator.saveHyperliquid(idText(rig.otherId), QString::fromLatin1(kImportAddress));
    ASSERT_TRUE(rig.waitForImport());

    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Synced 2 positions, backfilled 2 days"));
    EXPECT_TRUE(fs::exists(rig.root.paths.tradingJSON(rig.otherId)));
    EXPECT_FALSE(fs::exists(rig.tradingJson()));
    EXPECT_TRUE(rig.library->tradingPositions().empty());
    EXPECT_GE(content.count(), 1);
    const std::map<QDate, Tags> expected{
        {QDate(2024, 4, 1), {"btc"}}, {QDate(2024, 4, 2), {"btc"}}, {QDate(2024, 4, 5), {"ETH"}}};
    EXPECT_EQ(rig.tagsByDate(rig.otherId), expected);
    // The active journal is untouched.
    EXPECT_TRUE(rig.library->entrySnapshotsFor(rig.journalId).empty());
}

// Positions on both sides of a clock change belong to the local date they opened on, and keep their
// identifiers when imported again.
TEST_F(PositionImportTest, PositionsAcrossAClockChangeKeepTheirLocalDays) {
    EnvScope berlin("TZ", "Europe/Berlin");
    // 2024-03-30 23:30 CET and 2024-04-01 00:30 CEST; the clock went forward on March 31.
    const qint64 beforeChange = 1711837800000;
    const qint64 afterChange = 1711924200000;
    const auto fill = [](const char* coin, const char* dir, const char* side, qint64 time, int tid) {
        return nlohmann::json{{"coin", coin},     {"dir", dir},    {"side", side}, {"px", "100"}, {"sz", "1"},
                              {"closedPnl", "0"}, {"fee", "0.01"}, {"time", time}, {"tid", tid}};
    };
    const nlohmann::json fills = {fill("BTC", "Open Long", "B", beforeChange, 1),
                                  fill("BTC", "Close Long", "A", beforeChange + 600000, 2),
                                  fill("ETH", "Open Short", "A", afterChange, 3)};
    ImportRig rig({dayEntry(QDate(2024, 3, 25))});
    rig.venues.setHyperliquid(kImportAddress, QByteArray::fromStdString(fills.dump()), "[]");
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kImportAddress));
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Synced 2 positions, backfilled 2 days"));

    std::map<QDate, std::vector<norvel::Uuid>> itemIds;
    for (const auto& [id, entry] : rig.library->entrySnapshotsFor(rig.journalId)) {
        EXPECT_EQ(entry.date, JournalLibrary::startOfDay(JournalLibrary::dateOf(entry)));
        auto& ids = itemIds[JournalLibrary::dateOf(entry)];
        for (const auto& item : entry.items)
            ids.push_back(item.id);
    }
    const std::map<QDate, std::vector<norvel::Uuid>> expected{
        {QDate(2024, 3, 25), {}},
        {QDate(2024, 3, 30), {PositionEntryPlanner::stableItemID(rig.journalId, "2024-03-30", "BTC")}},
        {QDate(2024, 4, 1), {PositionEntryPlanner::stableItemID(rig.journalId, "2024-04-01", "ETH")}}};
    EXPECT_EQ(itemIds, expected);

    coordinator.syncNow(rig.id());
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Synced 2 positions, covered in entries"));
}

// The planning rules on their own, without a venue.
TEST(PositionItemsToAdd, OnlySymbolsNoTagCoversGetAnItem) {
    EnvScope zone("TZ", "UTC");
    const norvel::Uuid journal = norvel::Uuid::generate();
    const auto position = [](const char* symbol, qint64 openMs) {
        norvel::TradingPosition p;
        p.symbol = symbol;
        p.openTime = openMs;
        return p;
    };
    constexpr qint64 kMay2 = 1714608000000; // 2024-05-02T00:00:00Z
    const norvel::JournalItem retagged = [&] {
        // An earlier import's item that the user retagged: its identifier is taken.
        norvel::JournalItem item = taggedItem("my own notes");
        item.id = PositionEntryPlanner::stableItemID(journal, "2024-05-02", "SOLUSDT");
        return item;
    }();
    std::map<norvel::Uuid, norvel::JournalEntry> entries;
    for (auto entry :
         {dayEntry(QDate(2024, 5, 1), {taggedItem(" btc永续 "), taggedItem("btc永续"), taggedItem("ETH")}),
          dayEntry(QDate(2024, 5, 2), {taggedItem("eth"), retagged})})
        entries.emplace(entry.id, entry);

    const PositionDays days =
        positionItemsToAdd(journal,
                           {position("BTCUSDT", kMay2 + 1000), position("BTCUSDC", kMay2 + 2000),
                            position("ETHUSDT", kMay2 + 3000), position("SOLUSDT", kMay2 + 4000),
                            position("ETHUSDT", kMay2 - 1000)},
                           entries);

    // May 1 already has ETH; May 2 gets BTC under the journal's own spelling (its first BTC pair in
    // byte order; the other is then covered by that tag), no ETH (tagged that day), and SOL under a fresh
    // identifier.
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].first, QDate(2024, 5, 2));
    ASSERT_EQ(days[0].second.size(), 2u);
    EXPECT_EQ(days[0].second[0].tag, "btc永续");
    EXPECT_EQ(days[0].second[0].id, PositionEntryPlanner::stableItemID(journal, "2024-05-02", "BTCUSDC"));
    EXPECT_EQ(days[0].second[0].body, "");
    EXPECT_FALSE(days[0].second[0].review);
    EXPECT_EQ(days[0].second[1].tag, "SOL");
    EXPECT_NE(days[0].second[1].id, retagged.id);
}

} // namespace
