// The manifest of a journal's remote folder: its format, its name between devices, the
// one-time conversion of legacy folders, and the discovery of other journals.
#include "sync/JournalSyncEngine.h"

#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncError.h"
#include "sync/JournalSyncLayout.h"

namespace norvel {

namespace {

// New and converted manifests carry this format, and downloadManifest refuses a higher one.
constexpr std::int32_t currentManifestFormat = 2;
constexpr std::int32_t lastLegacyManifestFormat = 1;
// Conversion deletes these four below the journal's root; whatever lies outside them, the manifest
// included, stays.
const char* const legacyFolders[] = {"days", "tombstones", "conflicts", "settlements"};

} // namespace

std::optional<Uuid> JournalSyncEngine::manifestJournalID(const std::string& path) {
    constexpr std::string_view prefix = "/journals/";
    constexpr std::string_view suffix = "/manifest.json";
    // The length test comes first because prefix and suffix can share a slash:
    // "/journals/manifest.json" has 23 characters, starts with the 10 of the prefix and ends with
    // the 14 of the suffix. Without the test the id length below would wrap below zero.
    if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix))
        return std::nullopt;
    const std::string_view id =
        std::string_view(path).substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    // A manifest deeper down, as in "/journals/a/b/manifest.json", belongs to no journal.
    if (id.find('/') != std::string_view::npos)
        return std::nullopt;
    return Uuid::parse(id);
}

// Reads a manifest for use by this build. Older formats pass, so callers must look at
// formatVersion where that matters; download and decoding errors go through to the caller.
JournalSyncManifest JournalSyncEngine::downloadManifest(const std::string& path) {
    JournalSyncManifest manifest = decodeManifest(backend_.download(path).data);
    if (manifest.formatVersion > currentManifestFormat)
        throw JournalSyncError::unsupportedRemoteFormat(manifest.formatVersion);
    return manifest;
}

// Brings the local name in line with a remote one and records the agreement that ensureManifest
// later compares against. When the names already match, only the record is written.
void JournalSyncEngine::adoptJournalName(const std::string& name, const Uuid& journalID) {
    if (source_.syncJournalName() == name) {
        edit().manifestName = name;
        return;
    }
    // What gets recorded is the name the local side returned, not the one received. If "A" came
    // back as "A 2" and "A" were recorded, the next pass would take "A 2" for a local rename and
    // push it.
    requireJournal(journalID);
    // The local side may adjust the name (a clash with another journal's, a blank one).
    edit().manifestName = source_.applySyncedJournalName(name, journalID);
}

// Converts a folder whose indexed manifest is still legacy: the manifest is replaced first, then
// the old folders are deleted, then the sync state built on them is dropped. It does nothing when
// no manifest is indexed or the recorded format is already current.
void JournalSyncEngine::migrateLegacyRemoteIfNeeded(const Uuid& journalID, const std::string& name) {
    const std::string path = JournalSyncLayout::manifestPath(journalID);
    const auto indexed = state_.remoteFiles.find(path);
    if (indexed == state_.remoteFiles.end())
        return;
    if (state_.manifestFormatVersion == currentManifestFormat)
        return;
    const RemoteFileData data = backend_.download(path);
    const JournalSyncManifest old = decodeManifest(data.data);
    // The remote is past the legacy format, perhaps converted by another device. Noting its
    // version spares a current folder this download on later passes.
    if (old.formatVersion > lastLegacyManifestFormat) {
        edit().manifestFormatVersion = old.formatVersion;
        return;
    }

    JournalSyncManifest manifest;
    manifest.formatVersion = currentManifestFormat;
    manifest.journalID = old.journalID;
    manifest.journalName = name;
    manifest.createdAt = old.createdAt;
    manifest.deviceID = deviceID_;
    const std::string bytes = encodeManifest(manifest);
    // The revision just read is preferred as parent, since the index may be older than the
    // download; the index serves when the backend gave none.
    const std::string parent = data.rev.empty() ? indexed->second.rev : data.rev;
    const std::string rev = backend_.upload(path, bytes, parent);
    // Recorded before the old folders go: a later failure must not run the conversion twice.
    edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{rev, JournalSyncEncoding::contentHash(bytes)});
    edit().manifestRev = rev;
    edit().manifestFormatVersion = currentManifestFormat;
    edit().manifestName = name;

    const std::string root = JournalSyncLayout::journalRoot(journalID);
    for (const char* folder : legacyFolders) {
        const std::string folderPath = root + "/" + folder;
        backend_.deletePath(folderPath);
        // The index must forget the files together with the folder, or later steps would count
        // them as still there.
        pruneRemoteFiles(folderPath);
    }
    // Nothing of the old layout describes the new one: every entry is synced afresh.
    edit().entries.clear();
    edit().pendingConflicts.clear();
    edit().pendingConflictCleanups.clear();
}

// Settles manifest and journal name once a pass: it creates a manifest when none is indexed,
// pushes a local rename, or adopts a remote change. Two comparisons decide: the indexed revision
// against manifestRev, and the local name against manifestName.
void JournalSyncEngine::ensureManifest(const Uuid& journalID, const std::string& name) {
    requireJournal(journalID);
    const std::string path = JournalSyncLayout::manifestPath(journalID);
    const auto indexed = state_.remoteFiles.find(path);
    if (indexed == state_.remoteFiles.end()) {
        JournalSyncManifest manifest;
        manifest.formatVersion = currentManifestFormat;
        manifest.journalID = journalID;
        manifest.journalName = name;
        manifest.createdAt = now();
        manifest.deviceID = deviceID_;
        const std::string bytes = encodeManifest(manifest);
        try {
            // With no file in the index there is no parent revision to name. State is edited only
            // after the upload returns, so a backend error leaves the index without the manifest.
            const std::string rev = backend_.upload(path, bytes, std::nullopt);
            edit().remoteFiles.insert_or_assign(
                path, RemoteFileRecord{rev, JournalSyncEncoding::contentHash(bytes)});
            edit().manifestRev = rev;
            edit().manifestFormatVersion = currentManifestFormat;
            edit().manifestName = name;
        } catch (const SyncBackendError&) {
            // The next pass tries again.
        }
        return;
    }

    // Copied, because pushManifestName overwrites the index record this revision comes from.
    const std::string indexRev = indexed->second.rev;
    // A local rename since the last agreement is pushed; a remote one is adopted while the
    // local name is unchanged; when both changed, the local name wins.
    std::optional<JournalSyncManifest> downloaded;
    // A state that knows a revision but no agreed name takes the name from the remote, so that the
    // rename test below has something to compare with.
    if (state_.manifestRev && !state_.manifestName) {
        downloaded = downloadManifest(path);
        edit().manifestName = downloaded->journalName;
    }
    const bool manifestUnchanged = state_.manifestRev && *state_.manifestRev == indexRev;
    // With "A" agreed, a local "B" is pushed whether or not the remote revision moved; a local "A"
    // with a moved revision adopts the remote name. On first contact no name is agreed, so this is
    // false and the remote name is adopted.
    const bool renamedHere = state_.manifestName && name != *state_.manifestName;

    // With no agreed name on record, a changed manifest is taken as it is.
    if (renamedHere && !(downloaded && !manifestUnchanged)) {
        pushManifestName(journalID, name, indexRev);
        return;
    }
    if (manifestUnchanged)
        return;
    const JournalSyncManifest manifest = downloaded ? *downloaded : downloadManifest(path);
    // The listed revision is recorded, not that of the download. If the file changed in between,
    // the next listing shows another revision and the manifest is read again.
    edit().manifestRev = indexRev;
    edit().manifestFormatVersion = manifest.formatVersion;
    adoptJournalName(manifest.journalName, journalID);
}

// Replaces the name and device in the remote manifest and carries over its format, id and creation
// date. The download comes first, so an unsupported format throws before anything is written.
void JournalSyncEngine::pushManifestName(const Uuid& journalID, const std::string& name,
                                         const std::string& indexRev) {
    const std::string path = JournalSyncLayout::manifestPath(journalID);
    const JournalSyncManifest remote = downloadManifest(path);
    JournalSyncManifest manifest;
    manifest.formatVersion = remote.formatVersion;
    manifest.journalID = remote.journalID;
    manifest.journalName = name;
    manifest.createdAt = remote.createdAt;
    manifest.deviceID = deviceID_;
    const std::string bytes = encodeManifest(manifest);
    try {
        // Naming the listed revision as parent lets the backend report a write conflict when the
        // file has moved on.
        const std::string rev = backend_.upload(path, bytes, indexRev);
        edit().remoteFiles.insert_or_assign(path,
                                            RemoteFileRecord{rev, JournalSyncEncoding::contentHash(bytes)});
        edit().manifestRev = rev;
        edit().manifestFormatVersion = remote.formatVersion;
        edit().manifestName = name;
    } catch (const SyncBackendError& error) {
        // Only a write conflict is settled here; other backend errors end the pass for the caller
        // to handle.
        if (error.kind != SyncBackendError::Kind::writeConflict)
            throw;
        // Renamed elsewhere since the listing: that name wins.
        const RemoteFileData data = backend_.download(path);
        // Decoded here and not through downloadManifest, because the revision and the raw bytes
        // are needed for the index record as well.
        const JournalSyncManifest current = decodeManifest(data.data);
        if (current.formatVersion > currentManifestFormat)
            throw JournalSyncError::unsupportedRemoteFormat(current.formatVersion);
        edit().remoteFiles.insert_or_assign(
            path, RemoteFileRecord{data.rev, JournalSyncEncoding::contentHash(data.data)});
        edit().manifestRev = data.rev;
        edit().manifestFormatVersion = current.formatVersion;
        adoptJournalName(current.journalName, journalID);
    }
}

// Keeps discoveredJournals in step with the index: manifests of other journals are downloaded when
// new or changed, and records whose manifest has left the index are dropped.
void JournalSyncEngine::refreshDiscoveredJournals(const Uuid& journalID) {
    // Only "/journals/<id>/manifest.json" counts: the walk looks that name up in each journal's
    // folder and jumps over the rest of it, thousands of entries and images.
    const std::string journals = "/journals/";
    for (auto next = state_.remoteFiles.lower_bound(journals);
         next != state_.remoteFiles.end() && next->first.starts_with(journals);) {
        const std::size_t slash = next->first.find('/', journals.size());
        // A file directly under "/journals/" has no folder to jump over, so the walk takes a
        // single step.
        if (slash == std::string::npos) {
            ++next;
            continue;
        }
        std::string folder = next->first.substr(0, slash + 1);
        const auto it = state_.remoteFiles.find(folder + "manifest.json");
        // Every path in the folder sorts below the folder with its last '/' raised to '0'.
        folder.back() = '0';
        // From "/journals/ab/images/x" the folder is "/journals/ab/", and the walk resumes at
        // "/journals/ab0". The manifest must be looked up before the slash is changed.
        next = state_.remoteFiles.lower_bound(folder);
        if (it == state_.remoteFiles.end())
            continue;

        const std::optional<Uuid> id = manifestJournalID(it->first);
        if (!id || *id == journalID || deviceState_.isTombstoned(*id))
            continue;
        const std::string key = id->toLowerString();
        // An unchanged revision means the stored manifest still holds, so a pass without changes
        // downloads nothing for this journal.
        if (const auto known = state_.discoveredJournals.find(key);
            known != state_.discoveredJournals.end() && known->second.manifestRev == it->second.rev)
            continue;
        try {
            const JournalSyncManifest manifest = decodeManifest(backend_.download(it->first).data);
            // The manifest must name the journal of its own folder and be in the current format.
            // Otherwise nothing is recorded, and the next pass reads it again.
            if (manifest.journalID == *id && manifest.formatVersion == currentManifestFormat)
                edit().discoveredJournals.insert_or_assign(key,
                                                           DiscoveredJournalRecord{manifest, it->second.rev});
        } catch (...) {
            // Tried again on the next pass.
        }
    }
    const auto gone = [&](const auto& record) {
        const std::optional<Uuid> id = Uuid::parse(record.first);
        return id && !state_.remoteFiles.contains(JournalSyncLayout::manifestPath(*id));
    };
    // Looked up first so that edit() is called only when there is something to remove.
    if (std::any_of(state_.discoveredJournals.begin(), state_.discoveredJournals.end(), gone))
        std::erase_if(edit().discoveredJournals, gone);
}

void JournalSyncEngine::pruneRemoteFiles(const std::string& root) {
    // The closing slash keeps a sibling such as "/x/days2" out when "/x/days" is pruned; an entry
    // for the root path itself stays too.
    const std::string prefix = root + "/";
    auto it = state_.remoteFiles.lower_bound(prefix);
    while (it != state_.remoteFiles.end() && it->first.starts_with(prefix))
        it = edit().remoteFiles.erase(it);
}

} // namespace norvel
