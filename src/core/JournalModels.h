#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// Every time of the journal and sync formats: nanoseconds since the Unix epoch.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static std::optional<Uuid> parse(std::string_view text);
    static Uuid generate();

    std::string toString() const;      // upper case, 8-4-4-4-12
    void toChars(char (&out)[36]) const; // toString without allocating
    std::string toLowerString() const; // for remote paths and stable item ids

    bool isNull() const;

    // In two words rather than sixteen bytes: ids are compared across every day of a journal.
    friend bool operator==(const Uuid& a, const Uuid& b) noexcept {
        std::uint64_t x[2];
        std::uint64_t y[2];
        std::memcpy(x, a.bytes.data(), sizeof x);
        std::memcpy(y, b.bytes.data(), sizeof y);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    // So is their order, the byte order of the bytes (and of the text): each word read most
    // significant byte first.
    friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) noexcept {
        const auto word = [](const Uuid& id, std::size_t at) {
            std::uint64_t value;
            std::memcpy(&value, id.bytes.data() + at, sizeof value);
            if constexpr (std::endian::native == std::endian::little)
                value = __builtin_bswap64(value);
            return value;
        };
        if (const std::strong_ordering first = word(a, 0) <=> word(b, 0); first != 0)
            return first;
        return word(a, 8) <=> word(b, 8);
    }
};

enum class JournalReviewVerdict : std::int32_t { correct = 0, wrong = 1 };
enum class ExchangeVenue : std::int32_t { binance = 0, okx = 1, hyperliquid = 2 };

std::string_view toString(JournalReviewVerdict verdict);
std::optional<JournalReviewVerdict> parseReviewVerdict(std::string_view text);
std::string_view toString(ExchangeVenue venue);
std::optional<ExchangeVenue> parseExchangeVenue(std::string_view text);

struct JournalReview {
    JournalReviewVerdict verdict = JournalReviewVerdict::correct;
    std::string note;
    TimePoint createdAt{};
    TimePoint updatedAt{};

    friend bool operator==(const JournalReview&, const JournalReview&) = default;
};

struct JournalItem {
    Uuid id;
    std::string tag;
    std::string body;
    std::vector<std::string> imageFilenames;
    std::optional<JournalReview> review;

    // Ignores the review: an item holding only a review counts as empty here.
    bool isEmpty() const;

    friend bool operator==(const JournalItem&, const JournalItem&) = default;
};

struct JournalEntry {
    Uuid id;
    TimePoint date{};
    std::string title;
    std::vector<JournalItem> items;
    TimePoint createdAt{};
    TimePoint updatedAt{};

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

struct JournalExchangeBinding {
    ExchangeVenue venue = ExchangeVenue::binance;
    std::string accountLabel;

    friend bool operator==(const JournalExchangeBinding&, const JournalExchangeBinding&) = default;
};

struct JournalInfo {
    Uuid id;
    std::string name;
    TimePoint createdAt{};
    TimePoint updatedAt{};
    std::optional<JournalExchangeBinding> exchangeBinding;

    friend bool operator==(const JournalInfo&, const JournalInfo&) = default;
};

struct JournalSnapshot {
    std::int32_t version = 2;
    std::vector<JournalEntry> entries;

    friend bool operator==(const JournalSnapshot&, const JournalSnapshot&) = default;
};

struct JournalCatalogSnapshot {
    std::int32_t version = 1;
    Uuid activeJournalID;
    std::vector<JournalInfo> journals;

    friend bool operator==(const JournalCatalogSnapshot&, const JournalCatalogSnapshot&) = default;
};

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string trimCopy(std::string_view text);

TimePoint timeFromUnix(std::int64_t seconds);
std::int64_t unixFromTime(TimePoint time);

// "YYYY-MM-DDTHH:MM:SSZ", whole seconds truncated toward zero.
std::string formatIso8601(TimePoint time);
// formatIso8601 without allocating; returns the number of characters written (20 in range).
std::size_t formatIso8601Into(TimePoint time, char (&out)[32]);
// Throws DecodeError ("empty date", "invalid ISO-8601 date: ...", "invalid ISO-8601 timezone: ...").
TimePoint parseIso8601(std::string_view text);

struct JournalDayKey {
    // "YYYY-MM-DD" of the calendar day at a UTC offset in seconds (east positive).
    static std::string make(TimePoint time, std::int32_t utcOffsetSeconds);
};

} // namespace norvel
