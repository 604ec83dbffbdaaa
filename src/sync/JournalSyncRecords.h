#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// The small JSON records of the remote folder. Encoders write two-space indented JSON with
// sorted members; decoders throw DecodeError ("expected object", "missing string <key>",
// "missing int <key>", "bad uuid <key>") or the JSON library's parse error, never a partial
// record.

struct JournalSyncManifest {
    std::int32_t formatVersion = 2;
    Uuid journalID;
    std::string journalName;
    TimePoint createdAt{};
    std::string deviceID;

    friend bool operator==(const JournalSyncManifest&, const JournalSyncManifest&) = default;
};

// The deletion record of one entry.
struct JournalTombstone {
    std::int32_t formatVersion = 2;
    Uuid entryID;
    TimePoint deletedAt{};
    std::string deviceID;

    friend bool operator==(const JournalTombstone&, const JournalTombstone&) = default;
};

// The deletion record of a whole journal.
struct JournalDeletionTombstone {
    std::int32_t schemaVersion = 1;
    Uuid journalID;
    TimePoint deletedAt{};
    std::string deviceID;
    // The texts the deleting device's trader saw: the days its journal held when it went and those
    // it deleted itself within the record of deleted days, each as the first 16 characters of its
    // content hash, sorted. A device that holds a day with one of them lets it go with the journal.
    // Absent in a record from a device that did not say (every day of another's then stays).
    std::optional<std::vector<std::string>> seenDays{};
    // The same of the trades (trading.json) the deleting device held, none when it held none; absent
    // when it did not say, and another device's trades then stay.
    std::optional<std::vector<std::string>> seenTrades{};
    // The same of each position those trades held, one by one: trades fetched again elsewhere hold the
    // same positions in other bytes. Absent from a record of a device that did not say.
    std::optional<std::vector<std::string>> seenPositions{};
    // The parts (JournalEntryMerge::parts) of each day the deleting device held, by day: what the copies
    // of a day other devices keep came from, which they merge against. Absent from an older record.
    std::optional<std::map<Uuid, std::vector<std::uint64_t>>> seenParts{};
    // The other deleting devices' versions of a day, each as `seenParts` holds one, where they differ
    // from the version there: each deleter's is a version the copies kept elsewhere may come from.
    // Absent from a record of one deleter, and from one an earlier build joined (which drops it).
    std::map<Uuid, std::vector<std::vector<std::uint64_t>>> seenVersions{};

    friend bool operator==(const JournalDeletionTombstone&, const JournalDeletionTombstone&) = default;
};

// One record of a journal's deletion made on several devices: a text any of them saw counts as seen,
// and each one's version of a day is kept. The deletion is dated by the latest, so that each one's
// record stands its month.
JournalDeletionTombstone mergedDeletionRecord(const JournalDeletionTombstone& held,
                                              const JournalDeletionTombstone& added);

// Every deleting device's version of a day the record names, as `JournalEntryMerge::parts` gives them.
std::vector<std::vector<std::uint64_t>> seenVersionsOf(const JournalDeletionTombstone& record, const Uuid& day);

// The base a copy of a day kept after the journal's deletion merges against, from the deleters'
// versions of it: what the copy holds as one of them held it, it did not change, and it comes from the
// versions holding all of that (the newest of them holds what it saw last of every other item). Their
// parts together are the base; where no version holds all of it, every version's parts. None without
// a version.
std::optional<std::vector<std::uint64_t>> keptDayBase(const std::vector<std::vector<std::uint64_t>>& versions,
                                                      const std::vector<std::uint64_t>& copy);

// What the trader of a device saw of a journal it deleted there, as content hashes: the days the
// journal held as the window showed them and those deleted within the record of deleted days, and
// its trades (trading.json's bytes).
struct JournalSeenAtDeletion {
    std::vector<std::string> days;
    std::vector<std::string> trades;
    // One content hash for each position of those trades.
    std::vector<std::string> positions;
    // The parts of each day the journal held.
    std::map<Uuid, std::vector<std::uint64_t>> dayParts;
};

// The first 16 characters of each content hash, sorted and once: how a deletion record names texts.
std::vector<std::string> seenHashList(const std::vector<std::string>& hashes);

// The journal that keeps, on every device, the words of a deleted journal its deleter never saw:
// named after the deleted journal's id alone, so that every device keeping some meets the others.
Uuid journalKeptAfterDeletion(const Uuid& deletedJournalID);

// A device settled an entry on the content with this hash.
struct JournalSettlementMarker {
    Uuid entryID;
    std::string settledHash;
    std::string deviceID;
    TimePoint stamp{};

    friend bool operator==(const JournalSettlementMarker&, const JournalSettlementMarker&) = default;
};

// What a merge or a deletion lost, archived for the user.
struct JournalConflictPayload {
    Uuid entryID;
    TimePoint detectedAt{};
    std::string deviceID;
    std::string reason;
    std::vector<JournalItem> losingItems;
    std::optional<std::string> losingTitle;

    friend bool operator==(const JournalConflictPayload&, const JournalConflictPayload&) = default;
};

std::string encodeManifest(const JournalSyncManifest& manifest);
JournalSyncManifest decodeManifest(std::string_view text);

std::string encodeTombstone(const JournalTombstone& tombstone);
JournalTombstone decodeTombstone(std::string_view text);

std::string encodeJournalDeletionTombstone(const JournalDeletionTombstone& tombstone);
JournalDeletionTombstone decodeJournalDeletionTombstone(std::string_view text);

std::string encodeSettlementMarker(const JournalSettlementMarker& marker);
JournalSettlementMarker decodeSettlementMarker(std::string_view text);

std::string encodeConflictPayload(const JournalConflictPayload& payload);
JournalConflictPayload decodeConflictPayload(std::string_view text);

} // namespace norvel
