// Image files travel by name in both directions; they are never compared, replaced or
// deleted, since a name is given once to one picture.
#include "sync/JournalSyncEngine.h"

#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncLayout.h"

#include <algorithm>

namespace norvel {

void JournalSyncEngine::reconcileImages(const Uuid& journalID) {
    std::vector<std::string> names;
    for (const std::string& name : source_.syncedImageFilenames()) {
        if (JournalImageFilename::isValid(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const std::string path = JournalSyncLayout::imagePath(journalID, name);
        const std::string key = asciiLower(path);
        if (state_.remoteFiles.contains(key))
            continue;
        const std::optional<std::string> bytes = source_.syncedImageData(name);
        if (!bytes)
            continue;
        std::string rev;
        try {
            rev = backend_.upload(path, *bytes, std::nullopt);
        } catch (const SyncBackendError& error) {
            // Already there although the index did not know it yet: the next listing tells.
            if (error.kind == SyncBackendError::Kind::writeConflict)
                continue;
            throw;
        }
        state_.remoteFiles.insert_or_assign(key,
                                            RemoteFileRecord{rev, JournalSyncEncoding::contentHash(*bytes)});
    }

    for (const std::string& name : names) {
        if (source_.hasSyncedImage(name))
            continue;
        const std::string path = JournalSyncLayout::imagePath(journalID, name);
        if (!state_.remoteFiles.contains(asciiLower(path)))
            continue;
        try {
            const RemoteFileData data = backend_.download(path);
            requireJournal(journalID);
            source_.storeSyncedImage(name, data.data, journalID);
        } catch (...) {
            // Fetched again on the next pass.
        }
    }
}

} // namespace norvel
