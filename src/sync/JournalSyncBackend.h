#pragma once

#include "core/JournalModels.h"
#include "sync/SyncBackendError.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// One change of a listing: a file with its new revision, or a deletion. A change with
// neither (a folder) carries nothing the engine uses.
struct RemoteFileMeta {
    std::string path; // as the store reports it: ASCII lower case
    std::optional<std::string> rev;
    std::optional<std::string> contentHash; // the store's own digest, opaque
    bool deleted = false;
    // When the store took this version, by the store's own clock: a time every computer reads alike.
    std::optional<TimePoint> storedAt = std::nullopt;

    friend bool operator==(const RemoteFileMeta&, const RemoteFileMeta&) = default;
};

struct RemoteChangeList {
    std::vector<RemoteFileMeta> changes;
    std::string cursor;
    // The store's own clock as it answered; absent when it tells none.
    std::optional<TimePoint> storeTime = std::nullopt;
};

struct RemoteFileData {
    std::string data;
    std::string rev; // the revision of exactly these bytes; empty when the store gave none
};

// A remote file store with revisions and a change cursor. Paths begin with "/", have no
// trailing "/" and are compared without regard to ASCII case. Every operation may throw
// SyncBackendError.
class JournalSyncBackend {
  public:
    virtual ~JournalSyncBackend() = default;

    virtual bool isAuthorized() const = 0;
    virtual std::optional<std::string> accountEmail() const = 0;
    // Interactive sign-in; returns the account's e-mail address.
    virtual std::string authorize() = 0;
    virtual void signOut() = 0;

    // Without a cursor every existing file; with one, every change since it was handed out.
    // An expired cursor raises cursorExpired.
    virtual RemoteChangeList listChanges(const std::optional<std::string>& cursor) = 0;
    // A missing path raises a server error (409 for both backends).
    virtual RemoteFileData download(const std::string& path) = 0;
    // With a parent revision the file is replaced only while it still has that revision;
    // without one an existing file is never overwritten. Both refusals raise writeConflict.
    // Bytes equal to the file's are no write: its current revision comes back, never a conflict.
    virtual std::string upload(const std::string& path, std::string_view data,
                               const std::optional<std::string>& parentRev) = 0;
    // Removes a file or a folder with everything below it; a missing path is no error. A later
    // listing may report a removed folder as one deletion of the folder's own path.
    virtual void deletePath(const std::string& path) = 0;
};

} // namespace norvel
