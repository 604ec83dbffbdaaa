/*
 * Pins the value types of the journal: identifiers, instants and their ISO 8601 text, day keys,
 * trimming, emptiness and enum names. Instants are nanosecond counts, while their text carries
 * whole seconds, so many cases sit where the fraction is dropped or where the count runs out. The
 * tests share no state and can run in any order; the date tests use two small helpers, one turning
 * a refusal into its message and one building instants finer than a second.
 */
#include "core/JournalModels.h"

#include <gtest/gtest.h>

#include <compare>
#include <cstring>
#include <set>
#include <vector>

using namespace norvel;

namespace {

// Gives the refusal's message, or a fixed marker when the text parses, so one table can hold both
// outcomes. Only DecodeError is caught; another exception would fail the test.
std::string dateError(std::string_view text) {
    try {
        parseIso8601(text);
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "(accepted)";
}

// Reaches fractions and negative instants that timeFromUnix is not used for here.
TimePoint nanos(std::int64_t n) { return TimePoint(std::chrono::nanoseconds(n)); }

} // namespace

TEST(UuidTest, ParsesEitherCaseToTheSameBytes) {
    const auto upper = Uuid::parse("5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58");
    const auto lower = Uuid::parse("5e0b7c1a-93d2-4f6e-a8b4-2c71d09e3f58");
    const auto mixed = Uuid::parse("5e0B7c1A-93d2-4F6e-a8B4-2C71d09E3f58");
    ASSERT_TRUE(upper && lower && mixed);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(*upper, *mixed);
    EXPECT_EQ(lower->toString(), "5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58");
    EXPECT_EQ(upper->toLowerString(), "5e0b7c1a-93d2-4f6e-a8b4-2c71d09e3f58");
    // Bytes follow the text from left to right: the first pair of digits is byte 0 and the last
    // pair is byte 15.
    EXPECT_EQ(upper->bytes[0], 0x5E);
    EXPECT_EQ(upper->bytes[15], 0x58);
}

TEST(UuidTest, RejectsEveryOtherForm) {
    // Several of these are exactly 36 characters, such as the leading space before 35 good ones,
    // so a length check alone would let them through; dash positions and digits must be checked as
    // well.
    for (const std::string text : {
             "5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F5",   // 35
             "5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F588", // 37
             "{5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58}",
             " 5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F5",
             "5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F5 ",
             "5E0B7C1A9-3D2-4F6E-A8B4-2C71D09E3F58", // dash moved by one
             "5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F5G",
             "5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F-8",
             "",
         })
        EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(UuidTest, GeneratesVersionFourAndDefaultIsZero) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid id = Uuid::generate();
        const std::string text = id.toString();
        // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version. Index 19 opens the
        // fourth, where the top two bits are 10, leaving only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), id);
        EXPECT_EQ(Uuid::parse(id.toLowerString()), id);
        // The version bits are never all zero, so a generated id always sorts after the default
        // one.
        EXPECT_LT(Uuid{}, id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(Uuid{}.toString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Uuid{}, Uuid{});
}

TEST(UuidTest, OrderFollowsTextOrder) {
    const auto a = *Uuid::parse("0FFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
    const auto b = *Uuid::parse("10000000-0000-0000-0000-000000000000");
    const auto c = *Uuid::parse("F0000000-0000-0000-0000-000000000000");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c); // unsigned bytes: 0xF0 sorts after 0x10

    // Every byte counts in its place, across both halves, as sixteen bytes compared in turn do.
    std::vector<Uuid> ids = {Uuid{}, a, b, c};
    for (std::size_t at = 0; at < 16; ++at) {
        // 0x7f and 0x80 lie on either side of the sign bit, so a comparison of signed values would
        // order them wrongly. Setting one byte at a time also shows a swapped byte order within a
        // wider word.
        for (const std::uint8_t value : {0x01, 0x7f, 0x80, 0xff}) {
            Uuid id = b;
            id.bytes[at] = value;
            ids.push_back(id);
        }
    }
    for (int i = 0; i < 50; ++i)
        ids.push_back(Uuid::generate());
    // Every id meets every other in both directions, and itself, so all three outcomes occur.
    for (const Uuid& x : ids) {
        for (const Uuid& y : ids) {
            // memcmp compares unsigned bytes, and only the sign of its result has meaning, hence
            // the mapping below.
            const int bytes = std::memcmp(x.bytes.data(), y.bytes.data(), x.bytes.size());
            const std::strong_ordering expected = bytes < 0    ? std::strong_ordering::less
                                                  : bytes == 0 ? std::strong_ordering::equal
                                                               : std::strong_ordering::greater;
            EXPECT_EQ(x <=> y, expected) << x.toString() << " " << y.toString();
            EXPECT_EQ(x == y, bytes == 0);
        }
    }
}

TEST(Iso8601Test, FormatsWholeSecondsTruncatedTowardZero) {
    EXPECT_EQ(formatIso8601(timeFromUnix(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatIso8601(nanos(1'999'999'999)), "1970-01-01T00:00:01Z");
    // Half a second before the epoch becomes 0, not -1: rounding down would print
    // 1969-12-31T23:59:59Z.
    EXPECT_EQ(formatIso8601(nanos(-500'000'000)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatIso8601(timeFromUnix(-1)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(formatIso8601(timeFromUnix(951782400)), "2000-02-29T00:00:00Z");
    EXPECT_EQ(formatIso8601(TimePoint::max()), "2262-04-11T23:47:16Z");
    // The lowest instant lies about 0.145 seconds into 00:12:43; dropping the fraction toward zero
    // moves it up to :44.
    EXPECT_EQ(formatIso8601(TimePoint::min()), "1677-09-21T00:12:44Z");
    EXPECT_EQ(unixFromTime(nanos(-1'500'000'000)), -1);
}

TEST(Iso8601Test, EquivalentFormsGiveOneInstant) {
    const TimePoint expected = parseIso8601("2024-03-01T10:00:00Z");
    EXPECT_EQ(unixFromTime(expected), 1709287200);
    // An offset is subtracted to reach UTC: 15:30 less 5:30 is 10:00, and 05:00 less -5:00 is
    // 10:00 too. A missing zone means UTC, a fraction is dropped rather than rounded, and text
    // after the Z is ignored.
    for (const char* text : {"2024-03-01T10:00:00", "2024-03-01T10:00:00.999Z", "2024-03-01T10:00:00,5z",
                             "2024-03-01T15:30:00+05:30", "2024-03-01T15:30:00+0530", "2024-03-01T05:00:00-05:00",
                             "2024-03-01T10:00:00Zjunk", " 2024-03-01T10:00:00Z", "2024-03-01T10:00:00.Z"})
        EXPECT_EQ(parseIso8601(text), expected) << text;
}

TEST(Iso8601Test, NormalisesOutOfRangeFields) {
    // Fields past their end carry over: February 2024 has 29 days, so its 30th is 1 March. Month
    // 13 becomes January of the next year, and month 0 December of the year before.
    EXPECT_EQ(formatIso8601(parseIso8601("2024-02-30T00:00:00Z")), "2024-03-01T00:00:00Z");
    EXPECT_EQ(formatIso8601(parseIso8601("2023-12-31T24:00:00Z")), "2024-01-01T00:00:00Z");
    EXPECT_EQ(formatIso8601(parseIso8601("2023-13-01T00:00:60Z")), "2024-01-01T00:01:00Z");
    EXPECT_EQ(formatIso8601(parseIso8601("2024-00-01T00:00:00Z")), "2023-12-01T00:00:00Z");
    EXPECT_EQ(unixFromTime(parseIso8601("1969-12-31T23:59:59Z")), -1);
}

TEST(Iso8601Test, Failures) {
    // An offset without minutes gets the timezone message, the other refusals the date message. A
    // trailing space is refused here although a leading one parses. In the carried dates, month 15
    // of 2261 is March 2262, and day 42 runs 11 days past its 31, giving 11 April. An offset of
    // 2147483647 hours is over 7.7 trillion seconds, more than 32 bits hold, so that sum needs a
    // wide type.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "empty date"},
        {"2024-03-01T10:00:00+05", "invalid ISO-8601 timezone: 2024-03-01T10:00:00+05"},
        {"2024-03-01T10:00:00 ", "invalid ISO-8601 date: 2024-03-01T10:00:00 "},
        {"2024-03-01t10:00:00Z", "invalid ISO-8601 date: 2024-03-01t10:00:00Z"},
        {"2024-03-01", "invalid ISO-8601 date: 2024-03-01"},
        {"2024-3-1T1:2:3", "invalid ISO-8601 date: 2024-3-1T1:2:3"},
        {"2024-03-01T10:00:00T", "invalid ISO-8601 date: 2024-03-01T10:00:00T"},
        {"1968-12-31T23:59:59Z", "(accepted)"},
        // Outside what a nanosecond count holds: refused, never overflowed.
        {"2263-01-01T00:00:00Z", "invalid ISO-8601 date: 2263-01-01T00:00:00Z"},
        {"1600-01-01T00:00:00Z", "invalid ISO-8601 date: 1600-01-01T00:00:00Z"},
        {"2147483647-12-31T23:59:59Z", "invalid ISO-8601 date: 2147483647-12-31T23:59:59Z"},
        {"-2147483648-01-01T00:00:00Z", "invalid ISO-8601 date: -2147483648-01-01T00:00:00Z"},
        {"2024-03-01T10:00:00+2147483647:59", "invalid ISO-8601 date: 2024-03-01T10:00:00+2147483647:59"},
        // The canonical form too, where a month or day past its end carries a year inside the
        // range past the last instant: 2261-15-42 is 2262-04-11, whose 23:47:16 is the last second.
        {"2261-15-42T23:47:16Z", "(accepted)"},
        {"2261-15-42T23:47:17Z", "invalid ISO-8601 date: 2261-15-42T23:47:17Z"},
        {"2261-24-11T22:47:17Z", "invalid ISO-8601 date: 2261-24-11T22:47:17Z"},
        {"2261-16-99T00:00:00Z", "invalid ISO-8601 date: 2261-16-99T00:00:00Z"},
        {"2261-99-99T99:99:99Z", "invalid ISO-8601 date: 2261-99-99T99:99:99Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dateError(c.text), c.message) << c.text;
    // An embedded NUL ends the text for the scanner.
    EXPECT_EQ(dateError(std::string("2024-03-01T10:00:00Z\0x", 22)), "(accepted)");
    // The message stops at the NUL too. The helper copies what() as a C string, so it could not
    // show anything after it.
    EXPECT_EQ(dateError(std::string("2024-03\0-01T10:00:00Z", 21)), "invalid ISO-8601 date: 2024-03");
}

TEST(Iso8601Test, FormatOfParseIsCanonical) {
    // The fraction goes and the offset is folded in, so 15:30:45.123 at +05:30 comes back as
    // 10:00:45Z.
    EXPECT_EQ(formatIso8601(parseIso8601("2024-03-01T15:30:45.123+05:30")), "2024-03-01T10:00:45Z");
}

TEST(JournalDayKeyTest, AppliesOffsetAfterTruncation) {
    const TimePoint afternoon = parseIso8601("2024-03-01T16:00:00Z");
    // The offset is in seconds east of UTC. 16:00 plus 8 hours is exactly midnight, which already
    // belongs to the next day; 03:00 less 5 hours falls back to 22:00 on the leap day.
    EXPECT_EQ(JournalDayKey::make(afternoon, 28800), "2024-03-02");
    EXPECT_EQ(JournalDayKey::make(afternoon, 0), "2024-03-01");
    EXPECT_EQ(JournalDayKey::make(parseIso8601("2024-03-01T03:00:00Z"), -18000), "2024-02-29");
    // The fraction is dropped first, giving second 0 and so 1 January; rounding down would name
    // the last day of 1969.
    EXPECT_EQ(JournalDayKey::make(nanos(-500'000'000), 0), "1970-01-01");
}

TEST(JournalValuesTest, TrimCopyRemovesAsciiSpaceOnly) {
    EXPECT_EQ(trimCopy("\t\n  two words \r\v\f"), "two words");
    EXPECT_EQ(trimCopy(" \t\n "), "");
    EXPECT_EQ(trimCopy("\xE3\x80\x80x\xE3\x80\x80"), "\xE3\x80\x80x\xE3\x80\x80"); // ideographic spaces kept
    // A no-break space is two bytes in UTF-8, neither of them ASCII, so it stays as well.
    EXPECT_EQ(trimCopy("\xC2\xA0"), "\xC2\xA0");
}

TEST(JournalValuesTest, ItemEmptinessIgnoresReview) {
    JournalItem item;
    item.tag = "  ";
    item.body = "\n\t";
    // A review alone does not make an item worth keeping apart from an empty one, and blank tag
    // and body count as nothing. A single image name is enough to make it non-empty.
    item.review = JournalReview{};
    EXPECT_TRUE(item.isEmpty());
    JournalItem withImage;
    withImage.imageFilenames = {"a.png"};
    EXPECT_FALSE(withImage.isEmpty());
}

TEST(JournalValuesTest, VerdictAndVenueNames) {
    EXPECT_EQ(toString(JournalReviewVerdict::wrong), "wrong");
    // Values outside the enum still get a name, "correct" for verdicts and "binance" for venues,
    // so toString has an answer for any number cast in.
    EXPECT_EQ(toString(static_cast<JournalReviewVerdict>(7)), "correct");
    EXPECT_EQ(toString(static_cast<ExchangeVenue>(9)), "binance");
    EXPECT_EQ(parseReviewVerdict("wrong"), JournalReviewVerdict::wrong);
    EXPECT_EQ(parseExchangeVenue("hyperliquid"), ExchangeVenue::hyperliquid);
    EXPECT_EQ(parseExchangeVenue("okx"), ExchangeVenue::okx);
    // Parsing is exact: no case folding and no trimming, and an unknown name gives no value
    // instead of the fallback that toString uses.
    for (const char* bad : {"Correct", "WRONG", "correct ", ""})
        EXPECT_FALSE(parseReviewVerdict(bad)) << bad;
    for (const char* bad : {"Binance", "OKX", "HyperLiquid", ""})
        EXPECT_FALSE(parseExchangeVenue(bad)) << bad;
}

TEST(JournalValuesTest, DefaultSnapshotVersions) {
    // The two snapshot types number their versions separately, so raising one default must leave
    // the other as it is.
    EXPECT_EQ(JournalSnapshot{}.version, 2);
    EXPECT_EQ(JournalCatalogSnapshot{}.version, 1);
}
