#pragma once

#include "sync/JournalSyncBackend.h"
#include "sync/transport/DropboxReplies.h" // dropboxStyleContentHash

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// A remote store in memory with revisions ("r1", "r2", ...), a change log and cursors
// ("v<last change>") that behave like Dropbox's, so that sync runs without network or
// account. Paths are keys lowered in ASCII. It starts signed in and keeps nothing on disk.
// Like Dropbox, a deleted folder is logged as one deletion of the folder, and uploading the
// bytes a file already holds succeeds without a new revision.
class FakeSyncBackend : public JournalSyncBackend {
  public:
    struct StoredFile {
        std::string data;
        std::string rev;
        std::optional<TimePoint> storedAt;
    };

    bool isAuthorized() const override;
    std::optional<std::string> accountEmail() const override;
    std::string authorize() override;
    void signOut() override;
    RemoteChangeList listChanges(const std::optional<std::string>& cursor) override;
    RemoteFileData download(const std::string& path) override;
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override;
    void deletePath(const std::string& path) override;

    // A change made by another device: stored and logged like an upload, but never refused,
    // counted or failed.
    void seedFile(const std::string& path, std::string_view data);
    std::optional<std::string> fileData(const std::string& path) const;
    bool hasFile(const std::string& path) const;
    std::vector<std::string> allPaths() const;
    void log(RemoteFileMeta meta);

    bool authorized = true; // sign-in is only a flag: no operation checks it
    std::int32_t uploadCount = 0;
    std::int32_t downloadCount = 0;
    // Armed by tests; each is thrown once and then cleared.
    std::optional<SyncBackendError> pendingUploadError; // by the next upload of an entry file
    std::optional<SyncBackendError> pendingListError;   // by the next listing given a cursor
    std::function<void()> beforeNextListing;            // runs once at the start of the next listing
    // The store's own clock: every file written is stamped with it and every listing tells it, as
    // Dropbox's "server_modified" and its replies' dates do, in whole seconds. The system's, unless a test
    // sets another;
    // unset, the store tells no time at all.
    std::function<TimePoint()> clock = [] {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    };
    // Off, a listing tells no date, as a reply whose Date header is missing or unreadable; the files are
    // stamped still.
    bool tellsDate = true;

  private:
    struct ChangeLogEntry {
        std::int32_t sequence = 0;
        RemoteFileMeta meta;
    };

    std::string store(std::string key, std::string_view data);

    std::map<std::string, StoredFile> files_;
    std::vector<ChangeLogEntry> changeLog_;
    std::int32_t revisionCounter_ = 0;
    std::int32_t changeCounter_ = 0;
};

} // namespace norvel
