#pragma once

#include "core/JournalModels.h"
#include "sync/JournalSyncState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvel {

// The remote record that a journal's trading snapshot was removed ("trading/deleted.json").
// Written compactly with sorted members, like the snapshot document it stands in for.
std::string encodeTradingSnapshotTombstone(const JournalTradingSnapshotTombstone& tombstone);

struct RemoteTradingSnapshotTombstone {
    std::optional<Uuid> journalID; // absent when the text names no identifier
    std::int64_t deletedAtMilliseconds = 0;
};

// Throws the JSON library's error for text that is no JSON object, or whose "journalID" is
// not a string or whose "deletedAtMilliseconds" is not a number; the device is not read.
RemoteTradingSnapshotTombstone decodeTradingSnapshotTombstone(std::string_view text);

} // namespace norvel
