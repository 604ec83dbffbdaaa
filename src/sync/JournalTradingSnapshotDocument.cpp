#include "sync/JournalTradingSnapshotDocument.h"

#include "core/Crypto.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace norvel {

namespace {

using Json = nlohmann::json;

// A number (or boolean) as an integer of type T: fractions are cut off, and values beyond
// T's range saturate, so a huge format version still reads as too new.
template <typename T> std::optional<T> integerOf(const Json& value) {
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    if (value.is_boolean())
        return value.get<bool>() ? T{1} : T{0};
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(hi) ? hi : static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(lo))
            return lo;
        if (v > static_cast<std::int64_t>(hi))
            return hi;
        return static_cast<T>(v);
    }
    if (value.is_number_float()) {
        const double v = std::trunc(value.get<double>());
        if (!(v >= static_cast<double>(lo)))
            return lo;
        if (!(v < static_cast<double>(hi)))
            return hi;
        return static_cast<T>(v);
    }
    return std::nullopt;
}

} // namespace

std::string encodeTradingSnapshotDocument(const JournalTradingSnapshotDocument& document) {
    Json json = Json::object();
    json["accountLabel"] = document.accountLabel;
    json["fetchedAtMilliseconds"] = document.fetchedAtMilliseconds;
    json["formatVersion"] = document.formatVersion;
    json["journalID"] = document.journalID.toString();
    json["payload"] =
        base64Encode(reinterpret_cast<const std::uint8_t*>(document.payload.data()), document.payload.size());
    json["venue"] = document.venue;
    return json.dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::optional<JournalTradingSnapshotDocument> decodeTradingSnapshotDocument(std::string_view text) {
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;

    JournalTradingSnapshotDocument document;
    if (auto it = json.find("formatVersion"); it != json.end()) {
        const auto version = integerOf<std::int32_t>(*it);
        if (!version)
            return std::nullopt;
        document.formatVersion = *version;
    }

    std::string journalText;
    if (auto it = json.find("journalID"); it != json.end()) {
        if (!it->is_string())
            return std::nullopt;
        journalText = it->get<std::string>();
    }
    document.journalID = Uuid::parse(journalText).value_or(Uuid{});

    for (auto [key, field] :
         {std::pair{"venue", &document.venue}, std::pair{"accountLabel", &document.accountLabel}}) {
        if (auto it = json.find(key); it != json.end()) {
            if (!it->is_string())
                return std::nullopt;
            *field = it->get<std::string>();
        }
    }

    if (auto it = json.find("fetchedAtMilliseconds"); it != json.end()) {
        const auto fetchedAt = integerOf<std::int64_t>(*it);
        if (!fetchedAt)
            return std::nullopt;
        document.fetchedAtMilliseconds = *fetchedAt;
    }

    if (auto it = json.find("payload"); it != json.end()) {
        if (it->is_string()) {
            const auto& encoded = it->get_ref<const std::string&>();
            document.payload = base64Decode(encoded);
            // Text holding no Base64 at all is taken as the file itself.
            if (document.payload.empty() && !encoded.empty())
                document.payload = encoded;
        } else if (it->is_object() || it->is_array()) {
            document.payload = it->dump();
        }
    }
    return document;
}

} // namespace norvel
