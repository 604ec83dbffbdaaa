/*
 * Builds sync errors from a kind and a readable message. The two factories also fill the data
 * field that goes with their kind, so it can be read without parsing the text.
 */
#include "sync/JournalSyncError.h"

#include <utility>

namespace norvel {

JournalSyncError::JournalSyncError(Kind kind, std::string message)
    : std::runtime_error(std::move(message)), kind(kind) {}

JournalSyncError JournalSyncError::unsupportedRemoteFormat(std::int32_t version) {
    JournalSyncError error(Kind::unsupportedRemoteFormat,
                           "remote format v" + std::to_string(version) + " is newer than this app supports");
    error.remoteVersion = version;
    return error;
}

JournalSyncError JournalSyncError::invalidRemoteEntryIdentity(std::string path) {
    JournalSyncError error(Kind::invalidRemoteEntryIdentity,
                           "remote entry identity does not match its path: " + path);
    // Moved only now, because the message above still needed the path.
    error.detail = std::move(path);
    return error;
}

} // namespace norvel
