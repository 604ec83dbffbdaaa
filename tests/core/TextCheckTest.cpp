#include "core/TextCheck.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace norvel;

// Checks are kept in files: the same texts give the same check in every run and on every machine.
TEST(TextCheckTest, IsTheSameInEveryRun) {
    EXPECT_EQ(textCheck("", "").hex(), "7a3edd697cf3f9535310e30cce3262d6");
    EXPECT_EQ(textCheck("{\n  \"id\": \"day\"\n}", "hash").hex(), "cd293dbc890beaf4266eb0584ded51b4");
}

// One byte changed, added or taken away anywhere, in the text or in what it is bound to, gives
// another check: across the 64-byte stripes, in the padded tail, and a trailing zero byte too.
TEST(TextCheckTest, EveryByteAndTheLengthCount) {
    std::string base;
    for (int i = 0; i < 200; ++i)
        base.push_back(static_cast<char>('a' + i % 26));
    std::set<std::string> seen;
    std::size_t made = 0;
    const auto add = [&](std::string_view text, std::string_view bound) {
        seen.insert(textCheck(text, bound).hex());
        ++made;
    };
    for (const std::size_t size : {0u, 1u, 7u, 8u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
        const std::string text = base.substr(0, size);
        add(text, "h");
        add(text + std::string(1, '\0'), "h");
        for (std::size_t at = 0; at < size; ++at) {
            std::string changed = text;
            changed[at] ^= 0x01;
            add(changed, "h");
        }
    }
    add(base, "");
    add(base, "H");
    add(base, "h ");
    add("", std::string(1, '\0'));
    EXPECT_EQ(seen.size(), made);
}

TEST(TextCheckTest, ReadsBackOnlyItsOwnForm) {
    const TextCheck check = textCheck("text", "bound");
    const std::string hex = check.hex();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(TextCheck::fromHex(hex), check);
    EXPECT_EQ(TextCheck::fromHex("0123456789abcdef00000000000000ff"),
              (TextCheck{0x0123456789abcdefULL, 0xffULL}));
    for (const std::string_view bad :
         {"", "0123456789abcdef0000000000000", "0123456789ABCDEF00000000000000ff",
          "0123456789abcdef00000000000000ff0", "0123456789abcdeg00000000000000ff",
          " 123456789abcdef00000000000000ff"}) {
        EXPECT_FALSE(TextCheck::fromHex(bad)) << bad;
    }
}
