/*
 * Checks the JSON form of the small sync records and two computations on what deleting devices had
 * seen. Records built from fixed values are encoded and compared with stored fixture texts, and
 * the same texts are decoded back, so both directions are held to one format. Further cases cover
 * defaults, the error raised for each kind of damaged member, and text that is no JSON at all. The
 * last group joins deletion records and works out which seen version a kept copy came from.
 */
#include "sync/JournalSyncRecords.h"

#include "SyncTestFiles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace norvel {
namespace {

const Uuid journalID = *Uuid::parse("5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812");
const Uuid entryID = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

TimePoint at(const char* iso) {
    return parseIso8601(iso);
}

// Fills each part of a conflict record: a body with quotes and a line break, text outside ASCII, a
// picture, a review with both of its times, and a second item that leaves the rest at its
// defaults. Identifiers and times are fixed because the result is compared with a stored text.
JournalConflictPayload fullConflict() {
    JournalItem reviewed;
    reviewed.id = *Uuid::parse("C1D2E3F4-A5B6-4C7D-8E9F-0A1B2C3D4E5F");
    reviewed.tag = "BTC";
    reviewed.body = "long \"BTC\"\nsecond line";
    reviewed.imageFilenames = {"9F0E1D2C-3B4A-4596-8778-695A4B3C2D1E.png"};
    reviewed.review = JournalReview{JournalReviewVerdict::wrong, "止损太紧", at("2024-04-30T12:00:00Z"),
                                    at("2024-04-30T13:00:00Z")};
    JournalItem plain;
    plain.id = *Uuid::parse("D1D2E3F4-A5B6-4C7D-8E9F-0A1B2C3D4E5F");
    plain.tag = "ETH";
    return {entryID, at("2024-05-01T08:00:00Z"), "device-A", "item-content-conflict", {reviewed, plain},
            "周一"};
}

TEST(JournalSyncRecordsTest, EachRecordEncodesToItsGoldenText) {
    // The whole text is compared, so a change of key order, spacing or escaping fails here even
    // when it would still decode.
    EXPECT_EQ(encodeManifest({2, journalID, "交易日记", at("2024-05-01T08:00:00Z"), "device-A"}),
              test::syncFixture("records/manifest.json"));
    EXPECT_EQ(encodeTombstone({2, entryID, at("2024-05-02T09:30:15Z"), "device-A"}),
              test::syncFixture("records/entry-tombstone.json"));
    EXPECT_EQ(encodeJournalDeletionTombstone({1, journalID, at("2024-05-03T23:59:59Z"), "device-B"}),
              test::syncFixture("records/journal-deletion-tombstone.json"));
    EXPECT_EQ(
        encodeSettlementMarker({entryID, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                                "device-A", at("2024-05-01T08:00:00Z")}),
        test::syncFixture("records/settlement-marker.json"));
    EXPECT_EQ(encodeConflictPayload(fullConflict()), test::syncFixture("records/conflict.json"));
    // With no losing items and no title, this fixes how an empty list and an absent title are
    // written.
    EXPECT_EQ(
        encodeConflictPayload({entryID, at("2024-05-01T08:00:00Z"), "device-A", "delete-vs-edit", {}, {}}),
        test::syncFixture("records/conflict-bare.json"));
}

TEST(JournalSyncRecordsTest, GoldenTextsDecodeToTheirRecords) {
    EXPECT_EQ(decodeManifest(test::syncFixture("records/manifest.json")),
              (JournalSyncManifest{2, journalID, "交易日记", at("2024-05-01T08:00:00Z"), "device-A"}));
    EXPECT_EQ(decodeTombstone(test::syncFixture("records/entry-tombstone.json")),
              (JournalTombstone{2, entryID, at("2024-05-02T09:30:15Z"), "device-A"}));
    EXPECT_EQ(decodeJournalDeletionTombstone(test::syncFixture("records/journal-deletion-tombstone.json")),
              (JournalDeletionTombstone{1, journalID, at("2024-05-03T23:59:59Z"), "device-B"}));
    // Looks at the hash alone; the marker's other members are covered by the encoding test.
    EXPECT_EQ(decodeSettlementMarker(test::syncFixture("records/settlement-marker.json")).settledHash,
              "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    EXPECT_EQ(decodeConflictPayload(test::syncFixture("records/conflict.json")), fullConflict());
}

TEST(JournalSyncRecordsTest, TimesLoseTheirFractionAndIdsReadInEitherCase) {
    const TimePoint fractional = at("2024-05-01T08:00:00Z") + std::chrono::milliseconds(999);
    const auto text = encodeTombstone({2, entryID, fractional, "d"});
    // The 999 milliseconds are cut off and not rounded up, so the text still shows second 00.
    EXPECT_NE(text.find("\"2024-05-01T08:00:00Z\""), std::string::npos);

    // An offset is converted on reading: 10:00:00.5 at +02:00 is 08:00:00.5 in UTC, and dropping
    // the fraction gives 08:00:00.
    const auto lowered = decodeTombstone(R"({"entryID": "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9",
        "deletedAt": "2024-05-01T10:00:00.5+02:00", "deviceID": "d"})");
    EXPECT_EQ(lowered.entryID, entryID);
    EXPECT_EQ(lowered.deletedAt, at("2024-05-01T08:00:00Z"));
}

TEST(JournalSyncRecordsTest, OptionalVersionsTakeTheirDefaults) {
    EXPECT_EQ(decodeTombstone(R"({"entryID": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
        "deletedAt": "2024-05-01T08:00:00Z", "deviceID": "d"})")
                  .formatVersion,
              2);
    EXPECT_EQ(decodeJournalDeletionTombstone(R"({"journalID": "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812",
        "deletedAt": "2024-05-01T08:00:00Z", "deviceID": "d"})")
                  .schemaVersion,
              1);
    // A manifest's version is required, and any integer is accepted by the decoder itself.
    EXPECT_EQ(decodeManifest(R"({"formatVersion": 7, "journalID": "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812",
        "journalName": "n", "createdAt": "2024-05-01T08:00:00Z", "deviceID": "d", "extra": [1]})")
                  .formatVersion,
              7);
}

// One damaged text and the message it must raise. The name becomes part of the test's name, where
// GoogleTest accepts letters and digits but no spaces.
struct DecodeFailureCase {
    const char* name;
    std::function<void()> decode;
    const char* message;
};

class JournalSyncRecordsDecodeFailureTest : public ::testing::TestWithParam<DecodeFailureCase> {};

TEST_P(JournalSyncRecordsDecodeFailureTest, FailsWithTheFirstMissingKey) {
    try {
        // A decoder that returns normally runs into FAIL. An exception of a type other than
        // DecodeError is not caught here and fails the test as well.
        GetParam().decode();
        FAIL() << "decoded";
    } catch (const DecodeError& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

// Supplies the remaining valid members and closes the object, so each case writes just the
// beginning and the damage there is the sole cause of the error.
constexpr const char* manifestTail =
    R"("journalName": "n", "createdAt": "2024-05-01T08:00:00Z", "deviceID": "d"})";

INSTANTIATE_TEST_SUITE_P(
    Records, JournalSyncRecordsDecodeFailureTest,
    ::testing::Values(
        DecodeFailureCase{"ArrayIsNoObject", [] { decodeManifest("[1, 2]"); }, "expected object"},
        DecodeFailureCase{"ManifestWithoutVersion",
                          [] {
                              decodeManifest(
                                  std::string(R"({"journalID": "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812",)") +
                                  manifestTail);
                          },
                          "missing int formatVersion"},
        DecodeFailureCase{"ManifestVersionAsFloat",
                          [] {
                              // 2.0 equals 2 as a number but is a floating-point value in JSON,
                              // and the decoder asks for an integer.
                              decodeManifest(std::string(R"({"formatVersion": 2.0,
                                  "journalID": "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812",)") +
                                             manifestTail);
                          },
                          "missing int formatVersion"},
        DecodeFailureCase{"ManifestVersionAsText",
                          [] {
                              decodeManifest(std::string(R"({"formatVersion": "2",
                                  "journalID": "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812",)") +
                                             manifestTail);
                          },
                          "missing int formatVersion"},
        DecodeFailureCase{"ManifestBadJournalID",
                          [] {
                              // A string that is no identifier is reported as bad, while a number
                              // in the same place, in the next case, is reported as a missing
                              // string.
                              decodeManifest(
                                  std::string(R"({"formatVersion": 2, "journalID": "journal-1",)") +
                                  manifestTail);
                          },
                          "bad uuid journalID"},
        DecodeFailureCase{
            "ManifestJournalIDAsNumber",
            [] { decodeManifest(std::string(R"({"formatVersion": 2, "journalID": 5,)") + manifestTail); },
            "missing string journalID"},
        DecodeFailureCase{
            "TombstoneVersionPresentButNotInteger",
            [] {
                // The default version stands in for an absent key. A key that is present with null
                // is an error.
                decodeTombstone(R"({"formatVersion": null, "entryID": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
                                  "deletedAt": "2024-05-01T08:00:00Z", "deviceID": "d"})");
            },
            "missing int formatVersion"},
        DecodeFailureCase{"MarkerMissingHashAndDevice",
                          [] {
                              // Both the hash and the device are absent, and the message names the
                              // hash, so the order in which the decoder checks its members is part
                              // of what is tested.
                              decodeSettlementMarker(R"({"entryID": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
                                  "stamp": "2024-05-01T08:00:00Z"})");
                          },
                          "missing string settledHash"},
        DecodeFailureCase{"JournalTombstoneBadTime",
                          [] {
                              decodeJournalDeletionTombstone(
                                  R"({"journalID": "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812",
                                  "deletedAt": "yesterday", "deviceID": "d"})");
                          },
                          "invalid ISO-8601 date: yesterday"},
        DecodeFailureCase{"ConflictWithoutReason",
                          [] {
                              decodeConflictPayload(R"({"entryID": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
                                  "detectedAt": "2024-05-01T08:00:00Z", "deviceID": "d"})");
                          },
                          "missing string reason"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two devices deleting one journal make one record: what either saw counts, each day's version from the
// first that held it stays where an earlier build reads it and the other's beside it, and the record is
// dated by the later deletion. Written and read back whole; a day whose parts are unreadable is dropped
// alone.
TEST(JournalSyncRecordsTest, ADeletionRecordJoinsWhatEachDeletingDeviceSaw) {
    const Uuid day = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    const Uuid other = *Uuid::parse("1A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    JournalDeletionTombstone first{1, journalID, at("2024-05-03T10:00:00Z"), "device-A"};
    first.seenDays = std::vector<std::string>{"aaaa", "cccc"};
    // The second part has its highest bit set, so a signed or floating-point number on the way to
    // text and back would damage it.
    first.seenParts = std::map<Uuid, std::vector<std::uint64_t>>{{day, {1, 0xfedcba9876543210}}};
    JournalDeletionTombstone second{1, journalID, at("2024-05-04T10:00:00Z"), "device-B"};
    second.seenDays = std::vector<std::string>{"bbbb", "cccc"};
    second.seenTrades = std::vector<std::string>{"tttt"};
    second.seenPositions = std::vector<std::string>{"p1", "p2"};
    // The day other was seen with no parts at all, which must stay distinct from a day that was
    // not seen.
    second.seenParts = std::map<Uuid, std::vector<std::uint64_t>>{{day, {7}}, {other, {}}};

    // The joined record takes its device from the first argument and the later of the two times.
    // The lists become sorted unions: {aaaa, cccc} and {bbbb, cccc} give aaaa, bbbb, cccc, with
    // the shared hash once.
    const JournalDeletionTombstone joined = mergedDeletionRecord(first, second);
    EXPECT_EQ(joined.deviceID, "device-A");
    EXPECT_EQ(joined.deletedAt, at("2024-05-04T10:00:00Z"));
    EXPECT_EQ(joined.seenDays, (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
    EXPECT_EQ(joined.seenTrades, (std::vector<std::string>{"tttt"}));
    EXPECT_EQ(joined.seenPositions, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(joined.seenParts,
              (std::map<Uuid, std::vector<std::uint64_t>>{{day, {1, 0xfedcba9876543210}}, {other, {}}}));
    // Only day was seen in two versions, so the {7} of the second record goes here. The day other
    // comes from the second record alone and takes its place in seenParts.
    EXPECT_EQ(joined.seenVersions, (std::map<Uuid, std::vector<std::vector<std::uint64_t>>>{{day, {{7}}}}));
    EXPECT_EQ(seenVersionsOf(joined, day), (std::vector<std::vector<std::uint64_t>>{{1, 0xfedcba9876543210}, {7}}));
    // Joining a record that is already included changes nothing, so a device can repeat the merge
    // without the record growing.
    EXPECT_EQ(mergedDeletionRecord(joined, first), joined);
    EXPECT_EQ(mergedDeletionRecord(joined, second), joined);
    // With the arguments turned round, {7} leads in seenParts and the longer version moves beside
    // it. The versions known for the day are the same, but the record itself depends on the order.
    EXPECT_EQ(mergedDeletionRecord(second, joined).seenVersions,
              (std::map<Uuid, std::vector<std::vector<std::uint64_t>>>{{day, {{1, 0xfedcba9876543210}}}}));
    EXPECT_EQ(decodeJournalDeletionTombstone(encodeJournalDeletionTombstone(joined)), joined);

    std::string text = encodeJournalDeletionTombstone(first);
    // The replacement has the same 16 characters as the number it covers, so the text remains
    // valid JSON and just this part is unreadable.
    text.replace(text.find("fedcba9876543210"), 16, "not hexadecimal!");
    // The day's other part, 1, was readable but goes too: a shortened list would claim a version
    // that no device had seen. The rest of the record still decodes.
    EXPECT_EQ(decodeJournalDeletionTombstone(text).seenParts, (std::map<Uuid, std::vector<std::uint64_t>>{}));
}

// A copy kept after the deletion comes from the deleters' versions holding all it holds as one of them
// did: the base is theirs, and no other version's older text of an item it holds unchanged.
TEST(JournalSyncRecordsTest, AKeptCopysBaseIsTheDeletersVersionsItComesFrom) {
    using Parts = std::vector<std::uint64_t>;
    // Parts: 1 the title, 20 / 21 two versions of x (21 the newer), 30 / 31 of y; 99 nobody saw.
    const std::vector<Parts> versions = {{1, 20, 30}, {1, 21, 30}};
    // The base is optional because with no versions there is nothing to compare with, which the
    // check after the loop covers.
    struct Case {
        const char* name;
        std::vector<Parts> versions;
        Parts copy;
        std::optional<Parts> base;
    };
    // Parts that no version holds, such as 99, do not count. For {1, 21, 99} that leaves 1 and 21,
    // which the second version alone holds together, so the base is {1, 21, 30}. For {1, 99, 30}
    // both versions hold 1 and 30, and the base joins them. When no single version holds all the
    // known parts, as with x and y taken from different ones, all versions are joined: {1, 20, 21,
    // 30, 31}.
    const Case cases[] = {
        {"x as the newer version holds it", versions, {1, 21, 99}, Parts{1, 21, 30}},
        {"x as the older version holds it", versions, {1, 20, 99}, Parts{1, 20, 30}},
        {"only what both held", versions, {1, 99, 30}, Parts{1, 20, 21, 30}},
        {"x from one version, y from the other", {{1, 20, 31}, {1, 21, 30}}, {1, 20, 30}, Parts{1, 20, 21, 30, 31}},
        {"one version", {{1, 20, 30}}, {99}, Parts{1, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keptDayBase(c.versions, c.copy), c.base);
    }
    EXPECT_EQ(keptDayBase({}, {1, 20}), std::nullopt);
}

// Malformed text raises the JSON library's own exception, whereas well-formed text with wrong
// members raises DecodeError, so a caller reading stored files has to expect both. Trailing text
// and comments count as malformed.
TEST(JournalSyncRecordsTest, TextThatIsNoJsonRaisesTheParseError) {
    EXPECT_THROW(decodeManifest("{\"formatVersion\": 2,"), nlohmann::json::parse_error);
    EXPECT_THROW(decodeTombstone("{} trailing"), nlohmann::json::parse_error);
    EXPECT_THROW(decodeSettlementMarker("// comment\n{}"), nlohmann::json::parse_error);
}

TEST(JournalSyncRecordsTest, ConflictToleratesOddOptionalMembers) {
    // The list is an object here and the title a number. Both members are optional, so a wrong
    // type is read as absent instead of costing the whole record.
    const auto decoded = decodeConflictPayload(R"({"entryID": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
        "detectedAt": "2024-05-01T08:00:00Z", "deviceID": "d", "reason": "r",
        "losingItems": {"body": ""}, "losingTitle": 42})");
    EXPECT_TRUE(decoded.losingItems.empty());
    EXPECT_FALSE(decoded.losingTitle.has_value());

    // A damaged item is no conflict record at all.
    EXPECT_THROW(decodeConflictPayload(R"({"entryID": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
        "detectedAt": "2024-05-01T08:00:00Z", "deviceID": "d", "reason": "r", "losingItems": [{"tag": 1}]})"),
                 std::exception);
}

TEST(JournalSyncRecordsTest, InvalidUtf8IsRefusedOnWriting) {
    // The byte FF cannot occur in UTF-8, and the JSON library throws when it writes such a string,
    // so no text is produced for a name like this.
    EXPECT_THROW(encodeManifest({2, journalID, "bad \xff name", {}, "d"}), nlohmann::json::type_error);
}

} // namespace
} // namespace norvel
