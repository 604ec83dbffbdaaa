/*
 * Turns journal values into canonical JSON text and hashes, and reads such text back. The encode
 * overloads drive one CanonicalJsonWriter through the write helpers, which name the keys of each
 * object in ascending order, so equal values give equal bytes for contentHash to digest. The
 * decode functions parse the whole text into a JSON tree and walk it with the require helpers,
 * moving strings out as they go. The first problem throws, so a caller gets a complete value or
 * none. Both directions change together: a key written but not read is lost on the next round
 * trip.
 */
#include "core/JournalSyncEncoding.h"

#include "core/CanonicalJson.h"
#include "core/Crypto.h"
#include "core/JournalFiles.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace norvel {

namespace {

// Times and identifiers need no escaping and are formatted on the stack: hashing
// every entry of a journal is dominated by these small texts otherwise.
void writeTime(CanonicalJsonWriter& w, std::string_view key, TimePoint time) {
    // The view handed to string() points into this buffer, so the writer has to take the
    // characters before the function returns. The length comes from the formatter; nothing here
    // relies on a terminator.
    char text[32];
    const std::size_t n = formatIso8601Into(time, text);
    w.key(key);
    w.string(std::string_view(text, n));
}

void writeUuid(CanonicalJsonWriter& w, std::string_view key, const Uuid& id) {
    // Room for exactly the 36 characters of a hyphenated UUID, 32 digits and 4 hyphens, and no
    // terminator; the length is therefore passed explicitly below.
    char text[36];
    id.toChars(text);
    w.key(key);
    w.string(std::string_view(text, 36));
}

// Keys go out as body, id, imageFilenames, review, tag. A new field belongs at its alphabetical
// place to keep that order, and it changes the hash of every entry whose items carry it.
void writeItem(CanonicalJsonWriter& w, const JournalItem& item) {
    w.beginObject();
    w.key("body");
    w.string(item.body);
    writeUuid(w, "id", item.id);
    w.key("imageFilenames");
    w.beginArray();
    // Filenames keep their stored order, so the same names in another order give different bytes
    // and a different hash.
    for (const auto& name : item.imageFilenames) {
        w.element();
        w.string(name);
    }
    w.endArray();
    // An item without a review gets no key at all rather than null. The decoder accepts both, so
    // text read with a null review is written back without the key.
    if (item.review) {
        const JournalReview& review = *item.review;
        w.key("review");
        w.beginObject();
        writeTime(w, "createdAt", review.createdAt);
        w.key("note");
        w.string(review.note);
        writeTime(w, "updatedAt", review.updatedAt);
        w.key("verdict");
        w.string(toString(review.verdict));
        w.endObject();
    }
    w.key("tag");
    w.string(item.tag);
    w.endObject();
}

// Whole items are nested here, so a change to an item's text, filenames or review reaches the
// entry's hash. The update time is part of the text too: the same words saved with another time
// hash differently.
void writeEntry(CanonicalJsonWriter& w, const JournalEntry& entry) {
    w.beginObject();
    writeTime(w, "createdAt", entry.createdAt);
    writeTime(w, "date", entry.date);
    writeUuid(w, "id", entry.id);
    w.key("items");
    w.beginArray();
    for (const auto& item : entry.items) {
        w.element();
        writeItem(w, item);
    }
    w.endArray();
    w.key("title");
    w.string(entry.title);
    writeTime(w, "updatedAt", entry.updatedAt);
    w.endObject();
}

void writeInfo(CanonicalJsonWriter& w, const JournalInfo& info) {
    w.beginObject();
    writeTime(w, "createdAt", info.createdAt);
    // Left out when unset, like an item's review. The venue is written as the word toString gives,
    // which parseExchangeVenue has to accept for the catalog to be read again.
    if (info.exchangeBinding) {
        w.key("exchangeBinding");
        w.beginObject();
        w.key("accountLabel");
        w.string(info.exchangeBinding->accountLabel);
        w.key("venue");
        w.string(toString(info.exchangeBinding->venue));
        w.endObject();
    }
    writeUuid(w, "id", info.id);
    w.key("name");
    w.string(info.name);
    writeTime(w, "updatedAt", info.updatedAt);
    w.endObject();
}

// Rough output size of an entry, so long journals are printed without regrowth.
std::size_t estimateSize(const JournalEntry& entry) {
    // The fixed parts leave room for what is not counted, such as keys and times, and an eighth of
    // the body for escapes. A 10-byte title with one item of a 4-byte tag and an 80-byte body
    // gives 256 + 10 + 192 + 4 + 80 + 10 = 552. This is no upper bound: a body full of escaped
    // characters can need more.
    std::size_t size = 256 + entry.title.size();
    for (const auto& item : entry.items) {
        size += 192 + item.tag.size() + item.body.size() + item.body.size() / 8;
        for (const auto& name : item.imageFilenames)
            size += 16 + name.size();
        if (item.review)
            size += 160 + item.review->note.size();
    }
    return size;
}

// ---- decoding ----

using Json = nlohmann::json;

// The last three arguments mean no callback, exceptions on, and comments refused as syntax errors.
// Only parse_error becomes DecodeError; other library errors, such as a number too large for a
// double, pass through unchanged.
Json parseOrThrow(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const Json::parse_error& error) {
        throw DecodeError(std::string("corrupt JSON: ") + error.what());
    }
}

// Returns a reference into the tree, not const, so that callers can move strings out. A key
// holding null counts as present here and fails the caller's type check instead.
Json& require(Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(std::string("missing key: ") + key);
    return *it;
}

std::string requireString(Json& object, const char* key) {
    Json& value = require(object, key);
    if (!value.is_string())
        throw DecodeError(std::string("expected string: ") + key);
    // Moving saves a copy of long bodies but leaves the node's string unspecified, so a key must
    // not be read a second time.
    return std::move(value.get_ref<std::string&>());
}

Uuid requireUuid(Json& object, const char* key) {
    Json& value = require(object, key);
    if (!value.is_string())
        throw DecodeError(std::string("expected string: ") + key);
    auto id = Uuid::parse(value.get_ref<const std::string&>());
    if (!id)
        throw DecodeError(std::string("invalid UUID: ") + key);
    return *id;
}

TimePoint requireDate(Json& object, const char* key) {
    Json& value = require(object, key);
    if (!value.is_string())
        throw DecodeError(std::string("expected string: ") + key);
    return parseIso8601(value.get_ref<const std::string&>());
}

// Only "version" is read this way. Values outside 32 bits are refused rather than
// truncated, so a damaged file never looks like a valid older or newer format.
std::int32_t requireInt(Json& object, const char* key) {
    const Json& value = require(object, key);
    // Builds the error without throwing it, so each branch shows its own throw and the function
    // needs no return at the end.
    const auto fail = [&] { return DecodeError(std::string("expected integer: ") + key); };
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // is_number_integer is true for unsigned values as well, and the parser stores integers
    // without a minus sign as unsigned. So -1 takes this branch and 1 the next.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto v = value.get<std::int64_t>();
        if (v < lo || v > hi)
            throw fail();
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_unsigned()) {
        // Compared in 64 bits before the cast: 2147483648 is one past hi and fails, where a bare
        // cast would turn it negative.
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(hi))
            throw fail();
        return static_cast<std::int32_t>(v);
    }
    // A whole number written as a float is accepted: 2.0 gives 2, while 2.5 fails the trunc test.
    // Both limits are exact as doubles, so the cast below cannot overflow.
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v) || v != std::trunc(v) || v < lo || v > hi)
            throw fail();
        return static_cast<std::int32_t>(v);
    }
    throw fail();
}

// Absent and null both mean that the optional part is not there. value is set only when the result
// is true, and it points into the object, so it must not outlive the tree.
bool hasNonNull(Json& object, const char* key, Json*& value) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return false;
    value = &*it;
    return true;
}

// Keys are looked up by name, so their order in the text is free and unknown keys are ignored;
// encoding the result again drops them.
JournalItem decodeItemObj(Json& json) {
    if (!json.is_object())
        throw DecodeError("item must be an object");
    JournalItem item;
    item.id = requireUuid(json, "id");
    item.tag = requireString(json, "tag");
    item.body = requireString(json, "body");
    Json& names = require(json, "imageFilenames");
    if (!names.is_array())
        throw DecodeError("imageFilenames must be an array");
    item.imageFilenames.reserve(names.size());
    for (Json& name : names) {
        if (!name.is_string())
            throw DecodeError("imageFilenames entries must be strings");
        item.imageFilenames.push_back(std::move(name.get_ref<std::string&>()));
    }
    // Runs once all names are collected and before the item is returned, so a refused name stops
    // the whole item by an exception.
    JournalImageFilename::validateAll(item.imageFilenames);
    Json* review = nullptr;
    if (hasNonNull(json, "review", review)) {
        if (!review->is_object())
            throw DecodeError("review must be an object");
        JournalReview r;
        // An unknown verdict word fails the item, and with it the entry or snapshot around it,
        // rather than falling back to a default.
        const auto verdict = parseReviewVerdict(requireString(*review, "verdict"));
        if (!verdict)
            throw DecodeError("invalid review verdict");
        r.verdict = *verdict;
        r.note = requireString(*review, "note");
        r.createdAt = requireDate(*review, "createdAt");
        r.updatedAt = requireDate(*review, "updatedAt");
        item.review = std::move(r);
    }
    return item;
}

// Used for a lone entry and for each entry of a snapshot, so both are held to the same rules. An
// empty items array is valid; a missing one is not.
JournalEntry decodeEntryObj(Json& json) {
    if (!json.is_object())
        throw DecodeError("entry must be an object");
    JournalEntry entry;
    entry.id = requireUuid(json, "id");
    entry.date = requireDate(json, "date");
    entry.title = requireString(json, "title");
    Json& items = require(json, "items");
    if (!items.is_array())
        throw DecodeError("items must be an array");
    entry.items.reserve(items.size());
    for (Json& item : items)
        entry.items.push_back(decodeItemObj(item));
    entry.createdAt = requireDate(json, "createdAt");
    entry.updatedAt = requireDate(json, "updatedAt");
    return entry;
}

} // namespace

std::string JournalSyncEncoding::encode(const JournalEntry& entry) {
    CanonicalJsonWriter w(estimateSize(entry));
    writeEntry(w, entry);
    return w.take();
}

std::string JournalSyncEncoding::encode(const JournalItem& item) {
    CanonicalJsonWriter w;
    writeItem(w, item);
    return w.take();
}

std::string JournalSyncEncoding::encode(const JournalInfo& info) {
    CanonicalJsonWriter w;
    writeInfo(w, info);
    return w.take();
}

std::string JournalSyncEncoding::encode(const JournalSnapshot& snapshot) {
    // Each estimate gets a quarter more, so 552 becomes 690, and 64 goes to the object around the
    // entries.
    std::size_t size = 64;
    for (const auto& entry : snapshot.entries)
        size += estimateSize(entry) * 5 / 4;
    CanonicalJsonWriter w(size);
    w.beginObject();
    w.key("entries");
    w.beginArray();
    for (const auto& entry : snapshot.entries) {
        w.element();
        writeEntry(w, entry);
    }
    w.endArray();
    w.key("version");
    w.integer(snapshot.version);
    w.endObject();
    return w.take();
}

std::string JournalSyncEncoding::encode(const JournalCatalogSnapshot& catalog) {
    CanonicalJsonWriter w;
    w.beginObject();
    writeUuid(w, "activeJournalID", catalog.activeJournalID);
    w.key("journals");
    w.beginArray();
    for (const auto& info : catalog.journals) {
        w.element();
        writeInfo(w, info);
    }
    w.endArray();
    w.key("version");
    w.integer(catalog.version);
    w.endObject();
    return w.take();
}

std::string JournalSyncEncoding::canonicalData(const JournalEntry& entry) { return encode(entry); }

// Hashes the bytes as given, without parsing them first: an entry's text with other spacing has
// another hash than contentHash(entry), which always starts from encode.
std::string JournalSyncEncoding::contentHash(std::string_view bytes) {
    const auto digest = sha256Bytes(bytes);
    return hexLower(digest.data(), digest.size());
}

std::string JournalSyncEncoding::contentHash(const JournalEntry& entry) { return contentHash(canonicalData(entry)); }

JournalEntry JournalSyncEncoding::decodeEntry(std::string_view text) {
    Json json = parseOrThrow(text);
    return decodeEntryObj(json);
}

JournalItem JournalSyncEncoding::decodeItem(std::string_view text) {
    Json json = parseOrThrow(text);
    return decodeItemObj(json);
}

JournalSnapshot JournalSyncEncoding::decodeSnapshot(std::string_view text) {
    Json json = parseOrThrow(text);
    if (!json.is_object())
        throw DecodeError("snapshot must be an object");
    JournalSnapshot snapshot;
    // Handed on as read: whether this version is supported is not decided here.
    snapshot.version = requireInt(json, "version");
    Json& entries = require(json, "entries");
    if (!entries.is_array())
        throw DecodeError("entries must be an array");
    snapshot.entries.reserve(entries.size());
    for (Json& entry : entries)
        snapshot.entries.push_back(decodeEntryObj(entry));
    return snapshot;
}

JournalCatalogSnapshot JournalSyncEncoding::decodeCatalogObject(std::string_view text) {
    Json json = parseOrThrow(text);
    if (!json.is_object())
        throw DecodeError("catalog must be an object");
    JournalCatalogSnapshot catalog;
    catalog.version = requireInt(json, "version");
    catalog.activeJournalID = requireUuid(json, "activeJournalID");
    Json& journals = require(json, "journals");
    if (!journals.is_array())
        throw DecodeError("journals must be an array");
    for (Json& element : journals) {
        if (!element.is_object())
            throw DecodeError("journal info must be an object");
        JournalInfo info;
        info.id = requireUuid(element, "id");
        info.name = requireString(element, "name");
        info.createdAt = requireDate(element, "createdAt");
        info.updatedAt = requireDate(element, "updatedAt");
        Json* binding = nullptr;
        // Once a binding is present, venue and accountLabel are both required, and an unknown
        // venue word fails the whole catalog, not just this journal.
        if (hasNonNull(element, "exchangeBinding", binding)) {
            if (!binding->is_object())
                throw DecodeError("exchangeBinding must be an object");
            const auto venue = parseExchangeVenue(requireString(*binding, "venue"));
            if (!venue)
                throw DecodeError("invalid exchange venue");
            info.exchangeBinding = JournalExchangeBinding{*venue, requireString(*binding, "accountLabel")};
        }
        catalog.journals.push_back(std::move(info));
    }
    return catalog;
}

} // namespace norvel
