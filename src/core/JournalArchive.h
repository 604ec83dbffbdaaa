#pragma once

#include "core/JournalModels.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A journal travels as one zip archive: "Norvel-Journal/journal.json" first, then
// "Norvel-Journal/images/<name>" for each image. The export and import themselves are
// JournalFileStore::exportArchive and JournalFileStore::importArchive; the zip work is in
// JournalLibraryZip.h.

namespace norvel {

class JournalFileStore;

struct JournalArchive {
    static constexpr const char* rootFolder = "Norvel-Journal";
    static constexpr const char* journalMember = "Norvel-Journal/journal.json";
    static constexpr const char* imagesPrefix = "Norvel-Journal/images/";
};

// Why an import did not happen. `message` is the store's own text, as importArchive returns it; the
// kind and detail let a window word it in the trader's language.
struct ArchiveImportFailure {
    enum class Kind {
        workFolder,         // the import's private folder could not be made
        damagedZip,         // the zip library refused the archive; detail: its text
        unsafeArchive,      // a member the import refuses to write; detail: the member's name
        cannotExtract,      // too large, too many members, no space, or a member could not be written
        notJournalArchive,  // the zip holds no journal.json
        unreadableJournal,  // journal.json could not be read
        undecodableJournal, // journal.json is not a journal; detail: the decoder's text
        newerFormat,        // detail: the version in decimal
        unsafeImageName,    // detail: the name
        cannotWrite,        // the journal's images or journal.json could not be written
    };
    Kind kind = Kind::damagedZip;
    std::string message;
    std::string detail;
    // The system's error number when the system refused, else 0.
    int systemError = 0;
};

// JournalFileStore::exportArchive of these days and the pictures in `imagesDirectory`, without a
// store: another thread makes the archive of a copy while the journal goes on being edited.
std::optional<std::string> exportJournalArchive(const std::vector<JournalEntry>& entries,
                                                const std::filesystem::path& imagesDirectory,
                                                const std::filesystem::path& destination);

// JournalFileStore::importArchive, with its failure told apart.
std::optional<ArchiveImportFailure> importArchiveInto(JournalFileStore& store, const std::filesystem::path& source);

} // namespace norvel
