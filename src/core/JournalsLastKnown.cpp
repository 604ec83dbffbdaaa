#include "core/JournalsLastKnown.h"

#include "core/JournalFiles.h"

namespace norvel {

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
        // The same file on another device keeps its size, time and inode.
        if (look->size == known.look->size && look->modifiedNs == known.look->modifiedNs &&
            look->inode == known.look->inode && look->special == known.look->special)
            continue;
        if (look->special || !known.bytes || look->size != known.bytes->size() || readFileBytes(at) != *known.bytes)
            return false;
    }
    return true;
}

} // namespace norvel
