// Any bytes decode to a value or a standard exception; a decoded value is a fixed point of encode.
// The file a journal write assembles from its kept day texts is the encoder's output for the days the
// store holds, byte for byte, whatever the days went through since the texts were kept: reordered,
// edited with or without a new stamp, copied under one id, deleted.

#include "FuzzSupport.h"

#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"

#include <exception>
#include <string>
#include <utility>

using norvel::JournalEntry;
using norvel::JournalFileStore;
using norvel::JournalSnapshot;
using norvel::JournalSyncEncoding;

namespace {

std::string assembled(JournalFileStore& store) {
    std::vector<std::shared_ptr<const std::string>> texts;
    for (auto& [id, text] : store.entryTexts())
        texts.push_back(std::move(text));
    return JournalFileStore::assemble(texts);
}

std::string encoded(const std::vector<JournalEntry>& entries) {
    JournalSnapshot snapshot;
    snapshot.version = 2;
    snapshot.entries = entries;
    return JournalSyncEncoding::encode(snapshot);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JournalSnapshot value;
    try {
        value = JournalSyncEncoding::decodeSnapshot(fuzzText(data, size));
        const std::string canonical = JournalSyncEncoding::encode(value);
        const auto again = JournalSyncEncoding::decodeSnapshot(canonical);
        NORVEL_FUZZ_CHECK(again == value);
        NORVEL_FUZZ_CHECK(JournalSyncEncoding::encode(again) == canonical);
    } catch (const std::exception&) {
        return 0;
    }

    JournalFileStore store("/nonexistent");
    store.entries = value.entries;
    NORVEL_FUZZ_CHECK(assembled(store) == encoded(store.entries));

    // The input's own bytes choose what happens to the days next.
    for (std::size_t i = 0; i + 2 < size && i < 48 && !store.entries.empty(); i += 3) {
        const std::size_t n = store.entries.size();
        JournalEntry& a = store.entries[data[i + 1] % n];
        const std::size_t b = data[i + 2] % n;
        switch (data[i] % 6) {
        case 0:
            std::swap(a, store.entries[b]);
            break;
        case 1: { // a copy under the same id, with words of its own
            JournalEntry copy = a;
            copy.title += "copy";
            store.entries.insert(store.entries.begin() + std::ptrdiff_t(b), std::move(copy));
            break;
        }
        case 2:
            store.entries.erase(store.entries.begin() + std::ptrdiff_t(b));
            break;
        case 3: // edited, stamped anew
            a.title += "e";
            a.updatedAt += std::chrono::seconds(1);
            store.entryEdited(a.id);
            break;
        case 4: // edited within the same stamp, said so
            a.title += "s";
            store.entryEdited(a.id);
            break;
        case 5:
            JournalFileStore::sortNewestFirst(store.entries);
            break;
        }
        NORVEL_FUZZ_CHECK(assembled(store) == encoded(store.entries));
    }
    return 0;
}
