// Image files travel by name in both directions; they are never compared, replaced or
// deleted, since a name is given once to one picture.
#include "sync/JournalSyncEngine.h"

#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncLayout.h"

#include <exception>
#include <set>
#include <string_view>
#include <unordered_set>

namespace norvel {

void JournalSyncEngine::reconcileImages(const Uuid& journalID) {
    // The set is already in byte order, the order the uploads go in.
    const std::set<std::string> all = source_.syncedImageFilenames();
    std::vector<const std::string*> names;
    names.reserve(all.size());
    for (const std::string& name : all) {
        if (JournalImageFilename::isValid(name))
            names.push_back(&name);
    }

    // Every pass looks up every image: the stored names are read off the index in one walk,
    // and the key of a name is built in one reused buffer (the folder is lower case already).
    const std::string folder = asciiLower(JournalSyncLayout::imagePath(journalID, std::string()));
    std::unordered_set<std::string_view> stored;
    for (auto it = state_.remoteFiles.lower_bound(folder);
         it != state_.remoteFiles.end() && it->first.starts_with(folder); ++it)
        stored.insert(std::string_view(it->first).substr(folder.size()));
    std::string key = folder;
    const auto keyOf = [&](const std::string& name) -> const std::string& {
        key.resize(folder.size() + name.size());
        char* out = key.data() + folder.size();
        for (const char c : name)
            *out++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return key;
    };

    std::exception_ptr refused;
    for (const std::string* name : names) {
        if (stored.contains(std::string_view(keyOf(*name)).substr(folder.size())) ||
            tooLargeImages_.contains(key))
            continue;
        const std::optional<std::string> bytes = source_.syncedImageData(*name);
        if (!bytes)
            continue;
        std::string rev;
        try {
            rev = backend_.upload(JournalSyncLayout::imagePath(journalID, *name), *bytes, std::nullopt);
        } catch (const SyncBackendError& error) {
            // Already there although the index did not know it yet: the next listing tells.
            if (error.kind == SyncBackendError::Kind::writeConflict)
                continue;
            // The other pictures still go; this one is reported when the rest is done.
            if (error.kind == SyncBackendError::Kind::tooLarge) {
                tooLargeImages_.insert(keyOf(*name));
                if (!refused)
                    refused = std::current_exception();
                continue;
            }
            throw;
        }
        const auto it = edit().remoteFiles
                            .insert_or_assign(keyOf(*name),
                                              RemoteFileRecord{rev, JournalSyncEncoding::contentHash(*bytes)})
                            .first;
        // Two names that differ only in case share one file.
        stored.insert(std::string_view(it->first).substr(folder.size()));
    }

    // `stored` holds every image of the index by now.
    for (const std::string* name : names) {
        if (source_.hasSyncedImage(*name))
            continue;
        if (!stored.contains(std::string_view(keyOf(*name)).substr(folder.size())))
            continue;
        try {
            const RemoteFileData data = backend_.download(JournalSyncLayout::imagePath(journalID, *name));
            requireJournal(journalID);
            source_.storeSyncedImage(*name, data.data, journalID);
        } catch (...) {
            // Fetched again on the next pass.
        }
    }
    if (refused)
        std::rethrow_exception(refused);
}

} // namespace norvel
