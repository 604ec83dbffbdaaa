#pragma once

#include "core/JournalModels.h"

#include <cstdint>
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
    // The days the deleting device held in step with the store, each as the first 16 characters of
    // its content hash, sorted: a device that holds a day with one of them lets it go with the
    // journal. Absent in a record from a device that did not say (every day of another's then stays).
    std::optional<std::vector<std::string>> seenDays{};

    friend bool operator==(const JournalDeletionTombstone&, const JournalDeletionTombstone&) = default;
};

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
