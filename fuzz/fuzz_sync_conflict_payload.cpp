// A record in the synchronised folder may come from a buggy or hostile device.

#include "FuzzRecord.h"

#include "sync/JournalSyncRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzRecord(
        data, size, [](std::string_view text) { return norvel::decodeConflictPayload(text); },
        [](const auto& value) { return norvel::encodeConflictPayload(value); });
}
