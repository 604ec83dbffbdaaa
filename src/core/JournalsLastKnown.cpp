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
    return true;
}

} // namespace norvel
