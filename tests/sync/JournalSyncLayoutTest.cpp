/*
 * Checks the paths under which a journal's records are stored, in both directions. Builders turn
 * fixed identifiers and times into paths that are compared with literal text, and parsers take
 * paths apart again and must give no value for those that do not fit. The cases share the
 * constants below, so root and entryText have to remain the lower-case spellings of journalID and
 * entryID. No store or engine takes part.
 */
#include "sync/JournalSyncLayout.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

const Uuid journalID = *Uuid::parse("5b1e6c0a-3d2f-4e8b-9a17-C4D5E6F70812"); // typed in mixed case
const Uuid entryID = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
// Typed in lower case, yet settlement and conflict names carry its first eight digits in upper
// case: abcdef12-3456-... ends a name as ABCDEF12.
const Uuid suffix = *Uuid::parse("abcdef12-3456-4789-8abc-def012345678");
const std::string root = "/journals/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812";
const std::string entryText = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";

TimePoint at(const char* iso) {
    return parseIso8601(iso);
}

TEST(JournalSyncLayoutTest, BuildsEveryPathInLowerCaseExceptImageNames) {
    struct Case {
        std::string built;
        std::string expected;
    };
    // One nanosecond short of the next second, so a stamp that rounded would read 070505 instead
    // of 070504.
    const TimePoint time = at("2024-03-09T07:05:04Z") + std::chrono::nanoseconds(999'999'999);
    const Case cases[] = {
        {JournalSyncLayout::journalRoot(journalID), root},
        {JournalSyncLayout::manifestPath(journalID), root + "/manifest.json"},
        {JournalSyncLayout::entryPath(journalID, entryID), root + "/entries/" + entryText + ".json"},
        {JournalSyncLayout::entryTombstonePath(journalID, entryID),
         root + "/entry-tombstones/" + entryText + ".json"},
        {JournalSyncLayout::imagePath(journalID, "9F0E1D2C-AB.PNG"), root + "/images/9F0E1D2C-AB.PNG"},
        {JournalSyncLayout::tradingSnapshotPath(journalID), root + "/trading/snapshot.json"},
        {JournalSyncLayout::tradingSnapshotTombstonePath(journalID), root + "/trading/deleted.json"},
        {JournalSyncLayout::settlementPath(journalID, entryID, time, suffix),
         root + "/settlements/" + entryText + "-20240309-070504-ABCDEF12.json"},
        {JournalSyncLayout::conflictPath(journalID, entryID, time, suffix),
         root + "/conflicts/" + entryText + "-20240309-070504-ABCDEF12.json"},
        {JournalSyncLayout::journalTombstonePath(journalID),
         "/journal-tombstones-v2/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812.json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

TEST(JournalSyncLayoutTest, StampDropsTheFractionAndIsFifteenCharacters) {
    EXPECT_EQ(JournalSyncLayout::formatUtcStamp(at("1999-12-31T23:59:59Z") + std::chrono::milliseconds(999)),
              "19991231-235959");
    // A default time point is the epoch, which still has to give full-width, zero-padded fields.
    EXPECT_EQ(JournalSyncLayout::formatUtcStamp(TimePoint{}), "19700101-000000");
    // The 13 skipped characters are "/settlements/", which leaves the bare file name.
    const auto name =
        JournalSyncLayout::settlementPath(journalID, entryID, TimePoint{}, suffix).substr(root.size() + 13);
    // The name is 36 characters of identifier, a dash, 15 of stamp, a dash and 8 of suffix, 61 in
    // all, followed by the 5 of ".json".
    EXPECT_EQ(name.size(), 61u + 5u);
}

TEST(JournalSyncLayoutTest, AsciiLowerTouchesOnlyAsciiLetters) {
    EXPECT_EQ(asciiLower("/Journals/AB/images/Photo-Z.PNG"), "/journals/ab/images/photo-z.png");
    // The signs @, [, ` and { are the direct neighbours of A, Z, a and z in ASCII, so a range that
    // is off by one would change them. The bytes C3 84 are an accented capital in UTF-8 and must
    // also stay.
    const std::string chinese = "图片\xC3\x84@[`{";
    EXPECT_EQ(asciiLower(chinese), chinese);
}

TEST(JournalSyncLayoutTest, JournalTombstoneIDAcceptsOnlyOneIdentifier) {
    const std::string prefix = "/journal-tombstones-v2/";
    // The identifier is read in either case, while the folder and the extension have to match
    // exactly, as the rejected ".JSON" and "/Journal-Tombstones-V2/" show.
    EXPECT_EQ(JournalSyncLayout::journalTombstoneID(prefix + "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812.json"),
              journalID);
    EXPECT_EQ(JournalSyncLayout::journalTombstoneID(prefix + "5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812.json"),
              journalID);
    for (const std::string& rejected : {
             prefix + ".json",
             prefix + "5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812.JSON",
             std::string("/Journal-Tombstones-V2/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812.json"),
             prefix + "5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812-old.json",
             prefix + "x/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812.json",
             prefix.substr(0, prefix.size() - 1),
             std::string(),
         })
        EXPECT_FALSE(JournalSyncLayout::journalTombstoneID(rejected).has_value()) << rejected;
}

TEST(JournalSyncLayoutTest, EntryIDFromEntryPathAcceptsOnlyThisJournalsEntries) {
    const Uuid other = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(
        JournalSyncLayout::entryIDFromEntryPath(JournalSyncLayout::entryPath(journalID, entryID), journalID),
        entryID);
    // The parser wants this journal's lower-case root, then one identifier directly in the entries
    // folder, then ".json" at the very end. The upper-case journal id is refused although it names
    // the same journal, so callers have to pass paths with a lower-case root.
    for (const std::string& rejected : {
             JournalSyncLayout::entryPath(other, entryID),
             root + "/entries/sub/" + entryText + ".json",
             root + "/entries/" + entryText + ".json.bak",
             root + "/entries/not-an-id.json",
             JournalSyncLayout::entryTombstonePath(journalID, entryID),
             "/journals/5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812/entries/" + entryText + ".json",
         })
        EXPECT_FALSE(JournalSyncLayout::entryIDFromEntryPath(rejected, journalID).has_value()) << rejected;
}

TEST(JournalSyncLayoutTest, SettlementParsersReadTheEntryAtTheStartOfTheName) {
    const std::string folder = root + "/settlements/";
    const std::string marker =
        JournalSyncLayout::settlementPath(journalID, entryID, at("2024-01-01T00:00:00Z"), suffix);
    EXPECT_TRUE(JournalSyncLayout::isSettlementPath(marker, journalID));
    EXPECT_EQ(JournalSyncLayout::settlementEntryID(marker, journalID), entryID);

    // Anything longer than an identifier that starts with one will do; the rest is not checked.
    EXPECT_EQ(JournalSyncLayout::settlementEntryID(folder + entryText + "x.json", journalID), entryID);

    // Being a settlement path and naming an entry are separate questions: ".json" alone passes the
    // first and gives no identifier for the second, so a true answer here does not promise an
    // entry.
    EXPECT_TRUE(JournalSyncLayout::isSettlementPath(folder + ".json", journalID));
    EXPECT_FALSE(JournalSyncLayout::settlementEntryID(folder + ".json", journalID).has_value());
    // An identifier with nothing after it is refused: a marker's name has to go on past the 36
    // characters.
    EXPECT_FALSE(JournalSyncLayout::settlementEntryID(folder + entryText + ".json", journalID).has_value());
    // The first 36 characters are what is read, so two letters in front spoil the identifier
    // although a whole one follows them.
    EXPECT_FALSE(
        JournalSyncLayout::settlementEntryID(folder + "zz" + entryText + ".json", journalID).has_value());

    EXPECT_FALSE(JournalSyncLayout::isSettlementPath(folder + "x.txt", journalID));
    EXPECT_FALSE(
        JournalSyncLayout::isSettlementPath(root + "/conflicts/" + entryText + "-x.json", journalID));
    // Without the slash the path is .../settlements.json, a file beside the folder and not inside
    // it.
    EXPECT_FALSE(
        JournalSyncLayout::isSettlementPath(folder.substr(0, folder.size() - 1) + ".json", journalID));
}

} // namespace
} // namespace norvel
