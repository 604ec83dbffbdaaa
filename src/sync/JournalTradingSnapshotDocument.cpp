/*
 * Converts a journal's trading snapshot to and from the JSON text that is uploaded, and joins two
 * such documents position by position. The decoder lets absent members keep their defaults and
 * judges neither the format version nor the journal id, which validateTradingSnapshot checks
 * afterwards. Positions are told apart in two ways: by id between two fetches, and by content hash
 * against the positions deleters held. Both the hash list and the join take that hash from one
 * helper, so their results can be compared.
 */
#include "sync/JournalTradingSnapshotDocument.h"

#include "core/Crypto.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncRecords.h"
#include "trading/TradingModels.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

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
    // Unsigned comes before the integer test because the library counts unsigned values as
    // integers too, and reading a huge one as signed would wrap it. With T as int32, 5000000000
    // becomes 2147483647.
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
        // Both tests are negated so that a NaN ends at a limit and never reaches the cast.
        if (!(v >= static_cast<double>(lo)))
            return lo;
        // For int64 the upper limit rounds up to 2^63 as a double, a value the cast could not
        // hold, so equality must saturate as well.
        if (!(v < static_cast<double>(hi)))
            return hi;
        return static_cast<T>(v);
    }
    return std::nullopt;
}

// A position as a snapshot holding nothing else encodes it.
std::string positionHash(const TradingPosition& position) {
    // Nothing else from the fetch enters the hash, so an unchanged position hashes alike whatever
    // surrounds it. Encoding can throw on text that is not UTF-8, and both callers catch that.
    TradingPositionSnapshot alone;
    alone.positions.push_back(position);
    return JournalSyncEncoding::contentHash(alone.encode());
}

} // namespace

std::string encodeTradingSnapshotDocument(const JournalTradingSnapshotDocument& document) {
    Json json = Json::object();
    json["accountLabel"] = document.accountLabel;
    json["fetchedAtMilliseconds"] = document.fetchedAtMilliseconds;
    json["formatVersion"] = document.formatVersion;
    json["journalID"] = document.journalID.toString();
    // Base64 carries arbitrary bytes unchanged, where the strict dump below would throw on a
    // payload that is not UTF-8.
    json["payload"] =
        base64Encode(reinterpret_cast<const std::uint8_t*>(document.payload.data()), document.payload.size());
    json["venue"] = document.venue;
    return json.dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::optional<JournalTradingSnapshotDocument> decodeTradingSnapshotDocument(std::string_view text) {
    // The final false makes malformed text yield a discarded value instead of an exception.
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

    // A payload that is absent or of another type, such as a number, leaves the field empty
    // without refusing the document.
    if (auto it = json.find("payload"); it != json.end()) {
        if (it->is_string()) {
            const auto& encoded = it->get_ref<const std::string&>();
            document.payload = base64Decode(encoded);
            // Text holding no Base64 at all is taken as the file itself.
            if (document.payload.empty() && !encoded.empty())
                document.payload = encoded;
        } else if (it->is_object() || it->is_array()) {
            // A payload embedded as plain JSON is printed again compactly, so its bytes may differ
            // from the sender's spacing and member order.
            document.payload = it->dump();
        }
    }
    return document;
}

// Hashes follow the order of the positions. One position that cannot be hashed makes the whole
// list absent, so a caller never takes a partial list for a full one.
std::optional<std::vector<std::string>> tradingPositionHashes(std::string_view payload) {
    const auto snapshot = TradingPositionSnapshot::decode(payload);
    if (!snapshot)
        return std::nullopt;
    std::vector<std::string> hashes;
    hashes.reserve(snapshot->positions.size());
    for (const TradingPosition& position : snapshot->positions) {
        try {
            hashes.push_back(positionHash(position));
        } catch (const std::exception&) {
            return std::nullopt; // a text that is not UTF-8: the position cannot be told
        }
    }
    return hashes;
}

std::optional<JournalTradingSnapshotDocument> joinedKeptTradingSnapshot(const JournalTradingSnapshotDocument& a,
                                                                        const JournalTradingSnapshotDocument& b,
                                                                        const std::vector<std::string>& held) {
    // Every computer picks the same one of two, whichever it holds itself.
    const bool aNewer = a.fetchedAtMilliseconds != b.fetchedAtMilliseconds
                            ? a.fetchedAtMilliseconds > b.fetchedAtMilliseconds
                            : a.payload > b.payload;
    const JournalTradingSnapshotDocument& newer = aNewer ? a : b;
    const JournalTradingSnapshotDocument& older = aNewer ? b : a;
    // The result starts as the newer fetch and only grows. If the newer holds ids A and B, and the
    // older holds B, C and D with D's hash in held, the join is A, B and C, with B as the newer
    // tells it.
    std::optional<TradingPositionSnapshot> joined = TradingPositionSnapshot::decode(newer.payload);
    const std::optional<TradingPositionSnapshot> other = TradingPositionSnapshot::decode(older.payload);
    if (!joined || !other)
        return std::nullopt;
    std::set<std::string> fetched;
    for (const TradingPosition& position : joined->positions)
        fetched.insert(position.id);
    bool gained = false;
    for (const TradingPosition& position : other->positions) {
        if (fetched.contains(position.id))
            continue; // what both fetched, the newer fetch tells
        try {
            // The binary search relies on held being sorted; an unsorted list could miss a match
            // and bring back a removed position.
            if (std::binary_search(held.begin(), held.end(), seenHashList({positionHash(position)}).front()))
                continue;
        } catch (const std::exception&) {
            // A position that cannot be told is no deleter's either.
        }
        joined->positions.push_back(position);
        // Recording the id also drops a second position with the same id later in the older list.
        fetched.insert(position.id);
        gained = true;
    }
    // Returned without encoding again, so the payload stays byte for byte the same;
    // reconcileTradingSnapshot compares payloads to choose between applying and uploading.
    if (!gained)
        return newer;
    // Venue, account label and fetch time stay those of the newer document; only the payload
    // changes.
    JournalTradingSnapshotDocument document = newer;
    try {
        document.payload = joined->encode();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return document;
}

} // namespace norvel
