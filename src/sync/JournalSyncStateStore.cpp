#include "sync/JournalSyncStateStore.h"

#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <system_error>
#include <utility>

namespace norvel {

namespace {

using Json = nlohmann::json;

constexpr const char* journalStateSuffix = "-v2.json";
constexpr const char* deviceStateFilename = "device-v2.json";

// Thrown by readers for a member that makes the whole file unusable.
struct RejectedFile {};

std::string dumpState(const Json& json) {
    return json.dump(2, ' ', false, Json::error_handler_t::strict);
}

// ---- writing ----

Json settlementJson(const EntrySettlement& settlement) {
    Json json = Json::object();
    switch (settlement.kind) {
    case EntrySettlement::Kind::pushSettled:
        json["pushSettled"] = Json{{"_0", settlement.hash}};
        break;
    case EntrySettlement::Kind::adoptRemote:
        json["adoptRemote"] = Json::object();
        break;
    case EntrySettlement::Kind::markSettled:
        json["markSettled"] = Json{{"_0", settlement.hash}};
        break;
    }
    return json;
}

bool isKnownSettlement(const EntrySettlement& settlement) {
    switch (settlement.kind) {
    case EntrySettlement::Kind::pushSettled:
    case EntrySettlement::Kind::adoptRemote:
    case EntrySettlement::Kind::markSettled:
        return true;
    }
    return false;
}

Json entryStateJson(const EntrySyncState& entry) {
    Json json = Json::object();
    if (entry.localHash)
        json["localHash"] = *entry.localHash;
    json["pushedHashes"] = entry.pushedHashes;
    if (entry.remoteContentHash)
        json["remoteContentHash"] = *entry.remoteContentHash;
    if (entry.remoteRev)
        json["remoteRev"] = *entry.remoteRev;
    if (entry.settlement && isKnownSettlement(*entry.settlement))
        json["settlement"] = settlementJson(*entry.settlement);
    if (entry.tombstoneDeletedAt)
        json["tombstoneDeletedAt"] = formatIso8601(*entry.tombstoneDeletedAt);
    if (entry.tombstoneRev)
        json["tombstoneRev"] = *entry.tombstoneRev;
    return json;
}

Json conflictJson(const SyncConflictRecord& conflict) {
    Json json = Json::object();
    json["detectedAt"] = formatIso8601(conflict.detectedAt);
    json["displayDay"] = conflict.displayDay;
    json["entryID"] = conflict.entryID.toString();
    json["id"] = conflict.id.toString();
    json["remotePath"] = conflict.remotePath;
    json["summary"] = conflict.summary;
    for (auto [key, version] :
         {std::pair{"localEntry", &conflict.localEntry}, std::pair{"mergedEntry", &conflict.mergedEntry},
          std::pair{"remoteEntry", &conflict.remoteEntry}}) {
        if (*version)
            json[key] = Json::parse(JournalSyncEncoding::encode(**version));
    }
    return json;
}

Json stateJson(const JournalSyncState& state) {
    Json json = Json::object();
    if (state.cursor)
        json["cursor"] = *state.cursor;

    Json discovered = Json::object();
    for (const auto& [key, record] : state.discoveredJournals)
        discovered[key] = Json{{"manifest", Json::parse(encodeManifest(record.manifest))},
                               {"manifestRev", record.manifestRev}};
    json["discoveredJournals"] = std::move(discovered);

    Json entries = Json::object();
    for (const auto& [id, entry] : state.entries)
        entries[id.toString()] = entryStateJson(entry);
    json["entries"] = std::move(entries);

    if (state.lastSyncAt)
        json["lastSyncAt"] = formatIso8601(*state.lastSyncAt);
    if (state.manifestFormatVersion)
        json["manifestFormatVersion"] = *state.manifestFormatVersion;
    if (state.manifestName)
        json["manifestName"] = *state.manifestName;
    if (state.manifestRev)
        json["manifestRev"] = *state.manifestRev;
    json["pendingConflictCleanups"] = state.pendingConflictCleanups;

    Json conflicts = Json::array();
    for (const SyncConflictRecord& conflict : state.pendingConflicts)
        conflicts.push_back(conflictJson(conflict));
    json["pendingConflicts"] = std::move(conflicts);

    Json remoteFiles = Json::object();
    for (const auto& [path, record] : state.remoteFiles) {
        Json file{{"rev", record.rev}};
        if (record.contentHash)
            file["contentHash"] = *record.contentHash;
        remoteFiles[path] = std::move(file);
    }
    json["remoteFiles"] = std::move(remoteFiles);

    if (state.tradingSnapshotDeletedAtMilliseconds)
        json["tradingSnapshotDeletedAtMilliseconds"] = *state.tradingSnapshotDeletedAtMilliseconds;
    if (state.tradingSnapshotFetchedAtMilliseconds)
        json["tradingSnapshotFetchedAtMilliseconds"] = *state.tradingSnapshotFetchedAtMilliseconds;
    if (state.tradingSnapshotRev)
        json["tradingSnapshotRev"] = *state.tradingSnapshotRev;
    if (state.tradingSnapshotTombstoneRev)
        json["tradingSnapshotTombstoneRev"] = *state.tradingSnapshotTombstoneRev;
    return json;
}

Json idArray(const std::vector<Uuid>& ids) {
    Json json = Json::array();
    for (const Uuid& id : ids)
        json.push_back(id.toString());
    return json;
}

Json deviceStateJson(const JournalDeviceSyncState& state) {
    Json deletions = Json::array();
    for (const JournalDeletionTombstone& tombstone : state.pendingJournalDeletions)
        deletions.push_back(Json::parse(encodeJournalDeletionTombstone(tombstone)));

    Json tradingDeletions = Json::array();
    for (const JournalTradingSnapshotTombstone& tombstone : state.pendingTradingSnapshotDeletions)
        tradingDeletions.push_back(Json{{"deletedAtMilliseconds", tombstone.deletedAtMilliseconds},
                                        {"deviceID", tombstone.deviceID},
                                        {"journalID", tombstone.journalID.toString()}});

    Json json = Json::object();
    json["pendingJournalDeletions"] = std::move(deletions);
    json["pendingTradingSnapshotDeletions"] = std::move(tradingDeletions);
    json["processedJournalTombstones"] = idArray(state.processedJournalTombstones);
    json["unackedRemoteDeletions"] = idArray(state.unackedRemoteDeletions);
    return json;
}

// ---- reading ----

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void readString(const Json& object, const char* key, std::optional<std::string>& field) {
    if (const Json* value = member(object, key); value && value->is_string())
        field = value->get<std::string>();
}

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
    if (!value || !value->is_number_integer())
        return;
    field = value->is_number_unsigned() ? static_cast<T>(value->get<std::uint64_t>())
                                        : static_cast<T>(value->get<std::int64_t>());
}

std::vector<std::string> stringElements(const Json& array) {
    std::vector<std::string> strings;
    for (const Json& element : array) {
        if (element.is_string())
            strings.push_back(element.get<std::string>());
    }
    return strings;
}

std::vector<Uuid> idElements(const Json& array) {
    std::vector<Uuid> ids;
    for (const Json& element : array) {
        if (!element.is_string())
            continue;
        if (auto id = Uuid::parse(element.get_ref<const std::string&>()))
            ids.push_back(*id);
    }
    return ids;
}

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

EntrySyncState readEntryState(const Json& json) {
    EntrySyncState entry;
    if (!json.is_object())
        return entry;
    readString(json, "localHash", entry.localHash);
    readString(json, "remoteRev", entry.remoteRev);
    readString(json, "remoteContentHash", entry.remoteContentHash);
    readString(json, "tombstoneRev", entry.tombstoneRev);
    readTime(json, "tombstoneDeletedAt", entry.tombstoneDeletedAt);
    if (const Json* hashes = member(json, "pushedHashes"); hashes && hashes->is_array())
        entry.pushedHashes = stringElements(*hashes);
    entry.settlement = readSettlement(json);
    return entry;
}

SyncConflictRecord readConflict(const Json& json) {
    SyncConflictRecord conflict;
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
        if (const Json* value = member(json, key); value && value->is_object())
            *version = JournalSyncEncoding::decodeEntry(value->dump());
    }
    return conflict;
}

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
    return record;
}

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

JournalSyncState readState(const Json& json) {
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
    readTime(json, "lastSyncAt", state.lastSyncAt);

    if (const Json* files = member(json, "remoteFiles"); files && files->is_object()) {
        for (const auto& [path, value] : files->items())
            state.remoteFiles[path] = readRemoteFile(value);
    }
    if (const Json* entries = member(json, "entries"); entries && entries->is_object()) {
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
    try {
        const Json json = Json::parse(*bytes);
        return reader(json);
    } catch (...) {
        return State{};
    }
}

template <typename Builder>
void saveFile(const std::filesystem::path& directory, const std::filesystem::path& path, Builder build,
              const char* failureMessage) {
    try {
        std::error_code ignored;
        std::filesystem::create_directories(directory, ignored);
        atomicWriteFile(path, dumpState(build()));
    } catch (...) {
        std::fputs(failureMessage, stderr);
    }
}

} // namespace

JournalSyncStateStore::JournalSyncStateStore(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::filesystem::path JournalSyncStateStore::stateURL(const Uuid& journalID) const {
    return directory_ / (journalID.toLowerString() + journalStateSuffix);
}

std::filesystem::path JournalSyncStateStore::deviceStateURL() const {
    return directory_ / deviceStateFilename;
}

bool JournalSyncStateStore::stateExists(const Uuid& journalID) const {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(stateURL(journalID), error);
    return !error && std::filesystem::exists(status);
}

void JournalSyncStateStore::clear(const Uuid& journalID) const {
    std::error_code ignored;
    std::filesystem::remove(stateURL(journalID), ignored);
}

JournalSyncState JournalSyncStateStore::load(const Uuid& journalID) const {
    return loadFile<JournalSyncState>(stateURL(journalID), readState);
}

void JournalSyncStateStore::save(const JournalSyncState& state, const Uuid& journalID) const {
    saveFile(
        directory_, stateURL(journalID), [&] { return stateJson(state); }, "Norvel sync state save failed\n");
}

JournalDeviceSyncState JournalSyncStateStore::loadDeviceState() const {
    return loadFile<JournalDeviceSyncState>(deviceStateURL(), readDeviceState);
}

void JournalSyncStateStore::saveDeviceState(const JournalDeviceSyncState& state) const {
    saveFile(
        directory_, deviceStateURL(), [&] { return deviceStateJson(state); },
        "Norvel sync device state save failed\n");
}

} // namespace norvel
