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

// A catalog as the program writes it, its backup kept, over whatever the folder holds now.
inline bool stageCatalog(const std::filesystem::path& root, const JournalCatalogSnapshot& catalog) {
    KnownCatalog inPlace = KnownCatalog::inPlace(root / "catalog.json");
    return persistCatalog(root, catalog, inPlace);
}

} // namespace norvel::test
