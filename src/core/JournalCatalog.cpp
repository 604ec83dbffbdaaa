/*
 * Loads, writes and merges the list of journals in catalog.json, with catalog.json.bak as its
 * fallback. Loading decodes the primary, turns to the backup when the primary is absent or
 * corrupt, and can record what the primary held in a KnownCatalog. A later write must bring that
 * record: persistCatalog compares it with the file in place, refuses when they differ, backs up or
 * sets aside the old file, then swaps in the new text and updates the record for the next write.
 * mergeCatalogs joins two diverged lists in memory, and journalFoldersIn finds journals by their
 * folders alone.
 */
#include "core/JournalCatalog.h"

#include "core/JournalsFolder.h"

#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace norvel {

namespace {

using LoadError = JournalCatalogCodec::LoadError;

// One catalog file as the loader sees it.
struct CatalogFile {
    // Absent also stands for a path that cannot be examined or is not a regular file, such as a
    // folder.
    enum class State { absent, corrupt, newer, ok } state = State::absent;
    JournalCatalogSnapshot snapshot;
    std::int32_t version = 0;
};

// Once a regular file is found the state is corrupt, and it leaves corrupt only when decoding
// succeeds or reports a newer version. A failed read, bad text and an empty journal list therefore
// all end as corrupt.
CatalogFile decodeFile(const fs::path& path, int maxVersion, KnownCatalog* seen = nullptr) {
    CatalogFile file;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Only a path surely not found is recorded as absent. Anything else starts as unknown, which
    // matches nothing, so a write relying on it is refused.
    if (seen)
        *seen = status.type() == fs::file_type::not_found ? KnownCatalog::absent() : KnownCatalog{};
    if (ec || !fs::is_regular_file(status))
        return file;
    file.state = CatalogFile::State::corrupt;
    // The look is taken before the bytes. Were the file replaced in between, an older look would
    // be kept with newer bytes, and the next comparison can then notice and read again.
    const auto look = KnownFile::lookAt(path);
    const auto bytes = readFileBytes(path);
    if (!bytes)
        return file;
    if (seen) {
        *seen = KnownCatalog::holding(*bytes);
        if (look && look->size == bytes->size())
            seen->look = look;
    }
    try {
        file.snapshot = JournalCatalogCodec::decode(*bytes, maxVersion);
        file.state = CatalogFile::State::ok;
    } catch (const LoadError& error) {
        if (error.kind == LoadError::Kind::unsupportedVersion) {
            file.state = CatalogFile::State::newer;
            file.version = error.version;
        }
    } catch (...) {
    }
    return file;
}

// With the highest possible version limit, a catalog of a newer format still counts as good and is
// backed up, not set aside as damaged.
bool decodesAsCatalog(std::string_view bytes) {
    try {
        JournalCatalogCodec::decode(bytes, std::numeric_limits<int>::max());
        return true;
    } catch (...) {
        return false;
    }
}

// Null lets the write go ahead, and inPlace then describes the file about to be replaced. An
// unknown record matches nothing, so with the folder there it is refused as changed.
const char* refusalOf(const fs::path& root, const KnownCatalog& known, KnownCatalog& inPlace) {
    // The journals' folder is made by the first start only: one gone with its drive stays gone.
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return journalsFolderMissingFailure;
    // A look first: the bytes are read only where it differs from the file known.
    if (known.state == KnownCatalog::State::present && known.look && KnownFile::lookAt(root / "catalog.json") == known.look) {
        // The known bytes stand in for a fresh read, because persistCatalog still has to test
        // whether they decode.
        inPlace = known;
        return nullptr;
    }
    inPlace = KnownCatalog::inPlace(root / "catalog.json");
    if (known.matches(inPlace))
        return nullptr;
    // A bare mount point (Journals/ itself on the drive) shows no catalog where one was read.
    if (known.state == KnownCatalog::State::present && inPlace.state == KnownCatalog::State::absent)
        return journalsFolderMissingFailure;
    return catalogChangedFailure;
}

} // namespace

const char* catalogWriteRefusal(const fs::path& root, const KnownCatalog& known) {
    KnownCatalog inPlace;
    return refusalOf(root, known, inPlace);
}

JournalCatalogCodec::LoadError::LoadError(Kind kind, const char* message, std::int32_t version)
    : std::runtime_error(message), kind(kind), version(version) {}

JournalCatalogSnapshot JournalCatalogCodec::decode(std::string_view text, int maxVersion) {
    if (text.empty())
        throw LoadError(LoadError::Kind::corrupt, "empty catalog data");
    JournalCatalogSnapshot snapshot;
    try {
        snapshot = JournalSyncEncoding::decodeCatalogObject(text);
    } catch (...) {
        throw LoadError(LoadError::Kind::corrupt, "corrupt catalog");
    }
    // The version is checked before the empty list, so a newer catalog that seems to hold no
    // journals is reported as too new, with its number, and not as corrupt.
    if (snapshot.version > maxVersion)
        throw LoadError(LoadError::Kind::unsupportedVersion, "unsupported catalog version", snapshot.version);
    if (snapshot.journals.empty())
        throw LoadError(LoadError::Kind::emptyJournals, "empty catalog journals", snapshot.version);
    return snapshot;
}

const JournalCatalogSnapshot* JournalCatalogLoader::Result::snapshot() const {
    if (const auto* loaded = std::get_if<Loaded>(this))
        return &loaded->snapshot;
    if (const auto* restored = std::get_if<RestoredFromBackup>(this))
        return &restored->snapshot;
    return nullptr;
}

KnownCatalog KnownCatalog::inPlace(const fs::path& primary) {
    std::error_code ec;
    const fs::file_status status = fs::status(primary, ec);
    if (status.type() == fs::file_type::not_found)
        return absent();
    if (ec || !fs::is_regular_file(status))
        return {};
    const auto look = KnownFile::lookAt(primary);
    auto bytes = readFileBytes(primary);
    if (!bytes)
        return {};
    KnownCatalog known = holding(std::move(*bytes));
    if (look && look->size == known.bytes.size())
        known.look = look;
    return known;
}

JournalCatalogLoader::Result JournalCatalogLoader::load(const fs::path& primary, const fs::path& backup,
                                                        int maxVersion, KnownCatalog* seen) {
    using State = CatalogFile::State;
    CatalogFile first = decodeFile(primary, maxVersion, seen);
    if (first.state == State::ok)
        return Loaded{std::move(first.snapshot)};
    // A newer primary ends the load here: falling back to an older backup would present outdated
    // journals as the current ones.
    if (first.state == State::newer)
        return TooNew{first.version};

    CatalogFile second = decodeFile(backup, maxVersion);
    switch (second.state) {
    case State::ok:
        return RestoredFromBackup{std::move(second.snapshot)};
    case State::newer:
        return TooNew{second.version};
    case State::corrupt:
        return Corrupt{};
    case State::absent:
        break;
    }
    // The backup is absent here, so the primary alone decides. A corrupt backup beside an absent
    // primary has already been reported as Corrupt, not Missing.
    return first.state == State::corrupt ? Result(Corrupt{}) : Result(Missing{});
}

bool persistCatalog(const fs::path& root, const JournalCatalogSnapshot& snapshot, KnownCatalog& known,
                    std::string* failure) {
    if (snapshot.journals.empty())
        return false;
    // Encoding comes before any file is touched, so an exception from it leaves catalog and backup
    // as they were.
    std::string bytes;
    try {
        bytes = JournalSyncEncoding::encode(snapshot);
    } catch (const std::exception& error) {
        if (failure)
            *failure = error.what();
        return false;
    }

    const auto fail = [&](const char* reason) {
        if (failure)
            *failure = reason;
        return false;
    };
    const fs::path primary = root / "catalog.json";
    const fs::path backup = root / "catalog.json.bak";
    KnownCatalog inPlace;
    if (const char* refusal = refusalOf(root, known, inPlace))
        return fail(refusal);
    std::error_code ec;
    if (inPlace.state == KnownCatalog::State::present) {
        if (decodesAsCatalog(inPlace.bytes)) {
            copyFileThroughTemporary(primary, backup);
        } else {
            // The backup may be the only good catalog left: keep it, and keep the damaged bytes aside.
            const auto seconds = unixFromTime(std::chrono::system_clock::now());
            fs::rename(primary, root / ("catalog.corrupt-" + std::to_string(seconds) + ".json"), ec);
            // With the damaged file moved away, a file the swap finds in its place came from
            // someone else, and an absent record makes wasKnown reject it. If the rename failed,
            // the record stays and the damaged file itself may be replaced.
            if (!ec)
                known = KnownCatalog::absent();
        }
    }
    // A catalog another hand renamed in since the look above is put back and refused as changed.
    const auto wasKnown = [&](const fs::path& cameOut) {
        if (known.state != KnownCatalog::State::present)
            return false;
        // The file has been moved by now, so its look is compared as that of a moved file; where
        // that does not settle it, the bytes decide.
        if (const auto look = KnownFile::lookAt(cameOut); look && known.look && look->sameFileMoved(*known.look))
            return true;
        return known.matches(KnownCatalog::inPlace(cameOut));
    };
    switch (replaceKnownFile(primary, bytes, wasKnown, failure)) {
    case Replacement::made:
        break;
    case Replacement::putBack:
        return fail(catalogChangedFailure);
    case Replacement::failed:
        return false;
    }
    // The record changes only once the swap is made. A look whose size differs from the written
    // bytes is left out, so the next check reads the file instead of relying on it.
    known = KnownCatalog::holding(std::move(bytes));
    if (const auto look = KnownFile::lookAt(primary); look && look->size == known.bytes.size())
        known.look = look;
    return true;
}

bool persistCatalog(const JournalPaths& files, const JournalCatalogSnapshot& snapshot, KnownCatalog& known,
                    std::string* failure) {
    if (const char* refused = files.folder ? files.folder->refusal(journalsFolderMissingFailure) : nullptr) {
        if (failure)
            *failure = refused;
        return false;
    }
    if (!persistCatalog(files.root, snapshot, known, failure))
        return false;
    // The held folder keeps its own record of known files, which must learn of this write too;
    // known.bytes already holds the new text.
    if (files.folder)
        files.folder->known().remember(files.folder->inside(files.catalogURL()), known.bytes, files.catalogURL());
    return true;
}

const char* catalogWriteRefusal(const JournalPaths& files, const KnownCatalog& known) {
    if (const char* refused = files.folder ? files.folder->refusal(journalsFolderMissingFailure) : nullptr)
        return refused;
    return catalogWriteRefusal(files.root, known);
}

JournalCatalogSnapshot mergeCatalogs(const JournalCatalogSnapshot& mine, const JournalCatalogSnapshot& theirs,
                                     const JournalCatalogSnapshot* base) {
    const auto find = [](const JournalCatalogSnapshot* in, const Uuid& id) -> const JournalInfo* {
        if (!in)
            return nullptr;
        const auto found = std::find_if(in->journals.begin(), in->journals.end(),
                                        [&](const JournalInfo& info) { return info.id == id; });
        return found == in->journals.end() ? nullptr : &*found;
    };
    // Of one field: the side that changed it since the base; this computer's where both did.
    const auto pick = [](const auto& ours, const auto& other, const auto* was) {
        // With a base name of A, ours A and theirs B give B, while ours C and theirs B give C.
        // Without a base there is no telling who changed it, so ours stays.
        return was && ours == *was ? other : ours;
    };
    JournalCatalogSnapshot merged;
    merged.version = std::max(mine.version, theirs.version);
    merged.activeJournalID = mine.activeJournalID;
    for (const JournalInfo& info : mine.journals) {
        const JournalInfo* was = find(base, info.id);
        const JournalInfo* other = find(&theirs, info.id);
        if (!other) {
            // A journal missing from the base counts as changed, since it was added here. Only the
            // name and binding are compared, so a differing updatedAt alone does not keep a
            // journal the other side removed.
            const bool unchanged = was && was->name == info.name && was->exchangeBinding == info.exchangeBinding;
            if (!unchanged || info.id == mine.activeJournalID)
                merged.journals.push_back(info);
            continue;
        }
        JournalInfo taken = info;
        taken.name = pick(info.name, other->name, was ? &was->name : nullptr);
        taken.exchangeBinding =
            pick(info.exchangeBinding, other->exchangeBinding, was ? &was->exchangeBinding : nullptr);
        taken.createdAt = std::min(info.createdAt, other->createdAt);
        taken.updatedAt = std::max(info.updatedAt, other->updatedAt);
        merged.journals.push_back(std::move(taken));
    }
    for (const JournalInfo& info : theirs.journals) {
        if (find(&mine, info.id))
            continue;
        // Removed here: it stays removed unless the other hand changed it since.
        const JournalInfo* was = find(base, info.id);
        // Without a base, a removal here cannot be told from an addition there, so each journal
        // found only in theirs is listed.
        if (!was || was->name != info.name || was->exchangeBinding != info.exchangeBinding)
            merged.journals.push_back(info);
    }
    return merged;
}

bool isJournalFolderName(const std::string& name) {
    // Uuid::parse may accept other spellings of an id; writing it back and comparing admits only
    // the one toString gives.
    const auto id = Uuid::parse(name);
    return id && id->toString() == name;
}

std::vector<Uuid> journalFoldersIn(const fs::path& root) {
    std::vector<Uuid> found;
    std::error_code ec;
    fs::directory_iterator folder(root, ec);
    if (ec)
        return found;
    for (const fs::directory_iterator end; folder != end; folder.increment(ec)) {
        // A read error midway ends the walk and keeps the folders found so far.
        if (ec)
            break;
        const std::string name = folder->path().filename().string();
        if (!isJournalFolderName(name) || !folder->is_directory(ec))
            continue;
        const fs::path directory = folder->path();
        // A pipe or a link to nothing under a journal's file name holds no journal.
        if (fs::is_regular_file(directory / "journal.json", ec) ||
            fs::is_regular_file(directory / "journal.json.bak", ec))
            found.push_back(*Uuid::parse(name));
    }
    std::sort(found.begin(), found.end(), [](const Uuid& a, const Uuid& b) { return a.toString() < b.toString(); });
    return found;
}

} // namespace norvel
