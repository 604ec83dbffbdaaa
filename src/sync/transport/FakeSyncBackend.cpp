/*
 * Keeps a remote store in memory that behaves like Dropbox towards the sync code: files live in a
 * map keyed by lowercased path, beside an append-only log of changes. Uploads and seeded files
 * both end in `store`, which writes the map and then the log; deletions erase from the map and log
 * one entry. A listing without a cursor reads the map, and one with a cursor replays the log past
 * that number. The sign-in flag does not gate file operations.
 */
#include "sync/transport/FakeSyncBackend.h"

#include "sync/JournalSyncLayout.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace norvel {

namespace {

constexpr const char* placeholderEmail = "in-memory-sync@example.invalid";

// The change number a cursor stands for. Anything unreadable is "v0": a damaged cursor
// replays the whole log instead of failing.
std::int32_t cursorSequence(const std::string& cursor) {
    // "v12" gives 12 and "v 7" gives 7; text after the digits is ignored, so "v5x" gives 5.
    if (cursor.size() < 2 || cursor[0] != 'v')
        return 0;
    std::size_t i = 1;
    while (i < cursor.size() && (cursor[i] == ' ' || (cursor[i] >= '\t' && cursor[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < cursor.size() && (cursor[i] == '+' || cursor[i] == '-'))
        negative = cursor[i++] == '-';
    std::int64_t value = 0;
    bool anyDigit = false;
    for (; i < cursor.size() && cursor[i] >= '0' && cursor[i] <= '9'; ++i) {
        anyDigit = true;
        value = value * 10 + (cursor[i] - '0');
        // Stopping inside the loop keeps a long run of digits from overflowing `value`. The extra
        // 1 lets 2147483648 through for "v-2147483648"; without the minus sign the range check
        // below turns it into 0.
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return 0;
    }
    if (!anyDigit)
        return 0;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

} // namespace

bool FakeSyncBackend::isAuthorized() const {
    return authorized;
}

std::optional<std::string> FakeSyncBackend::accountEmail() const {
    if (!authorized)
        return std::nullopt;
    return placeholderEmail;
}

std::string FakeSyncBackend::authorize() {
    authorized = true;
    return placeholderEmail;
}

void FakeSyncBackend::signOut() {
    authorized = false;
}

RemoteChangeList FakeSyncBackend::listChanges(const std::optional<std::string>& cursor) {
    if (beforeNextListing) {
        // The hook is emptied before it runs, so it fires once and may itself call `listChanges`
        // without recursing. What it changes already shows in this listing.
        auto action = std::exchange(beforeNextListing, nullptr);
        action();
    }

    RemoteChangeList result;
    if (!cursor) {
        for (const auto& [key, file] : files_)
            result.changes.push_back({key, file.rev, dropboxStyleContentHash(file.data), false, file.storedAt});
    } else {
        // Raised only for a listing with a cursor; a full listing leaves it pending. It is cleared
        // before the throw, so a repeated call succeeds.
        if (pendingListError) {
            SyncBackendError error = std::move(*pendingListError);
            pendingListError.reset();
            throw error;
        }
        const std::int32_t since = cursorSequence(*cursor);
        for (const ChangeLogEntry& change : changeLog_) {
            // Strictly greater: "v3" yields entries from 4 on. A file written twice since then
            // appears twice, oldest first.
            if (change.sequence > since)
                result.changes.push_back(change.meta);
        }
    }
    result.cursor = "v" + std::to_string(changeCounter_);
    if (clock && tellsDate)
        result.storeTime = std::chrono::floor<std::chrono::seconds>(clock());
    return result;
}

RemoteFileData FakeSyncBackend::download(const std::string& path) {
    // Counts attempts, including those that end in not found.
    ++downloadCount;
    const auto it = files_.find(asciiLower(path));
    if (it == files_.end())
        throw SyncBackendError::server(409, "path/not_found/");
    return {it->second.data, it->second.rev};
}

std::string FakeSyncBackend::upload(const std::string& path, std::string_view data,
                                    const std::optional<std::string>& parentRev) {
    ++uploadCount;
    std::string key = asciiLower(path);
    // An upload to any other path goes through and leaves the error waiting.
    if (pendingUploadError && key.find("/entries/") != std::string::npos) {
        SyncBackendError error = std::move(*pendingUploadError);
        pendingUploadError.reset();
        throw error;
    }
    // Like Dropbox, a parent revision only guards a file that exists: a path holding
    // nothing is always written. The same bytes again are no write at all, whatever the
    // revision: the file keeps its revision and nothing is logged.
    if (const auto it = files_.find(key); it != files_.end()) {
        if (it->second.data == data)
            return it->second.rev;
        // Without a parent revision the caller expects to create the file, so differing content
        // already there is a conflict too.
        if (!parentRev || *parentRev != it->second.rev)
            throw SyncBackendError::writeConflict(key);
    }
    return store(std::move(key), data);
}

void FakeSyncBackend::deletePath(const std::string& path) {
    const std::string key = asciiLower(path);
    const std::string folderPrefix = key + "/";
    std::vector<std::string> doomed;
    // Keys such as "/a-b" sort between "/a" and "/a/c", so the walk skips them and ends only at a
    // key that no longer begins with "/a".
    for (auto it = files_.lower_bound(key); it != files_.end(); ++it) {
        if (it->first == key || it->first.starts_with(folderPrefix))
            doomed.push_back(it->first);
        else if (!it->first.starts_with(key))
            break;
    }
    // Deleting a path that holds nothing succeeds and leaves the log and cursor unchanged.
    if (doomed.empty())
        return;
    for (const std::string& doomedKey : doomed)
        files_.erase(doomedKey);
    // As Dropbox reports it: one deletion for the path, none for what was below it.
    log({key, std::nullopt, std::nullopt, true});
}

void FakeSyncBackend::seedFile(const std::string& path, std::string_view data) {
    // Bypasses the upload counter, pending error and revision check, yet is logged like any write.
    // Even identical bytes get a new revision.
    store(asciiLower(path), data);
}

std::optional<std::string> FakeSyncBackend::fileData(const std::string& path) const {
    const auto it = files_.find(asciiLower(path));
    if (it == files_.end())
        return std::nullopt;
    return it->second.data;
}

bool FakeSyncBackend::hasFile(const std::string& path) const {
    return files_.contains(asciiLower(path));
}

std::vector<std::string> FakeSyncBackend::allPaths() const {
    std::vector<std::string> paths;
    paths.reserve(files_.size());
    for (const auto& [key, file] : files_)
        paths.push_back(key);
    return paths;
}

void FakeSyncBackend::log(RemoteFileMeta meta) {
    // Counting first gives the entry the number the next listing's cursor will carry, so that
    // cursor does not return it again.
    ++changeCounter_;
    changeLog_.push_back({changeCounter_, std::move(meta)});
}

std::string FakeSyncBackend::store(std::string key, std::string_view data) {
    // Separate from the change counter, which deletions advance too.
    ++revisionCounter_;
    std::string rev = "r" + std::to_string(revisionCounter_);
    const std::string contentHash = dropboxStyleContentHash(data);
    std::optional<TimePoint> storedAt;
    if (clock)
        storedAt = std::chrono::floor<std::chrono::seconds>(clock());
    // `key` is copied here and moved only into the log entry afterwards; the order matters.
    files_[key] = StoredFile{std::string(data), rev, storedAt};
    log({std::move(key), rev, contentHash, false, storedAt});
    return rev;
}

} // namespace norvel
