#pragma once

#include "core/JournalModels.h"

#include <optional>
#include <string>

namespace norvel {

// Bytes "A" to "Z" lowered, every other byte (UTF-8 included) kept: how stores compare paths.
std::string asciiLower(std::string text);

// Every remote path of a synchronised journal, and the parsers of listed paths. Journal and
// entry ids appear in lower case; image names keep their case.
class JournalSyncLayout {
  public:
    static std::string journalRoot(const Uuid& journalID);
    static std::string manifestPath(const Uuid& journalID);
    static std::string entryPath(const Uuid& journalID, const Uuid& entryID);
    static std::string entryTombstonePath(const Uuid& journalID, const Uuid& entryID);
    static std::string imagePath(const Uuid& journalID, const std::string& filename);
    static std::string tradingSnapshotPath(const Uuid& journalID);
    static std::string tradingSnapshotTombstonePath(const Uuid& journalID);
    // The suffix identifier is fresh per file so that two markers written in the same
    // second never share a name.
    static std::string settlementPath(const Uuid& journalID, const Uuid& entryID, TimePoint time,
                                      const Uuid& suffix);
    static std::string conflictPath(const Uuid& journalID, const Uuid& entryID, TimePoint time,
                                    const Uuid& suffix);
    static std::string journalTombstonePath(const Uuid& journalID);

    // "YYYYMMDD-HHMMSS" in UTC, the fraction of the second dropped.
    static std::string formatUtcStamp(TimePoint time);

    // Parsers take the path byte for byte: the fixed parts must be lower case.
    static std::optional<Uuid> journalTombstoneID(const std::string& path);
    static std::optional<Uuid> entryIDFromEntryPath(const std::string& path, const Uuid& journalID);
    static bool isSettlementPath(const std::string& path, const Uuid& journalID);
    static std::optional<Uuid> settlementEntryID(const std::string& path, const Uuid& journalID);
};

} // namespace norvel
