// Image files travel by name in both directions; they are never compared, replaced or
// deleted, since a name is given once to one picture.
#include "sync/JournalSyncEngine.h"

#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncLayout.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

namespace norvel {

// In the writer's text a quote inside a string is always escaped, so the key's own spelling with
// its closing quote is never met inside a body or a tag.
bool JournalSyncEngine::imageNamesInText(std::string_view text, std::vector<std::string_view>& names) {
    constexpr std::string_view key = "\"imageFilenames\" : [";
    const std::size_t before = names.size();
    // Found by its bracket, a rare byte, rather than by its opening quote, the text's most common.
    constexpr std::size_t lead = key.size() - 1;
    const auto next = [&](std::size_t from) -> std::size_t {
        while (from < text.size()) {
            const void* found = std::memchr(text.data() + from, '[', text.size() - from);
            if (!found)
                break;
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
            if (at >= lead && text.compare(at - lead, lead, key.substr(0, lead)) == 0)
                return at - lead;
            from = at + 1;
        }
        return std::string_view::npos;
    };
    for (std::size_t at = next(0); at != std::string_view::npos; at = next(at)) {
        at += key.size();
        while (at < text.size() && text[at] != ']') {
            const char c = text[at];
            if (c != '"') {
                ++at;
                continue;
            }
            // A loop rather than find_first_of, which asks the library once for every byte.
            std::size_t close = at + 1;
            while (close < text.size() && text[close] != '"' && text[close] != '\\')
                ++close;
            if (close == text.size() || text[close] != '"') {
                names.resize(before);
                return false;
            }
            names.push_back(text.substr(at + 1, close - at - 1));
            at = close + 1;
        }
    }
    return true;
}

// Read off the entries the pass holds already rather than asked of the journal again: an entry
// the batch changed counts as the batch left it, so a picture of a day pulled in this pass is
// fetched in this pass. A day edited while the pass ran is met by the pass its edit asks for.
std::vector<std::string_view> JournalSyncEngine::referencedImages(const Snapshots& snapshots,
                                                                  const PendingList& pending,
                                                                  const std::set<Uuid>& applied) {
    // What the batch left of each entry it changed; null for one it removed.
    std::map<Uuid, const JournalEntry*> changed;
    for (const PendingEntryMutation& mutation : pending) {
        if (applied.contains(mutation.entryID))
            changed[mutation.entryID] =
                mutation.kind == JournalSyncMutation::Kind::upsert ? &mutation.entry : nullptr;
    }
    std::vector<std::string_view> names;
    const auto take = [&](const JournalEntry& entry) {
        for (const JournalItem& item : entry.items)
            names.insert(names.end(), item.imageFilenames.begin(), item.imageFilenames.end());
    };
    for (const auto& [id, snap] : snapshots) {
        if (!changed.empty() && changed.contains(id))
            continue;
        if (snap.imageNames)
            names.insert(names.end(), snap.imageNames->begin(), snap.imageNames->end());
        else if (!snap.text() || !imageNamesInText(*snap.text(), names))
            take(snap.entry());
    }
    for (const auto& [id, entry] : changed) {
        if (entry)
            take(*entry);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void JournalSyncEngine::reconcileImages(const Uuid& journalID, const std::vector<std::string_view>& referenced) {
    // In byte order, the order the uploads go in.
    std::vector<std::string_view> names;
    names.reserve(referenced.size());
    for (const std::string_view name : referenced) {
        if (JournalImageFilename::isValid(name))
            names.push_back(name);
    }

    // Every pass looks up every image: the stored names are read off the index in one walk, in its
    // order, and the key of a name is built in one reused buffer (the folder is lower case already).
    const std::string folder = asciiLower(JournalSyncLayout::imagePath(journalID, std::string()));
    std::vector<std::string_view> listed;
    for (auto it = state_.remoteFiles.lower_bound(folder);
         it != state_.remoteFiles.end() && it->first.starts_with(folder); ++it)
        listed.push_back(std::string_view(it->first).substr(folder.size()));
    // Those uploaded by this pass.
    std::set<std::string_view> uploaded;
    // The keys of the names, ascending as the names do for the most part, are each looked for from
    // where the last one was found.
    auto at = listed.cbegin();
    const auto isListed = [&](std::string_view key) {
        if (at != listed.cbegin() && !(*std::prev(at) < key))
            at = std::lower_bound(listed.cbegin(), at, key);
        for (int step = 0; step < 8 && at != listed.cend() && *at < key; ++step)
            ++at;
        if (at != listed.cend() && *at < key)
            at = std::lower_bound(at, listed.cend(), key);
        return at != listed.cend() && *at == key;
    };
    // Whether each name was in the listing, as the walk below found: the listing read above does not
    // change during the pass, only `uploaded` does.
    std::vector<bool> inListing(names.size(), false);
    std::string key = folder;
    const auto keyOf = [&](std::string_view name) -> const std::string& {
        key.resize(folder.size() + name.size());
        char* out = key.data() + folder.size();
        for (const char c : name)
            *out++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return key;
    };

    std::exception_ptr refused;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        const std::string_view stored = std::string_view(keyOf(name)).substr(folder.size());
        inListing[i] = isListed(stored);
        if (inListing[i] || uploaded.contains(stored) || tooLargeImages_.contains(key))
            continue;
        const std::string filename(name);
        const std::optional<std::string> bytes = source_.syncedImageData(filename);
        if (!bytes)
            continue;
        std::string rev;
        try {
            rev = backend_.upload(JournalSyncLayout::imagePath(journalID, filename), *bytes, std::nullopt);
        } catch (const SyncBackendError& error) {
            // Already there although the index did not know it yet: the next listing tells.
            if (error.kind == SyncBackendError::Kind::writeConflict)
                continue;
            // The other pictures still go; this one is reported when the rest is done.
            if (error.kind == SyncBackendError::Kind::tooLarge) {
                tooLargeImages_.insert(keyOf(name));
                if (!refused)
                    refused = std::current_exception();
                continue;
            }
            throw;
        }
        const auto it = edit().remoteFiles
                            .insert_or_assign(keyOf(name),
                                              RemoteFileRecord{rev, JournalSyncEncoding::contentHash(*bytes)})
                            .first;
        // Two names that differ only in case share one file.
        uploaded.insert(std::string_view(it->first).substr(folder.size()));
    }

    // Every image of the index is known by now. Only a stored picture can be fetched, so only those
    // are looked for locally, all in one question.
    std::vector<std::string_view> fetchable;
    fetchable.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool stored =
            inListing[i] ||
            (!uploaded.empty() && uploaded.contains(std::string_view(keyOf(names[i])).substr(folder.size())));
        if (stored)
            fetchable.emplace_back(names[i]);
    }
    if (!fetchable.empty()) {
        for (const std::string& name : source_.syncedImagesMissing(fetchable)) {
            try {
                const RemoteFileData data = backend_.download(JournalSyncLayout::imagePath(journalID, name));
                requireJournal(journalID);
                source_.storeSyncedImage(name, data.data, journalID);
            } catch (...) {
                // Fetched again on the next pass.
            }
        }
    }
    if (refused)
        std::rethrow_exception(refused);
}

} // namespace norvel
