// Importing arbitrary bytes, as a zip archive and as a bare journal file, into a scratch
// journal: a clear refusal or a journal that reloads exactly as imported, nothing outside
// the journal's folder touched.

#include "FuzzSupport.h"

#include "core/JournalFiles.h"
#include "core/JournalStore.h"

#include <filesystem>
#include <unistd.h>

using namespace norvel;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("norvel-fuzz-import-" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void importAs(std::string_view bytes, const char* fileName) {
    const fs::path journalDir = scratch() / "journal";
    fs::remove_all(journalDir);
    fs::create_directories(journalDir); // a journal's folder, as the program makes it
    const fs::path source = scratch() / fileName;
    NORVEL_FUZZ_CHECK(atomicWriteFile(source, bytes));

    JournalFileStore store(journalDir);
    store.load();
    const auto error = store.importArchive(source);
    if (!error) {
        JournalFileStore reloaded(journalDir);
        reloaded.load();
        NORVEL_FUZZ_CHECK(!reloaded.readOnly);
        NORVEL_FUZZ_CHECK(reloaded.entries == store.entries);
    }
    // Only the journal folder and the two sources may exist in the scratch folder.
    for (const auto& item : fs::directory_iterator(scratch())) {
        const auto name = item.path().filename().string();
        NORVEL_FUZZ_CHECK(name == "journal" || name == "in.zip" || name == "in.json");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzzText(data, size);
    importAs(bytes, "in.zip");
    importAs(bytes, "in.json");
    return 0;
}
