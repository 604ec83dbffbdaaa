/*
 * Turns the remote folder's small records into JSON text and back, and works out what devices may
 * conclude from a journal's deletion record. Encoders build an object and hand it to one shared
 * writer; decoders parse into an object and pull members through the require helpers, which throw
 * when a needed member is missing or of the wrong type. Deletion records from several devices are
 * joined by mergedDeletionRecord, read per day by seenVersionsOf, and turned into a merge base by
 * keptDayBase. These steps rely on sorted lists, which is why the decoders sort what they read.
 */
#include "sync/JournalSyncRecords.h"

#include "core/Crypto.h"
#include "core/JournalSyncEncoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace norvel {

namespace {

using Json = nlohmann::json;

// Members come out sorted by key, so equal records give equal bytes and equal content hashes. Text
// that is not valid UTF-8 makes the strict handler throw instead of being replaced.
std::string dumpRecord(const Json& json) {
    return json.dump(2, ' ', false, Json::error_handler_t::strict);
}

// Malformed text throws the library's parse error; valid JSON of another type, such as an array,
// throws DecodeError.
Json requireObj(std::string_view text) {
    Json json = Json::parse(text.begin(), text.end());
    if (!json.is_object())
        throw DecodeError("expected object");
    return json;
}

// The reference points into the given object, so the caller must keep that object alive while
// using it.
const std::string& requireStr(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw DecodeError(std::string("missing string ") + key);
    return it->get_ref<const std::string&>();
}

Uuid requireUuid(const Json& object, const char* key) {
    const auto id = Uuid::parse(requireStr(object, key));
    if (!id)
        throw DecodeError(std::string("bad uuid ") + key);
    return *id;
}

// A larger integer keeps its low 32 bits: version fields have always been read that way.
std::int32_t requireInt(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A number written as 2.0 is a float to the library and is refused like a missing one.
    if (it == object.end() || !it->is_number_integer())
        throw DecodeError(std::string("missing int ") + key);
    // The library stores non-negative integers as unsigned and negative ones as signed, hence two
    // reads. 4294967298, which is 2^32 + 2, comes out as 2.
    if (it->is_number_unsigned())
        return static_cast<std::int32_t>(it->get<std::uint64_t>());
    return static_cast<std::int32_t>(it->get<std::int64_t>());
}

TimePoint requireTime(const Json& object, const char* key) {
    return parseIso8601(requireStr(object, key));
}

// The fallback is for an absent member only; one that is present but no integer, null included,
// still throws.
std::int32_t optionalInt(const Json& object, const char* key, std::int32_t fallback) {
    return object.contains(key) ? requireInt(object, key) : fallback;
}

// Sixteen hexadecimal digits a part, one blank between: a long journal's record stays small.
std::string partsText(const std::vector<std::uint64_t>& parts) {
    // Three parts take 3 * 17 - 1 = 50 characters, with words at 0, 17 and 34. The text starts as
    // all blanks, so the separators are already in place; the empty case is kept apart because 0 -
    // 1 would wrap.
    std::string text(parts.empty() ? 0 : parts.size() * 17 - 1, ' ');
    for (std::size_t i = 0; i < parts.size(); ++i)
        writeHexWord(parts[i], text.data() + 17 * i);
    return text;
}

// Sorted; none from a text that is not such a list.
std::optional<std::vector<std::uint64_t>> partsFromJson(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // Valid lengths are 16, 33, 50 and so on, each leaving 16 when divided by 17. An empty text is
    // a valid list of no parts, which differs from an unreadable one.
    if (!text.empty() && text.size() % 17 != 16)
        return std::nullopt;
    std::vector<std::uint64_t> parts;
    for (std::size_t at = 0; at < text.size(); at += 17) {
        const std::optional<std::uint64_t> part = readHexWord(std::string_view(text).substr(at, 16));
        // The blank is checked after each word but the last, which ends the text. One bad word
        // rejects the whole list, since a shortened one would pass for a real version.
        if (!part || (at + 16 != text.size() && text[at + 16] != ' '))
            return std::nullopt;
        parts.push_back(*part);
    }
    // keptDayBase searches these lists by halving, and versions are compared as whole lists, so
    // order matters.
    std::sort(parts.begin(), parts.end());
    return parts;
}

} // namespace

std::string encodeManifest(const JournalSyncManifest& manifest) {
    Json json = Json::object();
    json["formatVersion"] = manifest.formatVersion;
    json["journalID"] = manifest.journalID.toString();
    json["journalName"] = manifest.journalName;
    json["createdAt"] = formatIso8601(manifest.createdAt);
    json["deviceID"] = manifest.deviceID;
    return dumpRecord(json);
}

// All five members are needed. The format number is not judged here: the conversion of legacy
// folders has to read old manifests through this same function.
JournalSyncManifest decodeManifest(std::string_view text) {
    const Json json = requireObj(text);
    JournalSyncManifest manifest;
    manifest.formatVersion = requireInt(json, "formatVersion");
    manifest.journalID = requireUuid(json, "journalID");
    manifest.journalName = requireStr(json, "journalName");
    manifest.createdAt = requireTime(json, "createdAt");
    manifest.deviceID = requireStr(json, "deviceID");
    return manifest;
}

std::string encodeTombstone(const JournalTombstone& tombstone) {
    Json json = Json::object();
    json["formatVersion"] = tombstone.formatVersion;
    json["entryID"] = tombstone.entryID.toString();
    json["deletedAt"] = formatIso8601(tombstone.deletedAt);
    json["deviceID"] = tombstone.deviceID;
    return dumpRecord(json);
}

JournalTombstone decodeTombstone(std::string_view text) {
    const Json json = requireObj(text);
    JournalTombstone tombstone;
    tombstone.formatVersion = optionalInt(json, "formatVersion", 2);
    tombstone.entryID = requireUuid(json, "entryID");
    tombstone.deletedAt = requireTime(json, "deletedAt");
    tombstone.deviceID = requireStr(json, "deviceID");
    return tombstone;
}

// Optional lists are written only when set, so that "did not say" (no member) stays distinct from
// "saw none" (an empty list) after a round trip.
std::string encodeJournalDeletionTombstone(const JournalDeletionTombstone& tombstone) {
    Json json = Json::object();
    json["schemaVersion"] = tombstone.schemaVersion;
    json["journalID"] = tombstone.journalID.toString();
    json["deletedAt"] = formatIso8601(tombstone.deletedAt);
    json["deviceID"] = tombstone.deviceID;
    if (tombstone.seenDays)
        json["seenDays"] = *tombstone.seenDays;
    if (tombstone.seenTrades)
        json["seenTrades"] = *tombstone.seenTrades;
    if (tombstone.seenPositions)
        json["seenPositions"] = *tombstone.seenPositions;
    if (tombstone.seenParts) {
        Json days = Json::object();
        for (const auto& [day, parts] : *tombstone.seenParts)
            days[day.toLowerString()] = partsText(parts);
        json["seenParts"] = std::move(days);
    }
    // Left out when empty: a record from a single deleter has no such member.
    if (!tombstone.seenVersions.empty()) {
        Json days = Json::object();
        for (const auto& [day, versions] : tombstone.seenVersions) {
            Json list = Json::array();
            for (const std::vector<std::uint64_t>& parts : versions)
                list.push_back(partsText(parts));
            days[day.toLowerString()] = std::move(list);
        }
        json["seenVersions"] = std::move(days);
    }
    return dumpRecord(json);
}

JournalDeletionTombstone decodeJournalDeletionTombstone(std::string_view text) {
    const Json json = requireObj(text);
    JournalDeletionTombstone tombstone;
    tombstone.schemaVersion = optionalInt(json, "schemaVersion", 1);
    tombstone.journalID = requireUuid(json, "journalID");
    tombstone.deletedAt = requireTime(json, "deletedAt");
    tombstone.deviceID = requireStr(json, "deviceID");
    // Read tolerantly: a list it cannot read proves nothing, and the days stay.
    const auto seenList = [&](const char* key) -> std::optional<std::vector<std::string>> {
        const auto seen = json.find(key);
        if (seen == json.end() || !seen->is_array())
            return std::nullopt;
        std::vector<std::string> texts;
        // Elements that are not strings are skipped and the others kept.
        for (const Json& text : *seen)
            if (text.is_string())
                texts.push_back(text.get<std::string>());
        // mergedDeletionRecord joins these lists with set_union, which needs both sides sorted.
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    tombstone.seenDays = seenList("seenDays");
    tombstone.seenTrades = seenList("seenTrades");
    tombstone.seenPositions = seenList("seenPositions");
    // A day whose parts cannot be read has none: its copies then merge as without a base.
    if (const auto days = json.find("seenParts"); days != json.end() && days->is_object()) {
        // Set even if no day below turns out readable, so the record still counts as one that
        // named its parts.
        tombstone.seenParts.emplace();
        for (const auto& [key, value] : days->items()) {
            const std::optional<Uuid> day = Uuid::parse(key);
            if (!day)
                continue;
            if (std::optional<std::vector<std::uint64_t>> parts = partsFromJson(value))
                tombstone.seenParts->emplace(*day, std::move(*parts));
        }
    }
    if (const auto days = json.find("seenVersions"); days != json.end() && days->is_object()) {
        for (const auto& [key, value] : days->items()) {
            const std::optional<Uuid> day = Uuid::parse(key);
            if (!day || !value.is_array())
                continue;
            std::vector<std::vector<std::uint64_t>> versions;
            for (const Json& version : value)
                if (std::optional<std::vector<std::uint64_t>> parts = partsFromJson(version))
                    versions.push_back(std::move(*parts));
            // A day is listed only when at least one of its versions could be read.
            if (!versions.empty())
                tombstone.seenVersions.emplace(*day, std::move(versions));
        }
    }
    return tombstone;
}

// Joins two records of the same journal's deletion. Id, schema version and device stay those of
// the held record; the date is the later one, and what was seen is united.
JournalDeletionTombstone mergedDeletionRecord(const JournalDeletionTombstone& held,
                                              const JournalDeletionTombstone& added) {
    JournalDeletionTombstone merged = held;
    merged.deletedAt = std::max(held.deletedAt, added.deletedAt);
    const auto join = [](std::optional<std::vector<std::string>>& into,
                         const std::optional<std::vector<std::string>>& more) {
        if (!more)
            return;
        // A side that did not say adds nothing and takes nothing away: the other side's list
        // stands alone.
        if (!into) {
            into = more;
            return;
        }
        std::vector<std::string> both;
        // Both inputs must be sorted; a text in both appears once, so {a, c} and {b, c} give {a,
        // b, c}.
        std::set_union(into->begin(), into->end(), more->begin(), more->end(), std::back_inserter(both));
        *into = std::move(both);
    };
    join(merged.seenDays, added.seenDays);
    join(merged.seenTrades, added.seenTrades);
    join(merged.seenPositions, added.seenPositions);
    // Any deleting device's version of a day is one the copies kept elsewhere may come from: the first
    // stays where an earlier build reads it, each other beside it.
    const auto keepVersion = [&](const Uuid& day, const std::vector<std::uint64_t>& parts) {
        // With P held for a day, adding Q leaves P in seenParts and puts Q in seenVersions; adding
        // P or Q again changes nothing. For a day not held yet, the first version added goes to
        // seenParts, even if it came from the other record's seenVersions.
        if (!merged.seenParts)
            merged.seenParts.emplace();
        const auto [first, isNew] = merged.seenParts->emplace(day, parts);
        if (isNew || first->second == parts)
            return;
        // The list is created only here, once a differing version is certain, so that no day ends
        // up with an empty one.
        std::vector<std::vector<std::uint64_t>>& others = merged.seenVersions[day];
        if (std::find(others.begin(), others.end(), parts) == others.end())
            others.push_back(parts);
    };
    if (added.seenParts)
        for (const auto& [day, parts] : *added.seenParts)
            keepVersion(day, parts);
    for (const auto& [day, versions] : added.seenVersions)
        for (const std::vector<std::uint64_t>& parts : versions)
            keepVersion(day, parts);
    // Sorted so that the order in which the extra versions arrived does not show in the record's
    // bytes.
    for (auto& [day, versions] : merged.seenVersions)
        std::sort(versions.begin(), versions.end());
    return merged;
}

// Gathers a day's versions from both places, that of seenParts first and each differing one once.
// A day the record does not name gives an empty list, for which keptDayBase has no base.
std::vector<std::vector<std::uint64_t>> seenVersionsOf(const JournalDeletionTombstone& record, const Uuid& day) {
    std::vector<std::vector<std::uint64_t>> versions;
    if (record.seenParts)
        if (const auto first = record.seenParts->find(day); first != record.seenParts->end())
            versions.push_back(first->second);
    if (const auto others = record.seenVersions.find(day); others != record.seenVersions.end())
        for (const std::vector<std::uint64_t>& parts : others->second)
            if (std::find(versions.begin(), versions.end(), parts) == versions.end())
                versions.push_back(parts);
    return versions;
}

// Take versions {1,2,3} and {1,4}. A copy {1,2,9} shares 1 and 2 with them; only the first version
// holds both, so the base is {1,2,3}: 3 then counts as missing from the copy and 9 as new in it.
// Each version must be sorted for the search; the copy need not be.
std::optional<std::vector<std::uint64_t>> keptDayBase(const std::vector<std::vector<std::uint64_t>>& versions,
                                                      const std::vector<std::uint64_t>& copy) {
    if (versions.empty())
        return std::nullopt;
    const auto holds = [](const std::vector<std::uint64_t>& parts, std::uint64_t part) {
        return std::binary_search(parts.begin(), parts.end(), part);
    };
    std::vector<std::uint64_t> unchanged;
    // A part found in at least one version counts as unchanged, even if no single version holds
    // all such parts.
    for (const std::uint64_t part : copy)
        if (std::any_of(versions.begin(), versions.end(), [&](const auto& version) { return holds(version, part); }))
            unchanged.push_back(part);
    std::vector<const std::vector<std::uint64_t>*> from;
    // When the copy shares nothing with the versions, this test holds for each of them, and all
    // their parts make up the base.
    for (const std::vector<std::uint64_t>& version : versions)
        if (std::all_of(unchanged.begin(), unchanged.end(), [&](std::uint64_t part) { return holds(version, part); }))
            from.push_back(&version);
    // A copy {2,4} of the versions {1,2,3} and {1,4} gets here: no version holds both parts, so
    // the base becomes {1,2,3,4}.
    if (from.empty())
        for (const std::vector<std::uint64_t>& version : versions)
            from.push_back(&version);
    std::vector<std::uint64_t> base;
    for (const std::vector<std::uint64_t>* version : from)
        base.insert(base.end(), version->begin(), version->end());
    std::sort(base.begin(), base.end());
    // Versions share most of what they hold, and the base must name each part once; unique drops
    // only neighbours, hence the sort before it.
    base.erase(std::unique(base.begin(), base.end()), base.end());
    return base;
}

std::string encodeSettlementMarker(const JournalSettlementMarker& marker) {
    Json json = Json::object();
    json["entryID"] = marker.entryID.toString();
    json["settledHash"] = marker.settledHash;
    json["deviceID"] = marker.deviceID;
    json["stamp"] = formatIso8601(marker.stamp);
    return dumpRecord(json);
}

JournalSettlementMarker decodeSettlementMarker(std::string_view text) {
    const Json json = requireObj(text);
    JournalSettlementMarker marker;
    marker.entryID = requireUuid(json, "entryID");
    marker.settledHash = requireStr(json, "settledHash");
    marker.deviceID = requireStr(json, "deviceID");
    marker.stamp = requireTime(json, "stamp");
    return marker;
}

std::string encodeConflictPayload(const JournalConflictPayload& payload) {
    Json items = Json::array();
    for (const JournalItem& item : payload.losingItems)
        items.push_back(Json::parse(JournalSyncEncoding::encode(item)));

    Json json = Json::object();
    json["entryID"] = payload.entryID.toString();
    json["detectedAt"] = formatIso8601(payload.detectedAt);
    json["deviceID"] = payload.deviceID;
    json["reason"] = payload.reason;
    json["losingItems"] = std::move(items);
    if (payload.losingTitle)
        json["losingTitle"] = *payload.losingTitle;
    return dumpRecord(json);
}

JournalConflictPayload decodeConflictPayload(std::string_view text) {
    const Json json = requireObj(text);
    JournalConflictPayload payload;
    payload.entryID = requireUuid(json, "entryID");
    payload.detectedAt = requireTime(json, "detectedAt");
    payload.deviceID = requireStr(json, "deviceID");
    payload.reason = requireStr(json, "reason");
    // Items and title are optional: a member of the wrong type reads as absent, while the four
    // members above throw.
    if (const auto it = json.find("losingItems"); it != json.end() && it->is_array()) {
        // decodeItem takes text, so each element is written out again first. An error it throws is
        // not caught here and gives up the whole payload.
        for (const Json& element : *it)
            payload.losingItems.push_back(JournalSyncEncoding::decodeItem(element.dump()));
    }
    if (const auto it = json.find("losingTitle"); it != json.end() && it->is_string())
        payload.losingTitle = it->get<std::string>();
    return payload;
}

std::vector<std::string> seenHashList(const std::vector<std::string>& hashes) {
    // As many characters as tell texts apart, so that a ten-year journal's record stays small.
    constexpr std::size_t seenHashLength = 16;
    std::vector<std::string> seen;
    seen.reserve(hashes.size());
    // A hash shorter than 16 characters is kept whole.
    for (const std::string& hash : hashes)
        seen.push_back(hash.substr(0, seenHashLength));
    std::sort(seen.begin(), seen.end());
    // Hashes that agree in their first 16 characters become one entry; the sort has put them side
    // by side.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    return seen;
}

// Every device must reach the same id without asking another, so it comes from the deleted id
// alone. Changing the fixed text or the letter case of the id would split the kept days over
// different journals.
Uuid journalKeptAfterDeletion(const Uuid& deletedJournalID) {
    const std::vector<std::uint8_t> digest =
        sha256Bytes("norvel kept after deletion|" + deletedJournalID.toLowerString());
    Uuid id;
    // SHA-256 gives 32 bytes, and the id takes as many as it holds from the front.
    std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
    // Name-based (version 5 layout), as the ids of imported positions' items.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x50);
    // The top two bits become 10, the standard UUID variant, and the lower six stay: 0xC7 turns
    // into 0x87.
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

} // namespace norvel
