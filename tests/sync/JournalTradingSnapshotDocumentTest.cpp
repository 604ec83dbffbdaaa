/*
 * Pins the JSON text of a trading snapshot document in both directions. Encoding is compared as an
 * exact string and then read back, while decoding runs over a table of partial, odd and mistyped
 * texts in which no value means refusal. Whole documents are compared with ==, so a field that
 * falls back to the wrong default fails the case too. The last test covers numbers too large for
 * their fields.
 */
#include "sync/JournalTradingSnapshotDocument.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvel {
namespace {

const Uuid journalID = *Uuid::parse("5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812");

TEST(JournalTradingSnapshotDocumentTest, EncodesOneCompactLineWithSortedMembers) {
    const JournalTradingSnapshotDocument document{1, journalID, "okx", "main", 1000, "abc"};
    // The payload is written as Base64, "abc" becoming "YWJj", and the members go out in key
    // order, not in the order of the initialiser above.
    EXPECT_EQ(encodeTradingSnapshotDocument(document),
              R"({"accountLabel":"main","fetchedAtMilliseconds":1000,"formatVersion":1,)"
              R"("journalID":"5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812","payload":"YWJj","venue":"okx"})");

    JournalTradingSnapshotDocument chinese = document;
    chinese.accountLabel = "主账户";
    // The explicit length of 9 keeps the leading NUL byte, at which a plain literal would end. The
    // 0xff byte makes the payload invalid UTF-8, which the round trip must still preserve.
    chinese.payload = std::string("\0\xff{\"x\":1}", 9);
    const auto text = encodeTradingSnapshotDocument(chinese);
    EXPECT_NE(text.find("\"主账户\""), std::string::npos);
    EXPECT_EQ(decodeTradingSnapshotDocument(text), chinese);
}

TEST(JournalTradingSnapshotDocumentTest, DecodingToleratesWhatItCanAndRefusesWrongTypes) {
    struct Case {
        const char* text;
        std::optional<JournalTradingSnapshotDocument> expected;
    };
    // Lower case here and upper case in journalID: the expected documents match only if parsing
    // ignores case.
    const std::string id = "\"5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812\"";
    const auto doc = [](std::int32_t version, Uuid journal, std::string venue, std::string label,
                        std::int64_t fetched, std::string payload) {
        return JournalTradingSnapshotDocument{version, journal, venue, label, fetched, payload};
    };
    const std::string withoutVersion = R"({"journalID":)" + id + R"(,"payload":"YWJj"})";
    const std::string newer = R"({"formatVersion":2,"journalID":)" + id + "}";
    // A payload given as an object becomes its compact text with sorted keys, so b before a in the
    // input comes out as a before b, without spaces.
    const std::string objectPayload = R"({"journalID":)" + id + R"(,"payload":{"b": [1, 2], "a": null}})";
    const std::string numberPayload =
        R"({"journalID":)" + id + R"(,"payload":5,"fetchedAtMilliseconds":12.9})";
    // "{}" is not Base64, so the text itself is expected as the payload.
    const std::string rawPayload = R"({"journalID":)" + id + R"(,"payload":"{}","formatVersion":true})";
    const Case cases[] = {
        {withoutVersion.c_str(), doc(1, journalID, "", "", 0, "abc")},
        {newer.c_str(), doc(2, journalID, "", "", 0, "")},
        {objectPayload.c_str(), doc(1, journalID, "", "", 0, R"({"a":null,"b":[1,2]})")},
        {numberPayload.c_str(), doc(1, journalID, "", "", 12, "")},
        {rawPayload.c_str(), doc(1, journalID, "", "", 0, "{}")},
        {R"({"journalID":"not an id","venue":"binance"})", doc(1, Uuid{}, "binance", "", 0, "")},
        {R"({"journalID":7})", std::nullopt},
        {R"({"venue":null})", std::nullopt},
        {R"({"accountLabel":["a"]})", std::nullopt},
        {R"({"formatVersion":"1"})", std::nullopt},
        {R"({"fetchedAtMilliseconds":"1000"})", std::nullopt},
        {R"([1])", std::nullopt},
        {R"({"journalID":)", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeTradingSnapshotDocument(c.text), c.expected) << c.text;
}

TEST(JournalTradingSnapshotDocumentTest, HugeVersionsStayTooNew) {
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give 1 and pass a newer document off
    // as the current format. 1e300 must clamp to the largest 64-bit value.
    const auto decoded =
        decodeTradingSnapshotDocument(R"({"formatVersion":4294967297,"fetchedAtMilliseconds":1e300})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_GT(decoded->formatVersion, 1);
    EXPECT_EQ(decoded->fetchedAtMilliseconds, std::numeric_limits<std::int64_t>::max());
}

} // namespace
} // namespace norvel
