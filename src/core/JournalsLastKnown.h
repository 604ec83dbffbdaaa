#pragma once

#include "core/JournalCatalog.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"
#include "core/KnownFiles.h"

#include <filesystem>
#include <utility>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvel {

// What Norvel last read or wrote of each file it would write in the journals' folder. A folder the
// journals' path leads to that is not the one Norvel read or made (the same drive from a new device,
// an older backup of it, a clone) is that folder come back only when every one of these files holds
// just that there; otherwise it is another set of journals, and nothing of it is read or written.
struct JournalsLastKnown {
    KnownCatalog catalog;
    struct Journal {
        Uuid id;
        // journal.json's stamp as last read or written: a file of the same size, time and inode is
        // that file (on another device when the drive was plugged in anew); any other is told by its
        // bytes.
        std::optional<JournalFileStore::FileStamp> stamp;
        // Its days' texts, which JournalFileStore::assemble puts together into the bytes last read
        // or written; none when they are not known.
        std::shared_ptr<const std::vector<std::shared_ptr<const std::string>>> texts;
    };
    std::vector<Journal> journals;
    // Every other journal file the folder knows it read or wrote this run (a journal opened or
    // synced, not on screen now), under its path inside the folder: a write may yet go to it.
    std::vector<std::pair<std::filesystem::path, KnownFile>> others;
    // Every other journal the catalog lists, not read or written this run: known only by its
    // journal.json's look when the folder was taken up (none: no file there then), never by its bytes.
    // It may yet be opened and written, so a folder holding another version of it is another set.
    using Looked = std::vector<std::pair<Uuid, std::optional<KnownFile::Look>>>;
    Looked looked;

    // The look of journal.json of each of `ids` in the journals' folder of `files`; nothing is read.
    static Looked lookAt(const JournalPaths& files, const std::vector<Uuid>& ids);

    // Whether each file in the journals' folder of `files` holds what is known of it. Reads a
    // journal.json only when its stamp differs from the one known and its size does not, and never
    // one known by its look alone.
    bool holdIn(const JournalPaths& files) const;
};

} // namespace norvel
