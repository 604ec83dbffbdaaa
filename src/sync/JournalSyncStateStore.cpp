/*
 * Turns the sync state of a journal, and that of the device, into JSON files and back. Saving
 * builds the whole text in memory with StateJsonWriter and then passes it to atomicWriteFile.
 * Loading a journal's state first runs PlainStateReader straight over the bytes, and anything that
 * stops it sends the same text through a full nlohmann tree, so both readers must agree on each
 * text the quick one accepts. Members are looked up by name, and many keep their defaults when
 * absent or of another type. A value that spoils the whole file is reported by an exception, which
 * does not get past the public loading methods.
 */
#include "sync/JournalSyncStateStore.h"

#include "core/Crypto.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "sync/StateJsonWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace norvel {

namespace {

using Json = nlohmann::json;

// The journal's lower-case id stands before this suffix. Loading looks for exactly these two
// names, so a change to either leaves the states already on disk unread.
constexpr const char* journalStateSuffix = "-v2.json";
constexpr const char* deviceStateFilename = "device-v2.json";
// Written into every journal state file: its pushed-hash lists hold only the entry's latest upload,
// forgotten once the entry took another version from the store. A file without it was written by
// a build that kept several and carried them through pulls.
constexpr const char* latestUploadMark = "pushedHashesLatestOnly";

// Thrown by readers for a member that makes the whole file unusable.
struct RejectedFile {};

// ---- writing ----

// Members are written in ascending byte order of their names, the order of the files.

void writeOptionalString(StateJsonWriter& out, const char* name, const std::optional<std::string>& value) {
    // An absent value writes no member at all, while an empty text is written as "". Reading keeps
    // the two apart in the same way.
    if (value) {
        out.key(name);
        out.string(*value);
    }
}

void writeOptionalString(StateJsonWriter& out, const char* name, const std::optional<HashText>& value) {
    if (value) {
        out.key(name);
        out.string(value->view());
    }
}

void writeTime(StateJsonWriter& out, const char* name, TimePoint time) {
    char text[32];
    // The text is taken by the returned length, so nothing here relies on a terminator.
    const std::size_t length = formatIso8601Into(time, text);
    out.key(name);
    out.string(std::string_view(text, length));
}

void writeId(StateJsonWriter& out, const Uuid& id) {
    // Exactly the 36 characters of an id, with no room for a terminator, hence the view built from
    // the array's size.
    char text[36];
    id.toChars(text);
    out.string(std::string_view(text, sizeof text));
}

template <typename Text>
void writeStringArray(StateJsonWriter& out, const char* name, const std::vector<Text>& strings) {
    // An empty list is still written, as []. A caller that wants the member left out has to test
    // for that itself.
    out.key(name);
    out.beginArray();
    for (const Text& text : strings) {
        out.element();
        out.string(std::string_view(text));
    }
    out.endArray();
}

// The kind is the name of an inner object: a push settled with hash h becomes
// {"pushSettled":{"_0":"h"}}, while adoptRemote holds an empty object because it has no hash. An
// empty hash is written for the other two kinds, but the quick reader turns that down and leaves
// the file to the full one.
void writeSettlement(StateJsonWriter& out, const EntrySettlement& settlement) {
    const char* kind = nullptr;
    switch (settlement.kind) {
    case EntrySettlement::Kind::pushSettled:
        kind = "pushSettled";
        break;
    case EntrySettlement::Kind::adoptRemote:
        kind = "adoptRemote";
        break;
    case EntrySettlement::Kind::markSettled:
        kind = "markSettled";
        break;
    }
    if (!kind)
        return; // a kind this version does not know is not written
    out.key("settlement");
    out.beginObject();
    out.key(kind);
    out.beginObject();
    if (settlement.kind != EntrySettlement::Kind::adoptRemote) {
        out.key("_0");
        out.string(settlement.hash);
    }
    out.endObject();
    out.endObject();
}

// Sixteen hexadecimal digits per part, one blank between: a ten-year journal holds some ten
// thousand items, and one line per part would double the file.
std::string partsText(const std::vector<std::uint64_t>& parts) {
    // Two parts take 2 * 17 - 1 = 33 characters. The string starts out all blanks, so only the
    // words at 0 and 17 are written and the separator at 16 is already there. The empty list needs
    // its own case, as 0 - 1 would wrap.
    std::string text(parts.empty() ? 0 : parts.size() * 17 - 1, ' ');
    for (std::size_t i = 0; i < parts.size(); ++i)
        writeHexWord(parts[i], text.data() + 17 * i);
    return text;
}

// Anything but that form is read as "unknown", which costs a merge its precision but no words.
std::optional<std::vector<std::uint64_t>> partsFromText(std::string_view text) {
    std::vector<std::uint64_t> parts;
    // Whole parts with single blanks between leave a remainder of 16: one part is 16 characters,
    // two are 33, three are 50. Empty text passes and gives an empty list, which is not the same
    // as an unknown one.
    if (!text.empty() && text.size() % 17 != 16)
        return std::nullopt;
    parts.reserve((text.size() + 1) / 17);
    for (std::size_t at = 0; at < text.size(); at += 17) {
        const std::optional<std::uint64_t> part = readHexWord(text.substr(at, 16));
        // The character after a part must be a blank, except after the last, where the text ends.
        if (!part || (at + 16 < text.size() && text[at + 16] != ' '))
            return std::nullopt;
        parts.push_back(*part);
    }
    // The list is kept ascending, so a file in another order is put right here. Files written from
    // a sorted list cost only the check.
    if (!std::is_sorted(parts.begin(), parts.end()))
        std::sort(parts.begin(), parts.end());
    return parts;
}

// A member added here must also be read by readEntryState, or it is lost at the next load. A name
// that the quick reader's table lacks makes that reader give up the whole file to the full one,
// which costs time but no data.
void writeEntryState(StateJsonWriter& out, const EntrySyncState& entry) {
    out.beginObject();
    if (entry.agreedParts) {
        out.key("agreedParts");
        out.string(partsText(*entry.agreedParts));
    }
    writeOptionalString(out, "localHash", entry.localHash);
    if (entry.localTextCheck) {
        out.key("localTextCheck");
        out.string(entry.localTextCheck->hex());
    }
    writeStringArray(out, "pushedHashes", entry.pushedHashes);
    writeOptionalString(out, "remoteContentHash", entry.remoteContentHash);
    writeOptionalString(out, "remoteRev", entry.remoteRev);
    writeOptionalString(out, "seenMergeSent", entry.seenMergeSent);
    if (entry.settlement)
        writeSettlement(out, *entry.settlement);
    if (entry.tombstoneDeletedAt)
        writeTime(out, "tombstoneDeletedAt", *entry.tombstoneDeletedAt);
    writeOptionalString(out, "tombstoneRev", entry.tombstoneRev);
    // Only when there are any: most days have none, and a build that does not know the member
    // reads the rest of the file as before.
    if (!entry.uploadsInDoubt.empty())
        writeStringArray(out, "uploadsInDoubt", entry.uploadsInDoubt);
    out.endObject();
}

// The three versions of the entry are written only where present, and readConflict leaves the
// others unset.
void writeConflict(StateJsonWriter& out, const SyncConflictRecord& conflict) {
    out.beginObject();
    writeTime(out, "detectedAt", conflict.detectedAt);
    out.key("displayDay");
    out.string(conflict.displayDay);
    out.key("entryID");
    writeId(out, conflict.entryID);
    out.key("id");
    writeId(out, conflict.id);
    // Each version is the entry's canonical text read back, so it takes this file's layout.
    const auto version = [&](const char* name, const std::optional<JournalEntry>& entry) {
        if (entry) {
            out.key(name);
            out.value(Json::parse(JournalSyncEncoding::encode(*entry)));
        }
    };
    version("localEntry", conflict.localEntry);
    version("mergedEntry", conflict.mergedEntry);
    version("remoteEntry", conflict.remoteEntry);
    out.key("remotePath");
    out.string(conflict.remotePath);
    out.key("summary");
    out.string(conflict.summary);
    out.endObject();
}

void writeOptionalInteger(StateJsonWriter& out, const char* name, const std::optional<std::int64_t>& value) {
    if (value) {
        out.key(name);
        out.integer(*value);
    }
}

// The members follow one another in the byte order of their names, so a new one has to be placed
// by that order and not by topic. The quick reader does not depend on it for correctness, only for
// speed within its two large members.
std::string stateText(const JournalSyncState& state) {
    // About 150 bytes per remote file and entry record: one allocation for most files.
    StateJsonWriter out(4096 + 160 * (state.remoteFiles.size() + state.entries.size()));
    out.beginObject();
    writeOptionalString(out, "cursor", state.cursor);

    out.key("discoveredJournals");
    out.beginObject();
    for (const auto& [key, record] : state.discoveredJournals) {
        out.key(key);
        out.beginObject();
        out.key("manifest");
        out.value(Json::parse(encodeManifest(record.manifest)));
        out.key("manifestRev");
        out.string(record.manifestRev);
        out.endObject();
    }
    out.endObject();

    // The map's order of identifiers is the byte order of their upper-case text.
    out.key("entries");
    out.beginObject();
    for (const auto& [id, entry] : state.entries) {
        char text[36];
        id.toChars(text);
        out.key(std::string_view(text, sizeof text));
        writeEntryState(out, entry);
    }
    out.endObject();

    if (state.lastSyncAt)
        writeTime(out, "lastSyncAt", *state.lastSyncAt);
    if (state.manifestFormatVersion) {
        out.key("manifestFormatVersion");
        out.integer(*state.manifestFormatVersion);
    }
    writeOptionalString(out, "manifestName", state.manifestName);
    writeOptionalString(out, "manifestRev", state.manifestRev);
    // Upper-case letters come before lower-case ones in byte order: this name and
    // "pendingConflicts" part at 'C' (0x43) against 's' (0x73), so this one goes first.
    writeStringArray(out, "pendingConflictCleanups", state.pendingConflictCleanups);

    out.key("pendingConflicts");
    out.beginArray();
    for (const SyncConflictRecord& conflict : state.pendingConflicts) {
        out.element();
        writeConflict(out, conflict);
    }
    out.endArray();

    // Can be written for any state, since the readers cut down the hash lists of an unmarked file
    // before they return the state. From then on the lists keep to what the mark says.
    out.key(latestUploadMark);
    out.value(Json(true));

    out.key("remoteFiles");
    out.beginObject();
    for (const auto& [path, record] : state.remoteFiles) {
        out.key(path);
        out.beginObject();
        writeOptionalString(out, "contentHash", record.contentHash);
        out.key("rev");
        out.string(record.rev);
        if (record.storedAt)
            writeTime(out, "storedAt", *record.storedAt);
        out.endObject();
    }
    out.endObject();

    writeOptionalInteger(out, "storeClockAheadMilliseconds", state.storeClockAheadMilliseconds);
    writeOptionalInteger(out, "tradingSnapshotDeletedAtMilliseconds",
                         state.tradingSnapshotDeletedAtMilliseconds);
    writeOptionalInteger(out, "tradingSnapshotFetchedAtMilliseconds",
                         state.tradingSnapshotFetchedAtMilliseconds);
    writeOptionalString(out, "tradingSnapshotRev", state.tradingSnapshotRev);
    writeOptionalString(out, "tradingSnapshotTombstoneRev", state.tradingSnapshotTombstoneRev);
    out.endObject();
    return out.take();
}

void writeIdArray(StateJsonWriter& out, const char* name, const std::vector<Uuid>& ids) {
    out.key(name);
    out.beginArray();
    for (const Uuid& id : ids) {
        out.element();
        writeId(out, id);
    }
    out.endArray();
}

// Journal deletions go through their shared encoder, whose text readDeviceState gives to the
// matching decoder. Snapshot removals are spelled out member by member, so the names here and in
// readTradingSnapshotTombstone have to change together.
std::string deviceStateText(const JournalDeviceSyncState& state) {
    StateJsonWriter out;
    out.beginObject();
    out.key("pendingJournalDeletions");
    out.beginArray();
    for (const JournalDeletionTombstone& tombstone : state.pendingJournalDeletions) {
        out.element();
        out.value(Json::parse(encodeJournalDeletionTombstone(tombstone)));
    }
    out.endArray();

    out.key("pendingTradingSnapshotDeletions");
    out.beginArray();
    for (const JournalTradingSnapshotTombstone& tombstone : state.pendingTradingSnapshotDeletions) {
        out.element();
        out.beginObject();
        out.key("deletedAtMilliseconds");
        out.integer(tombstone.deletedAtMilliseconds);
        out.key("deviceID");
        out.string(tombstone.deviceID);
        out.key("journalID");
        writeId(out, tombstone.journalID);
        out.endObject();
    }
    out.endArray();

    writeIdArray(out, "processedJournalTombstones", state.processedJournalTombstones);
    writeIdArray(out, "unackedRemoteDeletions", state.unackedRemoteDeletions);
    out.endObject();
    return out.take();
}

// ---- reading ----

const Json* member(const Json& object, const char* key) {
    // On a value that is no object, find gives end and the result is null. A member holding JSON
    // null gives a pointer that is not null, which is why callers test the type as well. The
    // pointer leads into `object` and lives no longer than it.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void readString(const Json& object, const char* key, std::optional<std::string>& field) {
    if (const Json* value = member(object, key); value && value->is_string())
        field = value->get<std::string>();
}

void readString(const Json& object, const char* key, std::optional<HashText>& field) {
    if (const Json* value = member(object, key); value && value->is_string())
        field = HashText(value->get_ref<const std::string&>());
}

// A missing member or one of another type leaves the field as the caller set it, here mostly an
// empty string.
void readString(const Json& object, const char* key, std::string& field) {
    if (const Json* value = member(object, key); value && value->is_string())
        field = value->get<std::string>();
}

// A time of another type is ignored; a text that is no time makes the file unusable.
template <typename Field> void readTime(const Json& object, const char* key, Field& field) {
    if (const Json* value = member(object, key); value && value->is_string())
        field = parseIso8601(value->get_ref<const std::string&>());
}

template <typename T> void readInteger(const Json& object, const char* key, std::optional<T>& field) {
    const Json* value = member(object, key);
    // nlohmann stores a whole number without a minus sign as unsigned and a negative one as
    // signed, so each is fetched as what it is. A number written as 5.0 is a float and leaves the
    // field unset.
    if (!value || !value->is_number_integer())
        return;
    field = value->is_number_unsigned() ? static_cast<T>(value->get<std::uint64_t>())
                                        : static_cast<T>(value->get<std::int64_t>());
}

// Elements that are not strings are dropped and the others keep their order, so the result can be
// shorter than the array.
template <typename Text = std::string> std::vector<Text> stringElements(const Json& array) {
    std::vector<Text> strings;
    for (const Json& element : array) {
        if (element.is_string())
            strings.emplace_back(element.get_ref<const std::string&>());
    }
    return strings;
}

std::vector<Uuid> idElements(const Json& array) {
    std::vector<Uuid> ids;
    for (const Json& element : array) {
        // A text that does not parse as an id is dropped like an element of another type, without
        // touching its neighbours.
        if (!element.is_string())
            continue;
        if (auto id = Uuid::parse(element.get_ref<const std::string&>()))
            ids.push_back(*id);
    }
    return ids;
}

// Takes the hash from {"_0":"h"} or from a bare "h". An object without "_0" gives an empty hash,
// but one whose "_0" is not a string makes the whole file unusable.
std::string settlementHash(const Json& value) {
    if (value.is_object()) {
        if (const Json* hash = member(value, "_0")) {
            if (!hash->is_string())
                throw RejectedFile{};
            return hash->get<std::string>();
        }
    }
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<EntrySettlement> readSettlement(const Json& entry) {
    using Kind = EntrySettlement::Kind;
    // Once a "settlement" object is there it alone decides: if it names no known kind the answer
    // is none, and the flat keys below are not consulted. Should it name several kinds, the first
    // in this order stands.
    if (const Json* settlement = member(entry, "settlement"); settlement && settlement->is_object()) {
        if (const Json* push = member(*settlement, "pushSettled"))
            return EntrySettlement{Kind::pushSettled, settlementHash(*push)};
        if (member(*settlement, "adoptRemote"))
            return EntrySettlement{Kind::adoptRemote, {}};
        if (const Json* mark = member(*settlement, "markSettled"))
            return EntrySettlement{Kind::markSettled, settlementHash(*mark)};
        return std::nullopt;
    }
    // Flat keys written by earlier versions.
    if (const Json* push = member(entry, "settledPushHash"); push && push->is_string())
        return EntrySettlement{Kind::pushSettled, push->get<std::string>()};
    if (const Json* adopt = member(entry, "settleAdoptRemote");
        adopt && adopt->is_boolean() && adopt->get<bool>())
        return EntrySettlement{Kind::adoptRemote, {}};
    if (const Json* mark = member(entry, "settleMarkHash"); mark && mark->is_string())
        return EntrySettlement{Kind::markSettled, mark->get<std::string>()};
    return std::nullopt;
}

// A value that is no object gives a blank entry instead of an error, so the id stays in the map
// with nothing agreed on. The tests of type here are mild, but a damaged time or settlement hash
// throws on to the caller and costs the whole file.
EntrySyncState readEntryState(const Json& json) {
    EntrySyncState entry;
    if (!json.is_object())
        return entry;
    readString(json, "localHash", entry.localHash);
    readString(json, "remoteRev", entry.remoteRev);
    readString(json, "remoteContentHash", entry.remoteContentHash);
    readString(json, "tombstoneRev", entry.tombstoneRev);
    readString(json, "seenMergeSent", entry.seenMergeSent);
    readTime(json, "tombstoneDeletedAt", entry.tombstoneDeletedAt);
    if (const Json* hashes = member(json, "pushedHashes"); hashes && hashes->is_array())
        entry.pushedHashes = stringElements<HashText>(*hashes);
    if (const Json* hashes = member(json, "uploadsInDoubt"); hashes && hashes->is_array())
        entry.uploadsInDoubt = stringElements<HashText>(*hashes);
    entry.settlement = readSettlement(json);
    if (const Json* parts = member(json, "agreedParts"); parts && parts->is_string())
        entry.agreedParts = partsFromText(parts->get_ref<const std::string&>());
    if (const Json* check = member(json, "localTextCheck"); check && check->is_string())
        entry.localTextCheck = TextCheck::fromHex(check->get_ref<const std::string&>());
    return entry;
}

SyncConflictRecord readConflict(const Json& json) {
    SyncConflictRecord conflict;
    // Set first, so that a record without a readable id can still be told from others. Such a
    // record gets a different id at each load until the state is saved.
    conflict.id = Uuid::generate();
    if (!json.is_object())
        return conflict;
    for (auto [key, field] : {std::pair{"id", &conflict.id}, std::pair{"entryID", &conflict.entryID}}) {
        if (const Json* value = member(json, key); value && value->is_string()) {
            if (auto id = Uuid::parse(value->get_ref<const std::string&>()))
                *field = *id;
        }
    }
    readString(json, "displayDay", conflict.displayDay);
    readString(json, "remotePath", conflict.remotePath);
    readString(json, "summary", conflict.summary);
    readTime(json, "detectedAt", conflict.detectedAt);
    for (auto [key, version] :
         {std::pair{"localEntry", &conflict.localEntry}, std::pair{"remoteEntry", &conflict.remoteEntry},
          std::pair{"mergedEntry", &conflict.mergedEntry}}) {
        // The decoder works on text, so the subtree is written out again for it. What it throws is
        // not caught here and ends the reading of the file.
        if (const Json* value = member(json, key); value && value->is_object())
            *version = JournalSyncEncoding::decodeEntry(value->dump());
    }
    return conflict;
}

// Stricter than the reading of an entry: a record that is no object, or whose "rev" is no string,
// rejects the file as a whole. A missing "rev" is accepted and stays empty.
RemoteFileRecord readRemoteFile(const Json& json) {
    if (!json.is_object())
        throw RejectedFile{};
    RemoteFileRecord record;
    if (const Json* rev = member(json, "rev")) {
        if (!rev->is_string())
            throw RejectedFile{};
        record.rev = rev->get<std::string>();
    }
    readString(json, "contentHash", record.contentHash);
    readTime(json, "storedAt", record.storedAt);
    return record;
}

// Follows the rules of readRemoteFile, so one bad record here also costs the whole state. The
// manifest goes back to text because its decoder takes text.
DiscoveredJournalRecord readDiscoveredJournal(const Json& json) {
    if (!json.is_object())
        throw RejectedFile{};
    DiscoveredJournalRecord record;
    if (const Json* manifest = member(json, "manifest"))
        record.manifest = decodeManifest(manifest->dump());
    if (const Json* rev = member(json, "manifestRev")) {
        if (!rev->is_string())
            throw RejectedFile{};
        record.manifestRev = rev->get<std::string>();
    }
    return record;
}

// A mark of false, or of another type, counts as no mark.
bool hasLatestUploadMark(const Json& json) {
    const Json* mark = json.is_object() ? member(json, latestUploadMark) : nullptr;
    return mark && mark->is_boolean() && mark->get<bool>();
}

// A list from a file without the mark is trusted only where it ends with the version last agreed
// on with the store: a remote version with that hash is then that version unchanged, whoever wrote
// it. Any other may be older than a version the entry took since, which another device can put
// back byte for byte; taken for this device's own, it would be written over or deleted unseen.
void keepVouchedPushedHashes(JournalSyncState& state) {
    for (auto& [id, entry] : state.entries) {
        if (entry.pushedHashes.empty())
            continue;
        // With the list h1, h2, h3 and h3 as the remote content hash, only h3 is left. With h2 as
        // the remote hash the list is emptied, although h2 is in it, since only the newest upload
        // is compared.
        if (entry.remoteContentHash && entry.pushedHashes.back() == *entry.remoteContentHash)
            entry.pushedHashes.erase(entry.pushedHashes.begin(), std::prev(entry.pushedHashes.end()));
        else
            entry.pushedHashes.clear();
    }
}

// The members the readers take as they come; the entries' pushed hashes are vouched for after.
JournalSyncState readMembers(const Json& json) {
    // Each member is looked for on its own, so the order in the file does not matter and unknown
    // members are passed over. A value that is no object gives the empty state.
    JournalSyncState state;
    if (!json.is_object())
        return state;
    readString(json, "cursor", state.cursor);
    readString(json, "manifestRev", state.manifestRev);
    readString(json, "manifestName", state.manifestName);
    readString(json, "tradingSnapshotRev", state.tradingSnapshotRev);
    readString(json, "tradingSnapshotTombstoneRev", state.tradingSnapshotTombstoneRev);
    readInteger(json, "manifestFormatVersion", state.manifestFormatVersion);
    readInteger(json, "tradingSnapshotFetchedAtMilliseconds", state.tradingSnapshotFetchedAtMilliseconds);
    readInteger(json, "tradingSnapshotDeletedAtMilliseconds", state.tradingSnapshotDeletedAtMilliseconds);
    readInteger(json, "storeClockAheadMilliseconds", state.storeClockAheadMilliseconds);
    readTime(json, "lastSyncAt", state.lastSyncAt);

    if (const Json* files = member(json, "remoteFiles"); files && files->is_object()) {
        for (const auto& [path, value] : files->items())
            state.remoteFiles[path] = readRemoteFile(value);
    }
    if (const Json* entries = member(json, "entries"); entries && entries->is_object()) {
        // A key that is no id is skipped together with its value. Two keys that parse to the same
        // id share one place in the map, and the one met later replaces the other.
        for (const auto& [key, value] : entries->items()) {
            if (auto id = Uuid::parse(key))
                state.entries[*id] = readEntryState(value);
        }
    }
    if (const Json* conflicts = member(json, "pendingConflicts"); conflicts && conflicts->is_array()) {
        for (const Json& element : *conflicts)
            state.pendingConflicts.push_back(readConflict(element));
    }
    if (const Json* cleanups = member(json, "pendingConflictCleanups"); cleanups && cleanups->is_array())
        state.pendingConflictCleanups = stringElements(*cleanups);
    if (const Json* discovered = member(json, "discoveredJournals"); discovered && discovered->is_object()) {
        for (const auto& [key, value] : discovered->items())
            state.discoveredJournals[key] = readDiscoveredJournal(value);
    }
    return state;
}

// Runs for a tree of the whole file. The quick reader repeats the same two steps itself, because
// it hands over its entries only after the other members are read.
JournalSyncState readState(const Json& json) {
    JournalSyncState state = readMembers(json);
    if (!hasLatestUploadMark(json))
        keepVouchedPushedHashes(state);
    return state;
}

// ---- the quick read of the two large members ----

// A state file as this program writes it is read without building a tree of the two members that
// grow with the journal, "entries" and "remoteFiles": a ten-year journal's file is megabytes, and
// the first pass after a start reads it. Anything this reader is not sure of (escapes or non-ASCII
// text in those members, a member it does not know, a value of another type or one that does not
// parse, a repeated name, a syntax error) sends the whole file to the full reader above, which
// decides as it always did.
struct NotPlain {};

// Makes one pass forward with at_ as its only position: each helper leaves at_ just behind what it
// took and nothing steps back. After an exception the reader and the half-filled list in listed_
// are of no more use. The text has to outlive the reader, which holds only a view of it.
class PlainStateReader {
  public:
    PlainStateReader(std::string_view text, ListedEntryIDs* listed) : text_(text), listed_(listed) {}

    JournalSyncState read() {
        JournalSyncState state;
        // Collects the small members as a tree, so that readMembers stays the one place that knows
        // how to read them.
        Json others = Json::object();
        std::set<std::string> seen;
        expect('{');
        if (!consume('}')) {
            do {
                std::string key = plainString();
                // A second "entries" would be merged into the first here, whereas the full reader
                // lets the last one stand.
                if (!seen.insert(key).second)
                    throw NotPlain{};
                expect(':');
                space();
                // An "entries" that is no object goes to the small members instead, where
                // readMembers passes over it just as it does for a whole tree.
                if (key == "entries" && peek() == '{')
                    readEntries(state.entries);
                else if (key == "remoteFiles" && peek() == '{')
                    readRemoteFiles(state.remoteFiles);
                else
                    others[key] = Json::parse(skipValue());
            } while (consume(','));
            expect('}');
        }
        space();
        // Anything but white space after the closing brace is left for the full reader to judge.
        if (at_ != text_.size())
            throw NotPlain{};
        JournalSyncState rest = readMembers(others);
        // The entries have to be in place before the pushed hashes are vouched for, as that step
        // walks them. readMembers saw neither of the two large members as an object, so nothing is
        // overwritten.
        rest.entries = std::move(state.entries);
        rest.remoteFiles = std::move(state.remoteFiles);
        if (!hasLatestUploadMark(others))
            keepVouchedPushedHashes(rest);
        return rest;
    }

  private:
    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    // The zero byte stands for the end of the text. It is never one of the characters asked for,
    // so consume fails there without a bounds test of its own.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool consume(char c) {
        space();
        if (peek() != c)
            return false;
        ++at_;
        return true;
    }
    void expect(char c) {
        if (!consume(c))
            throw NotPlain{};
    }

    // A string of printable ASCII without escapes; its text, without the quotes.
    std::string_view plainView() {
        expect('"');
        const std::size_t start = at_;
        std::size_t end = start;
#ifdef __SSE2__
        // Sixteen bytes at a time where the processor tests them at once: the state of a long
        // journal is megabytes, read at every start. A byte below 0x20 or above 0x7f is below 0x20
        // compared as signed.
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x20);
        // Runs only while sixteen whole bytes are left, so no load reaches past the text. The
        // shorter loops below finish the rest from the same `end`.
        while (end + 16 <= text_.size()) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + end));
            const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
            const unsigned unusual = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmplt_epi8(bytes, control))));
            if (quotes) {
                // Isolates the lowest quote and sets all bits below it. For quotes at bytes 3 and
                // 6 the mask is 0b1001000, the lowest bit 0b1000 and `before` 0b0111, so only
                // bytes 0 to 2 are tested. What follows the closing quote belongs to other tokens
                // and must not count.
                const unsigned before = (quotes & (~quotes + 1)) - 1;
                if (unusual & before)
                    throw NotPlain{};
                end += static_cast<std::size_t>(std::countr_zero(quotes));
                at_ = end + 1;
                return text_.substr(start, end - start);
            }
            if (unusual)
                throw NotPlain{};
            end += 16;
        }
#endif
        // Eight bytes at a time: most of the file is such strings. For each test the lowest byte
        // marked is exact, and a byte is only ever marked wrongly above one marked rightly.
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            // Marks the top bit of each byte that is zero. Callers first XOR the word with the
            // byte they look for repeated eight times, which turns each match into zero.
            const auto zeroBytes = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
            while (end + 8 <= text_.size()) {
                std::uint64_t word;
                std::memcpy(&word, text_.data() + end, 8);
                const std::uint64_t quotes = zeroBytes(word ^ (ones * '"'));
                const std::uint64_t unusual =
                    (word & highs) | ((word - ones * 0x20) & ~word & highs) | zeroBytes(word ^ (ones * '\\'));
                // Works as above, but with one mark per eight bits. A closing quote at byte 3 sets
                // bit 31, `before` covers bits 0 to 30 and so the marks of bytes 0 to 2 at 7, 15
                // and 23, and 31 / 8 gives back 3.
                if (quotes) {
                    const std::uint64_t before = (quotes & -quotes) - 1;
                    if (unusual & before)
                        throw NotPlain{};
                    end += static_cast<std::size_t>(std::countr_zero(quotes)) / 8;
                    at_ = end + 1;
                    return text_.substr(start, end - start);
                }
                if (unusual)
                    throw NotPlain{};
                end += 8;
            }
        }
        // Takes the last few bytes one at a time, and the whole string on a machine of the other
        // byte order without the wider test.
        for (; end < text_.size(); ++end) {
            const unsigned char c = static_cast<unsigned char>(text_[end]);
            if (c == '"') {
                at_ = end + 1;
                return text_.substr(start, end - start);
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                throw NotPlain{};
        }
        // The text ended before a closing quote.
        throw NotPlain{};
    }

    // Makes a copy, since what plainView returns points into the text being read.
    std::string plainString() { return std::string(plainView()); }

    // The text of one value, for the full reader; strings may hold anything here.
    std::string_view skipValue() {
        // Finds only where the value ends. For {"a":[1,2]} the depth goes 1, 2, 1, 0 and the loop
        // stops behind the last brace. Brackets are counted and not matched, so "[}" gets through
        // here, and Json::parse, which is given the result, refuses it.
        space();
        const std::size_t start = at_;
        int depth = 0;
        do {
            if (at_ >= text_.size())
                throw NotPlain{};
            const char c = text_[at_++];
            if (c == '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string. A backslash as the last byte carries at_ past the end, which the
                // test below catches.
                while (at_ < text_.size() && text_[at_] != '"')
                    at_ += text_[at_] == '\\' ? 2 : 1;
                if (at_++ >= text_.size())
                    throw NotPlain{};
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // A closing bracket where a value should begin, as in "a":}, would take the depth
                // to -1.
                if (--depth < 0)
                    throw NotPlain{};
            } else if (depth == 0) {
                // A number or a literal: up to the next delimiter.
                while (at_ < text_.size() && !std::strchr(",}] \n\r\t", text_[at_]))
                    ++at_;
            }
        } while (depth > 0);
        return text_.substr(start, at_ - start);
    }

    // Calls `member` with each name of an object; it reads the value.
    template <typename Member> void members(Member&& member) {
        // The callback must read exactly one value and leave at_ right behind it, or the comma and
        // the brace are looked for in the wrong place. A comma before the closing brace fails too,
        // since a name has to follow it.
        expect('{');
        if (consume('}'))
            return;
        do {
            const std::string_view name = plainView();
            expect(':');
            member(name);
        } while (consume(','));
        expect('}');
    }

    void readRemoteFiles(std::map<std::string, RemoteFileRecord>& files) {
        members([&](std::string_view path) {
            // The file is written in order: only a name out of order needs a look for a repeat.
            if (!files.empty() && std::string_view(files.rbegin()->first) >= path && files.contains(std::string(path)))
                throw NotPlain{};
            RemoteFileRecord record;
            // std::exchange raises the flag and returns its old value, so a name met a second time
            // matches no branch and falls through to the throw.
            bool rev = false;
            bool hash = false;
            bool stored = false;
            members([&](std::string_view name) {
                if (name == "rev" && !std::exchange(rev, true))
                    record.rev = plainString();
                else if (name == "contentHash" && !std::exchange(hash, true))
                    record.contentHash.emplace(plainView());
                else if (name == "storedAt" && !std::exchange(stored, true))
                    record.storedAt = parseIso8601(plainView());
                else
                    throw NotPlain{};
            });
            // The hint makes each insertion cheap while paths arrive in order, and a path out of
            // order still lands in its right place. The list below takes `path` from the text, so
            // moving the record does not affect it.
            files.emplace_hint(files.end(), std::string(path), std::move(record));
            if (listed_)
                listed_->add(path);
        });
    }

    void readEntries(std::map<Uuid, EntrySyncState>& entries) {
        members([&](std::string_view key) {
            const std::optional<Uuid> id = Uuid::parse(key);
            // As with the paths, the map is searched only for an id that does not follow the last
            // one. The full reader settles which of two values for one id stands.
            if (!id || (!entries.empty() && entries.rbegin()->first >= *id && entries.contains(*id)))
                throw NotPlain{};
            // Put into the map first and filled there. The reference holds while the entry is
            // read, as nothing is inserted into the map until the next key.
            EntrySyncState& entry = entries.emplace_hint(entries.end(), *id, EntrySyncState{})->second;
            // One bit for each position in `known`, set once that member has been read.
            unsigned seen = 0;
            members([&](std::string_view name) {
                // A name's position here is also its number in both switches and its bit in
                // `seen`. A new name therefore goes at the end and gets a case in each switch, and
                // one put in between would shift the numbers behind it.
                static constexpr std::string_view known[] = {
                    "agreedParts", "localHash",          "pushedHashes", "remoteContentHash", "remoteRev",
                    "settlement",  "tombstoneDeletedAt", "tombstoneRev", "localTextCheck", "uploadsInDoubt"};
                // Told apart by their first letter and length, then compared once.
                std::size_t which = std::size(known);
                switch (name.empty() ? '\0' : name.front()) {
                case 'a':
                    which = 0;
                    break;
                case 'l':
                    // "localHash" has 9 characters, so a name of that length is taken for it and
                    // one of any other length for "localTextCheck". The lines for 'r' and 't'
                    // choose in the same way.
                    which = name.size() == known[1].size() ? 1 : 8;
                    break;
                case 'p':
                    which = 2;
                    break;
                case 'r':
                    which = name.size() == known[3].size() ? 3 : 4;
                    break;
                case 's':
                    which = 5;
                    break;
                case 't':
                    which = name.size() == known[6].size() ? 6 : 7;
                    break;
                case 'u':
                    which = 9;
                    break;
                }
                // Letter and length give only a guess: "settled" arrives here as number 5 and is
                // turned down because it is not "settlement".
                if (which < std::size(known) && name != known[which])
                    which = std::size(known);
                // The unknown case is tested before the shift, so the shift only sees positions of
                // the table.
                if (which == std::size(known) || (seen & (1u << which)))
                    throw NotPlain{};
                seen |= 1u << which;
                switch (which) {
                case 0:
                    // The full reader would leave a damaged list out. Stopping here lets it do so,
                    // and keeps one reading for the same file.
                    entry.agreedParts = partsFromText(plainView());
                    if (!entry.agreedParts)
                        throw NotPlain{};
                    break;
                case 1:
                    entry.localHash.emplace(plainView());
                    break;
                case 2:
                    plainStrings(entry.pushedHashes);
                    break;
                case 3:
                    entry.remoteContentHash.emplace(plainView());
                    break;
                case 4:
                    entry.remoteRev = plainString();
                    break;
                case 5:
                    entry.settlement = plainSettlement();
                    break;
                case 6:
                    entry.tombstoneDeletedAt = parseIso8601(plainView());
                    break;
                case 7:
                    entry.tombstoneRev = plainString();
                    break;
                case 8:
                    entry.localTextCheck = TextCheck::fromHex(plainView());
                    if (!entry.localTextCheck)
                        throw NotPlain{};
                    break;
                case 9:
                    plainStrings(entry.uploadsInDoubt);
                    break;
                }
            });
        });
    }

    // Appends to what is there. The vector is empty at this point, because a repeated member has
    // been refused before the call.
    void plainStrings(std::vector<HashText>& strings) {
        expect('[');
        if (!consume(']')) {
            do
                strings.emplace_back(plainView());
            while (consume(','));
            expect(']');
        }
    }

    // Only the forms this program writes.
    EntrySettlement plainSettlement() {
        // Must name exactly one kind: a second one throws inside the loop, and an empty object
        // throws after it.
        std::optional<EntrySettlement> settlement;
        members([&](std::string_view kind) {
            if (settlement)
                throw NotPlain{};
            using Kind = EntrySettlement::Kind;
            const Kind which = kind == "pushSettled"   ? Kind::pushSettled
                               : kind == "adoptRemote" ? Kind::adoptRemote
                               : kind == "markSettled" ? Kind::markSettled
                                                       : throw NotPlain{};
            settlement = EntrySettlement{which, {}};
            members([&](std::string_view name) {
                // An empty hash here means that none has been read yet, so a second "_0" shows as
                // one that is no longer empty. For the same reason an empty text is refused below,
                // as it could not be told from a missing one.
                if (name != "_0" || which == Kind::adoptRemote || !settlement->hash.empty())
                    throw NotPlain{};
                settlement->hash = plainString();
                if (settlement->hash.empty())
                    throw NotPlain{};
            });
            if (which != Kind::adoptRemote && settlement->hash.empty())
                throw NotPlain{};
        });
        if (!settlement)
            throw NotPlain{};
        return *settlement;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    ListedEntryIDs* listed_;
};

// With `listed`, also the entry ids the journal's listed files name.
JournalSyncState readStateText(std::string_view text, const Uuid& journalID, std::vector<Uuid>* listed) {
    try {
        // Read beside the paths while they are at hand, rather than by a walk of the index after.
        ListedEntryIDs names(journalID);
        JournalSyncState state = PlainStateReader(text, listed ? &names : nullptr).read();
        // Set only once the whole read has succeeded, so a pass that broke off leaves no partial
        // list behind.
        if (listed)
            *listed = names.take();
        return state;
    } catch (...) {
        // Whatever stopped it, a value that does not parse included: the full reader may take a
        // later value of a repeated name, or leave the member out, and its reading is the file's.
    }
    // Starts again from the first byte, and nothing of the quick attempt is kept. The ids are then
    // taken from the index this reading gave, so that list and state belong together.
    JournalSyncState state = JournalSyncStateStore::readWithJsonReader(text);
    if (listed)
        *listed = ListedEntryIDs::of(state.remoteFiles, journalID);
    return state;
}

// Nothing here drops the record: an id that does not parse becomes the default Uuid, and a missing
// time becomes 0.
JournalTradingSnapshotTombstone readTradingSnapshotTombstone(const Json& json) {
    JournalTradingSnapshotTombstone tombstone;
    if (const Json* id = member(json, "journalID"); id && id->is_string())
        tombstone.journalID = Uuid::parse(id->get_ref<const std::string&>()).value_or(Uuid{});
    std::optional<std::int64_t> deletedAt;
    readInteger(json, "deletedAtMilliseconds", deletedAt);
    tombstone.deletedAtMilliseconds = deletedAt.value_or(0);
    readString(json, "deviceID", tombstone.deviceID);
    return tombstone;
}

JournalDeviceSyncState readDeviceState(const Json& json) {
    JournalDeviceSyncState state;
    if (!json.is_object())
        return state;
    if (const Json* deletions = member(json, "pendingJournalDeletions"); deletions && deletions->is_array()) {
        for (const Json& element : *deletions) {
            // One damaged record loses only itself: dropping the whole list would bring
            // back journals the user deleted.
            try {
                state.pendingJournalDeletions.push_back(decodeJournalDeletionTombstone(element.dump()));
            } catch (const std::exception&) {
            }
        }
    }
    if (const Json* ids = member(json, "unackedRemoteDeletions"); ids && ids->is_array())
        state.unackedRemoteDeletions = idElements(*ids);
    if (const Json* ids = member(json, "processedJournalTombstones"); ids && ids->is_array())
        state.processedJournalTombstones = idElements(*ids);
    if (const Json* deletions = member(json, "pendingTradingSnapshotDeletions");
        deletions && deletions->is_array()) {
        // Elements that are no objects are left out, and the rest of the list is kept.
        for (const Json& element : *deletions) {
            if (element.is_object())
                state.pendingTradingSnapshotDeletions.push_back(readTradingSnapshotTombstone(element));
        }
    }
    return state;
}

// Any failure, of the JSON, of a member or of a nested decoder, gives the empty state.
template <typename State, typename Reader> State loadFile(const std::filesystem::path& path, Reader reader) {
    const auto bytes = readFileBytes(path);
    if (!bytes)
        return State{};
    // RejectedFile and NotPlain derive from no exception class, so only a catch of everything
    // covers whatever a reader may throw.
    try {
        const Json json = Json::parse(*bytes);
        return reader(json);
    } catch (...) {
        return State{};
    }
}

// A journal state file's bytes, as readFileBytes reads them: none without a file, and a read error
// keeps what came before it. A long journal's file is megabytes, read at every start, so the buffer
// is filled by the file alone rather than cleared first.
class StateFileBytes {
  public:
    static std::optional<StateFileBytes> read(const std::filesystem::path& path) {
        std::error_code error;
        // status follows a symbolic link, so a link whose target is gone counts as no file.
        if (!std::filesystem::exists(std::filesystem::status(path, error)) || error)
            return std::nullopt;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        StateFileBytes bytes;
        struct stat info {};
        // The extra byte leaves room for the read that finds the end. A file of 1000 bytes gets
        // 1001: the first read can bring 1000, the next asks for 1 and gets 0. With exactly 1000
        // the buffer would be full and would have to grow just to learn that nothing follows.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
        for (;;) {
            // A read into no space returns 0, which would pass for the end of the file, so the
            // buffer grows first. This serves a file whose size was unknown or zero, and one that
            // has grown since fstat.
            if (bytes.size_ == bytes.capacity_)
                bytes.reserve(bytes.capacity_ + 65536);
            const ssize_t n = ::read(fd, bytes.data_.get() + bytes.size_, bytes.capacity_ - bytes.size_);
            if (n > 0) {
                bytes.size_ += static_cast<std::size_t>(n);
                continue;
            }
            // A signal that interrupts the read is no error of the file, so the same read is tried
            // again.
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        ::close(fd);
        return bytes;
    }

    // Points into the buffer and is good only while this object keeps it. For an empty file it is
    // an empty view, which neither reader accepts as JSON.
    std::string_view text() const { return {data_.get(), size_}; }

  private:
    // The capacity must not be below size_, since that many bytes are copied. The new block is
    // filled before the old one goes.
    void reserve(std::size_t capacity) {
        auto larger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0)
            std::memcpy(larger.get(), data_.get(), size_);
        data_ = std::move(larger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Only the folder itself, beside the journals': a data folder gone with its drive is not made anew.
bool makeOnlyFolder(const std::filesystem::path& directory) {
    std::error_code ignored;
    std::filesystem::create_directory(directory, ignored);
    return true;
}

template <typename Builder>
bool saveFile(const JournalSyncStateStore::FolderMaker& makeFolder, const std::filesystem::path& directory,
              const std::filesystem::path& path, Builder build, const char* failureMessage) {
    // The text is built only after the folder step has succeeded, and inside the try: an encoder
    // or an allocation that throws ends in the same message and the same false as a failed write.
    try {
        if (makeFolder(directory) && atomicWriteFile(path, build()))
            return true;
    } catch (...) {
    }
    std::fputs(failureMessage, stderr);
    return false;
}

} // namespace

// An empty FolderMaker selects the default above. Nothing on disk is touched before the first
// save.
JournalSyncStateStore::JournalSyncStateStore(std::filesystem::path directory, FolderMaker makeFolder)
    : directory_(std::move(directory)),
      makeFolder_(makeFolder ? std::move(makeFolder) : FolderMaker(makeOnlyFolder)) {}

std::filesystem::path JournalSyncStateStore::stateURL(const Uuid& journalID) const {
    return directory_ / (journalID.toLowerString() + journalStateSuffix);
}

std::filesystem::path JournalSyncStateStore::deviceStateURL() const {
    return directory_ / deviceStateFilename;
}

bool JournalSyncStateStore::stateExists(const Uuid& journalID) const {
    std::error_code error;
    // Looks at the name itself and does not follow a link, so a dangling link exists here although
    // load would find no file. An error while looking counts as not there.
    const auto status = std::filesystem::symlink_status(stateURL(journalID), error);
    return !error && std::filesystem::exists(status);
}

// A file that is already gone is no error, and a failure to remove one is not reported. The
// device's own state file is left as it is.
void JournalSyncStateStore::clear(const Uuid& journalID) const {
    std::error_code ignored;
    std::filesystem::remove(stateURL(journalID), ignored);
}

JournalSyncState JournalSyncStateStore::load(const Uuid& journalID) const {
    return load(journalID, nullptr);
}

JournalSyncState JournalSyncStateStore::readWithJsonReader(std::string_view text) {
    // Serves as the fallback of readStateText as well, so a syntax error and a rejected record
    // both end in the empty state here and do not travel further.
    try {
        return readState(Json::parse(text));
    } catch (...) {
        return {};
    }
}

JournalSyncState JournalSyncStateStore::load(const Uuid& journalID, std::vector<Uuid>* listedEntryIDs) const {
    // Emptied before anything can return, so that a missing file does not leave the ids of an
    // earlier call in the caller's list.
    if (listedEntryIDs)
        listedEntryIDs->clear();
    const std::optional<StateFileBytes> bytes = StateFileBytes::read(stateURL(journalID));
    if (!bytes)
        return {};
    try {
        // `bytes` outlives the call, which matters because the quick reader works on views of it.
        // What ends up in the state has been copied out.
        return readStateText(bytes->text(), journalID, listedEntryIDs);
    } catch (...) {
        // An exception that gets this far, such as a failed allocation, must not leave ids without
        // the state they belong to.
        if (listedEntryIDs)
            listedEntryIDs->clear();
        return {};
    }
}

std::optional<JournalSyncState> JournalSyncStateStore::loadIfReadable(const Uuid& journalID) const {
    const auto bytes = readFileBytes(stateURL(journalID));
    if (!bytes)
        return std::nullopt;
    // With exceptions turned off, a syntax error gives a discarded value. Valid JSON that is no
    // object is turned away as well, where load would take it as an empty state.
    const Json json = Json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    try {
        return readStateText(*bytes, journalID, nullptr);
    } catch (...) {
        return std::nullopt;
    }
}

bool JournalSyncStateStore::save(const JournalSyncState& state, const Uuid& journalID) const {
    // The text is built by a callback so that this happens within the try of saveFile and only
    // once the folder is there.
    return saveFile(
        makeFolder_, directory_, stateURL(journalID), [&] { return stateText(state); },
        "Norvel sync state save failed\n");
}

JournalDeviceSyncState JournalSyncStateStore::loadDeviceState() const {
    // A missing file and an unreadable one both give the empty device state, so a caller cannot
    // tell them apart from this result.
    return loadFile<JournalDeviceSyncState>(deviceStateURL(), readDeviceState);
}

bool JournalSyncStateStore::saveDeviceState(const JournalDeviceSyncState& state) const {
    return saveFile(
        makeFolder_, directory_, deviceStateURL(), [&] { return deviceStateText(state); },
        "Norvel sync device state save failed\n");
}

} // namespace norvel
