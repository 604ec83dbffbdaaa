/*
 * Checks that a snapshot survives the trip to JSON text and back, and how the reader treats text
 * that is damaged, loose or wrong. A hand-built sample is compared with a stored fixture, random
 * snapshots widen the range of values, and mutated copies of the fixture probe the reader. The
 * tests share the sample builder and the fixture but no mutable state. Equality of snapshots is
 * often paired with equality of texts, because each catches losses the other can miss.
 */
#include "trading/TradingModels.h"

#include "core/JournalFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace norvel {
namespace {

// If the file cannot be read, the placeholder takes its place, so the byte comparison fails with
// the reason visible in the message.
std::string fixture(const std::string& name) {
    return readFileBytes(std::string(NORVEL_TEST_DATA_DIR) + "/trading/" + name)
        .value_or("<missing fixture>");
}

// The encoded form of this sample must equal snapshot-encoded.json, so a changed value here needs
// the same change in that fixture. The second position leaves its close time and exit price unset,
// which makes it the open one.
TradingPositionSnapshot sampleSnapshot() {
    TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = 1'700'000'000'000;
    snapshot.windowStart = 1'690'000'000'000;
    snapshot.fundingBackfilled = true;
    snapshot.sourceVenue = "binance";

    TradingPosition closedShort;
    closedShort.id = "BTCUSDT|BOTH|1699990000000|105";
    closedShort.symbol = "BTCUSDT";
    closedShort.side = TradingPosition::Side::Short;
    closedShort.openTime = 1'699'990'000'000;
    closedShort.closeTime = 1'699'995'000'000;
    closedShort.entryPrice = 29000;
    closedShort.exitPrice = 28000.5;
    closedShort.peakSize = 0.00001;
    closedShort.realizedPnl = 1000;
    closedShort.commissions = {{"USDT", -0.5}, {"BNB", -0.001}};
    closedShort.fundingPnl = -0.125;

    TradingPosition openLong;
    openLong.id = "ETH永续|LONG|1699999000000|-3";
    openLong.symbol = "ETH永续";
    openLong.openTime = 1'699'999'000'000;
    openLong.entryPrice = 2000;
    openLong.peakSize = 3;
    snapshot.positions = {closedShort, openLong};

    TradingFill fill;
    fill.id = 9'007'199'254'740'993; // 2^53 + 1: must not pass through a double
    fill.symbol = "BTCUSDT";
    fill.side = "SELL";
    fill.positionSide = "BOTH";
    fill.price = 29000;
    fill.qty = 1;
    fill.quoteQty = 29000;
    fill.commission = -0.5;
    fill.commissionAsset = "USDT";
    fill.realizedPnl = 12.5;
    // Decoding derives the effect from the other fields, so the value here must match that rule:
    // BOTH with a profit of 12.5 gives Close. Otherwise the round trip would not compare equal.
    fill.effect = TradingFill::Effect::Close;
    fill.time = 1'699'990'000'000;
    // The copy differs only where hedge mode matters, plus an id at the negative limit. BUY with
    // LONG opens although the profit is zero.
    TradingFill hedgeFill = fill;
    hedgeFill.id = std::numeric_limits<std::int64_t>::min();
    hedgeFill.side = "BUY";
    hedgeFill.positionSide = "LONG";
    hedgeFill.realizedPnl = 0;
    hedgeFill.effect = TradingFill::Effect::Open;
    snapshot.fills = {fill, hedgeFill};

    snapshot.funding = {{"BTCUSDT", -0.125, 1'699'992'000'000}};
    return snapshot;
}

TEST(TradingSnapshotCodecTest, EncodesTheFileTextByteForByte) {
    EXPECT_EQ(sampleSnapshot().encode(), fixture("snapshot-encoded.json"));
    // Even an empty snapshot writes its lists, zero times and flag, with keys in alphabetical
    // order and no final newline. The two source fields are left out when unset.
    EXPECT_EQ(TradingPositionSnapshot().encode(), "{\n"
                                                  "  \"fetchedAt\": 0,\n"
                                                  "  \"fills\": [],\n"
                                                  "  \"funding\": [],\n"
                                                  "  \"fundingBackfilled\": false,\n"
                                                  "  \"positions\": [],\n"
                                                  "  \"windowStart\": 0\n"
                                                  "}");
}

TEST(TradingSnapshotCodecTest, RoundTripIsIdentityAndRecomputesEffects) {
    TradingPositionSnapshot original = sampleSnapshot();
    original.sourceAccountLabel = "main account";
    original.fills[0].effect = TradingFill::Effect::Unknown; // stale effects are not trusted
    const std::string text = original.encode();

    const auto decoded = TradingPositionSnapshot::decode(text);
    ASSERT_TRUE(decoded.has_value());
    TradingPositionSnapshot expected = original;
    // SELL on BOTH with a profit of 12.5 is read back as Close, whatever effect the encoded object
    // carried.
    expected.fills[0].effect = TradingFill::Effect::Close;
    EXPECT_EQ(*decoded, expected);
    EXPECT_EQ(decoded->fills[0].id, 9'007'199'254'740'993);
    // The original held Unknown and the decoded copy holds Close, yet both give the same text, so
    // the effect leaves no trace in the file.
    EXPECT_EQ(decoded->encode(), text);
}

// Doubles of every magnitude, integers of the full range, texts with escapes and non-ASCII bytes.
TradingPositionSnapshot randomSnapshot(std::mt19937_64& random) {
    std::uniform_int_distribution<std::int64_t> anyInt(std::numeric_limits<std::int64_t>::min(),
                                                       std::numeric_limits<std::int64_t>::max());
    // The reader takes numbers below 10'000'000'000 as seconds. A smaller value here would come
    // back scaled, such as 1'700'000'000 as 1'700'000'000'000, and break the comparison.
    std::uniform_int_distribution<std::int64_t> millis(10'000'000'000,
                                                       std::numeric_limits<std::int64_t>::max());
    std::uniform_int_distribution<int> small(0, 4);
    // The exponents reach down into subnormal numbers but stop at 1020, so the result is always
    // finite. An infinity would be written as zero and fail the round trip.
    auto number = [&] {
        const double mantissa = std::uniform_real_distribution<double>(-1, 1)(random);
        return std::ldexp(mantissa, std::uniform_int_distribution<int>(-1070, 1020)(random));
    };
    // Zero is the one value under the limit that reads back unchanged, so it is mixed in about one
    // time in five.
    auto time = [&] { return small(random) == 0 ? 0 : millis(random); };
    const std::string texts[] = {"BTCUSDT", "", "ETH永续", "quote\"and\\slash", "tab\tnew\nline", "\x01ctl"};
    // The bounds must follow the length of the array above. Its entries must also stay valid
    // UTF-8, or encoding would throw.
    auto text = [&] { return texts[std::uniform_int_distribution<std::size_t>(0, 5)(random)]; };

    TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = time();
    snapshot.windowStart = time();
    snapshot.fundingBackfilled = small(random) % 2 == 0;
    if (small(random) % 2)
        snapshot.sourceVenue = text();
    if (small(random) % 2)
        snapshot.sourceAccountLabel = text();
    for (int i = small(random); i > 0; --i) {
        TradingPosition p;
        p.id = text();
        p.symbol = text();
        p.side = small(random) % 2 ? TradingPosition::Side::Short : TradingPosition::Side::Long;
        p.openTime = time();
        // The close time can be set to zero here, which must stay distinct from a close time that
        // is not set.
        if (small(random) % 2)
            p.closeTime = time();
        p.entryPrice = number();
        if (small(random) % 2)
            p.exitPrice = number();
        p.peakSize = number();
        // Negative zero equals zero under ==, so a sign lost in reading could show only when the
        // two texts are compared.
        p.realizedPnl = -0.0;
        // A repeated asset overwrites the earlier amount, so the map may end up with fewer entries
        // than the loop has passes.
        for (int c = small(random); c > 0; --c)
            p.commissions[text()] = number();
        p.fundingPnl = number();
        snapshot.positions.push_back(p);
    }
    for (int i = small(random); i > 0; --i) {
        TradingFill f;
        f.id = anyInt(random);
        f.symbol = text();
        f.side = small(random) % 2 ? "BUY" : "sell";
        // An empty text can come up here. It must be kept as empty and not be replaced by BOTH,
        // the default for a missing field.
        f.positionSide = small(random) % 2 ? "LONG" : text();
        f.price = number();
        f.qty = number();
        f.quoteQty = number();
        f.commission = number();
        f.commissionAsset = text();
        f.realizedPnl = small(random) % 2 ? 0 : number();
        // This has to come after both sides and the profit are set, since the reader works out the
        // effect from those same three values.
        f.effect = TradingFill::inferredEffect(f.side, f.positionSide, f.realizedPnl);
        f.time = time();
        snapshot.fills.push_back(f);
    }
    for (int i = small(random); i > 0; --i)
        snapshot.funding.push_back({text(), number(), time()});
    return snapshot;
}

TEST(TradingSnapshotCodecTest, RandomSnapshotsSurviveTheRoundTrip) {
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw other values under another one.
    std::mt19937_64 random(3);
    for (int round = 0; round < 300; ++round) {
        const TradingPositionSnapshot original = randomSnapshot(random);
        const std::string text = original.encode();
        const auto decoded = TradingPositionSnapshot::decode(text);
        ASSERT_TRUE(decoded.has_value()) << text;
        ASSERT_EQ(*decoded, original) << text;
        ASSERT_EQ(decoded->encode(), text);
    }
}

// Whatever the reader accepts, the writer writes back in a form the reader takes to the same snapshot.
TEST(TradingSnapshotCodecTest, DamagedFilesNeverCrashAndWhatDecodesReencodesFaithfully) {
    const std::string original = fixture("snapshot-encoded.json");
    const std::string alphabet = "{}[]\":,-.0123456789eE nulltrufals\\\xff\xe6";
    // Plain modulo on the generator's output, without distributions, gives the same edits under
    // every standard library.
    std::mt19937_64 random(17);
    int decoded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = original;
        for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
            // Up to three earlier edits can each erase eight bytes, so the starting text must be
            // longer than 24 bytes for this modulo to have a non-zero divisor.
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text[at] = alphabet[random() % alphabet.size()];
                break;
            case 1:
                // A count that runs past the end is cut off there by erase.
                text.erase(at, 1 + random() % 8);
                break;
            default:
                text.insert(at, 1, alphabet[random() % alphabet.size()]);
            }
        }
        const auto snapshot = TradingPositionSnapshot::decode(text);
        // Refusing a damaged text is a valid outcome; only accepted ones go on to the second trip.
        if (!snapshot)
            continue;
        ++decoded;
        const auto again = TradingPositionSnapshot::decode(snapshot->encode());
        ASSERT_TRUE(again.has_value()) << text;
        ASSERT_EQ(*again, *snapshot) << text;
    }
    // Guards against a reader that refuses nearly everything, which would let the loop pass
    // without testing the second trip.
    EXPECT_GT(decoded, 100);
}

TEST(TradingSnapshotCodecTest, NonFiniteNumbersAreWrittenAsZeroSoTheFileStaysReadable) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TradingPositionSnapshot snapshot = sampleSnapshot();
    snapshot.positions.resize(1); // only the closed one: no legitimate null left
    snapshot.positions[0].entryPrice = nan;
    snapshot.positions[0].exitPrice = -inf;
    snapshot.positions[0].commissions["USDT"] = inf;
    snapshot.fills[0].price = nan;
    snapshot.funding[0].amount = inf;

    const std::string text = snapshot.encode();
    // The JSON library writes non-finite numbers as null, and the reader refuses a null entry
    // price, so one such number would make the whole file unreadable.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    const auto decoded = TradingPositionSnapshot::decode(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->positions[0].entryPrice, 0.0);
    // The exit price must come back as a set zero. Written as null it would read as not set, and
    // the position would lose the fact that it had one.
    EXPECT_EQ(decoded->positions[0].exitPrice, std::optional<double>(0.0));
    EXPECT_EQ(decoded->positions[0].commissions.at("USDT"), 0.0);
    EXPECT_EQ(decoded->fills[0].price, 0.0);
    EXPECT_EQ(decoded->funding[0].amount, 0.0);
}

// The JSON library throws error 316 when it meets invalid UTF-8 while writing. The exception
// reaches the caller, so no partial text is returned.
TEST(TradingSnapshotCodecTest, InvalidUtf8IsRefusedWhenEncoding) {
    TradingPositionSnapshot snapshot;
    snapshot.sourceVenue = std::string("bin\xff");
    try {
        (void)snapshot.encode();
        FAIL() << "expected a type error";
    } catch (const nlohmann::json::type_error& error) {
        EXPECT_EQ(error.id, 316);
    }
}

// Covers broken JSON, a root that is not an object, and fields that are present with the wrong
// type. One bad element refuses the whole snapshot instead of being skipped. Null is no substitute
// for a missing flag, id or entry price.
TEST(TradingSnapshotCodecTest, DecodeRejectsWhatIsNotASnapshot) {
    const char* rejected[] = {
        "",
        "null",
        "[]",
        "\"text\"",
        "{} {}",
        "{\"fetchedAt\": 1 /* comment */}",
        "{\"fundingBackfilled\": \"yes\"}",
        "{\"fundingBackfilled\": null}",
        "{\"fills\": [{\"id\": \"123\"}]}",
        "{\"fills\": [{\"id\": null}]}",
        "{\"fills\": [{\"price\": \"1\"}]}",
        "{\"fills\": [{\"positionSide\": 1}]}",
        "{\"fills\": [3]}",
        "{\"funding\": [{\"amount\": true}]}",
        "{\"funding\": [{\"symbol\": 1}]}",
        "{\"positions\": [{\"commissions\": {\"USDT\": \"-1\"}}]}",
        "{\"positions\": [{\"entryPrice\": null}]}",
        "{\"positions\": [{\"exitPrice\": \"1\"}]}",
        "{\"positions\": [{\"id\": 5}]}",
        "{\"positions\": [{\"side\": 1}]}",
        "{\"positions\": [null]}",
        "{\"sourceVenue\": \"bin\xff\"}",
    };
    for (const char* text : rejected)
        EXPECT_FALSE(TradingPositionSnapshot::decode(text).has_value()) << text;
}

TEST(TradingSnapshotCodecTest, DecodeTakesDefaultsAndIgnoresWhatItDoesNotKnow) {
    const auto empty = TradingPositionSnapshot::decode(" {} ");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, TradingPositionSnapshot());

    // These fields are lenient where others are strict: a source of the wrong type counts as
    // unset, and a list or map of the wrong kind counts as empty. Unknown keys are ignored.
    const auto loose = TradingPositionSnapshot::decode(R"({
        "version": 7, "sourceVenue": 3, "sourceAccountLabel": null, "fills": {}, "funding": "x",
        "positions": [
            {"side": "Short", "commissions": [1], "closeTime": "soon", "exitPrice": null},
            {"side": "SHORT", "closeTime": 0, "commissions": {"USDT": -2, "BNB": 0.5}},
            {"side": "short", "closeTime": null, "extra": [1, 2]}
        ]
    })");
    ASSERT_TRUE(loose.has_value());
    EXPECT_FALSE(loose->sourceVenue.has_value());
    EXPECT_FALSE(loose->sourceAccountLabel.has_value());
    EXPECT_TRUE(loose->fills.empty());
    EXPECT_TRUE(loose->funding.empty());
    ASSERT_EQ(loose->positions.size(), 3u);
    // "SHORT" and "short" are recognised, but the mixed-case "Short" falls back to Long.
    EXPECT_EQ(loose->positions[0].side, TradingPosition::Side::Long);
    EXPECT_TRUE(loose->positions[0].commissions.empty());
    EXPECT_FALSE(loose->positions[0].closeTime.has_value());
    EXPECT_FALSE(loose->positions[0].exitPrice.has_value());
    EXPECT_EQ(loose->positions[1].side, TradingPosition::Side::Short);
    // Zero is kept as a set close time, while null or a text leaves it unset.
    EXPECT_EQ(loose->positions[1].closeTime, std::optional<std::int64_t>(0));
    EXPECT_EQ(loose->positions[1].commissions, (std::map<std::string, double>{{"BNB", 0.5}, {"USDT", -2}}));
    EXPECT_EQ(loose->positions[2].side, TradingPosition::Side::Short);
    EXPECT_FALSE(loose->positions[2].closeTime.has_value());

    const auto fills = TradingPositionSnapshot::decode(R"({"fills": [
        {"side": "SELL", "realizedPnl": 12.5},
        {"id": 42.9, "positionSide": "LONG", "side": "buy"},
        {"id": -42.9},
        {"id": 18446744073709551615}
    ]})");
    ASSERT_TRUE(fills.has_value());
    ASSERT_EQ(fills->fills.size(), 4u);
    EXPECT_EQ(fills->fills[0].id, 0);
    EXPECT_EQ(fills->fills[0].positionSide, "BOTH");
    // With the side given and positionSide defaulting to BOTH, the profit of 12.5 decides.
    EXPECT_EQ(fills->fills[0].effect, TradingFill::Effect::Close);
    EXPECT_EQ(fills->fills[1].id, 42);
    EXPECT_EQ(fills->fills[1].effect, TradingFill::Effect::Open);
    // Fractions are cut toward zero, so -42.9 becomes -42 and not -43.
    EXPECT_EQ(fills->fills[2].id, -42);
    // The input is 2^64 - 1, which is clamped to the signed limit instead of wrapping to -1.
    EXPECT_EQ(fills->fills[3].id, std::numeric_limits<std::int64_t>::max());
}

// Size decides the unit. Positive values below 1'000'000'000 are seconds since 2001, so 1 becomes
// (978'307'200 + 1) * 1000. From there up to 10'000'000'000 they are seconds since 1970, and from
// that value on they are milliseconds, with any fraction dropped. Zero, negative and non-numeric
// input gives 0, and values too large are clamped.
TEST(TradingSnapshotCodecTest, TimesAreReadInTheirUnitAndStoredAsMilliseconds) {
    struct Case {
        const char* json;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"1", 978'307'201'000},             // seconds since 2001
        {"999999999.5", 1'978'307'199'500}, // still seconds since 2001
        {"1000000000", 1'000'000'000'000},  // seconds since 1970
        {"1700000000", 1'700'000'000'000},
        {"1700000000.5", 1'700'000'000'500},
        {"9999999999", 9'999'999'999'000},
        {"10000000000", 10'000'000'000}, // milliseconds
        {"1700000000000", 1'700'000'000'000},
        {"1700000000000.9", 1'700'000'000'000},
        {"9007199254740993", 9'007'199'254'740'993},
        {"1e300", std::numeric_limits<std::int64_t>::max()},
        {"18446744073709551615", std::numeric_limits<std::int64_t>::max()},
        {"0", 0},
        {"-5", 0},
        {"-1e300", 0},
        {"null", 0},
        {"\"1700000000000\"", 0},
        {"true", 0},
    };
    for (const Case& c : cases) {
        // The same number goes into five time fields to show that they share one rule. A
        // position's close time is not among them, as a wrong type there leaves it unset instead
        // of giving 0.
        const std::string text = std::string("{\"fetchedAt\": ") + c.json + ", \"windowStart\": " + c.json +
                                 ", \"fills\": [{\"time\": " + c.json +
                                 "}], \"funding\": [{\"time\": " + c.json +
                                 "}], \"positions\": [{\"openTime\": " + c.json + "}]}";
        const auto snapshot = TradingPositionSnapshot::decode(text);
        ASSERT_TRUE(snapshot.has_value()) << c.json;
        EXPECT_EQ(snapshot->fetchedAt, c.expected) << c.json;
        EXPECT_EQ(snapshot->windowStart, c.expected) << c.json;
        EXPECT_EQ(snapshot->fills.at(0).time, c.expected) << c.json;
        EXPECT_EQ(snapshot->funding.at(0).time, c.expected) << c.json;
        EXPECT_EQ(snapshot->positions.at(0).openTime, c.expected) << c.json;
    }
}

} // namespace
} // namespace norvel
