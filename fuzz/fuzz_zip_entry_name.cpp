// Member names of imported archives: an accepted name never leaves the extraction folder.

#include "FuzzSupport.h"

#include "core/JournalLibraryZip.h"

#include <filesystem>

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name = fuzzText(data, size);
    if (!isSafeZipEntryName(name))
        return 0;
    NORVEL_FUZZ_CHECK(!name.empty() && name.front() != '/');
    NORVEL_FUZZ_CHECK(name.find('\0') == std::string_view::npos);
    NORVEL_FUZZ_CHECK(name.find('\\') == std::string_view::npos);
    // Joining keeps /extract only because the name is relative. Normalising then folds the
    // dot-dots, so a/../../b would become /b and fail the prefix check.
    const auto joined = (std::filesystem::path("/extract") / std::string(name)).lexically_normal();
    const std::string text = joined.generic_string();
    NORVEL_FUZZ_CHECK(text.rfind("/extract/", 0) == 0);
    // Stricter than the prefix: a/../b would still land inside, at /extract/b, yet an accepted
    // name may not hold such a part.
    for (const auto& part : std::filesystem::path(std::string(name)))
        NORVEL_FUZZ_CHECK(part != ".." && part != ".");
    return 0;
}
