#pragma once

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"

#include <filesystem>
#include <string_view>

namespace norvel::test {

// A file a test lays out before the program runs, with whatever folders lead to it: the program's
// own writes make none, so a folder a test means to be there is made here.
inline bool stageFile(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return atomicWriteFile(path, bytes);
}

// Two journals as a catalog lists them: "Swing", the open one, and "Scalps".
inline JournalCatalogSnapshot swingAndScalpsCatalog() {
    JournalCatalogSnapshot catalog;
    for (const char* id : {"5b2e8c1a-3d4f-4e6a-9b7c-2a1d8e3f4c5b", "7c3f9d2b-4e5a-4f7b-8c8d-3b2e9f4a5d6c"}) {
        JournalInfo info;
        info.id = *Uuid::parse(id);
        info.name = catalog.journals.empty() ? "Swing" : "Scalps";
        info.createdAt = info.updatedAt = timeFromUnix(1700000000);
        catalog.journals.push_back(info);
    }
    catalog.activeJournalID = catalog.journals.front().id;
    return catalog;
}

// A catalog as the program writes it, its backup kept, over whatever the folder holds now.
inline bool stageCatalog(const std::filesystem::path& root, const JournalCatalogSnapshot& catalog) {
    KnownCatalog inPlace = KnownCatalog::inPlace(root / "catalog.json");
    return persistCatalog(root, catalog, inPlace);
}

} // namespace norvel::test
