/*
 * Checks how a free-form tag is compared with an exchange symbol, from cleaning the text up to
 * choosing one tag for a symbol. The early tests pin the text steps: normalising, cutting a
 * multiplier prefix, and splitting off a quote. The later ones pin the decisions, where tag and
 * symbol play different roles and cannot be swapped. The calls share no state, so the tests can
 * run in any order.
 */
#include "trading/SymbolTagMatcher.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

TEST(SymbolTagMatcherTest, NormalizeKeepsUpperCasedAsciiLettersAndDigits) {
    EXPECT_EQ(SymbolTagMatcher::normalize("btc-usdt-swap"), "BTCUSDTSWAP");
    EXPECT_EQ(SymbolTagMatcher::normalize("1000PEPE/USDT"), "1000PEPEUSDT");
    EXPECT_EQ(SymbolTagMatcher::normalize("ETH永续"), "ETH");
    EXPECT_EQ(SymbolTagMatcher::normalize(" a_b.c "), "ABC");
    // Text with no ASCII letter or digit left gives nullopt, not an empty string, so "--" and ""
    // end up the same.
    EXPECT_EQ(SymbolTagMatcher::normalize("--"), std::nullopt);
    EXPECT_EQ(SymbolTagMatcher::normalize("永续"), std::nullopt);
    EXPECT_EQ(SymbolTagMatcher::normalize(""), std::nullopt);
}

TEST(SymbolTagMatcherTest, PerpBaseStripsOnePrefixAndOneStableQuote) {
    // The prefix goes first and may leave nothing, as "1000" shows. A quote is cut only when
    // something stands before it: "1000USDT" loses its prefix, and the remaining "USDT" is kept
    // whole.
    const std::pair<const char*, const char*> cases[] = {
        {"1000PEPEUSDT", "PEPE"},
        {"10000LADYSUSDT", "LADYS"},
        {"1000000MOGUSDT", "MOG"},
        {"BTCFDUSD", "BTC"},
        {"BTCBUSD", "BTC"},
        {"ETHBTC", "ETHBTC"},
        {"USDT", "USDT"},
        {"1000", ""},
        {"BTCUSDTSWAP", "BTCUSDTSWAP"},
        {"1000PEPEUSDTUSDT", "PEPEUSDT"},
        {"10001000X", "1000X"},
        {"1000USDT", "USDT"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SymbolTagMatcher::perpBase(text), expected) << text;
}

TEST(SymbolTagMatcherTest, BaseAndQuoteAssetsKeepSeparators) {
    // Unlike perpBase, a bare "1000" stays whole here. Separators survive as well, so "btc-usdt"
    // gives "BTC-" with the dash.
    const std::pair<const char*, const char*> bases[] = {
        {"BTCUSDT", "BTC"},   {"1000PEPEUSDT", "PEPE"},
        {"ETHBTC", "ETH"},    {"BNBETH", "BNB"},
        {"ETH", "ETH"},       {"kPEPE", "KPEPE"},
        {"btc-usdt", "BTC-"}, {"BTC-USDT-SWAP", "BTC-USDT-SWAP"},
        {"1000", "1000"},     {"usdt", "USDT"},
        {"btcfdusd", "BTC"},
    };
    for (const auto& [symbol, expected] : bases)
        EXPECT_EQ(SymbolTagMatcher::baseAsset(symbol), expected) << symbol;

    // nullopt covers both an unrecognised ending and a symbol that is nothing but a quote, such as
    // "USDT".
    const std::pair<const char*, std::optional<std::string>> quotes[] = {
        {"BTCUSDT", "USDT"},    {"1000PEPEUSDT", "USDT"},
        {"BTCFDUSD", "FDUSD"},  {"btcusdc", "USDC"},
        {"ETHBTC", "BTC"},      {"ETH", std::nullopt},
        {"USDT", std::nullopt}, {"BTC-USDT-SWAP", std::nullopt},
    };
    for (const auto& [symbol, expected] : quotes)
        EXPECT_EQ(SymbolTagMatcher::quoteAsset(symbol), expected) << symbol;
}

TEST(SymbolTagMatcherTest, MatchesFollowsTheOrderedRules) {
    struct Case {
        const char* tag;
        const char* symbol;
        bool expected;
    };
    // The first field is the tag and the second the symbol. Swapping them can change the answer:
    // "1000PEPE" matches "1000PEPEUSDT", but not the other way round.
    const Case cases[] = {
        {"BTC", "BTCUSDT", true},
        {"btc", "BTCUSDT", true},
        {"BTC/USDT", "BTCUSDT", true},
        {"ETH永续", "ETHUSDT", true},
        {"eth", "ETHUSDC", true},
        {"BTC", "BTCUSD", true},
        {"ETH", "ETH", true},
        {"ETHUSDT", "ETH", true},
        {"PEPE", "1000PEPEUSDT", true},
        {"PE", "1000PEPEUSDT", true},
        {"1000PEPE", "1000PEPEUSDT", true},
        {"1000PEPE", "PEPEUSDT", false},
        {"BTCUSD", "BTCUSDT", false},
        {"BT", "BTCUSDT", false},
        {"ETH", "ETHBTC", false},
        {"BTC", "BTC-USDT-SWAP", false},
        {"BTC-USDT-SWAP", "BTC-USDT-SWAP", true},
        {"1000", "1000PEPEUSDT", false},
        {"notes", "BTCUSDT", false},
        {"", "BTCUSDT", false},
        {"BTC", "", false},
        {"--", "--", false},
        {"永续", "永续", false},
        {"MOG", "1000000MOGUSDT", true},
        {"BTC", "BTCFDUSD", true},
        {"BTC", "BTCBNB", false},
        // Not symmetric.
        {"1000PEPEUSDT", "1000PEPE", false},
        {"1000PEPEUSDT", "PE", false},
        {"1000PEPEUSDT", "PEPE", true},
        {"BTCUSD", "BTC", true},
        {"BTCUSDT", "BTC", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SymbolTagMatcher::matches(c.tag, c.symbol), c.expected) << c.tag << " / " << c.symbol;
}

TEST(SymbolTagMatcherTest, PreferredTagPrefersUseThenShortThenSmall) {
    struct Case {
        std::map<std::string, int> counts;
        std::optional<std::string> expected;
    };
    // Tags that do not match the symbol drop out whatever their count, so "notes" with 9 loses to
    // "BTCUSDT" with 5. A count of 0 still qualifies and a negative one does not. "Btc" beats
    // "bTC" because upper case sorts first in byte order.
    const Case cases[] = {
        {{{"BTC", 3}, {"btc", 3}, {"BTCUSDT", 5}, {"notes", 9}}, "BTCUSDT"},
        {{{"BTC", 3}, {"btc", 3}, {"BTCUSDT", 3}}, "BTC"},
        {{{"Btc", 2}, {"bTC", 2}}, "Btc"},
        {{{"btc", 2}, {"BTC/USDT", 2}}, "btc"},
        {{{"BTC", -1}, {"btc", -5}}, std::nullopt},
        {{{"BTC", -1}, {"BTCUSDT", 0}}, "BTCUSDT"},
        {{{"notes", 4}}, std::nullopt},
        {{{"--", 9}, {"", 9}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SymbolTagMatcher::preferredTag("BTCUSDT", c.counts), c.expected);
}

} // namespace
} // namespace norvel
