// A calendar service's reply is outside input: whatever it sends, the decoder keeps its promises.

#include "FuzzSupport.h"

#include "calendar/MacroCalendarReplies.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto events = norvel::decodeChineseMacroReply(fuzzText(data, size));
    if (!events)
        return 0;
    std::set<std::string> ids;
    for (const norvel::CalendarEvent& event : *events) {
        NORVEL_FUZZ_CHECK(!event.title.empty());
        NORVEL_FUZZ_CHECK(event.importance >= 0 && event.importance <= 3);
        NORVEL_FUZZ_CHECK(ids.insert(event.id).second);
    }
    return 0;
}
