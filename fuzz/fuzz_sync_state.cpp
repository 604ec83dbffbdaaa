// Sync state files damaged on disk: any bytes load as a state (empty when unreadable), the
// state the JSON reader alone makes of them, whatever the quick reading of the large members
// met; what was loaded saves and reloads unchanged, byte for byte, and the saved text is exactly
// what the JSON library's pretty printer makes of it.

#include "FuzzSupport.h"

#include "core/JournalFiles.h"
#include "sync/JournalSyncStateStore.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <unistd.h>

using namespace norvel;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("norvel-fuzz-state-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

bool isLibraryForm(const std::optional<std::string>& text) {
    if (!text)
        return false;
    const auto json = nlohmann::json::parse(*text);
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) == *text;
}

// A conflict without a readable id is given a new one at each reading.
JournalSyncState withoutConflictIDs(JournalSyncState state) {
    for (SyncConflictRecord& conflict : state.pendingConflicts)
        conflict.id = Uuid{};
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const JournalSyncStateStore store(scratch());
    const Uuid journal = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9");
    const std::string_view bytes = fuzzText(data, size);

    atomicWriteFile(store.stateURL(journal), bytes);
    const JournalSyncState state = store.load(journal);
    NORVEL_FUZZ_CHECK(withoutConflictIDs(state) ==
                      withoutConflictIDs(JournalSyncStateStore::readWithJsonReader(bytes)));
    store.save(state, journal);
    const auto saved = readFileBytes(store.stateURL(journal));
    NORVEL_FUZZ_CHECK(isLibraryForm(saved));
    NORVEL_FUZZ_CHECK(store.load(journal) == state);
    store.save(store.load(journal), journal);
    NORVEL_FUZZ_CHECK(readFileBytes(store.stateURL(journal)) == saved);

    atomicWriteFile(store.deviceStateURL(), bytes);
    const JournalDeviceSyncState device = store.loadDeviceState();
    store.saveDeviceState(device);
    const auto savedDevice = readFileBytes(store.deviceStateURL());
    NORVEL_FUZZ_CHECK(isLibraryForm(savedDevice));
    NORVEL_FUZZ_CHECK(store.loadDeviceState() == device);
    store.saveDeviceState(store.loadDeviceState());
    NORVEL_FUZZ_CHECK(readFileBytes(store.deviceStateURL()) == savedDevice);
    return 0;
}
