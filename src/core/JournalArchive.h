#pragma once

// A journal travels as one zip archive: "Norvel-Journal/journal.json" first, then
// "Norvel-Journal/images/<name>" for each image. The export and import themselves are
// JournalFileStore::exportArchive and JournalFileStore::importArchive; the zip work is in
// JournalLibraryZip.h.

namespace norvel {

struct JournalArchive {
    static constexpr const char* rootFolder = "Norvel-Journal";
    static constexpr const char* journalMember = "Norvel-Journal/journal.json";
    static constexpr const char* imagesPrefix = "Norvel-Journal/images/";
};

} // namespace norvel
