// Identifiers from names and records: parse never throws, and both text forms read back.

#include "FuzzSupport.h"

#include "core/JournalModels.h"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto id = Uuid::parse(fuzzText(data, size));
    if (id) {
        NORVEL_FUZZ_CHECK(Uuid::parse(id->toString()) == id);
        NORVEL_FUZZ_CHECK(Uuid::parse(id->toLowerString()) == id);
    }
    return 0;
}
