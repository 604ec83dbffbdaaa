/*
 * Checks how the sync state of one journal, and that of the device, is kept as JSON files: the
 * exact bytes written, what is read back, and what a missing, damaged, older or hand-edited file
 * loads as. Each test gets a fresh temporary folder with a store on it, and helpers put raw text
 * where the store looks for it and load it back. The store's load and readWithJsonReader, which
 * takes the text itself, are held to the same answer. Many cases turn on one distinction: a value
 * of the wrong JSON type is often just ignored, while a text that should parse and does not, such
 * as a time, empties the whole state. Saves are checked for their result, for the line they print
 * on failure, and for leaving the earlier file in place.
 */
#include "sync/JournalSyncStateStore.h"

#include "SyncTestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace norvel {
namespace {

using Kind = EntrySettlement::Kind;

// These ids are parsed and dereferenced during static initialisation, before any test runs, so
// each literal has to be a well-formed id. They are written in upper case on purpose: file names
// and remote paths are expected in lower case, entry keys in upper case, and both spellings must
// lead to the same id.
const Uuid journalID = *Uuid::parse("5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812");
const Uuid entryID = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
const Uuid otherJournalID = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Times given here are whole seconds in UTC. Saved times are cut to whole seconds, so a fraction
// in an expected value would make a correct round trip compare unequal.
TimePoint at(const char* iso) {
    return parseIso8601(iso);
}

// Entries made here differ only in their title. A conflict record holds two of them, so a reader
// that mixed up the local and the merged entry would show up as a wrong title.
JournalEntry sampleEntry(const char* title) {
    JournalEntry entry;
    entry.id = entryID;
    entry.date = at("2024-04-30T16:00:00Z");
    entry.title = title;
    JournalItem item;
    item.id = *Uuid::parse("C1D2E3F4-A5B6-4C7D-8E9F-0A1B2C3D4E5F");
    item.tag = "BTC";
    item.body = "做多";
    entry.items.push_back(item);
    entry.createdAt = at("2024-04-30T16:00:00Z");
    entry.updatedAt = at("2024-05-01T01:02:03Z");
    return entry;
}

// One of everything the journal state holds, with times in whole seconds.
JournalSyncState fullState() {
    // Each call builds a new value, so tests can change their copy and still compare with an
    // untouched one. The saved form of this state is compared with a stored text, so a change here
    // needs the same change in that fixture. Agreed parts, the text check, uploads in doubt and
    // the store's clock are left unset; the round-trip test adds them to a copy.
    JournalSyncState state;
    state.cursor = "v12";
    // A record lists the revision first and the content hash second. This one has no hash and the
    // next has one, so both the absent and the present form get written. The store's own time, an
    // optional third value, is left out of both.
    state.remoteFiles["/journals/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812/manifest.json"] = {"r1", std::nullopt};
    state.remoteFiles["/journals/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812/entries/"
                      "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json"] = {"r3", "c0ffee"};

    EntrySyncState& pushed = state.entries[entryID];
    pushed.localHash = "h2";
    pushed.remoteRev = "r3";
    pushed.remoteContentHash = "h2";
    pushed.tombstoneRev = "r9";
    pushed.tombstoneDeletedAt = at("2024-05-02T00:00:00Z");
    pushed.pushedHashes = {"h1", "h2"};
    pushed.settlement = EntrySettlement{Kind::pushSettled, "h2"};
    // The three entries carry one settlement kind each: a push with hash h2, an adoption of the
    // remote version without a hash, and a mark with hash h7. Their ids end in E9, EA and EB, so
    // the last entry in map order is the EB one, which the round-trip test reaches through
    // std::prev.
    state.entries[*Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EA")].settlement =
        EntrySettlement{Kind::adoptRemote, ""};
    state.entries[*Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EB")].settlement =
        EntrySettlement{Kind::markSettled, "h7"};

    // The first conflict carries a day, a remote path and two entries; the second leaves all of
    // these at their defaults. The order matters, because a later test changes the detection time
    // of the record at index 0.
    SyncConflictRecord merged;
    merged.id = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    merged.entryID = entryID;
    merged.displayDay = "2024-04-30";
    merged.remotePath = "/journals/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812/conflicts/"
                        "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9-20240501-080000-ABCDEF12.json";
    merged.summary = "item-content-conflict";
    merged.detectedAt = at("2024-05-01T08:00:00Z");
    merged.localEntry = sampleEntry("本地");
    merged.mergedEntry = sampleEntry("合并");
    state.pendingConflicts.push_back(merged);
    SyncConflictRecord bare;
    bare.id = *Uuid::parse("BBBBBBBB-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    bare.entryID = entryID;
    bare.summary = "delete-vs-edit";
    bare.detectedAt = at("2024-05-01T09:00:00Z");
    state.pendingConflicts.push_back(bare);
    state.pendingConflictCleanups = {merged.remotePath};

    state.manifestRev = "r1";
    state.manifestFormatVersion = 2;
    state.manifestName = "交易日记";
    state.lastSyncAt = at("2024-05-01T08:30:00Z");
    // The key is the lower-case text of the id, while the manifest inside holds the id itself. The
    // trailing "r5" is the revision of that manifest, separate from the "r1" of this journal's
    // own.
    state.discoveredJournals[otherJournalID.toLowerString()] = {
        {2, otherJournalID, "Swing", at("2024-01-01T00:00:00Z"), "device-B"}, "r5"};
    state.tradingSnapshotRev = "r7";
    // Millisecond counts are plain integers and are not cut to seconds as the times are:
    // 1714550400123 is 2024-05-01T08:00:00Z plus 123 ms, and those 123 ms must survive saving. The
    // count does not fit in 32 bits.
    state.tradingSnapshotFetchedAtMilliseconds = 1714550400123;
    state.tradingSnapshotTombstoneRev = "r8";
    state.tradingSnapshotDeletedAtMilliseconds = 1714550400000;
    return state;
}

// One record in each of the four device lists. The entry id stands among the processed journal
// tombstones simply as a third distinct id, which keeps that list distinguishable from the one
// before it.
JournalDeviceSyncState fullDeviceState() {
    JournalDeviceSyncState device;
    device.pendingJournalDeletions.push_back({1, journalID, at("2024-05-03T23:59:59Z"), "device-A"});
    device.unackedRemoteDeletions.push_back(otherJournalID);
    device.processedJournalTombstones.push_back(entryID);
    device.pendingTradingSnapshotDeletions.push_back({journalID, 1714550400000, "device-A"});
    return device;
}

// GoogleTest builds a new fixture for each test, so no file left by one test is seen by another.
// Inside a test the folder is shared, and writes for the same journal replace each other.
class JournalSyncStateStoreTest : public ::testing::Test {
  protected:
    // The folder is made first because the store's own folder need not exist before the first
    // save. Binary mode keeps bytes and line ends as given, which matters for broken input such as
    // "\xff". The stream is a temporary, so the file is closed at the end of the statement and a
    // load right after it sees the full text.
    void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Replaces the journal's file on each call, so a loop can try many texts in one fixture. The
    // load goes through the store's normal path, not through readWithJsonReader, which tests call
    // separately to compare.
    JournalSyncState loadText(const std::string& text) {
        write(store.stateURL(journalID), text);
        return store.load(journalID);
    }
    JournalDeviceSyncState loadDeviceText(const std::string& text) {
        write(store.deviceStateURL(), text);
        return store.loadDeviceState();
    }

    test::TempDir temp;
    // The data folder the sync folder sits in, as the first start leaves it.
    bool dataFolder = std::filesystem::create_directories(temp.path() / "data");
    // Members are initialised in the order they are declared: the temporary folder, then "data" in
    // it, then the store. Keep that order, since the later ones use the earlier path. The "sync"
    // folder itself is deliberately not made: the first save has to create it, which it does only
    // while its parent exists.
    JournalSyncStateStore store{temp.path() / "data" / "sync"};
};

TEST_F(JournalSyncStateStoreTest, FilesAreNamedByLowerCaseJournalID) {
    EXPECT_EQ(store.stateURL(journalID).filename(), "5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812-v2.json");
    EXPECT_EQ(store.deviceStateURL().filename(), "device-v2.json");
    EXPECT_EQ(store.stateURL(journalID).parent_path(), temp.path() / "data" / "sync");
}

// The comparison is byte for byte, so a change in key order, indentation or number format fails
// here even if the files would still load. The empty state goes under the other journal's id and
// leaves the full file alone, but there is one device file only, so its full form is read before
// the empty one replaces it.
TEST_F(JournalSyncStateStoreTest, SavedFilesMatchTheirGoldenTexts) {
    store.save(fullState(), journalID);
    store.saveDeviceState(fullDeviceState());
    EXPECT_EQ(readFileBytes(store.stateURL(journalID)), test::syncFixture("state/journal-full-v2.json"));
    EXPECT_EQ(readFileBytes(store.deviceStateURL()), test::syncFixture("state/device-full-v2.json"));

    store.save(JournalSyncState{}, otherJournalID);
    store.saveDeviceState(JournalDeviceSyncState{});
    EXPECT_EQ(readFileBytes(store.stateURL(otherJournalID)),
              test::syncFixture("state/journal-empty-v2.json"));
    EXPECT_EQ(readFileBytes(store.deviceStateURL()), test::syncFixture("state/device-empty-v2.json"));
}

TEST_F(JournalSyncStateStoreTest, SaveAndLoadRoundTripsCuttingTimesToWholeSeconds) {
    JournalSyncState state = fullState();
    EXPECT_TRUE(store.save(state, journalID));
    EXPECT_EQ(store.load(journalID), state);

    // The parts of the agreed version, of none and of several items.
    JournalSyncState withParts = state;
    // Each part is written as 16 lower-case hex digits, with a space between parts, so 7 becomes
    // 0000000000000007. The value starting with 0xfe has its top bit set and would be damaged by
    // passing through a signed or floating-point number.
    withParts.entries[entryID].agreedParts = std::vector<std::uint64_t>{0, 7, 0xfedcba9876543210ULL};
    // An empty list has to come back as a list that is set but empty. Loading it as unset would
    // turn "no parts" into "unknown".
    std::prev(withParts.entries.end())->second.agreedParts = std::vector<std::uint64_t>{};
    // And the check of a day's text, and uploads whose outcome is unknown.
    withParts.entries[entryID].localTextCheck = TextCheck{0x0123456789abcdefULL, 0xffULL};
    withParts.entries[entryID].uploadsInDoubt = {"h0", "h2"};
    // A hash longer than any this program takes is kept whole, as it came.
    withParts.entries[entryID].remoteContentHash = std::string(100, 'd');
    // Taken before the tombstone path below is added. At this point the first path is that of the
    // entry file; afterwards it would be the tombstone, because "/journal-" sorts before
    // "/journals", and the long hash would land on the wrong record.
    withParts.remoteFiles.begin()->second.contentHash = std::string(65, 'e');
    // And the store's time of a record whose age counts.
    withParts.remoteFiles["/journal-tombstones-v2/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812.json"] = {
        "r10", std::nullopt, at("2024-05-02T00:00:01Z")};
    // And the store's clock against this computer's, and a merge sent that the day never took.
    withParts.storeClockAheadMilliseconds = -2678400000;
    withParts.entries[entryID].seenMergeSent = "m1";
    EXPECT_TRUE(store.save(withParts, journalID));
    // The same file is read twice, by the store and by the plain JSON reader. A member that only
    // one of them knows would be lost in one of these two comparisons.
    EXPECT_EQ(store.load(journalID), withParts);
    EXPECT_EQ(JournalSyncStateStore::readWithJsonReader(*readFileBytes(store.stateURL(journalID))), withParts);
    const std::string written = *readFileBytes(store.stateURL(journalID));
    // The round trip alone would pass for any layout both readers accept, so the written text is
    // checked too: one array element per line, indented by two spaces per level.
    EXPECT_NE(written.find("\"uploadsInDoubt\": [\n        \"h0\",\n        \"h2\"\n      ]"), std::string::npos)
        << written;
    EXPECT_NE(written.find(R"("agreedParts": "0000000000000000 0000000000000007 fedcba9876543210")"),
              std::string::npos);
    // The two 64-bit halves are joined without a separator, each padded to 16 digits. Without
    // padding, 0xff would be just "ff" and the place where the second half starts would be lost.
    EXPECT_NE(written.find(R"("localTextCheck": "0123456789abcdef00000000000000ff")"), std::string::npos);
    // The value is minus 31 days in milliseconds: 31 * 86400 * 1000 = 2678400000. It lies below
    // the lowest 32-bit integer, -2147483648, so it also shows that sign and width are kept.
    EXPECT_NE(written.find(R"("storeClockAheadMilliseconds": -2678400000)"), std::string::npos) << written;

    // With 750 ms, cutting and rounding give different results: 08:30:00.750 must load as
    // 08:30:00, while rounding would give 08:30:01. The fraction is added to four kinds of time in
    // the state, and the result is compared with the state that had none.
    const auto fraction = std::chrono::milliseconds(750);
    JournalSyncState fractional = state;
    *fractional.lastSyncAt += fraction;
    *fractional.entries[entryID].tombstoneDeletedAt += fraction;
    fractional.pendingConflicts[0].detectedAt += fraction;
    fractional.discoveredJournals.begin()->second.manifest.createdAt += fraction;
    store.save(fractional, journalID);
    EXPECT_EQ(store.load(journalID), state);

    store.saveDeviceState(fullDeviceState());
    EXPECT_EQ(store.loadDeviceState(), fullDeviceState());
}

TEST_F(JournalSyncStateStoreTest, MissingOrDamagedFilesLoadEmptySilently) {
    // Nothing has been written yet, so these two loads meet a missing file. The loop below covers
    // files that exist but are unusable.
    EXPECT_EQ(store.load(journalID), JournalSyncState{});
    EXPECT_EQ(store.loadDeviceState(), JournalDeviceSyncState{});
    // The texts fail in different ways: valid JSON that is no object, nothing at all, an object
    // cut short, two objects in a row, a comment, and a byte that is not UTF-8. In each case both
    // loads must give a default state and print nothing.
    for (const char* text : {"null", "[]", "42", "\"text\"", "", "{", "{} {}", "/* note */ {}", "\xff"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(loadText(text), JournalSyncState{}) << text;
        EXPECT_EQ(loadDeviceText(text), JournalDeviceSyncState{}) << text;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // The damaged file stays until the next save replaces it.
        EXPECT_EQ(readFileBytes(store.stateURL(journalID)), std::string(text));
    }
}

// One row of the table below. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique. The check is a std::function so that a row
// can give a lambda, a plain function such as isEmpty, or what settles returns.
struct LoadCase {
    const char* name;
    const char* text;
    std::function<void(const JournalSyncState&)> check;
};

class JournalSyncStateStoreLoadTest : public JournalSyncStateStoreTest,
                                      public ::testing::WithParamInterface<LoadCase> {};

TEST_P(JournalSyncStateStoreLoadTest, Loads) {
    GetParam().check(loadText(GetParam().text));
}

// Stands for a rejected file. Rows that use it often add a good member such as a cursor: if only
// the bad member had been dropped, the cursor would still be there and the comparison would fail.
void isEmpty(const JournalSyncState& state) {
    EXPECT_EQ(state, JournalSyncState{});
}

// Uses EXPECT and then tests for emptiness itself, because the ASSERT macros can only be used in
// functions returning void. A wrong count is thus reported without reading past the end of the
// map.
std::optional<EntrySettlement> settlementOf(const JournalSyncState& state) {
    EXPECT_EQ(state.entries.size(), 1u);
    return state.entries.empty() ? std::nullopt : state.entries.begin()->second.settlement;
}

// The expected value is captured by copy: the lambda is stored in the table and runs long after
// this call has returned.
std::function<void(const JournalSyncState&)> settles(std::optional<EntrySettlement> expected) {
    return [expected](const JournalSyncState& state) { EXPECT_EQ(settlementOf(state), expected); };
}

// Relies on adjacent string literals being joined by the compiler, so the body has to be a
// literal. It adds no mark about pushed hashes, so a list in the body is filtered as one from an
// earlier file; rows that check such a list need the marked form.
#define ENTRY(body) "{\"entries\": {\"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\": " body "}}"
// In a file as this program writes it, whose pushed hashes are read as they stand.
#define MARKED_ENTRY(body) \
    "{\"pushedHashesLatestOnly\": true, \"entries\": {\"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\": " body "}}"

// The settlement rows fix an order of precedence. If "settlement" is an object, the flat keys are
// not looked at, even when it is empty; if it is absent or, as with 5, another type, they are.
// Then push comes before adopt and adopt before mark, and a false adopt flag counts as none, so
// {"settleAdoptRemote": false, "settleMarkHash": "h3"} gives a mark with h3. A bare 5 as push
// value just means no hash, but an "_0" of the wrong type rejects the file.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalSyncStateStoreLoadTest,
    ::testing::Values(
        // Settlements, in the current nested form and in the flat keys of earlier versions.
        LoadCase{"PushSettledObject", ENTRY(R"({"settlement": {"pushSettled": {"_0": "h1"}}})"),
                 settles(EntrySettlement{Kind::pushSettled, "h1"})},
        LoadCase{"PushSettledText", ENTRY(R"({"settlement": {"pushSettled": "h1"}})"),
                 settles(EntrySettlement{Kind::pushSettled, "h1"})},
        LoadCase{"PushSettledNumberHasNoHash", ENTRY(R"({"settlement": {"pushSettled": 5}})"),
                 settles(EntrySettlement{Kind::pushSettled, ""})},
        LoadCase{"AdoptRemoteWithAnyValue", ENTRY(R"({"settlement": {"adoptRemote": null}})"),
                 settles(EntrySettlement{Kind::adoptRemote, ""})},
        LoadCase{"MarkSettledObject", ENTRY(R"({"settlement": {"markSettled": {"_0": "h3"}}})"),
                 settles(EntrySettlement{Kind::markSettled, "h3"})},
        LoadCase{"PushWinsOverOtherKinds",
                 ENTRY(R"({"settlement": {"markSettled": {"_0": "m"}, "pushSettled": {"_0": "p"}}})"),
                 settles(EntrySettlement{Kind::pushSettled, "p"})},
        LoadCase{"EmptySettlementIgnoresFlatKeys", ENTRY(R"({"settlement": {}, "settleMarkHash": "h3"})"),
                 settles(std::nullopt)},
        LoadCase{"FlatPushHash", ENTRY(R"({"settlement": 5, "settledPushHash": "h1"})"),
                 settles(EntrySettlement{Kind::pushSettled, "h1"})},
        LoadCase{"FlatAdoptTrue", ENTRY(R"({"settleAdoptRemote": true, "settleMarkHash": "h3"})"),
                 settles(EntrySettlement{Kind::adoptRemote, ""})},
        LoadCase{"FlatAdoptFalseFallsToMark",
                 ENTRY(R"({"settleAdoptRemote": false, "settleMarkHash": "h3"})"),
                 settles(EntrySettlement{Kind::markSettled, "h3"})},
        LoadCase{"NoSettlement", ENTRY(R"({"localHash": "h"})"), settles(std::nullopt)},
        LoadCase{"SettlementHashOfWrongTypeRejectsFile",
                 ENTRY(R"({"settlement": {"markSettled": {"_0": 7}}})"), isEmpty},

        // Entries.
        LoadCase{"LowerCaseEntryIDLoads", R"({"entries": {"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9": {}}})",
                 [](const JournalSyncState& s) { EXPECT_TRUE(s.entries.contains(entryID)); }},
        LoadCase{"EntryMembers",
                 MARKED_ENTRY(R"({"localHash": "l", "remoteRev": "r", "remoteContentHash": 5, "tombstoneRev": "t",
                      "tombstoneDeletedAt": 3, "pushedHashes": ["a", 1, "b", null], "uploadsInDoubt": ["c", 2]})"),
                 [](const JournalSyncState& s) {
                     // The marked form is needed here: the content hash is a number and loads as
                     // unset, so without the mark there would be no agreed version to vouch for
                     // the pushed hashes and the list would come back empty.
                     const EntrySyncState& entry = s.entries.at(entryID);
                     EXPECT_EQ(entry.localHash, "l");
                     EXPECT_EQ(entry.remoteRev, "r");
                     EXPECT_FALSE(entry.remoteContentHash.has_value());
                     EXPECT_EQ(entry.tombstoneRev, "t");
                     // The number 3 is not a text and is ignored. A text that is no time, such as
                     // "soon", rejects the whole file instead, as a row further down shows.
                     EXPECT_FALSE(entry.tombstoneDeletedAt.has_value());
                     // Elements that are not texts are skipped one by one and the rest keep their
                     // order: ["a", 1, "b", null] becomes a, b.
                     EXPECT_EQ(entry.pushedHashes, (std::vector<HashText>{"a", "b"}));
                     EXPECT_EQ(entry.uploadsInDoubt, (std::vector<HashText>{"c"}));
                 }},
        LoadCase{
            "OtherEntryKeysSkippedAndOddValuesEmpty",
            R"({"entries": {"not-an-id": {"localHash": "x"}, "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": 7}})",
            [](const JournalSyncState& s) {
                // The two members are treated differently. A key that is no id drops its member,
                // while a valid id with a value that is no object still makes an entry, with all
                // its fields at their defaults.
                ASSERT_EQ(s.entries.size(), 1u);
                EXPECT_EQ(s.entries.at(entryID), EntrySyncState{});
            }},
        LoadCase{"BadTombstoneTimeRejectsFile", ENTRY(R"({"tombstoneDeletedAt": "soon"})"), isEmpty},

        // The parts of the agreed version: absent, or anything but their own form, is "unknown"
        // and costs the file nothing else.
        LoadCase{"AgreedPartsLoadSorted",
                 ENTRY(R"({"agreedParts": "00000000000000ff 0123456789abcdef 0000000000000001", "localHash": "l"})"),
                 [](const JournalSyncState& s) {
                     // The file lists ff, then 0123456789abcdef, then 1, and the loaded list is in
                     // ascending order. Vectors compare by position, so a reader that kept the
                     // file's order would fail here.
                     EXPECT_EQ(s.entries.at(entryID).agreedParts,
                               (std::vector<std::uint64_t>{1, 0xff, 0x0123456789abcdefULL}));
                 }},
        LoadCase{"NoAgreedPartsIsEmptyNotUnknown", ENTRY(R"({"agreedParts": ""})"),
                 [](const JournalSyncState& s) {
                     EXPECT_EQ(s.entries.at(entryID).agreedParts, std::vector<std::uint64_t>{});
                 }},
        LoadCase{"OlderStateHasNoAgreedParts", ENTRY(R"({"localHash": "l"})"),
                 [](const JournalSyncState& s) { EXPECT_FALSE(s.entries.at(entryID).agreedParts); }},

        // The check of a day's text, likewise: anything but its own form is no check.
        LoadCase{"TextCheckLoads", ENTRY(R"({"localHash": "l", "localTextCheck": "0123456789abcdef00000000000000ff"})"),
                 [](const JournalSyncState& s) {
                     // The first 16 digits make the first half and the last 16 the second, here
                     // 0xff. Putting the halves the wrong way round would be seen, since they
                     // differ.
                     EXPECT_EQ(s.entries.at(entryID).localTextCheck, (TextCheck{0x0123456789abcdefULL, 0xffULL}));
                 }},
        LoadCase{"DamagedAgreedPartsAndTextChecksAreUnknown",
                 R"({"entries": {"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": {"agreedParts": "0123456789ABCDEF", "localHash": "l", "localTextCheck": "0123456789ABCDEF00000000000000FF"},
                     "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EA": {"agreedParts": "0123456789abcdef,0000000000000001", "localTextCheck": "0123456789abcdef"},
                     "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EB": {"agreedParts": "0123", "localTextCheck": 7},
                     "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EC": {"agreedParts": ["0123456789abcdef"], "localTextCheck": ["0123456789abcdef00000000000000ff"]}}, "cursor": "v3"})",
                 [](const JournalSyncState& s) {
                     // Four entries, damaged in different ways: upper-case digits, a comma as
                     // separator, too few digits, and an array or number in place of a text. Each
                     // must cost only the damaged field, which is why the local hash and the
                     // cursor are checked as well.
                     ASSERT_EQ(s.entries.size(), 4u);
                     for (const auto& [id, entry] : s.entries) {
                         EXPECT_FALSE(entry.agreedParts) << id.toString();
                         EXPECT_FALSE(entry.localTextCheck) << id.toString();
                     }
                     EXPECT_EQ(s.entries.at(entryID).localHash, "l");
                     EXPECT_EQ(s.cursor, "v3");
                 }},

        // Files this program did not write as it writes them are read as they always were.
        LoadCase{"RepeatedNamesKeepTheLastValue",
                 R"({"cursor": "v1", "entries": {"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": {"localHash": "a", "localHash": 5}},
                     "cursor": "v2"})",
                 [](const JournalSyncState& s) {
                     EXPECT_EQ(s.cursor, "v2");
                     // The last value counts even if it is unusable: "a" followed by 5 leaves the
                     // hash unset and does not fall back to "a".
                     EXPECT_FALSE(s.entries.at(entryID).localHash);
                 }},
        LoadCase{"EscapesAndNonAsciiInTheLargeMembers",
                 R"({"pushedHashesLatestOnly": true, "remoteFiles": {"\/journals\/日记.json": {"rev": "r\u0031"}},
                     "entries": {"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": {"pushedHashes": ["\u0061", "b"], "extra": 1}}})",
                 [](const JournalSyncState& s) {
                     EXPECT_EQ(s.remoteFiles.at("/journals/日记.json").rev, "r1");
                     EXPECT_EQ(s.entries.at(entryID).pushedHashes, (std::vector<HashText>{"a", "b"}));
                 }},
        LoadCase{"AnEmptySettlementHashIsKept", ENTRY(R"({"settlement": {"markSettled": {"_0": ""}}})"),
                 settles(EntrySettlement{Kind::markSettled, ""})},
        LoadCase{"TextAfterTheObjectRejectsFile", R"({"cursor": "v1", "entries": {}} x)", isEmpty},
        LoadCase{"AnUnfinishedLargeMemberRejectsFile", R"({"cursor": "v1", "remoteFiles": {"/a": {"rev": "1"})", isEmpty},

        // Top-level members.
        LoadCase{"LastSyncAtWithFractionAndZone",
                 R"({"lastSyncAt": "2024-05-01T10:00:00.750+02:00", "cursor": "v3"})",
                 [](const JournalSyncState& s) {
                     // 10:00:00.750 at +02:00 is 08:00:00.750 in UTC, and the fraction is cut,
                     // leaving 08:00:00.
                     EXPECT_EQ(s.lastSyncAt, at("2024-05-01T08:00:00Z"));
                     EXPECT_EQ(s.cursor, "v3");
                 }},
        LoadCase{"UnreadableLastSyncAtRejectsFile", R"({"lastSyncAt": "yesterday", "cursor": "v3"})",
                 isEmpty},
        LoadCase{"WrongTypesAreIgnored",
                 R"({"cursor": 5, "lastSyncAt": 1, "remoteFiles": [], "entries": [], "pendingConflicts": {},
                     "pendingConflictCleanups": "x", "discoveredJournals": 3, "manifestRev": "r1"})",
                 [](const JournalSyncState& s) {
                     // The whole state is compared, not single fields, so this also shows that
                     // none of the ignored members left a trace. The manifest revision proves that
                     // the file itself was accepted.
                     JournalSyncState expected;
                     expected.manifestRev = "r1";
                     EXPECT_EQ(s, expected);
                 }},
        LoadCase{"Integers",
                 R"({"manifestFormatVersion": 2.0, "tradingSnapshotFetchedAtMilliseconds": 1714550400123,
                     "tradingSnapshotDeletedAtMilliseconds": "1"})",
                 [](const JournalSyncState& s) {
                     // A number written as 2.0 is not taken as an integer, although its value is
                     // whole, and neither is the text "1". Both leave the field unset and do not
                     // reject the file.
                     EXPECT_FALSE(s.manifestFormatVersion.has_value());
                     EXPECT_EQ(s.tradingSnapshotFetchedAtMilliseconds, 1714550400123);
                     EXPECT_FALSE(s.tradingSnapshotDeletedAtMilliseconds.has_value());
                 }},
        LoadCase{"RemoteFileWithoutRev",
                 R"({"remoteFiles": {"/a": {}, "/b": {"rev": "r2", "contentHash": 1}}})",
                 [](const JournalSyncState& s) {
                     // A missing revision is tolerated and a hash of the wrong type is dropped. A
                     // revision of the wrong type is not: the row with "rev": 1 rejects the file.
                     EXPECT_EQ(s.remoteFiles.at("/a"), (RemoteFileRecord{"", std::nullopt}));
                     EXPECT_EQ(s.remoteFiles.at("/b"), (RemoteFileRecord{"r2", std::nullopt}));
                 }},
        LoadCase{"RemoteFileAsTextRejectsFile", R"({"remoteFiles": {"/a": "r1"}, "cursor": "v1"})", isEmpty},
        LoadCase{"RemoteFileRevAsNumberRejectsFile", R"({"remoteFiles": {"/a": {"rev": 1}}})", isEmpty},
        LoadCase{"CleanupsKeepOnlyTexts", R"({"pendingConflictCleanups": ["/a", 2, "/b"]})",
                 [](const JournalSyncState& s) {
                     EXPECT_EQ(s.pendingConflictCleanups, (std::vector<std::string>{"/a", "/b"}));
                 }},

        // Conflicts.
        LoadCase{"AnyConflictElementAddsARecord", R"({"pendingConflicts": [1, {}]})",
                 [](const JournalSyncState& s) {
                     // Even the element 1, which is no object, makes a record. The fields are
                     // checked one at a time because the ids do not come from the file and cannot
                     // be written down here; all that is required is that they are not null and
                     // differ from each other.
                     ASSERT_EQ(s.pendingConflicts.size(), 2u);
                     for (const SyncConflictRecord& record : s.pendingConflicts) {
                         EXPECT_FALSE(record.id.isNull());
                         EXPECT_TRUE(record.entryID.isNull());
                         EXPECT_TRUE(record.summary.empty());
                         EXPECT_TRUE(record.remotePath.empty());
                         EXPECT_EQ(record.detectedAt, TimePoint{});
                     }
                     EXPECT_NE(s.pendingConflicts[0].id, s.pendingConflicts[1].id);
                 }},
        LoadCase{"ConflictEntryOfWrongTypeIsAbsent",
                 R"({"pendingConflicts": [{"id": "bad", "localEntry": "text", "summary": "s"}]})",
                 [](const JournalSyncState& s) {
                     // An id that does not parse is replaced by a new non-null one, and an entry
                     // that is no object counts as absent. An entry that is an object but cannot
                     // be decoded, as in the next row, rejects the file.
                     ASSERT_EQ(s.pendingConflicts.size(), 1u);
                     EXPECT_FALSE(s.pendingConflicts[0].localEntry.has_value());
                     EXPECT_FALSE(s.pendingConflicts[0].id.isNull());
                     EXPECT_EQ(s.pendingConflicts[0].summary, "s");
                 }},
        LoadCase{"UndecodableConflictEntryRejectsFile",
                 R"({"pendingConflicts": [{"remoteEntry": {"id": 1}}]})", isEmpty},
        LoadCase{"BadConflictTimeRejectsFile", R"({"pendingConflicts": [{"detectedAt": "now"}]})", isEmpty},

        // Discovered journals.
        LoadCase{"DiscoveredWithoutManifestTakesDefaults",
                 R"({"discoveredJournals": {"k": {"manifestRev": "r4"}}})",
                 [](const JournalSyncState& s) {
                     // A missing manifest is filled with defaults and the record is kept. A
                     // manifest that is present must be complete: one with only a format version
                     // rejects the file.
                     EXPECT_EQ(s.discoveredJournals.at("k"),
                               (DiscoveredJournalRecord{JournalSyncManifest{}, "r4"}));
                 }},
        LoadCase{"DiscoveredNotAnObjectRejectsFile", R"({"discoveredJournals": {"k": []}})", isEmpty},
        LoadCase{"DiscoveredManifestMissingKeyRejectsFile",
                 R"({"discoveredJournals": {"k": {"manifest": {"formatVersion": 2}}}})", isEmpty},
        LoadCase{"DiscoveredRevOfWrongTypeRejectsFile",
                 R"({"discoveredJournals": {"k": {"manifestRev": 4}}})", isEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

#undef MARKED_ENTRY
#undef ENTRY

// Strings of the large members are read many bytes at a time: an escape, a control or a
// non-ASCII byte, and the closing quote, must each be seen wherever they fall in such a group.
TEST_F(JournalSyncStateStoreTest, EveryByteOfALongStringCountsWhereverItFalls) {
    // Each pair holds the bytes as they stand in the file and the text they must load as. The pair
    // for é is two bytes in UTF-8, and 0x7f is allowed unescaped in JSON, unlike the control bytes
    // below 0x20.
    const std::vector<std::pair<std::string, std::string>> oddBytes = {
        {"\\u0041", "A"}, {"\\\"", "\""}, {"\\\\", "\\"}, {"\t", "\t"}, {"\x1f", "\x1f"}, {"é", "é"}, {"\x7f", "\x7f"}};
    // The count of 0 to 34 leading bytes puts the odd byte at every offset of a group of 8, 16 or
    // 32 bytes. The trailing counts then put the closing quote right behind it or around 8 bytes
    // further on.
    for (std::size_t before = 0; before < 35; ++before) {
        for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}}) {
            const std::string plain = std::string(before, 'a') + std::string(after, 'b');
            for (const auto& [written, read] : oddBytes) {
                const std::string text = std::string(before, 'a') + written + std::string(after, 'b');
                // A raw control byte is no JSON: the file is then unusable, as it always was.
                const bool valid = written != "\t" && written != "\x1f";
                // The odd text is used both as a value and as a name, and a string without odd
                // bytes follows it each time. If reading resumed at the wrong place after an
                // escape, the plain string would be the one to come out wrong.
                const JournalSyncState state = loadText(
                    R"({"entries": {"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": {"localHash": ")" + text +
                    R"(", "remoteRev": ")" + plain + R"("}}, "remoteFiles": {")" + text + R"(": {"rev": ")" + plain +
                    R"("}}})");
                SCOPED_TRACE(testing::Message() << before << " " << after << " " << written);
                if (!valid) {
                    // The rejected state has no entries or files, so the checks below cannot apply
                    // to it.
                    EXPECT_EQ(state, JournalSyncState{});
                    continue;
                }
                const std::string expected = std::string(before, 'a') + read + std::string(after, 'b');
                ASSERT_EQ(state.entries.size(), 1u);
                EXPECT_EQ(state.entries.at(entryID).localHash, expected);
                EXPECT_EQ(state.entries.at(entryID).remoteRev, plain);
                ASSERT_EQ(state.remoteFiles.size(), 1u);
                EXPECT_EQ(state.remoteFiles.begin()->first, expected);
                EXPECT_EQ(state.remoteFiles.begin()->second.rev, plain);
            }
        }
    }
}

// A file written by hand may list its members in any order and repeat one further on.
TEST_F(JournalSyncStateStoreTest, NamesOutOfOrderAndRepeatedFurtherOnReadAsBefore) {
    const JournalSyncState state = loadText(R"({
        "entries": {
            "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EB": {"localHash": "b"},
            "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": {"localHash": "first"},
            "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EA": {"localHash": "a"},
            "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": {"localHash": "last"}},
        "remoteFiles": {"/c": {"rev": "c"}, "/a": {"rev": "first"}, "/b": {"rev": "b"}, "/a": {"rev": "last"}}})");
    // Four members make three entries, since the id ending in E9 appears twice with others in
    // between. The later value replaces the earlier one; a reader that only compared neighbouring
    // names would miss the repeat.
    ASSERT_EQ(state.entries.size(), 3u);
    EXPECT_EQ(state.entries.at(entryID).localHash, "last");
    EXPECT_EQ(state.entries.at(*Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EA")).localHash, "a");
    ASSERT_EQ(state.remoteFiles.size(), 3u);
    EXPECT_EQ(state.remoteFiles.at("/a").rev, "last");
    EXPECT_EQ(state.remoteFiles.at("/c").rev, "c");

    const JournalSyncState unordered = loadText(R"({"entries": {
            "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8eb": {"localHash": "b"},
            "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": {"localHash": "e9"}},
        "remoteFiles": {"/b": {"rev": "b"}, "/a": {"rev": "a"}}})");
    ASSERT_EQ(unordered.entries.size(), 2u);
    EXPECT_EQ(unordered.entries.at(entryID).localHash, "e9");
    // The file lists EB before E9 and "/b" before "/a", yet the maps must start with the lowest
    // key. Readers that assume sorted input have to notice when it is not.
    EXPECT_EQ(unordered.entries.begin()->first, entryID);
    EXPECT_EQ(unordered.remoteFiles.begin()->first, "/a");
}

// The quick reading of the large members hands the file to the JSON reader whenever it is unsure,
// a value that does not parse included: a file loads as that reader reads it, which keeps the last
// value of a repeated name, whichever value comes first.
TEST_F(JournalSyncStateStoreTest, RepeatedNamesLoadAsTheJsonReaderReadsThem) {
    const std::string upper = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
    const std::string lower = "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";
    // An unreadable time rejects the file, so a text holding both of these shows which one was
    // used: if the good one counts, the file loads with that time, and if the bad one counts, the
    // state is empty.
    const std::string good = R"("tombstoneDeletedAt": "2024-05-02T00:00:00Z")";
    const std::string bad = R"("tombstoneDeletedAt": "soon")";
    const auto entry = [](const std::string& id, const std::string& members) {
        return "\"" + id + "\": {" + members + "}";
    };
    const auto entries = [&](const std::string& members) { return R"("entries": {)" + entry(upper, members) + "}"; };
    enum class Outcome { empty, loads, dated }; // dated: loads, the entry with the readable time
    struct Case {
        const char* name;
        std::string text;
        Outcome outcome;
    };
    // In most rows the same name occurs twice and the later value decides, at whatever level the
    // repeat sits: bad then good loads, good then bad is empty. The row with one id in two
    // spellings is different. To JSON these are two names, so neither replaces the other, both are
    // read, and the bad time in the second rejects the file.
    const Case cases[] = {
        {"one entry's time, unreadable then readable", "{" + entries(bad + ", " + good) + "}", Outcome::dated},
        {"one entry's time, readable then unreadable", "{" + entries(good + ", " + bad) + "}", Outcome::empty},
        {"the entry, unreadable then readable",
         R"({"entries": {)" + entry(upper, bad) + ", " + entry(upper, good) + "}}", Outcome::dated},
        {"the entry, readable then unreadable",
         R"({"entries": {)" + entry(upper, good) + ", " + entry(upper, bad) + "}}", Outcome::empty},
        {"the entry under its id in both cases: no repeat, both are read",
         R"({"entries": {)" + entry(lower, good) + ", " + entry(upper, bad) + "}}", Outcome::empty},
        {"the entries, unreadable then readable", "{" + entries(bad) + ", " + entries(good) + "}", Outcome::dated},
        {"the entries, readable then unreadable", "{" + entries(good) + ", " + entries(bad) + "}", Outcome::empty},
        {"the entries, unreadable then of another type", "{" + entries(bad) + R"(, "entries": [], "cursor": "v1"})",
         Outcome::loads},
        {"an unreadable time beside a member the quick reading does not know",
         "{" + entries(R"("extra": 1, )" + bad) + "}", Outcome::empty},
        {"an unreadable time, alone", "{" + entries(bad) + "}", Outcome::empty},
        {"a settlement hash of another type, then a text",
         "{" + entries(R"("settlement": {"markSettled": {"_0": 7}}, "settlement": {"markSettled": {"_0": "h"}}, )" +
                       good) +
             "}",
         Outcome::dated},
        {"a damaged text check, then a readable one",
         "{" + entries(R"("localTextCheck": "0123", "localTextCheck": "0123456789abcdef00000000000000ff", )" + good) +
             "}",
         Outcome::dated},
        {"damaged agreed parts, then readable ones",
         "{" + entries(R"("agreedParts": "0123", "agreedParts": "0000000000000001", )" + good) + "}", Outcome::dated},
        {"a remote file's revision of another type, then a text",
         R"({"remoteFiles": {"/a": {"rev": 1}, "/a": {"rev": "r"}}})", Outcome::loads},
        {"the time of the last pass, unreadable then readable",
         R"({"lastSyncAt": "yesterday", "cursor": "v1", "lastSyncAt": "2024-05-01T08:30:00Z"})", Outcome::loads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalSyncState loaded = loadText(c.text);
        // Agreement alone would not be enough, as both readers could be wrong in the same way, so
        // the next checks also compare with the outcome written in the table.
        EXPECT_EQ(loaded, JournalSyncStateStore::readWithJsonReader(c.text)) << c.text;
        EXPECT_EQ(loaded == JournalSyncState{}, c.outcome == Outcome::empty) << c.text;
        if (c.outcome == Outcome::dated) {
            const auto found = loaded.entries.find(entryID);
            // Looks the entry up without at(), so that a missing entry is reported as a failed
            // comparison and the remaining rows still run.
            EXPECT_EQ(found == loaded.entries.end() ? std::nullopt : found->second.tombstoneDeletedAt,
                      at("2024-05-02T00:00:00Z"));
        }
    }
}

// A file written before the pushed hashes held only the entry's latest upload may list one older
// than a version the entry took since: such lists count only where they end with the version last
// agreed on. The files this program writes say so, and their lists are read as they stand.
TEST_F(JournalSyncStateStoreTest, PushedHashesOfAnEarlierFileCountOnlyWhereTheyEndWithTheAgreedVersion) {
    // With b as agreed version, ["a", "b"] ends with it and is cut down to b alone. ["a"] and
    // ["b", "a"] end with a and are emptied; having b somewhere earlier is not enough. The last
    // entry has no agreed version, so nothing vouches for its list.
    const std::string entries = R"("entries": {
        "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9": {"pushedHashes": ["a", "b"], "remoteContentHash": "b"},
        "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EA": {"pushedHashes": ["a"], "remoteContentHash": "b"},
        "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EB": {"pushedHashes": ["b", "a"], "remoteContentHash": "b"},
        "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EC": {"pushedHashes": ["a"]}})";
    using Lists = std::vector<std::vector<HashText>>;
    const auto lists = [](const JournalSyncState& state) {
        Lists out;
        // Entries are visited in id order, E9 to EC, which is the order of the expected lists
        // below.
        for (const auto& [id, entry] : state.entries)
            out.push_back(entry.pushedHashes);
        return out;
    };
    const Lists vouched{{"b"}, {}, {}, {}};
    const Lists asWritten{{"a", "b"}, {"a"}, {"b", "a"}, {"a"}};
    struct Case {
        const char* name;
        std::string mark;
        Lists expected;
    };
    // Only the value true counts as the mark; 1 is treated as if the mark were absent. Each mark
    // brings its own trailing comma, so leaving it out still gives valid JSON.
    for (const Case& c : {Case{"without the mark", "", vouched},
                          Case{"with the mark", R"("pushedHashesLatestOnly": true, )", asWritten},
                          Case{"with another value", R"("pushedHashesLatestOnly": 1, )", vouched}}) {
        SCOPED_TRACE(c.name);
        // As this program writes files, and with a path the quick reader leaves to the full one.
        for (const std::string& files : {std::string(), std::string(R"(, "remoteFiles": {"/caf\u00e9": {"rev": "e"}})")}) {
            const std::string text = "{" + c.mark + entries + files + "}";
            const JournalSyncState state = loadText(text);
            EXPECT_EQ(lists(state), c.expected) << text;
            EXPECT_EQ(state, JournalSyncStateStore::readWithJsonReader(text)) << text;
        }
    }

    // Loading filters the lists and saving adds the mark, so the next load takes them as they
    // stand. The filtered lists must come through that second load unchanged.
    store.save(loadText("{" + entries + "}"), journalID);
    EXPECT_NE(readFileBytes(store.stateURL(journalID)).value_or("").find(R"("pushedHashesLatestOnly": true)"),
              std::string::npos);
    EXPECT_EQ(lists(store.load(journalID)), vouched);
}

// The entry ids of the index come with the state, from the quick reader and the full one alike.
TEST_F(JournalSyncStateStoreTest, TheListedEntryIDsComeWithTheStateHoweverItIsRead) {
    const std::string root = "/journals/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812";
    // Of the four paths, the entry and the entry tombstone of this journal are to be listed. The
    // image is not an entry, and the last path belongs to another journal. The text already closes
    // the "remoteFiles" object, so the loop adds just the outer brace.
    const std::string files = R"(
            ")" + root + R"(/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json": {"rev": "a"},
            ")" + root + R"(/entry-tombstones/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8ea.json": {"rev": "b"},
            ")" + root + R"(/images/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8eb.json": {"rev": "c"},
            "/journals/11111111-2222-4333-8444-555555555555/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8ec.json": {"rev": "d"}})";
    const std::vector<Uuid> expected{entryID, *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EA")};
    // As written by this program; then with a path the quick reader leaves to the full one.
    for (const std::string& text : {R"({"remoteFiles": {)" + files + "}",
                                    R"({"remoteFiles": {"/caf\u00e9": {"rev": "e"},)" + files + "}"}) {
        write(store.stateURL(journalID), text);
        // Starts with a stray id in the list, to show that load replaces what the caller passed in
        // and does not append to it.
        std::vector<Uuid> listed{Uuid::generate()};
        const JournalSyncState state = store.load(journalID, &listed);
        // At least four, not exactly four, because the second text has one more path.
        ASSERT_GE(state.remoteFiles.size(), 4u) << text;
        EXPECT_EQ(listed, expected) << text;
        // The list handed out by load must be the same as the one worked out from the loaded
        // files, and asking for it must not change the state that is returned.
        EXPECT_EQ(listed, ListedEntryIDs::of(state.remoteFiles, journalID));
        EXPECT_EQ(state, store.load(journalID));
    }
    // When the file is unusable, the list has to be emptied along with the state. A caller that
    // reuses its vector would otherwise keep ids from an earlier load. The removed file below is
    // held to the same rule.
    for (const std::string& text : {std::string("{"), std::string()}) {
        write(store.stateURL(journalID), text);
        std::vector<Uuid> listed{Uuid::generate()};
        EXPECT_EQ(store.load(journalID, &listed), JournalSyncState{});
        EXPECT_TRUE(listed.empty());
    }
    std::filesystem::remove(store.stateURL(journalID));
    std::vector<Uuid> listed{Uuid::generate()};
    store.load(journalID, &listed);
    EXPECT_TRUE(listed.empty());
}

TEST_F(JournalSyncStateStoreTest, LegacyAndLowerCaseFormsAreRewrittenInTheCurrentForm) {
    write(store.stateURL(journalID), R"({"entries": {"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9":
        {"settledPushHash": "h1", "pushedHashes": []}}, "lastSyncAt": "2024-05-01T10:00:00.750+02:00"})");
    // No separate conversion step is involved: loading understands the old form and saving knows
    // only the current one. The flat push hash h1 thus ends up nested under "pushSettled", the
    // entry id in upper case, and 10:00:00.750 at +02:00 as 08:00:00Z.
    store.save(store.load(journalID), journalID);
    const std::string text = readFileBytes(store.stateURL(journalID)).value_or("");
    EXPECT_NE(text.find("\"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\": {"), std::string::npos) << text;
    EXPECT_NE(text.find("\"pushSettled\": {\n          \"_0\": \"h1\""), std::string::npos) << text;
    EXPECT_EQ(text.find("settledPushHash"), std::string::npos);
    EXPECT_NE(text.find("\"lastSyncAt\": \"2024-05-01T08:00:00Z\""), std::string::npos);
}

TEST_F(JournalSyncStateStoreTest, OneDamagedDeviceRecordLosesOnlyItself) {
    const auto device = loadDeviceText(R"({
        "pendingJournalDeletions": [
            {"journalID": "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812", "deletedAt": "2024-05-03T23:59:59Z"},
            {"journalID": "11111111-2222-4333-8444-555555555555", "deletedAt": "2024-05-04T00:00:00Z",
             "deviceID": "device-B"},
            "garbage"
        ],
        "unackedRemoteDeletions": ["not an id", 3, "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9"],
        "processedJournalTombstones": "ignored",
        "pendingTradingSnapshotDeletions": [1, {"journalID": "bad", "deletedAtMilliseconds": "x"},
            {"journalID": "5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812", "deletedAtMilliseconds": 17, "deviceID": "d"}]
    })");
    // The first deletion has no device id and is dropped, and so is the text "garbage". The one
    // that stays names no format version and gets 1.
    ASSERT_EQ(device.pendingJournalDeletions.size(), 1u);
    EXPECT_EQ(device.pendingJournalDeletions[0],
              (JournalDeletionTombstone{1, otherJournalID, at("2024-05-04T00:00:00Z"), "device-B"}));
    // The number and the text that is no id are skipped, and the lower-case id is accepted.
    EXPECT_EQ(device.unackedRemoteDeletions, std::vector<Uuid>{entryID});
    EXPECT_TRUE(device.processedJournalTombstones.empty());
    // Snapshot deletions are read more leniently. Three elements give two records: one of the two
    // damaged ones is dropped, and the other is kept with a null id, a time of 0 and no device.
    ASSERT_EQ(device.pendingTradingSnapshotDeletions.size(), 2u);
    EXPECT_EQ(device.pendingTradingSnapshotDeletions[0], (JournalTradingSnapshotTombstone{Uuid{}, 0, ""}));
    EXPECT_EQ(device.pendingTradingSnapshotDeletions[1],
              (JournalTradingSnapshotTombstone{journalID, 17, "d"}));
}

// A data folder gone with its drive is not made again for the sync state: the save fails.
TEST_F(JournalSyncStateStoreTest, ASaveWhoseDataFolderIsGoneMakesNothing) {
    // Unlike in the fixture, the parent of the sync folder does not exist. Standard error is
    // captured just to keep the expected messages out of the test output; their wording is checked
    // in the next test.
    const JournalSyncStateStore gone(temp.path() / "gone" / "sync");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(gone.save(fullState(), journalID));
    EXPECT_FALSE(gone.saveDeviceState(fullDeviceState()));
    ::testing::internal::GetCapturedStderr();
    // Looks at the parent folder, not only the file, because creating the missing folders would
    // already be wrong.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "gone"));
}

TEST_F(JournalSyncStateStoreTest, FailedSaveReportsOnStderrAndKeepsThePreviousFile) {
    store.save(fullState(), journalID);
    JournalSyncState broken = fullState();
    // The byte 0xff cannot occur in UTF-8, so this name cannot be written as JSON. The failure has
    // to come before the existing file is touched, which the load below confirms.
    broken.manifestName = "bad \xff name";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(store.save(broken, journalID));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Norvel sync state save failed\n");
    EXPECT_EQ(store.load(journalID), fullState());

    // A write the file system refuses is a failure too, not only one that throws.
    const std::filesystem::path blocker = store.stateURL(journalID).string() + ".tmp";
    // A folder under the name the store uses for its temporary file makes opening that file fail.
    // This ties the test to the ".tmp" suffix: if the store wrote under another name, the save
    // would succeed and the check would fail.
    std::filesystem::create_directories(blocker);
    JournalSyncState later = fullState();
    later.cursor = "v13";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(store.save(later, journalID));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Norvel sync state save failed\n");
    EXPECT_EQ(store.load(journalID), fullState());
    std::filesystem::remove(blocker);
    // The same state saves once the obstacle is gone, so a failed attempt leaves nothing behind
    // that blocks the next one.
    EXPECT_TRUE(store.save(later, journalID));

    JournalDeviceSyncState brokenDevice;
    // 0xc3 starts a two-byte UTF-8 character whose second byte is missing here. The device file
    // has its own message, and as none was saved before, the failed save must not leave one.
    brokenDevice.pendingTradingSnapshotDeletions.push_back({journalID, 1, "\xc3"});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(store.saveDeviceState(brokenDevice));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Norvel sync device state save failed\n");
    EXPECT_FALSE(std::filesystem::exists(store.deviceStateURL()));
}

TEST_F(JournalSyncStateStoreTest, ClearAndStateExists) {
    EXPECT_FALSE(store.stateExists(journalID));
    store.clear(journalID); // nothing to remove is fine
    // An empty state is still written as a file, so whether state exists depends on the file and
    // not on its content. After clear, a load gives the same result as for a journal that was
    // never saved.
    store.save(JournalSyncState{}, journalID);
    EXPECT_TRUE(store.stateExists(journalID));
    EXPECT_FALSE(store.stateExists(otherJournalID));
    store.clear(journalID);
    EXPECT_FALSE(store.stateExists(journalID));
    EXPECT_EQ(store.load(journalID), JournalSyncState{});
}

} // namespace
} // namespace norvel
