#include "core/JournalsLastKnown.h"

#include "core/JournalFiles.h"

namespace norvel {

namespace {

// The same file on another device (the drive plugged in anew) keeps its size, time and inode.
bool sameFileElsewhere(const KnownFile::Look& now, const KnownFile::Look& known) {
    return now.size == known.size && now.modifiedNs == known.modifiedNs && now.inode == known.inode &&
           now.special == known.special;
}

} // namespace

JournalsLastKnown::Looked JournalsLastKnown::lookAt(const JournalPaths& files, const std::vector<Uuid>& ids) {
    Looked looks;
    looks.reserve(ids.size());
    for (const Uuid& id : ids)
        looks.emplace_back(id, KnownFile::lookAt(files.journalJSON(id)));
    return looks;
}

bool JournalsLastKnown::holdIn(const JournalPaths& files) const {
    if (!catalog.matches(KnownCatalog::inPlace(files.catalogURL())))
        return false;
    for (const Journal& journal : journals) {
        const auto stamp = JournalFileStore::journalStamp(files.journalDirectory(journal.id));
        if (!stamp)
            return false;
        // The same file on another device (the drive plugged in anew) keeps its size, time and inode.
        if (journal.stamp && stamp->size == journal.stamp->size && stamp->modifiedNs == journal.stamp->modifiedNs &&
            stamp->inode == journal.stamp->inode)
            continue;
        if (!journal.texts)
            return false;
        const std::string expected = JournalFileStore::assemble(*journal.texts);
        if (stamp->size != expected.size() || readFileBytes(files.journalJSON(journal.id)) != expected)
            return false;
    }
    for (const auto& [inside, known] : others) {
        const std::filesystem::path at = files.root / inside;
        const auto look = KnownFile::lookAt(at);
        if (!known.look || !look) {
            if (known.look || look)
                return false;
            continue;
        }
        if (sameFileElsewhere(*look, *known.look))
            continue;
        if (look->special || !known.bytes || look->size != known.bytes->size() || readFileBytes(at) != *known.bytes)
            return false;
    }
    // No bytes to tell a copy by: only the very file is that journal.
    for (const auto& [id, known] : looked) {
        const auto look = KnownFile::lookAt(files.journalJSON(id));
        if (!look || !known) {
            if (look || known)
                return false;
            continue;
        }
        if (!sameFileElsewhere(*look, *known))
            return false;
    }
    return true;
}

} // namespace norvel
