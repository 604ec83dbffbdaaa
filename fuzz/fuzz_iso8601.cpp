// Dates from files and remote records: a time point or DecodeError, and the canonical form is stable.

#include "FuzzSupport.h"

#include "core/JournalModels.h"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const TimePoint time = parseIso8601(fuzzText(data, size));
        const std::string canonical = formatIso8601(time);
        NORVEL_FUZZ_CHECK(canonical.size() == 20);
        NORVEL_FUZZ_CHECK(unixFromTime(parseIso8601(canonical)) == unixFromTime(time));
        NORVEL_FUZZ_CHECK(formatIso8601(parseIso8601(canonical)) == canonical);
        (void)JournalDayKey::make(time, 50400);
        (void)JournalDayKey::make(time, -43200);
    } catch (const DecodeError&) {
    }
    return 0;
}
