// A calendar service's reply is outside input: whatever it sends, the decoder keeps its promises.

#include "FuzzSupport.h"

#include "calendar/MacroCalendarReplies.h"

#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto earnings = norvel::decodeChineseEarningsReply(fuzzText(data, size));
    if (!earnings)
        return 0;
    std::set<std::string> ids;
    for (const norvel::CalendarEarning& report : *earnings) {
        NORVEL_FUZZ_CHECK(!report.code.empty() && !report.company.empty() && !report.id.empty());
        NORVEL_FUZZ_CHECK(report.mark == "盘前" || report.mark == "盘后" || report.mark == "未定");
        NORVEL_FUZZ_CHECK(report.eps.empty() || report.eps.starts_with("EPS "));
        NORVEL_FUZZ_CHECK(ids.insert(report.id).second);
    }
    return 0;
}
