/*
 * Turns the reply bodies of four calendar feeds, macro events and earnings in English and in
 * Chinese, into rows. Each decoder parses without exceptions and returns no value when the outer
 * shape of the reply is wrong; a row that lacks a needed field is merely skipped, so a well-formed
 * reply can give an empty list. Rows are filled through shared, forgiving field readers, macro
 * events also pass a filter for repeats, and the ids are made unique last, once the list is final.
 * ISO times are read by hand, and the caller supplies the conversion for times that carry no
 * offset.
 */
#include "calendar/MacroCalendarReplies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace norvel {
namespace {

using nlohmann::json;

// ---- Texts ----------------------------------------------------------------------------------------------

// The code point starting at text[i] and its length in bytes; malformed UTF-8 counts as one byte.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
    // Plain char may be signed, and a negative byte would never match the lead patterns below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Covers a stray continuation byte, an impossible lead byte and a sequence cut off by the end
    // of the text. Reporting one byte keeps every caller moving forward.
    if (length == 0 || i + length > text.size())
        return {0xFFFD, 1};
    // The mask keeps the payload bits of the lead byte: for three bytes it is 0x0F. The
    // ideographic space E3 80 80 starts as 3, becomes 0xC0 after the second byte and 0x3000 after
    // the third.
    char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return {0xFFFD, 1};
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return {cp, length};
}

// White space as the desktop's string trimming sees it: ASCII controls, NEL and the Unicode separators.
bool isSpace(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Returns a view into the given text, so it is valid only as long as that text. A malformed byte
// decodes to U+FFFD, which is not white space, and trimming stops there.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [cp, length] = codePointAt(text, begin);
        if (!isSpace(cp))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1; // back to the lead byte of the last code point
        // Goes back over at most three continuation bytes, as no code point is longer than four
        // bytes.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        const auto [cp, length] = codePointAt(text, start);
        // The decoded code point has to end exactly at the end. A space followed by a stray 0x80
        // decodes as one byte while two remain, so nothing is trimmed.
        if (start + length != end || !isSpace(cp))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Bytes outside A to Z are left alone, so UTF-8 sequences survive and the locale plays no part.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Works byte by byte, which suits the ASCII characters passed here: no byte of a multi-byte UTF-8
// sequence can equal one of them.
std::string withoutChars(std::string_view text, std::string_view drop) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (drop.find(c) == std::string_view::npos)
            out += c;
    return out;
}

// %g with the given significant digits; independent of the process locale.
std::string general(double value, int precision) {
    // With the 4 or 6 digits the callers ask for, the longest result has 13 characters, such as
    // -1.23457e-308, so the conversion cannot run out of room. With 6 digits 3.25 stays "3.25" and
    // 250000000 becomes "2.5e+08".
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return std::string(buffer, result.ptr);
}

// The fewest digits that read back as the same double, so a column holding 7.0 becomes "7".
std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    return std::string(buffer, result.ptr);
}

// ---- Numbers in texts ------------------------------------------------------------------------------------

// A decimal number with a full stop, white space allowed around it; infinities and NaN are refused.
std::optional<double> readDecimal(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') {
        // from_chars takes a minus sign but no plus sign, so the plus is removed here. The check
        // after it refuses "+-5", which would otherwise read as -5.
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be used up, so "3.2abc" is refused. from_chars also accepts "inf" and
    // "nan", hence the test for a finite value.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A whole decimal number with an optional sign, white space allowed around it.
std::optional<std::int64_t> readInteger(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Collected without a sign, because the smallest 64-bit integer has a magnitude one larger
    // than the largest positive one.
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before the multiplication, since an unsigned overflow would wrap round unnoticed.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > maxPositive + (negative ? 1 : 0))
        return std::nullopt;
    // The smallest value is returned by name: its magnitude does not fit the signed type and could
    // not be negated after the cast.
    if (negative)
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::optional<int> readInt32(std::string_view text) {
    const auto value = readInteger(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// A double that a 64-bit integer can hold after truncation; a cast of anything else would be undefined.
bool fitsInt64(double value) {
    // The upper bound is exclusive: 2^63 is an exact double but one more than the largest 64-bit
    // integer, which no double represents exactly.
    return std::isfinite(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// ---- JSON values -----------------------------------------------------------------------------------------

const json& emptyObject() {
    // Decoders read an element that is not an object as this one. Its lookups find nothing, so the
    // element is skipped like any row without its needed fields. It is static because a reference
    // to it is handed out.
    static const json empty = json::object();
    return empty;
}

// The pointer leads into the parsed document and is valid only while that lives. Null means the
// key is missing or the value is no object; a member that holds a JSON null still gives a pointer.
const json* member(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The trimmed string value of a member; empty when it is missing or not a string.
std::string textOf(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_string() ? std::string(trimmed(value->get_ref<const std::string&>()))
                                       : std::string();
}

// A figure: a JSON number, or a text such as "3.2%" (every "%" removed); anything else is no figure.
std::optional<double> jsonNumber(const json* value) {
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (!value->is_string())
        return std::nullopt;
    const std::string_view text = trimmed(value->get_ref<const std::string&>());
    if (text.empty())
        return std::nullopt;
    // The sign is dropped, not applied: "3.2%" gives 3.2, not 0.032.
    return readDecimal(withoutChars(text, "%"));
}

// A JSON number that is a whole number within the 32-bit range.
std::optional<int> wholeInt32(const json& value) {
    if (value.is_number_integer()) {
        // is_number_integer holds for unsigned values too, so these are told apart first; read as
        // signed, a very large one would turn negative.
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                       ? std::optional<int>(int(v))
                       : std::nullopt;
        }
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<int>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // 2.0 passes as 2, while 2.5 is refused rather than rounded. The range is checked before
        // the cast, which would be undefined outside it.
        if (v != std::trunc(v) || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<int>(v);
    }
    return std::nullopt;
}

// A JSON number truncated toward zero; none when it is not a number or no 64-bit integer holds it.
std::optional<std::int64_t> truncatedInt64(const json& value) {
    // Has to come before the signed case, which would also match and wrap values above the signed
    // range.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(v))
                   : std::nullopt;
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double v = std::trunc(value.get<double>());
        return fitsInt64(v) ? std::optional<std::int64_t>(static_cast<std::int64_t>(v)) : std::nullopt;
    }
    return std::nullopt;
}

int clampImportance(int value) {
    return value < 0 ? 0 : value > 3 ? 3 : value;
}

// ---- Column values of the Chinese earnings list, read as a generic value would convert -------------------

std::string textForm(const json* value) {
    // Unlike textOf, this converts numbers and booleans and does not trim strings. A missing
    // column, null, an array or an object gives an empty text, which callers treat as absent.
    if (!value)
        return {};
    switch (value->type()) {
    case json::value_t::string:
        return value->get<std::string>();
    case json::value_t::number_integer:
        return std::to_string(value->get<std::int64_t>());
    case json::value_t::number_unsigned:
        return std::to_string(value->get<std::uint64_t>());
    case json::value_t::number_float:
        return shortest(value->get<double>());
    case json::value_t::boolean:
        return value->get<bool>() ? "true" : "false";
    default:
        return {};
    }
}

std::optional<std::int64_t> int64Form(const json* value) {
    if (!value)
        return std::nullopt;
    switch (value->type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return truncatedInt64(*value);
    case json::value_t::number_float: {
        // Fractions are rounded here, halves away from zero, whereas truncatedInt64 cuts them: 2.5
        // gives 3 here and 2 there.
        const double rounded = std::round(value->get<double>());
        return fitsInt64(rounded) ? std::optional<std::int64_t>(static_cast<std::int64_t>(rounded))
                                  : std::nullopt;
    }
    case json::value_t::string:
        return readInteger(value->get_ref<const std::string&>());
    case json::value_t::boolean:
        return value->get<bool>() ? 1 : 0;
    default:
        return std::nullopt;
    }
}

// Anything missing or unreadable becomes 0, which the Chinese earnings decoder takes to mean that
// there is no estimate.
double doubleForm(const json* value) {
    if (!value)
        return 0;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string())
        return readDecimal(value->get_ref<const std::string&>()).value_or(0);
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    return 0;
}

// ---- Shared event steps ----------------------------------------------------------------------------------

struct FigurePrefixes {
    // Written directly before the figure, so each prefix brings its own space at the end.
    const char* actual;
    const char* forecast;
    const char* previous;
};

std::string valuesLine(const json& item, const FigurePrefixes& prefixes, const char* revisedKey) {
    // A revised figure replaces the previous one; the plain member is read only when the revision
    // is missing or is no figure.
    std::optional<double> previous = jsonNumber(member(item, revisedKey));
    if (!previous)
        previous = jsonNumber(member(item, "previous"));
    const std::pair<const char*, std::optional<double>> parts[] = {
        {prefixes.actual, jsonNumber(member(item, "actual"))},
        {prefixes.forecast, jsonNumber(member(item, "forecast"))},
        {prefixes.previous, previous},
    };
    // Figures keep the order of the array and missing ones leave no gap. With an actual of 3.2, no
    // forecast and a previous of "3.1%", the English prefixes give "Act 3.2  Prev 3.1". Without
    // any figure the line is empty.
    std::string line;
    for (const auto& [prefix, figure] : parts) {
        if (!figure)
            continue;
        if (!line.empty())
            line += "  ";
        line += prefix;
        line += general(*figure, 6);
    }
    return line;
}

// Time 1700000000 and title "CPI" give "1700000000-CPI". Events of two countries can share both
// parts, which is one reason why ids are still made unique afterwards.
std::string fallbackId(std::int64_t unix, const std::string& tail) {
    return std::to_string(unix) + "-" + tail;
}

// Providers repeat the same event in one reply; the first of each time, country and title stays.
class EventDeduplicator {
  public:
    // Asking also records the event, so a second call for the same one returns false. Time,
    // country and title must be filled in before the call.
    bool firstSighting(const CalendarEvent& event) {
        return m_seen.insert(std::to_string(event.unix) + "|" + event.country + "|" + event.title).second;
    }

  private:
    std::unordered_set<std::string> m_seen;
};

// Every row's id made unique by the rule of makeIdsUnique, for events and earnings alike.
template <typename Row> void makeRowIdsUnique(std::vector<Row>& rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    // The ids are moved out, so the rows have no usable id until the last loop puts them back.
    // makeIdsUnique keeps the number and the order of the ids, so the indexes still match.
    for (Row& row : rows)
        ids.push_back(std::move(row.id));
    makeIdsUnique(ids);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].id = std::move(ids[i]);
}

json parseBody(std::string_view body) {
    // The null argument means no parser callback and the false turns exceptions off: a broken body
    // gives a discarded value instead of a throw.
    return json::parse(body.begin(), body.end(), nullptr, false);
}

// The list of a {"data": {<key>: [...]}} reply: an array, or null for none. No value when the reply does not
// have that shape; a body that is not JSON parses to a discarded value, which has no members.
const json* serviceList(const json& root, const char* key) {
    // The result points into root, so the caller has to keep the parsed document while it walks
    // the list.
    const json* data = member(root, "data");
    const json* list = data ? member(*data, key) : nullptr;
    return list && (list->is_array() || list->is_null()) ? list : nullptr;
}

// The elements of such a list; none for null.
const json& listElements(const json& list) {
    static const json none = json::array();
    return list.is_array() ? list : none;
}

// ---- ISO 8601 --------------------------------------------------------------------------------------------

struct ParsedInt {
    // Stays 0 when a field was never read; isoTime relies on this for minutes and seconds that the
    // text leaves out.
    std::uint64_t value = 0;
    bool ok = false;
};

// Digits only, the whole text: no sign and no white space.
ParsedInt readDigits(std::string_view text) {
    ParsedInt result;
    if (text.empty())
        return result;
    for (char c : text) {
        if (c < '0' || c > '9')
            return result;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Refuses a number that 64 bits cannot hold before it can wrap round.
        if (result.value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return result;
        result.value = result.value * 10 + digit;
    }
    result.ok = true;
    return result;
}

// ASCII punctuation in the Unicode sense; the symbols $ + < = > ^ ` | ~ are not punctuation.
bool isPunct(char c) {
    return std::string_view("!\"#%&'()*,-./:;?@[\\]_{}").find(c) != std::string_view::npos;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be from 1 to 12, as it indexes the table; isoDate checks it before calling.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the year before, so the leap day comes last in a
    // year that starts in March.
    year -= month <= 2;
    // Years are grouped in blocks of 400, which have 146097 days each. Subtracting 399 first makes
    // the division round down for negative years too.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    // The day within the year that starts on 1 March. For months after February the -3 is
    // converted to unsigned and wraps, and the sum wraps back to the intended small number.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 is treated as year 1969: block 4, year 369 in it, day 306, so day 135080 of the
    // block. 4 * 146097 + 135080 is 719468, and the subtraction gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Date {
    int year = 0, month = 0, day = 0;
};

std::optional<Date> isoDate(std::string_view text) {
    // Either ASCII punctuation mark will do as a separator, so "2024/03/05" reads like
    // "2024-03-05". Year 0 is refused below.
    if (text.size() != 10 || !isPunct(text[4]) || !isPunct(text[7]))
        return std::nullopt;
    const ParsedInt year = readDigits(text.substr(0, 4));
    const ParsedInt month = readDigits(text.substr(5, 2));
    const ParsedInt day = readDigits(text.substr(8, 2));
    if (!year.ok || year.value == 0 || !month.ok || !day.ok || month.value < 1 || month.value > 12)
        return std::nullopt;
    const Date date{int(year.value), int(month.value), int(day.value)};
    if (date.day < 1 || date.day > daysInMonth(date.year, date.month))
        return std::nullopt;
    return date;
}

Date nextDay(Date date) {
    // 2023-02-28 becomes 2023-03-01, and the last day of December carries into the next year.
    if (++date.day > daysInMonth(date.year, date.month)) {
        date.day = 1;
        if (++date.month > 12) {
            date.month = 1;
            ++date.year;
        }
    }
    return date;
}

struct Time {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool midnight24 = false; // 24:00 stands for the start of the next day
};

// "HH[:mm[:ss]]" with an optional fraction ("." or ",") in the unit of the last field.
std::optional<Time> isoTime(std::string_view text) {
    // The fraction is cut off first, then hour, minute and second are read from fixed positions. A
    // fraction belongs to the last field present and is passed down through the smaller ones.
    std::string_view tail;
    const std::size_t dot = text.find('.'), comma = text.find(',');
    if (dot != std::string_view::npos) {
        tail = text.substr(dot + 1);
        if (tail.find('.') != std::string_view::npos)
            return std::nullopt;
        text = text.substr(0, dot);
    } else if (comma != std::string_view::npos) {
        tail = text.substr(comma + 1);
        text = text.substr(0, comma);
    }
    // Refuses a second comma as well as a comma that follows a full stop.
    if (tail.find(',') != std::string_view::npos)
        return std::nullopt;
    const ParsedInt frac = readDigits(tail);
    const bool hasSeparator = dot != std::string_view::npos || comma != std::string_view::npos;
    // Without a separator an empty fraction is fine; "12:30." has the separator but no digits and
    // is refused.
    if (tail.empty() ? hasSeparator : !frac.ok)
        return std::nullopt;
    // The digits are scaled by their count, so ".25" gives 25 * 0.1 * 0.1, about 0.25.
    double fraction = frac.ok ? double(frac.value) * std::pow(0.1, double(tail.size())) : 0.0;
    if (!(fraction < 1.0)) // a very long fraction can round up to one
        return std::nullopt;

    if (text.size() < 2 || text.size() > 8)
        return std::nullopt;
    ParsedInt hour = readDigits(text.substr(0, 2));
    if (!hour.ok || hour.value > 24)
        return std::nullopt;
    ParsedInt minute;
    if (text.size() > 2) {
        // The minute needs both digits. "12:3" is too short, leaves it unread and is refused by
        // the next check.
        if (text[2] == ':' && text.size() > 4)
            minute = readDigits(text.substr(3, 2));
        if (!minute.ok || minute.value >= 60)
            return std::nullopt;
    } else if (frac.ok) {
        // Only the hour was given, so the fraction is part of an hour: "12.5" becomes 12:30, and
        // what remains goes on to the seconds.
        fraction *= 60;
        minute.value = std::uint64_t(fraction);
        fraction -= double(minute.value);
    }
    ParsedInt second;
    if (text.size() > 5) {
        // Only the full length of "HH:mm:ss" gets its seconds read; texts of six or seven
        // characters fail below.
        if (text[5] == ':' && text.size() == 8)
            second = readDigits(text.substr(6, 2));
        if (!second.ok || second.value >= 60)
            return std::nullopt;
    } else if (frac.ok) {
        // The fraction of a minute becomes seconds, whether it was written that way or is left
        // over from the hour: "12:30.5" is 12:30:30.
        fraction *= 60;
        second.value = std::uint64_t(fraction);
        fraction -= double(second.value);
    }
    int millisecond = frac.ok ? int(std::lround(1000 * fraction)) : 0;
    // Rounding can fill up a whole second, which then has to carry. "23:59:59.9996" gives 1000 ms,
    // so second and minute go back to 0 and the hour reaches 24, which the midnight case below
    // turns into the start of the next day.
    if (millisecond == 1000) {
        millisecond = 0;
        if (++second.value == 60) {
            second.value = 0;
            if (++minute.value == 60) {
                minute.value = 0;
                ++hour.value;
            }
        }
    }
    Time time{int(hour.value), int(minute.value), int(second.value), millisecond};
    // Hour 24 is accepted only at exactly 24:00; "24:30" keeps its hour and is refused below.
    if (time.hour == 24 && time.minute == 0 && time.second == 0 && time.millisecond == 0) {
        time.hour = 0;
        time.midnight24 = true;
    }
    if (time.hour > 23)
        return std::nullopt;
    return time;
}

// "+HH", "+HHmm", "+H:mm" and the like, in seconds east of UTC.
std::optional<int> isoOffset(std::string_view text) {
    if (text.size() < 2 || text.size() > 6 || (text[0] != '+' && text[0] != '-'))
        return std::nullopt;
    const int sign = text[0] == '+' ? 1 : -1;
    const std::string_view rest = text.substr(1);
    const std::size_t colon = rest.find(':');
    // Without a colon the first two characters are the hour and the rest the minutes. "+5:30"
    // splits at the colon and gives 19800; "-0330" gives -12600.
    const std::size_t hourLength = colon == std::string_view::npos ? 2 : colon;
    const std::size_t minuteIndex = colon == std::string_view::npos ? 2 : colon + 1;
    const auto hour = readInt32(rest.substr(0, std::min(hourLength, rest.size())));
    if (!hour || *hour > 23)
        return std::nullopt;
    // The start is limited because substr throws when it lies beyond the end: "+5" has one
    // character after the sign while the minutes would begin at 2. Missing minutes count as 0.
    const std::string_view minuteText = rest.substr(std::min(minuteIndex, rest.size()));
    const auto minute = minuteText.empty() ? std::optional<int>(0) : readInt32(minuteText);
    if (!minute || *minute < 0 || *minute > 59)
        return std::nullopt;
    return sign * (*hour * 60 + *minute) * 60;
}

// Reads date and time as UTC. The arithmetic starts from the 64-bit day count, so the milliseconds
// do not overflow an int.
std::int64_t epochMs(const Date& date, const Time& time) {
    const std::int64_t days = daysFromCivil(date.year, unsigned(date.month), unsigned(date.day));
    return ((days * 24 + time.hour) * 60 + time.minute) * 60000 + std::int64_t{time.second} * 1000 +
           time.millisecond;
}

std::optional<std::int64_t> localEpochMs(const Date& date, const Time& time,
                                         const LocalTimeToEpoch& localTime) {
    // Without a conversion from the caller, a local time is taken as UTC.
    if (!localTime)
        return epochMs(date, time);
    return localTime(LocalDateTime{date.year, date.month, date.day, time.hour, time.minute, time.second,
                                   time.millisecond});
}

} // namespace

// The first row with an id keeps it, and later ones get "#2", "#3" and so on, passing over ids the
// list already uses. The ids a, a, a#2, a become a, a#3, a#2, a#4. Order and count stay the same.
std::size_t makeIdsUnique(std::vector<std::string>& ids) {
    // Counted before anything is renamed, so that ids further down the list are known too.
    std::unordered_map<std::string, std::size_t> occurrences; // of every id as the reply gave it
    for (const std::string& id : ids)
        ++occurrences[id];
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, std::size_t> nextSuffix; // per repeated id: the lowest suffix not yet tried
    std::size_t tried = 0;
    for (std::string& id : ids) {
        if (taken.insert(id).second)
            continue; // the first row of its id
        // Every suffix below the remembered one was taken or is an id of the list, and stays so.
        std::size_t& n = nextSuffix.try_emplace(id, 2).first->second;
        std::string candidate;
        for (;; ++n) {
            ++tried;
            candidate = id + "#" + std::to_string(n);
            // A candidate that is an id of the list is left for its own row, even when that row
            // comes later and is not in the taken set yet.
            if (!occurrences.count(candidate) && taken.insert(candidate).second)
                break;
        }
        // The loop stops at the suffix just used, so the next row with this id starts one further.
        ++n;
        id = std::move(candidate);
    }
    // The number of candidates tried, 3 in the example above. Remembering the suffixes keeps it
    // low: starting again at 2 for each repeat would make it grow with the square of the repeats.
    return tried;
}

// Reads the date from the first ten characters, takes the offset off the end and leaves the time
// in between. "2024-03-05T08:30:00+08:00" has an offset of 28800 seconds and gives 00:30 UTC on
// that day.
std::optional<std::int64_t> parseIsoDateTimeMs(std::string_view text, const LocalTimeToEpoch& localTime) {
    if (text.size() < 10)
        return std::nullopt;
    std::optional<Date> date = isoDate(text.substr(0, 10));
    if (!date)
        return std::nullopt;
    // A date alone means the start of that day in local time.
    if (text.size() == 10)
        return localEpochMs(*date, Time{}, localTime);

    std::string_view rest = text.substr(10);
    if (rest.size() < 2 || (rest[0] != 'T' && rest[0] != 't' && rest[0] != ' '))
        return std::nullopt;
    rest.remove_prefix(1);

    std::optional<int> offset;
    if (rest.back() == 'Z' || rest.back() == 'z') {
        offset = 0;
        rest.remove_suffix(1);
    } else if (const std::size_t sign = rest.find_last_of("+-"); sign != std::string_view::npos) {
        // The date is already cut off, so its hyphens cannot be mistaken for the sign of an
        // offset.
        offset = isoOffset(rest.substr(sign));
        if (!offset)
            return std::nullopt;
        rest = rest.substr(0, sign);
    }

    const std::optional<Time> time = isoTime(rest);
    if (!time)
        return std::nullopt;
    // The day moves on before the conversion, so a local time is converted with the date it really
    // falls on.
    if (time->midnight24)
        date = nextDay(*date);
    if (!offset)
        return localEpochMs(*date, *time, localTime);
    // Places east of UTC are ahead of it, so a positive offset is subtracted.
    return epochMs(*date, *time) - std::int64_t{*offset} * 1000;
}

std::optional<std::vector<CalendarEvent>> decodeEnglishMacroReply(std::string_view body,
                                                                  const LocalTimeToEpoch& localTime) {
    const json root = parseBody(body);
    if (!root.is_array())
        return std::nullopt;
    std::vector<CalendarEvent> events;
    EventDeduplicator deduplicator;
    for (const json& element : root) {
        const json& item = element.is_object() ? element : emptyObject();
        const json* timeValue = member(item, "time");
        if (!timeValue || !timeValue->is_string())
            continue;
        const auto ms = parseIsoDateTimeMs(timeValue->get_ref<const std::string&>(), localTime);
        if (!ms)
            continue;
        CalendarEvent event;
        // The event keeps whole seconds; the milliseconds are dropped.
        event.unix = *ms / 1000;
        event.title = textOf(item, "name");
        if (event.title.empty())
            continue;
        // textOf takes strings only, so a numeric id counts as missing here and the next source is
        // tried.
        event.id = textOf(item, "id");
        if (event.id.empty())
            event.id = textOf(item, "eventId");
        if (event.id.empty())
            event.id = fallbackId(event.unix, event.title);
        event.country = textOf(item, "countryCode");
        // Runs once the three compared fields are set, and before the remaining fields are read
        // for a row that would be dropped.
        if (!deduplicator.firstSighting(event))
            continue;

        if (const json* importance = member(item, "importance"); importance && importance->is_number()) {
            // A number that is not whole or exceeds 32 bits counts as 0, and a larger rating such
            // as 5 becomes 3.
            event.importance = clampImportance(wholeInt32(*importance).value_or(0));
        } else {
            // A text may be a word in any letter case or a number: "High" gives 3 and "2" gives 2.
            // Anything else, a missing member included, gives 0.
            const std::string level = lowerAscii(textOf(item, "importance"));
            if (level == "high")
                event.importance = 3;
            else if (level == "medium")
                event.importance = 2;
            else if (level == "low")
                event.importance = 1;
            else
                event.importance = clampImportance(readInt32(level).value_or(0));
        }
        event.values = valuesLine(item, {"Act ", "Fcst ", "Prev "}, "revisedPrevious");
        events.push_back(std::move(event));
    }
    makeRowIdsUnique(events);
    return events;
}

std::optional<std::vector<CalendarEvent>> decodeChineseMacroReply(std::string_view body) {
    const json root = parseBody(body);
    const json* items = serviceList(root, "items");
    if (!items)
        return std::nullopt;
    std::vector<CalendarEvent> events;
    EventDeduplicator deduplicator;
    for (const json& element : listElements(*items)) {
        const json& item = element.is_object() ? element : emptyObject();
        const json* publicDate = member(item, "public_date");
        if (!publicDate)
            continue;
        CalendarEvent event;
        if (publicDate->is_number()) {
            const auto seconds = truncatedInt64(*publicDate);
            if (!seconds) // no 64-bit time holds it; it could never fall on today anyway
                continue;
            event.unix = *seconds;
        }
        event.title = textOf(item, "title");
        // The country stands in for a missing title; a row with neither is skipped.
        if (event.title.empty())
            event.title = textOf(item, "country");
        if (event.title.empty())
            continue;
        event.id = textOf(item, "calendar_key");
        if (event.id.empty()) {
            // A numeric id in decimal, a text id as it is; anything else would collapse to one id.
            const json* id = member(item, "id");
            if (const auto number = id ? truncatedInt64(*id) : std::nullopt)
                event.id = std::to_string(*number);
            else
                event.id = textOf(item, "id");
        }
        if (event.id.empty())
            event.id = fallbackId(event.unix, event.title);
        event.country = textOf(item, "country");
        if (!deduplicator.firstSighting(event))
            continue;
        // The side card draws one to three stars; the provider's own scale may reach further.
        const json* importance = member(item, "importance");
        // Only numbers count here, unlike in the English reply; a text rating gives 0.
        event.importance = clampImportance(importance ? wholeInt32(*importance).value_or(0) : 0);
        event.values = valuesLine(item, {"今 ", "预 ", "前 "}, "revised");
        events.push_back(std::move(event));
    }
    makeRowIdsUnique(events);
    return events;
}

// These rows bring no date of their own, only a part of the trading day, so the caller's day start
// becomes the time of each one.
std::optional<std::vector<CalendarEarning>> decodeEnglishEarningsReply(std::string_view body,
                                                                       std::int64_t dayStart) {
    const json root = parseBody(body);
    const json* rows = serviceList(root, "rows");
    if (!rows)
        return std::nullopt;
    std::vector<CalendarEarning> earnings;
    for (const json& element : listElements(*rows)) {
        const json& row = element.is_object() ? element : emptyObject();
        CalendarEarning report;
        report.code = textOf(row, "symbol");
        report.company = textOf(row, "name");
        if (report.code.empty() || report.company.empty())
            continue;
        // Appended only when absent, so a symbol that already ends this way is not given the
        // suffix twice.
        if (!report.code.ends_with(".US"))
            report.code += ".US";

        const json* time = member(row, "time");
        const std::string when = time && time->is_string() ? time->get<std::string>() : std::string();
        report.mark = when == "time-pre-market" ? "BMO" : when == "time-after-hours" ? "AMC" : "TBD";

        const std::string forecast = textOf(row, "epsForecast");
        if (!forecast.empty() && lowerAscii(forecast) != "n/a") {
            // Accounting style puts a negative amount in brackets: "($0.12)" loses its dollar
            // sign, then its brackets, and ends as "EPS -0.12". "$1,234.50" is read as 1234.5 and
            // shown with four significant digits.
            std::string text = withoutChars(forecast, "$,");
            const bool negative = text.size() >= 2 && text.front() == '(' && text.back() == ')';
            if (negative)
                text = std::string(trimmed(std::string_view(text).substr(1, text.size() - 2)));
            // Subtracting from 0.0 instead of negating keeps "(0.00)" from showing as "-0". An
            // unreadable forecast adds no text, and the row stays.
            if (const auto estimate = readDecimal(text))
                report.eps = "EPS " + general(negative ? 0.0 - *estimate : *estimate, 4);
        }
        report.unix = dayStart;
        report.id = fallbackId(dayStart, report.code);
        earnings.push_back(std::move(report));
    }
    makeRowIdsUnique(earnings);
    return earnings;
}

// The reply is a table: "fields" names the columns, and each item is an array of values in the
// same order.
std::optional<std::vector<CalendarEarning>> decodeChineseEarningsReply(std::string_view body) {
    const json root = parseBody(body);
    const json* items = serviceList(root, "items");
    if (!items)
        return std::nullopt;
    const json* fields = member(*member(root, "data"), "fields"); // the list was found, so "data" is there
    std::vector<std::string> names;
    if (fields && fields->is_array())
        for (const json& name : *fields)
            names.push_back(name.is_string() ? name.get<std::string>() : std::string());
    std::vector<CalendarEarning> earnings;
    for (const json& item : listElements(*items)) {
        // A row of another length cannot be matched to the names. Without a "fields" list only
        // empty rows get past this, and they fail for want of a code.
        if (!item.is_array() || item.size() != names.size())
            continue;
        // The keys are views into names and the values point into root, both of which outlive the
        // map. When a column name is repeated, the last one counts.
        std::map<std::string_view, const json*> columns;
        for (std::size_t i = 0; i < names.size(); ++i)
            columns[names[i]] = &item[i];
        const auto column = [&](std::string_view name) -> const json* {
            const auto it = columns.find(name);
            return it == columns.end() ? nullptr : it->second;
        };
        CalendarEarning report;
        report.code = textForm(column("code"));
        report.company = textForm(column("company_name"));
        if (report.code.empty() || report.company.empty())
            continue;
        // The time may also be a numeric text; a row without a readable one is skipped.
        const auto time = int64Form(column("public_date"));
        if (!time)
            continue;
        report.unix = *time;
        const std::string when = textForm(column("earnings_call_time"));
        report.mark = when == "BMO" ? "盘前" : when == "AMC" ? "盘后" : "未定";
        report.id = textForm(column("id"));
        if (report.id.empty())
            report.id = fallbackId(report.unix, report.code);
        // Zero is also what a missing or unreadable column gives, so it shows no estimate.
        if (const double estimate = doubleForm(column("eps_estimate")); estimate != 0)
            report.eps = "EPS " + general(estimate, 4);
        earnings.push_back(std::move(report));
    }
    // Earnings pass no filter for repeats: a row sent twice stays twice and only its id changes.
    makeRowIdsUnique(earnings);
    return earnings;
}

} // namespace norvel
