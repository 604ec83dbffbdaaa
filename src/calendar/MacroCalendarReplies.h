#pragma once

// The four calendar services' replies read into plain rows. A body that is not the service's JSON (not JSON
// at all, such as a captive portal's page, or JSON without the level that holds the list) gives no value: it
// says nothing about the day. A malformed element is dropped alone; nothing here throws. Times stay epoch
// seconds: the store turns them into China wall-clock texts and applies the day window.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

struct CalendarEvent {
    std::string id; // unique within one decoded list
    std::int64_t unix = 0;
    std::string country;
    std::string title;
    int importance = 0; // 0..3
    std::string values; // actual, forecast and previous figures in one line; empty when none

    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

struct CalendarEarning {
    std::string id; // unique within one decoded list
    std::int64_t unix = 0;
    std::string code;
    std::string company;
    std::string mark;
    std::string eps; // "EPS " and the estimate, or empty

    friend bool operator==(const CalendarEarning&, const CalendarEarning&) = default;
};

// A wall-clock time as an ISO 8601 text without zone designator gives it.
struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Milliseconds since the epoch of a local wall-clock time, or none when the machine's zone has no such time.
using LocalTimeToEpoch = std::function<std::optional<std::int64_t>(const LocalDateTime&)>;

// An ISO 8601 date-time as the desktop's own date parser reads it: "yyyy-MM-dd", then "T" (or a space) and
// "HH[:mm[:ss]][.fraction]" with "Z" or an offset; without a designator it is local time. Returns
// milliseconds since the epoch. A null resolver reads local time as UTC.
std::optional<std::int64_t> parseIsoDateTimeMs(std::string_view text, const LocalTimeToEpoch& localTime);

// English macro calendar: a top-level array of events.
std::optional<std::vector<CalendarEvent>> decodeEnglishMacroReply(std::string_view body,
                                                                  const LocalTimeToEpoch& localTime);
// Chinese finance-news macro calendar: {"data": {"items": [...]}}.
std::optional<std::vector<CalendarEvent>> decodeChineseMacroReply(std::string_view body);
// Equities-exchange earnings calendar: {"data": {"rows": [...]}}; every report is dated dayStart.
std::optional<std::vector<CalendarEarning>> decodeEnglishEarningsReply(std::string_view body,
                                                                       std::int64_t dayStart);
// Chinese finance-news earnings list: {"data": {"fields": [...], "items": [[...], ...]}}.
std::optional<std::vector<CalendarEarning>> decodeChineseEarningsReply(std::string_view body);
// In the three object replies the list may also be null, which is how a service says there are no rows.

// The side card keys its rows by id, so every decoder makes its ids unique by this rule: an id that occurs
// once, and the first row of a repeated id, keep it; each later repeat gets the first suffix "#n" (n from 2)
// that no id of the list has and no earlier row took. Each id remembers its next suffix, so the work is
// linear in the list: the return value, the number of suffixed names tried, stays below twice its length.
std::size_t makeIdsUnique(std::vector<std::string>& ids);

} // namespace norvel
