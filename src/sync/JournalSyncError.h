#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace norvel {

// Raised and caught inside the engine; it becomes the engine's status and last error text.
class JournalSyncError : public std::runtime_error {
  public:
    enum class Kind : std::int32_t {
        unsupportedRemoteFormat = 0,
        journalSwitched = 1,
        unsupportedTradingSnapshotFormat = 2,
        invalidRemoteEntryIdentity = 3,
        invalidTradingSnapshot = 4,
    };

    JournalSyncError(Kind kind, std::string message);

    static JournalSyncError unsupportedRemoteFormat(std::int32_t version);
    static JournalSyncError invalidRemoteEntryIdentity(std::string path);

    Kind kind;
    std::int32_t remoteVersion = 0;
    std::string detail;
};

} // namespace norvel
