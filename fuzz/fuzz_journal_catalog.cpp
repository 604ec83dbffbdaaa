// Any bytes decode to a value or a standard exception; a decoded value is a fixed point of encode.

#include "FuzzSupport.h"

#include "core/JournalSyncEncoding.h"

#include <exception>

using norvel::JournalSyncEncoding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto value = JournalSyncEncoding::decodeCatalogObject(fuzzText(data, size));
        const std::string canonical = JournalSyncEncoding::encode(value);
        const auto again = JournalSyncEncoding::decodeCatalogObject(canonical);
        NORVEL_FUZZ_CHECK(again == value);
        NORVEL_FUZZ_CHECK(JournalSyncEncoding::encode(again) == canonical);
    } catch (const std::exception&) {
    }
    return 0;
}
