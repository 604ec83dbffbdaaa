#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <optional>
#include <string>

namespace norvel {

// A local change the engine decided but the local side has to make. It applies only while
// the local entry is still what the engine read: `expectedLocalHash` names its content hash,
// and its absence means the engine saw no entry with this id.
struct JournalSyncMutation {
    enum class Kind : std::int32_t { upsert = 0, remove = 1 };

    Kind kind = Kind::upsert;
    JournalEntry entry; // ignored for a removal
    Uuid entryID;
    std::optional<std::string> expectedLocalHash;

    friend bool operator==(const JournalSyncMutation&, const JournalSyncMutation&) = default;
};

} // namespace norvel
