// The streaming trading.json reader against the tree-based reader it replaced: the file moves between
// computers running either, so any input one accepts and the other refuses, or reads differently, loses
// or invents positions.

#include "ReferenceTradingDecode.h"
#include "TradingTestPrinters.h"
#include "trading/TradingModels.h"

#include "core/JournalFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace norvel {
namespace {

using reference_trading_decode::referenceDecode;

::testing::AssertionResult decodesAsBefore(const std::string& text) {
    // Both readers get the same text, and the checks run from coarse to fine: accepted or refused,
    // then equal values, then equal written text. Each failure message carries the input, so a
    // generated document can be copied straight into the table of fixed cases.
    const auto expected = referenceDecode(text);
    const auto actual = TradingPositionSnapshot::decode(text);
    // This has to come before any dereference. Once it passes, both results hold a value or
    // neither does, so testing expected alone is enough further down.
    if (expected.has_value() != actual.has_value())
        return ::testing::AssertionFailure() << (expected ? "refused" : "accepted") << " what was "
                                             << (expected ? "accepted" : "refused") << ": " << text;
    // Two refusals count as agreement. Neither reader is asked why it refused, so a case cannot
    // show that both stumbled over the same thing.
    if (!expected)
        return ::testing::AssertionSuccess();
    if (!(*actual == *expected))
        return ::testing::AssertionFailure() << "read differently: " << text << "\nexpected "
                                             << expected->encode() << "\nactual " << actual->encode();
    // operator== takes -0.0 for 0.0; the written text does not.
    if (actual->encode() != expected->encode())
        return ::testing::AssertionFailure() << "writes back differently: " << text << "\nexpected "
                                             << expected->encode() << "\nactual " << actual->encode();
    return ::testing::AssertionSuccess();
}

// The argument is pasted in as raw text between the list brackets, so it may hold several elements
// or something that is no object. positions("[]") therefore yields a list holding one empty array,
// not an empty list.
std::string positions(const std::string& elements) {
    return "{\"positions\": [" + elements + "]}";
}
// Same wrapping for fills, whose elements need a numeric id where positions need a text one.
std::string fills(const std::string& elements) {
    return "{\"fills\": [" + elements + "]}";
}
std::string funding(const std::string& elements) {
    return "{\"funding\": [" + elements + "]}";
}

// The text is raw JSON built from a C string literal, which would end at a real NUL byte. Cases
// that need a NUL therefore spell it as the JSON escape and leave the decoding to the readers.
struct Case {
    std::string text;
    bool accepted; // what the reference does; keeps each case testing what it claims to
};

TEST(TradingDecodeAgreementTest, TrickyInputsDecodeAsBefore) {
    // The repeated-key cases matter most for a reader that works as it goes: it cannot refuse on
    // the first bad value, because a later occurrence may replace it. An entryPrice of "x"
    // followed by 1 is accepted, while 1 followed by "x" is refused. The same holds for whole
    // lists, where a bad element in an earlier "positions" must be forgotten once a later one
    // arrives.
    const Case cases[] = {
        // Not JSON, or not an object at the root.
        {"", false},
        {"{", false},
        {"{}x", false},
        {"{} {}", false},
        {"{\"a\": 1,}", false},
        {"{\"a\" 1}", false},
        {"{\"positions\": [}", false},
        {"{\"positions\": [{\"id\": \"a\"}]", false},
        {"{\"fetchedAt\": 1 /* note */}", false},
        {"{\"fetchedAt\": 1e400}", false},
        {"{\"fetchedAt\": NaN}", false},
        {"{\"fetchedAt\": 01}", false},
        {"{\"x\": \"\xff\"}", false},
        {"{\"\xc3\": 1}", false},
        {"{\"x\": \"\\ud800\"}", false},
        {"{\"x\": [[[[[[{\"y\": \"\xe6\x97\"}]]]]]]}", false},
        {"null", false},
        {"[]", false},
        {"[{}]", false},
        {"\"text\"", false},
        {"17", false},
        {"true", false},
        {" \n\t{}\r\n", true},
        {"\xEF\xBB\xBF{}", true},
        {"{}", true},
        {"{\"positions\": [{}], \"fills\": [{}], \"funding\": [{}]}", true},

        // Repeated keys at the root: the last occurrence alone counts, and is alone checked.
        {"{\"fetchedAt\": \"x\", \"fetchedAt\": 1700000000000}", true},
        {"{\"fetchedAt\": 1700000000000, \"fetchedAt\": {\"a\": 1}}", true},
        {"{\"windowStart\": 5, \"windowStart\": null}", true},
        {"{\"fundingBackfilled\": \"x\", \"fundingBackfilled\": true}", true},
        {"{\"fundingBackfilled\": [], \"fundingBackfilled\": false}", true},
        {"{\"fundingBackfilled\": true, \"fundingBackfilled\": \"x\"}", false},
        {"{\"fundingBackfilled\": true, \"fundingBackfilled\": {}}", false},
        {"{\"fundingBackfilled\": true, \"fundingBackfilled\": null}", false},
        {"{\"fundingBackfilled\": 1}", false},
        {"{\"sourceVenue\": \"a\", \"sourceVenue\": 3}", true},
        {"{\"sourceVenue\": 3, \"sourceVenue\": \"b\"}", true},
        {"{\"sourceVenue\": \"a\", \"sourceVenue\": [\"b\"]}", true},
        {"{\"sourceAccountLabel\": \"a\", \"sourceAccountLabel\": {\"x\": 1}}", true},
        {"{\"sourceAccountLabel\": null, \"sourceAccountLabel\": \"\"}", true},
        {"{\"positions\": [null], \"positions\": []}", true},
        {"{\"positions\": [], \"positions\": [null]}", false},
        {"{\"positions\": [{\"id\": \"a\"}], \"positions\": 5}", true},
        {"{\"positions\": [{\"id\": 1}], \"positions\": {\"a\": [1]}}", true},
        {"{\"positions\": [{\"id\": \"a\"}], \"fills\": \"x\", \"positions\": [{\"id\": \"b\"}, {\"id\": "
         "\"c\"}]}",
         true},
        {"{\"positions\": [{\"id\": \"a\"}, 3], \"positions\": [{\"id\": \"b\"}]}", true},
        {"{\"positions\": [{\"id\": \"b\"}], \"positions\": [{\"id\": \"a\"}, 3]}", false},
        {"{\"fills\": [{\"id\": \"x\"}], \"fills\": [{\"id\": 1}]}", true},
        {"{\"fills\": [{\"id\": 1}], \"fills\": [{\"id\": \"x\"}]}", false},
        {"{\"fills\": [{\"id\": 1}], \"fills\": null}", true},
        {"{\"funding\": [{\"amount\": 1}], \"funding\": [{\"amount\": \"x\"}]}", false},
        {"{\"funding\": [{\"amount\": \"x\"}], \"funding\": true}", true},
        {"{\"funding\": [{\"amount\": \"x\"}], \"funding\": [[]], \"funding\": [{\"amount\": 2}]}", true},

        // Lists that are not lists, and elements that are not objects.
        {"{\"positions\": {}, \"fills\": \"x\", \"funding\": 3}", true},
        {"{\"positions\": null}", true},
        {positions("{}, 1, {\"id\": \"a\"}"), false},
        {positions("[1, {\"id\": 1}]"), false},
        {positions("[]"), false},
        {fills("\"x\""), false},
        {funding("null"), false},
        {fills("{}, true"), false},
        {positions("{}, {}, {\"id\": 5}"), false},

        // Unknown keys are passed over whatever they hold, at every level.
        {"{\"x\": {\"positions\": [null], \"fundingBackfilled\": \"no\"}, \"y\": [[{\"fills\": [1]}]]}",
         true},
        {"{\"version\": 7, \"Positions\": [1], \"positions \": [2], \"fetchedat\": \"x\"}", true},
        {"{\"fundingBackfilled\\u0000\": 1, \"positions\\u0000\": [1]}", true},
        {positions("{\"id\\u0000\": 1, \"Id\": 1, \"ids\": 1, \"x\": {\"id\": 1, \"side\": [\"short\"]}}"),
         true},
        {positions("{\"positions\": [1], \"fills\": \"x\", \"time\": \"x\", \"amount\": \"x\"}"), true},
        {fills("{\"openTime\": \"x\", \"entryPrice\": \"x\", \"commissions\": 1}"), true},
        {funding("{\"id\": \"x\", \"side\": 1, \"commissions\": {\"A\": \"x\"}}"), true},
        {positions("{\"extra\": {\"commissions\": {\"A\": \"x\"}}, \"id\": \"p\"}"), true},
        {positions("{\"extra\": [{}, [], {\"a\": [null, {\"b\": {}}]}], \"symbol\": \"S\"}"), true},

        // Repeated keys inside an element.
        {positions("{\"entryPrice\": \"x\", \"entryPrice\": 1}"), true},
        {positions("{\"entryPrice\": 1, \"entryPrice\": \"x\"}"), false},
        {positions("{\"entryPrice\": 1, \"entryPrice\": null}"), false},
        {positions("{\"peakSize\": {}, \"peakSize\": 2, \"realizedPnl\": [], \"realizedPnl\": -3}"), true},
        {positions("{\"fundingPnl\": 1, \"fundingPnl\": []}"), false},
        {positions("{\"closeTime\": 5, \"closeTime\": \"x\"}"), true},
        {positions("{\"closeTime\": \"x\", \"closeTime\": 1700000000000}"), true},
        {positions("{\"closeTime\": 1700000000000, \"closeTime\": null}"), true},
        {positions("{\"closeTime\": 1700000000000, \"closeTime\": {\"a\": 1}}"), true},
        {positions("{\"exitPrice\": 1, \"exitPrice\": null}"), true},
        {positions("{\"exitPrice\": \"x\", \"exitPrice\": null}"), true},
        {positions("{\"exitPrice\": null, \"exitPrice\": [1]}"), false},
        {positions("{\"exitPrice\": {}, \"exitPrice\": 2.5}"), true},
        {positions("{\"exitPrice\": true}"), false},
        {positions("{\"side\": \"short\", \"side\": \"long\"}"), true},
        {positions("{\"side\": 1, \"side\": \"SHORT\"}"), true},
        {positions("{\"side\": \"short\", \"side\": null}"), false},
        {positions("{\"side\": \"Short\"}, {\"side\": \"\"}, {\"side\": \"short \"}, {\"side\": \"short\"}"),
         true},
        {positions("{\"id\": 1, \"id\": \"a\", \"symbol\": \"s\", \"symbol\": \"t\"}"), true},
        {positions("{\"id\": \"a\", \"id\": false}"), false},
        {positions("{\"symbol\": \"a\", \"symbol\": {}}"), false},
        {positions("{\"openTime\": 1700000000000, \"openTime\": \"x\"}"), true},
        {positions("{\"openTime\": [], \"openTime\": 1700000000}"), true},

        // Commissions: only an object counts, each asset by its last occurrence, every value a number.
        {positions("{\"commissions\": {\"USDT\": \"x\", \"USDT\": 1}}"), true},
        {positions("{\"commissions\": {\"USDT\": 1, \"USDT\": \"x\"}}"), false},
        {positions("{\"commissions\": {\"USDT\": \"x\"}, \"commissions\": {\"BNB\": 1}}"), true},
        {positions("{\"commissions\": {\"USDT\": 1}, \"commissions\": {\"BNB\": null}}"), false},
        {positions("{\"commissions\": {\"USDT\": \"x\"}, \"commissions\": 5}"), true},
        {positions("{\"commissions\": {\"USDT\": 1}, \"commissions\": [{\"USDT\": \"x\"}]}"), true},
        {positions("{\"commissions\": [1], \"commissions\": {\"A\": 2}}"), true},
        {positions("{\"commissions\": {\"A\": {\"x\": 1}}}"), false},
        {positions("{\"commissions\": {\"A\": [1], \"A\": 2}}"), true},
        {positions("{\"commissions\": {\"A\": 2, \"A\": [1]}}"), false},
        {positions("{\"commissions\": {\"A\": 1, \"B\": \"x\", \"A\": 3, \"B\": -2, \"C\": 0}}"), true},
        {positions("{\"commissions\": {\"A\": \"x\", \"B\": 1, \"A\": {}, \"C\": 2}}"), false},
        {positions("{\"commissions\": {\"\": 1, \"U\\u0000T\": 2, \"U\": 3, \"\xe6\xb0\xb8\": -0.0}}"), true},
        {positions("{\"commissions\": {}}, {\"commissions\": {\"A\": 1}}, {\"commissions\": null}"), true},
        {positions("{\"commissions\": {\"A\": 1}, \"id\": \"p\", \"commissions\": {\"B\": 2}}"), true},
        {positions("{\"commissions\": {\"A\": 1, \"A\": true}}, {\"commissions\": {\"A\": 1}}"), false},

        // Fill identifiers: integers exactly, fractions truncated, the rest refused.
        {fills("{\"id\": null}"), false},
        {fills("{\"id\": true}"), false},
        {fills("{\"id\": \"1\"}"), false},
        {fills("{\"id\": {}}"), false},
        {fills("{\"id\": \"x\", \"id\": 3}"), true},
        {fills("{\"id\": 3, \"id\": []}"), false},
        {fills(
             "{\"id\": -9223372036854775808}, {\"id\": -9223372036854775809}, {\"id\": 9223372036854775807}"),
         true},
        {fills(
             "{\"id\": 9223372036854775808}, {\"id\": 18446744073709551615}, {\"id\": 18446744073709551616}"),
         true},
        {fills("{\"id\": 1e19}, {\"id\": -1e300}, {\"id\": 42.9}, {\"id\": -42.9}, {\"id\": -0.0}, {\"id\": "
               "-0}"),
         true},
        {fills("{\"id\": 9007199254740993}, {\"id\": 9007199254740993.0}, {\"id\": 5e-324}"), true},

        // Other fill fields, and the effect worked out from the winning values.
        {fills("{\"positionSide\": \"LONG\", \"positionSide\": null}"), false},
        {fills("{\"positionSide\": null, \"positionSide\": \"short\", \"side\": \"buy\"}"), true},
        {fills("{\"side\": \"BUY\", \"positionSide\": \"SHORT\"}, {\"side\": \"SELL\", \"realizedPnl\": 1}"),
         true},
        {fills("{\"side\": \"SELL\", \"realizedPnl\": 1, \"realizedPnl\": 0}"), true},
        {fills("{\"side\": \"SELL\", \"realizedPnl\": 0, \"realizedPnl\": -0.0}"), true},
        {fills("{\"side\": \"BUY\", \"side\": \"SELL\", \"positionSide\": \"LONG\"}"), true},
        {fills("{\"commission\": \"x\", \"commission\": -0.5, \"commissionAsset\": 1, \"commissionAsset\": "
               "\"B\"}"),
         true},
        {fills("{\"commissionAsset\": \"B\", \"commissionAsset\": 1}"), false},
        {fills("{\"price\": 1, \"qty\": 2, \"quoteQty\": 2, \"price\": 3}"), true},
        {fills("{\"qty\": []}"), false},
        {fills("{\"quoteQty\": false}"), false},
        {fills("{\"symbol\": [\"A\"]}"), false},
        {fills("{\"time\": \"x\", \"time\": 1}, {\"time\": 1, \"time\": \"x\"}"), true},

        // Funding.
        {funding("{\"symbol\": 1, \"symbol\": \"x\", \"amount\": [], \"amount\": 2}"), true},
        {funding("{\"symbol\": \"x\", \"symbol\": null}"), false},
        {funding("{\"time\": 1700000000000.5, \"time\": 1.5}"), true},
    };
    // The expectations do not abort, so one run reports every disagreeing case instead of the
    // first.
    for (const Case& c : cases) {
        // Checks the reference on its own. If this fails while the next line passes, the readers
        // agree and it is the accepted flag in the table that is wrong.
        EXPECT_EQ(reference_trading_decode::referenceDecode(c.text).has_value(), c.accepted) << c.text;
        EXPECT_TRUE(decodesAsBefore(c.text));
    }
}

// Every form a number can take, in every place that reads one: the time rules depend on whether the
// tokeniser saw a signed integer, an unsigned one or a fraction.
TEST(TradingDecodeAgreementTest, EveryNumberFormInEveryPlace) {
    // Several entries sit on either side of a limit: 9223372036854775807 and its successor around
    // the signed 64-bit maximum, 18446744073709551615 and its successor around the unsigned one.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. 10000000000, 1e10 and
    // 10000000000.0 are one value in different spellings. The last entries are not numbers at all
    // and test the wrong-type paths.
    const char* numbers[] = {
        "0",
        "-0",
        "0.0",
        "-0.0",
        "1",
        "-1",
        "0.5",
        "999999999",
        "999999999.5",
        "1000000000",
        "1e9",
        "978307200",
        "9999999999",
        "9999999999.999",
        "10000000000",
        "1e10",
        "10000000000.0",
        "1.0e+10",
        "1700000000000",
        "1700000000000.9",
        "9007199254740993",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "99999999999999999999999",
        "-99999999999999999999999",
        "1e300",
        "-1e300",
        "1.7976931348623157e308",
        "5e-324",
        "2.2250738585072014e-308",
        "1E2",
        "1e-2",
        "-1.5",
        "12.50",
        "\"12\"",
        "true",
        "false",
        "null",
        "[]",
        "{}",
        "[1700000000000]",
        "{\"t\": 1}",
    };
    // Each % marks where the number goes. Where a place has several, they all receive the same
    // text, so one strict field can refuse the document for its neighbours. A null is refused here
    // because of entryPrice, and exitPrice taking null on its own is covered by the fixed cases
    // above.
    const char* places[] = {
        "{\"fetchedAt\": %}",
        "{\"windowStart\": %}",
        "{\"positions\": [{\"openTime\": %}]}",
        "{\"positions\": [{\"closeTime\": %}]}",
        "{\"positions\": [{\"entryPrice\": %, \"exitPrice\": %}]}",
        "{\"positions\": [{\"peakSize\": %, \"realizedPnl\": %, \"fundingPnl\": %}]}",
        "{\"positions\": [{\"commissions\": {\"A\": %}}]}",
        "{\"fills\": [{\"id\": %}]}",
        "{\"fills\": [{\"time\": %, \"price\": %, \"qty\": %, \"quoteQty\": %}]}",
        "{\"fills\": [{\"commission\": %, \"realizedPnl\": %, \"side\": \"SELL\"}]}",
        "{\"funding\": [{\"time\": %, \"amount\": %}]}",
    };
    // Runs the full product of places and numbers. There is no expected outcome per pair, only the
    // demand that both readers treat it alike.
    for (const char* place : places) {
        for (const char* number : numbers) {
            std::string text = place;
            // The search restarts from the beginning after each replacement, which ends only
            // because no entry in numbers contains a % itself. With "1e9", the first place becomes
            // {"fetchedAt": 1e9}.
            for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%'))
                text.replace(at, 1, number);
            EXPECT_TRUE(decodesAsBefore(text));
        }
    }
}

TEST(TradingDecodeAgreementTest, NestingFarDeeperThanAnyFileUnderAnUnknownKey) {
    // Deep enough to expose a reader that spends a stack frame on each level, even though the
    // nested value is under a key it does not read.
    const std::size_t depth = 20000;
    // fetchedAt comes after the nested arrays, so a reader that loses count of the closing
    // brackets would miss it or assign it to the wrong level.
    std::string arrays =
        "{\"x\": " + std::string(depth, '[') + std::string(depth, ']') + ", \"fetchedAt\": 1}";
    EXPECT_TRUE(decodesAsBefore(arrays));
    // Every nested object uses the key "side", which does mean something one level up. The inner
    // ones must be passed over, and the "side" that follows the closing braces must be taken as
    // the position's own.
    std::string objects = "{\"positions\": [{\"extra\": ";
    for (std::size_t i = 0; i < depth; ++i)
        objects += "{\"side\": ";
    objects += "1";
    objects += std::string(depth, '}') + ", \"side\": \"short\"}]}";
    EXPECT_TRUE(decodesAsBefore(objects));
    // The three characters cut off close the position, the list and the root object, so the text
    // stops right after "short" with three containers still open.
    EXPECT_TRUE(decodesAsBefore(objects.substr(0, objects.size() - 3))); // unterminated
}

TEST(TradingDecodeAgreementTest, TheStoredSampleFile) {
    // NORVEL_TEST_DATA_DIR has to be defined by the build as a string, since it is joined to the
    // path here.
    const auto text = readFileBytes(std::string(NORVEL_TEST_DATA_DIR) + "/trading/snapshot-encoded.json");
    // Stops the test when the file cannot be read, as the next line dereferences the optional.
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(decodesAsBefore(*text));
}

// Documents put together from the pieces above: the keys each level reads, near misses and unknown
// keys, repeated keys, values of every type, nested values, and now and then a damaged byte.
class DocumentGenerator {
  public:
    // The seed settles the whole run of documents. Each document depends on the draws made before
    // it, so reaching a given one means generating those ahead of it first.
    explicit DocumentGenerator(std::uint64_t seed) : random_(seed) {}

    // Builds one document as text, not through a JSON library, so that repeated keys and malformed
    // input can be written. About 3 in 100 have an arbitrary value at the root. Damage comes last
    // and on the finished text, so it can hit punctuation as well as values; at 0.08 that is
    // roughly 480 of 6000 documents.
    std::string document() {
        std::string text;
        if (chance(0.03))
            value(text, 2);
        else
            object(text, rootKeys_, [this](std::string& out, std::string_view key) { rootValue(out, key); });
        if (chance(0.08))
            damage(text);
        return text;
    }

  private:
    using ValueWriter = std::function<void(std::string&, std::string_view)>;

    // Each call consumes a draw from the shared engine. Adding, removing or reordering calls
    // therefore changes the documents that follow, even with the same seed.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    // Returns 0 to n - 1, as the distribution includes both ends. n must be at least 1, because n
    // - 1 would wrap around for 0; the callers pass fixed sizes, non-empty lists or a text checked
    // for emptiness.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }
    std::string_view pickFrom(const std::vector<std::string_view>& items) {
        return items[below(items.size())];
    }

    void quoted(std::string& out, std::string_view text) {
        out += '"';
        out += text;
        out += '"';
    }

    // An object whose keys come mostly from `keys`, often more than once.
    void object(std::string& out, const std::vector<std::string_view>& keys, const ValueWriter& writeValue) {
        out += '{';
        // Between 0 and 6 members. Keys are drawn independently, without removing those already
        // used, and that is where the repeats come from.
        const std::size_t count = below(7);
        for (std::size_t i = 0; i < count; ++i) {
            if (i)
                out += ", ";
            // The key is passed on to writeValue below, which can then choose a fitting type. The
            // callback must append exactly one value, or the object is malformed without any
            // damage being asked for.
            const std::string_view key = chance(0.85) ? pickFrom(keys) : pickFrom(strayKeys_);
            quoted(out, key);
            out += ": ";
            writeValue(out, key);
        }
        out += '}';
    }

    void scalar(std::string& out) {
        // Entries are finished JSON text, quotes included. The one with backslashes reads as a"b\c
        // followed by a NUL once decoded, which exercises escapes in strings.
        static const char* const scalars[] = {"null",
                                              "true",
                                              "false",
                                              "0",
                                              "-0",
                                              "-0.0",
                                              "1",
                                              "-1",
                                              "0.5",
                                              "999999999.5",
                                              "1700000000",
                                              "1700000000000",
                                              "1700000000000.5",
                                              "9223372036854775807",
                                              "9223372036854775808",
                                              "18446744073709551615",
                                              "18446744073709551616",
                                              "-9223372036854775809",
                                              "1e300",
                                              "-1e300",
                                              "5e-324",
                                              "42.9",
                                              "\"\"",
                                              "\"short\"",
                                              "\"SHORT\"",
                                              "\"long\"",
                                              "\"BUY\"",
                                              "\"SELL\"",
                                              "\"sell\"",
                                              "\"LONG\"",
                                              "\"BOTH\"",
                                              "\"USDT\"",
                                              "\"ETH\xe6\xb0\xb8\xe7\xbb\xad\"",
                                              "\"a\\\"b\\\\c\\u0000\"",
                                              "\"1700000000000\""};
        out += pick(scalars);
    }

    void value(std::string& out, int depth) {
        // Depth 0 forces a scalar, which is what ends the recursion. Starting from 2, at most two
        // containers can be nested. Above 0, about 70% are still scalars, and the rest split
        // evenly between objects and arrays.
        if (depth <= 0 || chance(0.7))
            return scalar(out);
        if (chance(0.5)) {
            // The key is ignored, so even a familiar name such as "time" gets a value of arbitrary
            // type.
            object(out, strayKeys_, [this, depth](std::string& o, std::string_view) { value(o, depth - 1); });
            return;
        }
        out += '[';
        // The length, 0 to 3, is drawn once in the initialiser. Drawing it in the condition would
        // pick a new limit on every pass.
        for (std::size_t i = 0, n = below(4); i < n; ++i) {
            if (i)
                out += ", ";
            value(out, depth - 1);
        }
        out += ']';
    }

    void rootValue(std::string& out, std::string_view key) {
        // The remaining fifth falls through to an arbitrary value, covering a "positions" that is
        // a string or an object. The readers treat such a value as no list and do not refuse it.
        if ((key == "positions" || key == "fills" || key == "funding") && chance(0.8))
            return list(out, key);
        // A final value of the wrong type here refuses the whole document, so true and false are
        // favoured to keep enough documents acceptable.
        if (key == "fundingBackfilled" && chance(0.6))
            out += chance(0.5) ? "true" : "false";
        else
            value(out, 2);
    }

    void list(std::string& out, std::string_view key) {
        // Any key other than the first two is taken as funding, which holds because rootValue
        // calls this for just those three names.
        const std::vector<std::string_view>& keys = key == "positions" ? positionKeys_
                                                    : key == "fills"   ? fillKeys_
                                                                       : fundingKeys_;
        const bool numericID = key == "fills";
        out += '[';
        for (std::size_t i = 0, n = below(4); i < n; ++i) {
            if (i)
                out += ", ";
            // One element in twenty is an arbitrary value, usually not an object. Such an element
            // refuses the document, unless a later list under the same key replaces it.
            if (chance(0.05))
                value(out, 1);
            else
                object(out, keys, [&](std::string& o, std::string_view k) { elementValue(o, k, numericID); });
        }
        out += ']';
    }

    void elementValue(std::string& out, std::string_view key, bool numericID) {
        // When this draw fails, commissions falls through to the last branch, where it becomes a
        // plain number in 0.3 * 0.75 = 22.5% of cases. The readers ignore commissions that are not
        // an object, so that path has to be generated too.
        if (key == "commissions" && chance(0.7)) {
            // Values are mostly numbers because a single asset whose last value is something else
            // refuses the document.
            object(out, assets_, [this](std::string& o, std::string_view) {
                if (chance(0.85))
                    o += pick(amounts_);
                else
                    value(o, 1);
            });
            return;
        }
        // Mostly a value of the right type, so that whole elements get through.
        if ((key == "id" || key == "symbol" || key == "side" || key == "positionSide" ||
             key == "commissionAsset") &&
            chance(0.75)) {
            static const char* const texts[] = {"\"\"",     "\"short\"", "\"SHORT\"",   "\"BUY\"",
                                                "\"SELL\"", "\"LONG\"",  "\"BTCUSDT\"", "\"p|1\""};
            // The same key needs a number in a fill and a string in a position, so the key alone
            // cannot decide the type.
            if (key == "id" && numericID)
                out += pick(amounts_);
            else
                out += pick(texts);
            return;
        }
        // exitPrice may be null and closeTime may hold anything without a refusal. Both go
        // straight to value(), which can produce null; amounts_ has none. Text keys that failed
        // their own draw also arrive here and often get a number, which is the wrong type for
        // them.
        if (key != "exitPrice" && key != "closeTime" && chance(0.75))
            out += pick(amounts_);
        else
            value(out, 2);
    }

    void damage(std::string& text) {
        // The last two bytes are not valid UTF-8 on their own, so an edit can break the encoding
        // as well as the grammar. The sizeof below is reduced by 1 to leave out the terminating
        // NUL.
        static const char alphabet[] = "{}[]\":,-.0123456789eE nulltrufals\\\xff\xe6";
        // Makes 1 to 3 edits. The emptiness check is repeated before each one, as an erase may
        // have removed the last byte and below() cannot take 0.
        for (int edits = 1 + static_cast<int>(below(3)); edits > 0 && !text.empty(); --edits) {
            const std::size_t at = below(text.size());
            switch (below(3)) {
            case 0:
                text[at] = alphabet[below(sizeof alphabet - 1)];
                break;
            case 1:
                // Removes 1 to 6 bytes; erase stops at the end of the text when fewer are left.
                text.erase(at, 1 + below(6));
                break;
            default:
                // The position is always that of an existing byte, so an insertion lands before it
                // and never appends after the last one.
                text.insert(at, 1, alphabet[below(sizeof alphabet - 1)]);
            }
        }
    }

    // Shared by every draw. The engine's sequence is fixed by the C++ standard but the
    // distributions are not, so the same seed can give different documents under another standard
    // library.
    std::mt19937_64 random_;
    const std::vector<std::string_view> rootKeys_ = {
        "fetchedAt", "windowStart", "fundingBackfilled", "sourceVenue", "sourceAccountLabel", "positions",
        "fills",     "funding"};
    const std::vector<std::string_view> positionKeys_ = {
        "closeTime", "commissions", "entryPrice", "exitPrice",   "fundingPnl", "id",
        "openTime",  "peakSize",    "side",       "realizedPnl", "symbol"};
    const std::vector<std::string_view> fillKeys_ = {
        "commission", "commissionAsset", "id",          "positionSide", "price", "qty",
        "time",       "quoteQty",        "realizedPnl", "side",         "symbol"};
    const std::vector<std::string_view> fundingKeys_ = {"amount", "symbol", "time"};
    // Some of these are real keys at another level: "positions" means nothing inside a position,
    // and "time" nothing at the root. Others are near misses, such as "ID" and "side" with a NUL
    // appended, which must not be taken for the real key.
    const std::vector<std::string_view> strayKeys_ = {
        "x", "", "ID", "positions", "commissions", "time", "side\\u0000", "fetchedAt", "amount"};
    // "USDT" and "USDT" followed by a NUL are different assets, and so is the empty name. A reader
    // that cut keys at the NUL would merge the first two.
    const std::vector<std::string_view> assets_ = {"USDT", "BNB", "", "USDT\\u0000"};
    // Every entry is a valid JSON number, so a field filled from here has the right type wherever
    // a number is expected.
    static constexpr const char* amounts_[] = {
        "0",    "-0.0", "1", "-0.5", "12.5", "1700000000000", "18446744073709551615", "-9223372036854775808",
        "1e300"};
};

TEST(TradingDecodeAgreementTest, GeneratedDocumentsDecodeAsBefore) {
    // The fixed seed makes a failure repeat on the next run instead of coming and going.
    DocumentGenerator generator(20240611);
    int accepted = 0;
    int refused = 0;
    const int rounds = 6000;
    for (int round = 0; round < rounds; ++round) {
        const std::string text = generator.document();
        // Stops at the first disagreement. Past this line both readers gave the same verdict, so
        // counting by the reference alone describes both.
        ASSERT_TRUE(decodesAsBefore(text)) << "round " << round;
        (referenceDecode(text) ? accepted : refused)++;
    }
    // Both outcomes well represented, or the comparison proves little.
    EXPECT_GT(accepted, rounds / 5);
    // With 6000 rounds the limit is 1200, so each outcome must occur at least 1201 times. Changing
    // the probabilities in the generator can trip this even when the readers agree.
    EXPECT_GT(refused, rounds / 5);
}

} // namespace
} // namespace norvel
