#include "ImportTestRig.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

#include <nlohmann/json.hpp>

namespace {

using norvel::ExchangeVenue;
using norvel::JournalExchangeBinding;

// The normalised form, in lower case and without surrounding blanks. kTypedAddress is the same
// address as a user might paste it, and has to be reduced to this one.
const QByteArray kAddress = "0x0123456789abcdef0123456789abcdef01234567";
const char* const kTypedAddress = "  0x0123456789ABCDEF0123456789ABCDEF01234567\t";

// Reads through the store that the coordinator itself provides, so it follows the backend in use.
// Nothing stored gives nullopt.
std::optional<std::string> storedBlob(const QString& journalId) {
    return ExchangeCoordinator::credentialStore(journalId).load();
}

// The window an import asked Hyperliquid for, from the body of its first request.
std::pair<qint64, qint64> hyperliquidWindow(const ExchangeVenueStandIn& venues) {
    const auto requests = venues.requestsTo(ExchangeVenueStandIn::hyperliquidInfo);
    // No request gives {-1, -1}, which cannot equal a real window, so the comparison fails cleanly
    // instead of reading an empty list.
    if (requests.isEmpty())
        return {-1, -1};
    const auto body = nlohmann::json::parse(requests.front().body.toStdString());
    return {body.at("startTime").get<qint64>(), body.at("endTime").get<qint64>()};
}

class ExchangeCoordinatorTest : public ::testing::Test {
  protected:
    // Days start at local midnight, so the zone decides the import window: in Shanghai a day
    // begins at 16:00 UTC of the day before.
    EnvScope zone{"TZ", "Asia/Shanghai"};
    // The expected texts below are English unless a test opens a scope with another language.
    LanguageScope english{QStringLiteral("en")};
};

TEST_F(ExchangeCoordinatorTest, TargetsTheActiveJournalAndShowsItsBinding) {
    ImportRig rig;
    // Credentials and binding are both written before start(), so the coordinator has to find them
    // by itself instead of being told through a save.
    ExchangeCoordinator::credentialStore(rig.id()).save(R"({"apiKey":"k","secret":"s","venue":"binance"})");
    {
        // A separate library writes the binding into the catalog and is gone again before the
        // coordinator starts.
        JournalLibrary library(rig.root.paths);
        library.bootstrap();
        library.setExchangeBinding(rig.journalId, JournalExchangeBinding{ExchangeVenue::binance, "Binance"});
    }
    ExchangeCoordinator& coordinator = rig.start();
    EXPECT_EQ(coordinator.targetJournalId(), rig.id());
    EXPECT_TRUE(coordinator.configured());
    // The venue's name followed by the account label, which for Binance is the same word.
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Binance · Binance"));
    EXPECT_EQ(coordinator.venue(), QStringLiteral("binance"));
    EXPECT_EQ(coordinator.accountLabel(), QStringLiteral("Binance"));

    // A journal the catalog does not list, and one that is not bound.
    coordinator.setTargetJournalId(idText(norvel::Uuid::generate()));
    EXPECT_FALSE(coordinator.configured());
    EXPECT_EQ(coordinator.venue(), QString());
    EXPECT_EQ(coordinator.accountLabel(), QString());
    EXPECT_EQ(coordinator.statusText(), QString());
    // The binding is removed while the credentials stay stored: without a binding the journal does
    // not count as configured. A malformed id gives the same answer and no error.
    rig.library->setExchangeBinding(rig.journalId, std::nullopt);
    EXPECT_FALSE(coordinator.isConfigured(rig.id()));
    EXPECT_FALSE(coordinator.isConfigured(QStringLiteral("not an id")));
}

TEST_F(ExchangeCoordinatorTest, CredentialsGoToTheKeyringTrimmedAndTheImportStarts) {
    // The entry of April 1 stretches the import window back far enough to take in the trades of
    // the fixtures.
    ImportRig rig({dayEntry(QDate(2024, 4, 1))});
    rig.venues.setBinance({"the-key", "the-secret", {}}, kNowMs, fixture("binance-import-income.json"),
                          fixture("binance-import-trades.json"));
    ExchangeCoordinator& coordinator = rig.start();
    // The target is cleared first, so the check below proves that saving selects the journal
    // itself.
    coordinator.setTargetJournalId(QString());

    coordinator.saveBinance(rig.id(), QStringLiteral("  the-key "), QStringLiteral("\tthe-secret\n"));
    // The syncing state is set before saveBinance() returns, so there is no moment in which the
    // import has been requested but does not show.
    EXPECT_TRUE(coordinator.syncing());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Syncing positions…"));
    EXPECT_EQ(coordinator.targetJournalId(), rig.id());
    // The blob is compared as text, so the order of its keys matters; they are in alphabetical
    // order.
    EXPECT_EQ(storedBlob(rig.id()), R"({"apiKey":"the-key","secret":"the-secret","venue":"binance"})");
    const auto binding = rig.library->exchangeBindingFor(rig.journalId);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->venue, ExchangeVenue::binance);
    EXPECT_EQ(binding->accountLabel, "Binance");
    // The keyring holds it, not the developer file.
    EXPECT_FALSE(std::filesystem::exists(rig.root.paths.root.parent_path() / "dev-secrets.json"));

    ASSERT_TRUE(rig.waitForImport());
    // The stand-in refuses any other key or signature: the stored, trimmed pair signed every request.
    EXPECT_EQ(coordinator.lastError(), QString());
    EXPECT_TRUE(coordinator.statusText().startsWith(QStringLiteral("Synced 3 positions")))
        << coordinator.statusText().toStdString();

    // The same journal moves from Binance to OKX. The save replaces both the blob and the binding,
    // and no key of the former venue is left in the store. Blanks around the passphrase are
    // trimmed, but the one inside belongs to it.
    rig.venues.setOkx({"okx-key", "okx-secret", "pass phrase"}, "[]", "[]");
    coordinator.saveOKX(rig.id(), QStringLiteral(" okx-key"), QStringLiteral("okx-secret "),
                        QStringLiteral(" pass phrase "));
    EXPECT_EQ(storedBlob(rig.id()),
              R"({"apiKey":"okx-key","passphrase":"pass phrase","secret":"okx-secret","venue":"okx"})");
    EXPECT_EQ(rig.library->exchangeBindingFor(rig.journalId)->accountLabel, "OKX");
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.lastError(), QString());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("No trades in window"));
}

TEST_F(ExchangeCoordinatorTest, AnEmptyFieldChangesNothing) {
    ImportRig rig;
    ExchangeCoordinator& coordinator = rig.start();
    // The spies are set up after start(), so they count signals from the refused saves and not
    // those of the start-up.
    QSignalSpy status(&coordinator, &ExchangeCoordinator::statusChanged);
    QSignalSpy target(&coordinator, &ExchangeCoordinator::targetChanged);
    // A passphrase of blanks is empty once trimmed, so the whole save is refused, although the key
    // and the secret are good. The third call has complete credentials but no valid journal id.
    coordinator.saveOKX(rig.id(), QStringLiteral("key"), QStringLiteral("secret"), QStringLiteral("   "));
    coordinator.saveBinance(rig.id(), QStringLiteral(""), QStringLiteral("secret"));
    coordinator.saveBinance(QStringLiteral("not an id"), QStringLiteral("key"), QStringLiteral("secret"));
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(target.count(), 0);
    EXPECT_EQ(storedBlob(rig.id()), std::nullopt);
    EXPECT_FALSE(rig.library->exchangeBindingFor(rig.journalId));
}

TEST_F(ExchangeCoordinatorTest, HyperliquidKeepsOnlyTheNormalisedAddress) {
    ImportRig rig;
    rig.venues.setHyperliquid(kAddress, "[]", "[]");
    ExchangeCoordinator& coordinator = rig.start();

    // Too short. Unlike an empty field, which is ignored silently, a malformed address is
    // reported, and the status shows the same text as the error.
    coordinator.saveHyperliquid(rig.id(), QStringLiteral("0x123"));
    EXPECT_EQ(coordinator.lastError(), QStringLiteral("Please enter a valid 0x wallet address"));
    EXPECT_EQ(coordinator.statusText(), coordinator.lastError());
    {
        LanguageScope chinese(QStringLiteral("zh-Hans"));
        // The right length, 40 characters after 0x, but Z is not a hexadecimal digit. The message
        // is worded in the language set at the time of the call.
        coordinator.saveHyperliquid(rig.id(), QStringLiteral("0xZZ23456789abcdef0123456789abcdef01234567"));
        EXPECT_EQ(coordinator.lastError(), QStringLiteral("请输入有效的 0x 钱包地址"));
    }
    EXPECT_FALSE(rig.library->exchangeBindingFor(rig.journalId));

    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kTypedAddress));
    const auto binding = rig.library->exchangeBindingFor(rig.journalId);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->venue, ExchangeVenue::hyperliquid);
    EXPECT_EQ(binding->accountLabel, kAddress.toStdString());
    // An address is not a secret, so the keyring stays empty: the address lives in the binding's
    // label, and the journal counts as configured without stored credentials.
    EXPECT_EQ(storedBlob(rig.id()), std::nullopt);
    EXPECT_TRUE(coordinator.configured());
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.lastError(), QString());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("No trades in window"));
    EXPECT_EQ(nlohmann::json::parse(rig.venues.requests().front().body.toStdString()).at("user"),
              kAddress.toStdString());

    // Replaces the outcome of the last import by the description of the binding.
    coordinator.refreshStatus();
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Hyperliquid · ") + QString::fromLatin1(kAddress));
}

TEST_F(ExchangeCoordinatorTest, SyncRefusalsSayWhy) {
    ImportRig rig;
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.syncNow(rig.id());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("No exchange bound"));
    EXPECT_EQ(coordinator.lastError(), QString());

    // Bound, but the keyring lost the credentials.
    rig.library->setExchangeBinding(rig.journalId, JournalExchangeBinding{ExchangeVenue::okx, "OKX"});
    coordinator.syncNow(rig.id());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("No exchange bound"));

    {
        LanguageScope chinese(QStringLiteral("zh-Hans"));
        rig.library->setExchangeBinding(rig.journalId, std::nullopt);
        coordinator.syncNow(rig.id());
        EXPECT_EQ(coordinator.statusText(), QStringLiteral("尚未绑定交易所"));
    }
    EXPECT_FALSE(coordinator.syncing());
    // The refusals happen before the network: the venues were not asked for anything.
    EXPECT_TRUE(rig.venues.requests().isEmpty());
}

TEST_F(ExchangeCoordinatorTest, DisconnectForgetsTheCredentialsAndTheBinding) {
    ImportRig rig;
    rig.venues.setBinance({"k", "s", {}}, kNowMs, "[]", "[]");
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveBinance(rig.id(), QStringLiteral("k"), QStringLiteral("s"));
    ASSERT_TRUE(rig.waitForImport());
    ASSERT_TRUE(coordinator.configured());

    // Set up after the import, so that it counts what disconnecting signals and not what saving
    // did.
    QSignalSpy target(&coordinator, &ExchangeCoordinator::targetChanged);
    coordinator.disconnectJournal(rig.id());
    EXPECT_EQ(storedBlob(rig.id()), std::nullopt);
    EXPECT_FALSE(rig.library->exchangeBindingFor(rig.journalId));
    EXPECT_FALSE(coordinator.configured());
    EXPECT_EQ(coordinator.statusText(), QStringLiteral("Disconnected"));
    EXPECT_GE(target.count(), 1);
    // What the import brought stays.
    EXPECT_TRUE(std::filesystem::exists(rig.tradingJson()));
}

TEST_F(ExchangeCoordinatorTest, TheWindowReachesBackToTheFirstEntryOrToday) {
    // 2024-04-10 00:00 in Shanghai, the day of kNowMs.
    constexpr qint64 kTodayStartMs = 1712678400000;
    for (const bool withEntries : {false, true}) {
        SCOPED_TRACE(withEntries);
        std::vector<norvel::JournalEntry> entries;
        // The earliest entry, March 31, stands in the middle, so taking the first or the last of
        // the list would give a wrong window.
        if (withEntries)
            entries = {dayEntry(QDate(2024, 4, 7)), dayEntry(QDate(2024, 3, 31)),
                       dayEntry(QDate(2024, 4, 9))};
        ImportRig rig(entries);
        rig.venues.setHyperliquid(kAddress, "[]", "[]");
        ExchangeCoordinator& coordinator = rig.start();
        coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kAddress));
        // A second request while the first runs is ignored.
        coordinator.syncNow(rig.id());
        ASSERT_TRUE(rig.waitForImport());
        // unixFromTime() counts seconds and the venue milliseconds, hence the factor of 1000.
        // March 31 begins at 2024-03-30T16:00Z, which is 1711814400000. Without entries the window
        // starts with the current day.
        const qint64 expectedStart =
            withEntries ? norvel::unixFromTime(JournalLibrary::startOfDay(QDate(2024, 3, 31))) * 1000
                        : kTodayStartMs;
        EXPECT_EQ(hyperliquidWindow(rig.venues), std::make_pair(expectedStart, kNowMs));
        // One import: its fills and its funding.
        EXPECT_EQ(rig.venues.requests().size(), 2);
    }
}

TEST_F(ExchangeCoordinatorTest, DeveloperModeKeepsTheBlobInTheDeveloperFile) {
    QTemporaryDir data;
    // Both variables are set before the rig is built, so the developer file lands in the temporary
    // directory and not in the user's data directory.
    EnvScope dataHome("XDG_DATA_HOME", data.path().toUtf8());
    EnvScope developer("NORVEL_DEV_SECRETS", "1");
    ImportRig rig;
    rig.venues.setOkx({"k", "s", "p"}, "[]", "[]");
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveOKX(rig.id(), QStringLiteral("k"), QStringLiteral("s"), QStringLiteral("p"));
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.lastError(), QString());

    const auto file = norvel::readFileBytes(std::filesystem::path(data.path().toStdString()) / "norvel" /
                                            "dev-secrets.json");
    ASSERT_TRUE(file);
    const auto object = nlohmann::json::parse(*file);
    // An entry's key is the service name, a line break and the journal id, and its value is the
    // blob as text. Several journals can thus share the file.
    EXPECT_EQ(object.at(std::string(ExchangeCoordinator::kSecretService) + "\n" + rig.id().toStdString()),
              R"({"apiKey":"k","passphrase":"p","secret":"s","venue":"okx"})");
    // Disconnecting removes the entry but leaves the file in place and readable as JSON, since the
    // check below parses it again.
    coordinator.disconnectJournal(rig.id());
    EXPECT_FALSE(
        nlohmann::json::parse(*norvel::readFileBytes(std::filesystem::path(data.path().toStdString()) /
                                                     "norvel" / "dev-secrets.json"))
            .contains(std::string(ExchangeCoordinator::kSecretService) + "\n" + rig.id().toStdString()));
}

// The worker's copy of the language follows the setting even while it waits for a reply.
TEST_F(ExchangeCoordinatorTest, AnErrorIsWordedInTheLanguageOfTheMomentItArrives) {
    ImportRig rig;
    rig.venues.setHyperliquid(kAddress, "[]", "[]");
    LoopbackHttpResponse slow = LoopbackHttpResponse::json(429, "null");
    // The delay leaves time to change the language between the arrival of the request and its
    // reply.
    slow.delayMs = 400;
    rig.venues.failNext(ExchangeVenueStandIn::hyperliquidInfo, slow);
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kAddress));
    // Without this wait the language could change before the request is sent, and the test would
    // not cover the case it is about.
    ASSERT_TRUE(rig.venues.server().waitForRequests(1));
    AppSettings::instance()->setLanguage(QStringLiteral("zh-Hans"));
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.lastError(), QStringLiteral("请求过于频繁，请稍后再试"));
    EXPECT_EQ(coordinator.statusText(), coordinator.lastError());
}

// Hyperliquid serves only a user's 10,000 most recent fills: an import that brings back that many says
// from when it has them.
TEST_F(ExchangeCoordinatorTest, HyperliquidsMostRecentFillsCapIsShownWithTheResult) {
    // 16,400 fills half a minute apart from 2024-04-02T00:00Z; the venue keeps the last 10,000.
    constexpr qint64 kFirstFillMs = 1712016000000;
    // Listed oldest first, with openings and closings taking turns. The last of them falls on
    // April 7, before the time the rig takes as now, so the end of the window cuts none off.
    nlohmann::json fills = nlohmann::json::array();
    for (int i = 0; i < 16'400; ++i)
        fills.push_back({{"coin", "BTC"},
                         {"px", "69000.0"},
                         {"sz", "0.01"},
                         {"side", i % 2 ? "A" : "B"},
                         {"dir", i % 2 ? "Close Long" : "Open Long"},
                         {"closedPnl", i % 2 ? "1.0" : "0.0"},
                         {"fee", "0.1"},
                         {"tid", 5000 + i},
                         {"time", kFirstFillMs + i * 30'000LL}});
    // The window starts before the first fill, so it is the venue's cap and not the window that
    // hides the oldest ones. The first 6,400 are lost: at 30 s each that is 192,000 s, or 2 days,
    // 5 hours and 20 minutes after April 2.
    ImportRig rig({dayEntry(QDate(2024, 4, 1))});
    rig.venues.setHyperliquid(kAddress, QByteArray::fromStdString(fills.dump()), "[]");
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kAddress));
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.lastError(), QString());
    // The oldest fill served is the 6,401st: 2024-04-04T05:20Z, the afternoon of April 4 in Shanghai.
    EXPECT_TRUE(coordinator.statusText().endsWith(QStringLiteral(
        ". The exchange keeps records only from 2024-04-04; earlier fills could not be fetched")))
        << coordinator.statusText().toStdString();
}

// A reply that keeps trickling ends at its request's deadline, and with it the syncing state.
TEST_F(ExchangeCoordinatorTest, ATricklingReplyEndsAndSyncNowWorksAgain) {
    ImportRig rig;
    rig.venues.setHyperliquid(kAddress, "[]", "[]");
    // Blanks before a JSON value are legal, so this body would be a valid empty list if it were
    // allowed to arrive in full. The failure can thus come from the deadline alone.
    rig.venues.setSlowReply({200, QByteArray(58, ' ') + "[]", 0, 100});
    ExchangeCoordinator& coordinator = rig.start([&rig](ExchangeImportOptions& options) {
        options.hyperliquidBaseUrl = rig.venues.slowBaseUrl();
        options.transport = norvel::makeQtExchangeTransport({20'000, 1000});
    });
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kAddress));
    ASSERT_TRUE(rig.waitForImport(3000));
    // The message can name status 200 because the head of the reply had arrived before the time
    // ran out.
    EXPECT_EQ(coordinator.lastError(),
              QStringLiteral("Network error: the exchange's reply did not arrive in time (HTTP 200)"));
    // A sync asked for while another runs is ignored, so a syncing state left over from the failed
    // import would block this one.
    coordinator.syncNow(rig.id());
    EXPECT_TRUE(coordinator.syncing());
    ASSERT_TRUE(rig.waitForImport(3000));
}

// However long a run takes, the syncing state ends at the sync deadline; the run is given up, and what it
// brings back later is dropped.
TEST_F(ExchangeCoordinatorTest, TheSyncingStateEndsAtItsDeadlineAndALateResultIsDropped) {
    ImportRig rig;
    rig.venues.setHyperliquid(kAddress, fixture("hyperliquid-import-fills.json"), "[]");
    // Atomic because the transport runs on the import's thread while the test reads the flag from
    // its own.
    std::atomic<int> calls{0};
    std::atomic<bool> firstReturned{false};
    ExchangeCoordinator& coordinator = rig.start([&](ExchangeImportOptions& options) {
        // Well below the 1200 ms that the first request takes, so the deadline passes while the
        // transport is still blocked and cannot be interrupted.
        options.syncDeadlineMs = 300;
        options.transport = [&](const norvel::ExchangeHttpRequest& request) {
            const bool first = calls++ == 0;
            if (first)
                QThread::msleep(1200); // a venue that takes its time
            // The first request is still sent after its long sleep and gets real fills, so there
            // is a genuine late result to drop.
            norvel::ExchangeHttpResponse response = norvel::qtExchangeTransport(request);
            if (first)
                firstReturned = true;
            return response;
        };
    });
    QElapsedTimer elapsed;
    elapsed.start();
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kAddress));
    ASSERT_TRUE(rig.waitForImport(1000));
    EXPECT_LT(elapsed.elapsed(), 1000);
    // The text speaks in whole minutes, so even this deadline of 300 ms reads as 1 min.
    EXPECT_EQ(
        coordinator.lastError(),
        QStringLiteral("The import did not finish within 1 min and was given up; nothing was imported"));

    // The run goes on with its fills, asks nothing more and reports: none of it is used.
    ASSERT_TRUE(waitUntil([&] { return firstReturned.load(); }, 3000));
    // The transport has returned, but its result still has to travel back to the coordinator. The
    // extra wait gives a wrongly accepted one time to show.
    QTest::qWait(200);
    // One request, for the fills: the run that was given up does not go on to ask for the funding.
    EXPECT_EQ(rig.venues.requests().size(), 1);
    EXPECT_FALSE(coordinator.syncing());
    EXPECT_FALSE(std::filesystem::exists(rig.tradingJson()));
    EXPECT_EQ(
        coordinator.lastError(),
        QStringLiteral("The import did not finish within 1 min and was given up; nothing was imported"));

    // Just the first call is slow, so this import ends in time. It clears the error and writes the
    // file that the dropped result must not have written.
    coordinator.syncNow(rig.id());
    ASSERT_TRUE(rig.waitForImport());
    EXPECT_EQ(coordinator.lastError(), QString());
    EXPECT_TRUE(std::filesystem::exists(rig.tradingJson()));
}

TEST_F(ExchangeCoordinatorTest, ClosingDuringAnImportDoesNotWaitForTheVenue) {
    ImportRig rig;
    rig.venues.setHyperliquid(kAddress, "[]", "[]");
    LoopbackHttpResponse stalled = LoopbackHttpResponse::json(200, "[]");
    // Far longer than the second allowed below, so waiting for the reply would fail the test.
    stalled.delayMs = 5000;
    rig.venues.failNext(ExchangeVenueStandIn::hyperliquidInfo, stalled);
    ExchangeCoordinator& coordinator = rig.start();
    coordinator.saveHyperliquid(rig.id(), QString::fromLatin1(kAddress));
    ASSERT_TRUE(rig.venues.server().waitForRequests(1));

    QElapsedTimer elapsed;
    elapsed.start();
    // Destroys the coordinator while its thread is waiting for the reply.
    rig.coordinator.reset();
    // The thread ends on its own, well before the point where it would be terminated.
    EXPECT_LT(elapsed.elapsed(), 1000);
}

// The venue asks for a long pause: a rate limit with Retry-After 50, or OKX refusing for its rate again
// and again. The program's own pause is used, not the tests' recorder.
struct LongWait {
    const char* name;
    // Prepares the venue and has to run before the rig starts; the start callback then saves the
    // credentials, which begins the import.
    std::function<void(ImportRig&)> arrange;
    std::function<void(ExchangeCoordinator&, ImportRig&)> start;
    // The endpoint that gives the refusal. A request seen there tells the test that the import has
    // reached its pause or is about to.
    QString path;
};

std::vector<LongWait> longWaits() {
    return {
        {"binance retry-after 50",
         [](ImportRig& rig) {
             rig.venues.setBinance({"k", "s", {}}, kNowMs, fixture("binance-import-income.json"),
                                   fixture("binance-import-trades.json"));
             // Retry-After counts seconds, so this pause is far longer than the deadlines and
             // limits used in the tests below.
             rig.venues.failNext(
                 ExchangeVenueStandIn::binanceIncome,
                 LoopbackHttpResponse::json(429, R"({"code":-1003,"msg":"Too many requests."})")
                     .withHeader("Retry-After", "50"));
         },
         [](ExchangeCoordinator& coordinator, ImportRig& rig) {
             coordinator.saveBinance(rig.id(), QStringLiteral("k"), QStringLiteral("s"));
         },
         ExchangeVenueStandIn::binanceIncome},
        {"okx refusing with 50011",
         [](ImportRig& rig) {
             rig.venues.setOkx({"k", "s", "p"}, fixture("okx-import-fills.json"),
                               fixture("okx-import-bills.json"));
             // Two refusals cost pauses of 2 s and 4 s, so the import cannot finish within the 3 s
             // deadline used below. Both refusals are used up by then, and the next import gets a
             // proper answer.
             rig.venues.failNext(
                 ExchangeVenueStandIn::okxFills,
                 LoopbackHttpResponse::json(429, R"({"code":"50011","msg":"Too Many Requests","data":[]})"),
                 2);
         },
         [](ExchangeCoordinator& coordinator, ImportRig& rig) {
             coordinator.saveOKX(rig.id(), QStringLiteral("k"), QStringLiteral("s"), QStringLiteral("p"));
         },
         ExchangeVenueStandIn::okxFills},
    };
}

// Quitting while an import waits: the wait ends at once and the exchange thread ends on its own, well
// within a second, instead of being killed in the middle of its pause.
TEST_F(ExchangeCoordinatorTest, QuittingDuringAPauseTheVenueAskedForEndsAtOnce) {
    for (const LongWait& wait : longWaits()) {
        SCOPED_TRACE(wait.name);
        ImportRig rig;
        wait.arrange(rig);
        // A default-constructed options object supplies the program's own pause, replacing the one
        // that the rig puts in.
        ExchangeCoordinator& coordinator =
            rig.start([](ExchangeImportOptions& options) { options.sleep = ExchangeImportOptions{}.sleep; });
        wait.start(coordinator, rig);
        ASSERT_TRUE(waitUntil([&] { return rig.venues.requestsTo(wait.path).size() >= 1; }, 10000));
        // Taken while the import pauses, so that a request sent after the coordinator is gone
        // would show up as a higher count.
        const qsizetype asked = rig.venues.requests().size();

        QElapsedTimer elapsed;
        elapsed.start();
        rig.coordinator.reset();
        // The old way waited 1.5 s and then terminated the thread.
        EXPECT_LT(elapsed.elapsed(), 1400);
        // Given up: nothing more is asked of the venue.
        QTest::qWait(100);
        EXPECT_EQ(rig.venues.requests().size(), asked);
    }
}

// An import given up at its deadline stops waiting too: the next Sync now runs at once, not after the
// pause the venue asked for.
TEST_F(ExchangeCoordinatorTest, AnImportGivenUpStopsWaiting) {
    for (const LongWait& wait : longWaits()) {
        SCOPED_TRACE(wait.name);
        // From April 1, so the fixtures' trades are in the window.
        ImportRig rig({dayEntry(QDate(2024, 4, 1))});
        wait.arrange(rig);
        ExchangeCoordinator& coordinator = rig.start([](ExchangeImportOptions& options) {
            options.sleep = ExchangeImportOptions{}.sleep;
            // Long enough for the next import to finish easily, short of the pause the venue asks for.
            options.syncDeadlineMs = 3000;
        });
        wait.start(coordinator, rig);
        // Longer than the 3 s deadline and shorter than the 50 s that Binance asks for, so the
        // import has to end by being given up.
        ASSERT_TRUE(rig.waitForImport(10000));
        EXPECT_EQ(
            coordinator.lastError(),
            QStringLiteral("The import did not finish within 1 min and was given up; nothing was imported"));

        // The venue now answers; the pause of the run given up must not hold this one.
        coordinator.syncNow(rig.id());
        // This run has the same 3 s deadline. If the thread were still held by the 50 s pause of
        // the previous one, it would be given up as well and the error below would not be empty.
        ASSERT_TRUE(rig.waitForImport(20000));
        EXPECT_EQ(coordinator.lastError(), QString());
        EXPECT_TRUE(coordinator.statusText().startsWith(QStringLiteral("Synced 3 positions")))
            << coordinator.statusText().toStdString();
    }
}

} // namespace
