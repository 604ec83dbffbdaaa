/*
 * Turns ids, verdicts, venues, instants and day keys into text, and reads all but the day keys
 * back. Dates go both ways through one pair of calendar routines in 64-bit seconds since 1970,
 * with the nanosecond time point only at the edges, so fractions of a second do not survive.
 * Reading a date tries the fixed 20-character form first and falls back to a scanner that also
 * takes fractions and offsets. Unknown ids, verdicts and venues come back as none, while an
 * unreadable date throws DecodeError.
 */
#include "core/JournalModels.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

namespace norvel {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr int kDashPositions[] = {8, 13, 18, 23};
// Where each byte's two hex digits start in the 36-character form, stepping over the dashes at 8,
// 13, 18 and 23.
constexpr int kPairStarts[] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

bool isAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so a leap day falls at the end of its year and the month
    // lengths follow one formula. 1970-01-01 becomes year 1969, day 306: era 4 and day 135080 of
    // it, 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down to its
    // 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilTime {
    std::int64_t year;
    int month, day, hour, minute, second;
};

// The inverse of daysFromCivil, with the time of day split off first. Every field comes out in its
// calendar range, also before 1970.
CivilTime civilFromSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Before 1970 the remainder is negative: -1 gives day 0 and rest -1, turned here into day -1
    // and 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year; the year is raised for them below.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    return {y, m, d, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
            static_cast<int>(rest % 60)};
}

// timegm's normalisation of out-of-range fields, in 64-bit arithmetic so no input overflows.
std::int64_t secondsFromFields(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                               std::int64_t minute, std::int64_t second) {
    // Month 0 gives index -1, which becomes December of the year before; month 24 gives index 23,
    // December of the year after.
    std::int64_t monthIndex = month - 1;
    std::int64_t yearCarry = monthIndex / 12;
    monthIndex %= 12;
    if (monthIndex < 0) {
        monthIndex += 12;
        --yearCarry;
    }
    // The day is added to the first of the month rather than passed on, so a day past the month's
    // end runs into the next: February 30 of 2261 is March 2.
    const std::int64_t days = daysFromCivil(year + yearCarry, monthIndex + 1, 1) + (day - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::int64_t wholeSeconds(TimePoint time) {
    return time.time_since_epoch().count() / kNanosPerSecond; // truncates toward zero
}

} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // By table, without a branch per digit: a long journal's sync state and index name thousands.
    static constexpr auto digits = [] {
        std::array<std::int8_t, 256> table{};
        // -1 marks a character that is no hex digit; its sign bit is what the check after the loop
        // looks for.
        table.fill(-1);
        for (int c = 0; c < 10; ++c)
            table['0' + c] = static_cast<std::int8_t>(c);
        for (int c = 0; c < 6; ++c) {
            table['a' + c] = static_cast<std::int8_t>(10 + c);
            table['A' + c] = static_cast<std::int8_t>(10 + c);
        }
        return table;
    }();
    // Checked first, as the fixed positions below are read without further bounds checks.
    if (text.size() != 36)
        return std::nullopt;
    for (int pos : kDashPositions)
        if (text[pos] != '-')
            return std::nullopt;
    Uuid uuid;
    int invalid = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = digits[static_cast<unsigned char>(text[kPairStarts[i]])];
        const int low = digits[static_cast<unsigned char>(text[kPairStarts[i] + 1])];
        // Digits are 0 to 15 and never set the sign bit, so one -1 anywhere leaves this negative
        // to the end.
        invalid |= high | low;
        uuid.bytes[i] = static_cast<std::uint8_t>((high & 0xF) << 4 | (low & 0xF));
    }
    if (invalid < 0)
        return std::nullopt;
    return uuid;
}

Uuid Uuid::generate() {
    Uuid uuid;
    bool filled = false;
    if (std::ifstream device("/dev/urandom", std::ios::binary); device) {
        device.read(reinterpret_cast<char*>(uuid.bytes.data()), 16);
        filled = device.gcount() == 16;
    }
    // A short read counts as none: all sixteen bytes are drawn again.
    if (!filled) {
        std::random_device source;
        for (auto& byte : uuid.bytes)
            byte = static_cast<std::uint8_t>(source() & 0xFF);
    }
    // The version and variant bits of a random (version 4) UUID: 0xFF becomes 0x4F here and 0xBF
    // below, so those bytes print as 4F and BF.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

// Writes exactly 36 characters, upper case, with no terminating NUL; the caller has to carry the
// length, as toString does.
void Uuid::toChars(char (&out)[36]) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[at++] = '-';
        out[at++] = kUpperHex[bytes[i] >> 4];
        out[at++] = kUpperHex[bytes[i] & 0x0F];
    }
}

std::string Uuid::toString() const {
    char text[36];
    toChars(text);
    return std::string(text, 36);
}

std::string Uuid::toLowerString() const {
    std::string text = toString();
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool Uuid::isNull() const {
    for (auto b : bytes)
        if (b != 0)
            return false;
    return true;
}

std::string_view toString(JournalReviewVerdict verdict) {
    return verdict == JournalReviewVerdict::wrong ? "wrong" : "correct";
}

std::optional<JournalReviewVerdict> parseReviewVerdict(std::string_view text) {
    if (text == "correct")
        return JournalReviewVerdict::correct;
    if (text == "wrong")
        return JournalReviewVerdict::wrong;
    return std::nullopt;
}

std::string_view toString(ExchangeVenue venue) {
    switch (venue) {
    case ExchangeVenue::okx:
        return "okx";
    case ExchangeVenue::hyperliquid:
        return "hyperliquid";
    // Any value not named above is written as binance too, so a new venue needs its case here and
    // in parseExchangeVenue.
    default:
        return "binance";
    }
}

std::optional<ExchangeVenue> parseExchangeVenue(std::string_view text) {
    if (text == "binance")
        return ExchangeVenue::binance;
    if (text == "okx")
        return ExchangeVenue::okx;
    if (text == "hyperliquid")
        return ExchangeVenue::hyperliquid;
    return std::nullopt;
}

// A tag or body of nothing but whitespace counts as empty; a single image is enough to make the
// item count.
bool JournalItem::isEmpty() const {
    return trimCopy(tag).empty() && trimCopy(body).empty() && imageFilenames.empty();
}

std::string trimCopy(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isAsciiSpace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isAsciiSpace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// The product must fit 64 bits: parseIso8601 checks this with fitsTimePoint before calling, and
// other callers must keep to the same range.
TimePoint timeFromUnix(std::int64_t seconds) {
    return TimePoint(std::chrono::nanoseconds(seconds * kNanosPerSecond));
}

std::int64_t unixFromTime(TimePoint time) { return wholeSeconds(time); }

std::size_t formatIso8601Into(TimePoint time, char (&out)[32]) {
    const CivilTime t = civilFromSeconds(wholeSeconds(time));
    // The hand-written layout has room for exactly four year digits and no sign.
    if (t.year < 0 || t.year > 9999) {
        const int n = std::snprintf(out, sizeof out, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                                    static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
        // snprintf returns the length it wanted, which may exceed the buffer, so the result is
        // capped at the 31 characters that fit.
        return static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof out) - 1));
    }
    // Written by hand: this runs six times for every entry the sync engine hashes.
    const auto put2 = [&out](std::size_t at, int value) {
        out[at] = static_cast<char>('0' + value / 10);
        out[at + 1] = static_cast<char>('0' + value % 10);
    };
    const int year = static_cast<int>(t.year);
    put2(0, year / 100);
    put2(2, year % 100);
    out[4] = '-';
    put2(5, t.month);
    out[7] = '-';
    put2(8, t.day);
    out[10] = 'T';
    put2(11, t.hour);
    out[13] = ':';
    put2(14, t.minute);
    out[16] = ':';
    put2(17, t.second);
    out[19] = 'Z';
    out[20] = '\0';
    return 20;
}

std::string formatIso8601(TimePoint time) {
    char text[32];
    const std::size_t n = formatIso8601Into(time, text);
    return std::string(text, n);
}

namespace {

// Whether whole seconds since the epoch fit the nanosecond count of a time point.
bool fitsTimePoint(std::int64_t seconds) {
    // 9223372036 seconds, an instant in April 2262; the same bound is used below zero.
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
    return seconds <= kMaxSeconds && seconds >= -kMaxSeconds;
}

// The canonical "YYYY-MM-DDTHH:MM:SSZ" that every file we write holds, read without the
// scanner; any other form takes the general path below, which gives the same result.
std::optional<std::int64_t> parseCanonicalIso8601(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    int fields[6];
    constexpr int starts[6] = {0, 5, 8, 11, 14, 17};
    for (int f = 0; f < 6; ++f) {
        const int width = f == 0 ? 4 : 2;
        int value = 0;
        for (int i = 0; i < width; ++i) {
            const char c = text[static_cast<std::size_t>(starts[f] + i)];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        fields[f] = value;
    }
    if (fields[0] < 1970 || fields[0] > 2261)
        return std::nullopt; // the range rules stay in one place, on the general path
    // A month or day past its end can still carry the date past the last instant (2261-24-11).
    const std::int64_t seconds =
        secondsFromFields(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    if (!fitsTimePoint(seconds))
        return std::nullopt; // refused on the general path, with its message
    return seconds;
}

} // namespace

TimePoint parseIso8601(std::string_view input) {
    if (input.empty())
        throw DecodeError("empty date");
    if (const auto seconds = parseCanonicalIso8601(input))
        return timeFromUnix(*seconds);
    const std::string text(input); // an embedded NUL ends the text for the scanner
    const auto invalidDate = [&] { return DecodeError("invalid ISO-8601 date: " + text); };

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    const int fields = std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &year, &month, &day, &hour, &minute,
                                   &second, &consumed);
    // %n is not counted among the six fields. 19 is the length of YYYY-MM-DDTHH:MM:SS, so an
    // unpadded 2024-1-1T1:2:3 is refused though all its fields were read.
    if (fields != 6 || consumed < 19)
        throw invalidDate();

    const char* rest = text.c_str() + consumed;
    // A fraction is skipped, not rounded: 05.999 is read as 05.
    if (*rest == '.' || *rest == ',') {
        ++rest;
        while (*rest >= '0' && *rest <= '9')
            ++rest;
    }

    std::int64_t offsetSeconds = 0;
    // A date that ends without a zone is read as UTC as well.
    if (*rest == 'Z' || *rest == 'z' || *rest == '\0') {
        // UTC; anything after the Z is ignored
    } else if (*rest == '+' || *rest == '-') {
        int offsetHours = 0, offsetMinutes = 0;
        // +0200 fails the first form, which reads 200 and finds no colon; the second splits it by
        // width into 02 and 00. A bare +02 matches neither and throws.
        if (std::sscanf(rest + 1, "%d:%d", &offsetHours, &offsetMinutes) != 2 &&
            std::sscanf(rest + 1, "%2d%2d", &offsetHours, &offsetMinutes) != 2)
            throw DecodeError("invalid ISO-8601 timezone: " + text);
        offsetSeconds = std::int64_t{offsetHours} * 3600 + std::int64_t{offsetMinutes} * 60;
        // The sign is applied to the sum, so -03:30 is -12600 seconds and -00:30 keeps its sign.
        if (*rest == '-')
            offsetSeconds = -offsetSeconds;
    } else {
        throw invalidDate();
    }

    std::int64_t seconds = secondsFromFields(year, month, day, hour, minute, second);
    // Only fields that carry over reach -1 from so early a year, such as 1968-24-31T23:59:59;
    // 1969-12-31T23:59:59 gives -1 too and is accepted.
    if (seconds == -1 && year <= 1968)
        throw invalidDate();
    // The fields are local time, ahead of UTC by the offset: 12:00+02:00 is 10:00 UTC.
    seconds -= offsetSeconds;

    // Refuse what the nanosecond count cannot hold instead of overflowing.
    if (!fitsTimePoint(seconds))
        throw invalidDate();
    return timeFromUnix(seconds);
}

std::string JournalDayKey::make(TimePoint time, std::int32_t utcOffsetSeconds) {
    // The offset is added before the split, so the key names the local day: 2024-03-01 23:30 UTC
    // at 3600 gives 2024-03-02.
    const CivilTime t = civilFromSeconds(wholeSeconds(time) + utcOffsetSeconds);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d", static_cast<long long>(t.year), t.month, t.day);
    return buffer;
}

} // namespace norvel
