#include "core/JournalStore.h"

#include "core/JournalFiles.h"
#include "core/JournalMergeBases.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalVersions.h"
#include "core/JournalsFolder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_set>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

constexpr std::int32_t kCurrentVersion = 2;
constexpr auto kRotationInterval = std::chrono::nanoseconds(1'799'999'999'999);
constexpr const char* kNewerFormatPrefix = "newer journal format v";
constexpr const char* kUnsafeImageReferences = "unsafe image references";
constexpr const char* kUnreadableJournal = "unreadable journal.json";
constexpr const char* kBackupNotMovedAside = "unusable journal.json.bak could not be moved aside";

bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

// What a journal file on disk holds, told apart so a newer format is never mistaken for damage.
struct SnapshotFile {
    std::optional<JournalSnapshot> snapshot; // usable: version 2 or less
    std::optional<std::int32_t> newerVersion;
};

SnapshotFile readSnapshotFile(const fs::path& path) {
    SnapshotFile result;
    if (!pathExists(path))
        return result;
    const auto bytes = readFileBytes(path);
    if (!bytes)
        return result;
    try {
        JournalSnapshot snapshot = JournalSyncEncoding::decodeSnapshot(*bytes);
        if (snapshot.version > kCurrentVersion)
            result.newerVersion = snapshot.version;
        else
            result.snapshot = std::move(snapshot);
    } catch (...) {
    }
    return result;
}

std::string newerFormatReason(std::int32_t version) {
    return kNewerFormatPrefix + std::to_string(version);
}

std::optional<JournalFileStore::FileStamp> stampOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return JournalFileStore::FileStamp{
        static_cast<std::uintmax_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
        static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino)};
}

std::optional<JournalMergeBases::Look> lookOf(const std::optional<JournalFileStore::FileStamp>& stamp) {
    if (!stamp)
        return std::nullopt;
    return JournalMergeBases::Look{stamp->size, stamp->modifiedNs, stamp->inode};
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

// The last rotating backup's copy while it is made: dot-named and not ending in .json, so neither
// pruning nor anything else takes it for a backup; one name, so a crash leaves one at most.
constexpr const char* kRotatingTemporary = ".journal-rotating.tmp";

// A copy of journal.json under backups/, whole or not at all; the oldest beyond `keep` go only once
// it is there. False when no new backup could be made.
bool rotateBackup(const fs::path& primary, const fs::path& backupsDir, int keep, TimePoint now) {
    std::error_code ec;
    fs::create_directory(backupsDir, ec);
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const fs::path temporary = backupsDir / kRotatingTemporary;
    fs::copy_file(primary, temporary, fs::copy_options::overwrite_existing, ec);
    // Flushed before the rename, so a crash cannot leave an empty file under a backup's name.
    if (!ec && !flushFile(temporary))
        ec = std::make_error_code(std::errc::io_error);
    if (!ec)
        fs::rename(temporary, backupsDir / ("journal-" + std::string(stamp) + ".json"), ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }

    std::vector<std::pair<fs::file_time_type, fs::path>> backups;
    for (fs::directory_iterator it(backupsDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.')
            continue;
        std::string extension = path.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension != ".json" || !isRegularFile(path))
            continue;
        std::error_code timeError;
        const auto modified = fs::last_write_time(path, timeError);
        backups.emplace_back(timeError ? fs::file_time_type::min() : modified, path);
    }
    std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < backups.size(); ++i)
        fs::remove(backups[i].second, ec);
    return true;
}

// Copies journal.json to journal.json.bak (and a rotating backup when due). A primary that is not
// known to decode is read first: bytes that do not decode never replace a backup, they are moved
// aside instead (the next write puts a good journal.json in their place). False when a rotating
// backup was due and none could be made.
bool copyDatabaseToSidecarBackup(const fs::path& primary, const fs::path& backup, const fs::path& backupsDir,
                                 bool rotate, int keep, TimePoint now, bool trusted) {
    // Only a file holds bytes to keep; whatever else stands there makes the write itself fail.
    if (!isRegularFile(primary))
        return !rotate;
    std::error_code ec;
    if (!trusted) {
        const SnapshotFile file = readSnapshotFile(primary);
        if (!file.snapshot && !file.newerVersion) {
            const fs::path aside = primary.parent_path() /
                                   ("journal.corrupt-" + std::to_string(unixFromTime(now)) + ".json");
            fs::rename(primary, aside, ec);
            return !rotate;
        }
    }
    copyFileThroughTemporary(primary, backup);
    return !rotate || rotateBackup(primary, backupsDir, keep, now);
}

JournalEntry* findEntry(std::vector<JournalEntry>& entries, const Uuid& id) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const JournalEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}

JournalItem* findItem(JournalEntry& entry, const Uuid& id) {
    const auto it = std::find_if(entry.items.begin(), entry.items.end(),
                                 [&](const JournalItem& i) { return i.id == id; });
    return it == entry.items.end() ? nullptr : &*it;
}

bool anyItemRefersTo(const std::vector<JournalEntry>& entries, const std::string& name) {
    for (const auto& entry : entries)
        for (const auto& item : entry.items)
            if (std::find(item.imageFilenames.begin(), item.imageFilenames.end(), name) !=
                item.imageFilenames.end())
                return true;
    return false;
}

} // namespace

JournalFileStore::JournalFileStore(fs::path journalDirectory)
    : directory(std::move(journalDirectory)), imagesDirectory(directory / "images"),
      journalJSON(directory / "journal.json"), journalBackup(directory / "journal.json.bak"),
      backupsDirectory(directory / "backups") {}

JournalFileStore::JournalFileStore(const JournalPaths& given, const Uuid& id)
    : JournalFileStore(given.lasting().journalDirectory(id)) {
    folder = given.lasting().folder;
}

fs::path JournalFileStore::reached(const fs::path& path, JournalPaths& visit) const {
    return folder ? folder->reach(path, visit) : path;
}

std::shared_ptr<KnownFiles> JournalFileStore::knownShared() {
    if (folder)
        return std::shared_ptr<KnownFiles>(folder, &folder->known());
    if (!ownKnown)
        ownKnown = std::make_shared<KnownFiles>();
    return ownKnown;
}

KnownFiles& JournalFileStore::known() {
    return *knownShared();
}

fs::path JournalFileStore::knownAs() const {
    if (!folder)
        return journalJSON;
    const auto& last = knownAsLast.folder;
    if (last.expired() || last.owner_before(folder) || folder.owner_before(last) || knownAsLast.of != journalJSON.native())
        knownAsLast = KnownAs{folder, journalJSON.native(), folder->inside(journalJSON)};
    return knownAsLast.inside;
}

void JournalFileStore::moveTo(const JournalPaths& files, const Uuid& id) {
    // Whoever moves the store has found the folder there to be this journal's: what was known of its
    // journal.json goes along, and decides whether a write there may go ahead.
    const std::optional<KnownFile> was = known().lastKnown(knownAs());
    JournalFileStore there(files, id);
    directory = std::move(there.directory);
    imagesDirectory = std::move(there.imagesDirectory);
    journalJSON = std::move(there.journalJSON);
    journalBackup = std::move(there.journalBackup);
    backupsDirectory = std::move(there.backupsDirectory);
    folder = std::move(there.folder);
    trustedPrimary.reset();
    if (was)
        known().rememberAs(knownAs(), *was);
}

void JournalFileStore::sortNewestFirst(std::vector<JournalEntry>& list) {
    std::sort(list.begin(), list.end(),
              [](const JournalEntry& a, const JournalEntry& b) { return a.date > b.date; });
}

TimePoint JournalFileStore::nowTime() const {
    if (clock)
        return clock();
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void JournalFileStore::ensureDirectories() {
    // Inside the journal's folder only: one that is missing is not made here (see ensureJournalDirectories).
    if (!isDirectory(directory))
        return;
    makeFolderUnlessThere(imagesDirectory);
    makeFolderUnlessThere(backupsDirectory);
}

std::optional<JournalSnapshot> JournalFileStore::loadSnapshot(const fs::path& path) const {
    return readSnapshotFile(path).snapshot;
}

void JournalFileStore::load() {
    forgetEncodedEntries();
    mergedAtRead = false;
    readOnly = false;
    readOnlyReason.reset();
    trustedPrimary.reset();
    // A folder gone with its drive holds a journal this store cannot see: shown empty and written,
    // it would replace that journal's days once the drive is back.
    if (!isDirectory(directory) || (folder && folder->isAway())) {
        entries.clear();
        readOnly = true;
        readOnlyReason = folderMissingFailure;
        return;
    }
    ensureDirectories();

    if (!pathExists(journalJSON)) {
        known().rememberAbsent(knownAs());
        SnapshotFile backup = readSnapshotFile(journalBackup);
        entries.clear();
        if (backup.snapshot) {
            entries = std::move(backup.snapshot->entries);
            sortNewestFirst(entries);
            recoveredFromBackup = true;
            persist();
        } else if (backup.newerVersion) {
            readOnly = true;
            readOnlyReason = newerFormatReason(*backup.newerVersion);
        } else if (pathExists(journalBackup)) {
            // The second save of a new journal would replace this file: keep it aside instead.
            const fs::path aside =
                directory / ("journal.bak.corrupt-" + std::to_string(unixFromTime(nowTime())) + ".json");
            std::error_code ec;
            JournalPaths visit;
            fs::rename(reached(journalBackup, visit), reached(aside, visit), ec);
            if (ec) {
                readOnly = true;
                readOnlyReason = kBackupNotMovedAside;
            }
        }
        return;
    }

    std::string failure;
    bool unsafeReferences = false;
    std::shared_ptr<const std::string> read;
    try {
        auto bytes = readFileBytes(journalJSON);
        if (!bytes)
            throw DecodeError(kUnreadableJournal);
        read = std::make_shared<const std::string>(std::move(*bytes));
        // What was read is what a write may replace, whatever it holds.
        known().remember(knownAs(), read, journalJSON);
        JournalSnapshot snapshot = JournalSyncEncoding::decodeSnapshot(*read);
        if (snapshot.version > kCurrentVersion) {
            entries.clear();
            readOnly = true;
            readOnlyReason = newerFormatReason(snapshot.version);
            return;
        }
        entries = std::move(snapshot.entries);
        sortNewestFirst(entries);
        trustedPrimary = stampOf(journalJSON);
        takeInAtRead(*read);
        return;
    } catch (const JournalImageFilename::InvalidReference&) {
        unsafeReferences = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }

    if (auto backup = loadSnapshot(journalBackup)) {
        entries = std::move(backup->entries);
        sortNewestFirst(entries);
        recoveredFromBackup = true;
        const fs::path aside =
            directory / ("journal.corrupt-" + std::to_string(unixFromTime(nowTime())) + ".json");
        std::error_code ec;
        JournalPaths visit;
        fs::rename(reached(journalJSON, visit), reached(aside, visit), ec);
        if (!ec)
            known().rememberAbsent(knownAs());
        readOnly = false;
        persist();
        return;
    }
    entries.clear();
    readOnly = true;
    readOnlyReason = unsafeReferences ? std::string(kUnsafeImageReferences) : failure;
}

bool JournalFileStore::takeInAtRead(std::string_view bytes) {
    const auto bases = known().bases();
    if (!bases)
        return false;
    auto merged = bases->takeIn(knownAs(), bytes, lookOf(trustedPrimary), entries, nowTime(),
                                [this](std::string_view last) { return heldBeside(last); });
    if (!merged)
        return false;
    entries = std::move(*merged);
    sortNewestFirst(entries);
    mergedAtRead = true;
    // Written as a save writes a merge; one that cannot be leaves it to the owner's next write, and
    // the next read merges the same file again.
    persist();
    return true;
}

bool JournalFileStore::heldBeside(std::string_view bytes) const {
    JournalPaths visit;
    const std::vector<fs::path> files = copiesBeside(visit);
    return std::any_of(files.begin(), files.end(), [&](const fs::path& file) {
        std::error_code sizeError;
        if (fs::file_size(file, sizeError) != bytes.size() || sizeError)
            return false;
        const auto held = readFileBytes(file);
        return held && *held == bytes;
    });
}

bool JournalFileStore::persist() {
    if (readOnly)
        return false;
    if (persistDisabled)
        return true;
    if (beforeWrite)
        beforeWrite();
    // Whoever changed `entries` without telling the cache is written as it is now.
    forgetEncodedEntries();
    auto job = prepareWrite();
    if (!job)
        return false;
    const WriteResult result = write(*job);
    finishWrite(result);
    // A refused write is often undone in `entries` without a new `updatedAt`: cached texts of what
    // was refused must not be written later.
    if (!result.written)
        forgetEncodedEntries();
    return result.written;
}

std::size_t JournalFileStore::UuidHash::operator()(const Uuid& id) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}

namespace {

// The file is the entries' texts between a head and a tail, each on its own indented line; all three
// are cut from the encoder's own output, so an assembled file is byte for byte an encoded one.
struct SnapshotFrame {
    std::string head;
    std::string separator;
    std::string tail;
    std::size_t elementIndent = 0;
};

const SnapshotFrame& snapshotFrame() {
    static const SnapshotFrame frame = [] {
        JournalSnapshot empty;
        empty.version = kCurrentVersion;
        const std::string bytes = JournalSyncEncoding::encode(empty);
        // "[\n" opens the list and "\n  ]" closes it, with nothing between them when it is empty.
        const std::size_t open = bytes.find("[\n");
        SnapshotFrame f;
        f.head = bytes.substr(0, open + 2);
        f.tail = bytes.substr(open + 2);
        f.elementIndent = 4;
        f.separator = ",\n" + std::string(f.elementIndent, ' ');
        return f;
    }();
    return frame;
}

} // namespace

std::shared_ptr<const std::string> JournalFileStore::encodeEntryText(const JournalEntry& entry) {
    JournalSnapshot one;
    one.version = kCurrentVersion;
    one.entries.push_back(entry);
    const std::string bytes = JournalSyncEncoding::encode(one);
    const SnapshotFrame& frame = snapshotFrame();
    const std::size_t from = frame.head.size() + frame.elementIndent;
    return std::make_shared<const std::string>(bytes.substr(from, bytes.size() - from - frame.tail.size()));
}

void JournalFileStore::entryTextAtTopLevel(std::string_view text, std::string& out) {
    // A raw line break only ever separates the writer's lines (one in a string is escaped), and
    // each line after the first carries the list's indent in front.
    const std::size_t indent = snapshotFrame().elementIndent;
    out.resize(text.size());
    char* o = out.data();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* line = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = line ? line + 1 : end;
        std::memcpy(o, p, static_cast<std::size_t>(stop - p));
        o += stop - p;
        p = stop;
        std::size_t skip = 0;
        while (line && skip < indent && p + skip < end && p[skip] == ' ')
            ++skip;
        p += skip;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::vector<std::pair<Uuid, std::shared_ptr<const std::string>>> JournalFileStore::entryTexts() {
    const EntryTexts texts = encodedTexts();
    std::vector<std::pair<Uuid, std::shared_ptr<const std::string>>> byID;
    byID.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        byID.emplace_back(entries[i].id, (*texts)[i]);
    return byID;
}

std::string JournalFileStore::assemble(const std::vector<std::shared_ptr<const std::string>>& entryTexts) {
    const SnapshotFrame& frame = snapshotFrame();
    std::size_t size = frame.head.size() + frame.tail.size();
    for (const auto& text : entryTexts)
        size += text->size() + frame.separator.size();
    std::string bytes;
    bytes.reserve(size);
    bytes += frame.head;
    for (std::size_t i = 0; i < entryTexts.size(); ++i) {
        bytes.append(i == 0 ? frame.separator.data() + 2 : frame.separator.data(),
                     i == 0 ? frame.separator.size() - 2 : frame.separator.size());
        bytes += *entryTexts[i];
    }
    bytes += frame.tail;
    return bytes;
}

bool JournalFileStore::updateInPlace() {
    if (!sharedTexts || encodedInOrder.size() != entries.size() || sharedTexts->size() != entries.size())
        return false;
    std::unordered_set<Uuid, UuidHash> edited;
    edited.insert(editedSinceEncoded.begin(), editedSinceEncoded.end());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EncodedSlot& slot = encodedInOrder[i];
        if (slot.id != entries[i].id)
            return false;
        // Days of one id may have swapped places (their order within a date is not kept): theirs are
        // encoded afresh each time.
        if (slot.encoded.updatedAt != entries[i].updatedAt || !slot.encoded.text ||
            (!edited.empty() && edited.count(slot.id)) || (!sharedIDs.empty() && sharedIDs.count(slot.id)))
            changed.push_back(i);
    }
    editedSinceEncoded.clear();
    if (changed.empty())
        return true;
    if (sharedTexts.use_count() > 1) {
        // A write handed over still reads this list: the next one gets a list of its own.
        sharedTexts = std::make_shared<std::vector<std::shared_ptr<const std::string>>>(*sharedTexts);
    } else {
        // The writer let go of it; what it read happened before.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    for (const std::size_t i : changed) {
        EncodedEntry encoded{entries[i].updatedAt, encodeEntryText(entries[i])};
        if (sharedIDs.empty() || !sharedIDs.count(entries[i].id))
            encodedEntries[entries[i].id] = encoded;
        (*sharedTexts)[i] = encoded.text;
        encodedInOrder[i].encoded = std::move(encoded);
    }
    return true;
}

JournalFileStore::EntryTexts JournalFileStore::encodedTexts() {
    if (updateInPlace())
        return sharedTexts;

    if (!editedSinceEncoded.empty()) {
        for (auto& slot : encodedInOrder)
            if (std::find(editedSinceEncoded.begin(), editedSinceEncoded.end(), slot.id) != editedSinceEncoded.end())
                slot.encoded.text.reset();
        editedSinceEncoded.clear();
    }
    // Two days of one id (a damaged or hand-merged file) cannot be told apart by it: neither ever takes
    // a kept text, nor does a day whose id was shared when the texts were kept.
    std::unordered_set<Uuid, UuidHash> seen;
    seen.reserve(entries.size());
    std::unordered_set<Uuid, UuidHash> shared;
    for (const auto& entry : entries)
        if (!seen.insert(entry.id).second)
            shared.insert(entry.id);
    for (const Uuid& id : shared)
        encodedEntries.erase(id);
    std::vector<std::shared_ptr<const std::string>> texts;
    texts.reserve(entries.size());
    std::vector<EncodedSlot> order;
    order.reserve(entries.size());
    std::size_t cursor = 0;
    for (const auto& entry : entries) {
        if ((!shared.empty() && shared.count(entry.id)) || (!sharedIDs.empty() && sharedIDs.count(entry.id))) {
            EncodedEntry encoded{entry.updatedAt, encodeEntryText(entry)};
            texts.push_back(encoded.text);
            order.push_back(EncodedSlot{entry.id, std::move(encoded)});
            continue;
        }
        // A day added or deleted shifts the rest by one; anything else is looked up.
        const EncodedEntry* known = nullptr;
        for (std::size_t ahead = 0; ahead < 3 && cursor + ahead < encodedInOrder.size(); ++ahead) {
            if (encodedInOrder[cursor + ahead].id == entry.id) {
                known = &encodedInOrder[cursor + ahead].encoded;
                cursor += ahead + 1;
                break;
            }
        }
        if (!known || !known->text) {
            const auto found = encodedEntries.find(entry.id);
            known = found == encodedEntries.end() ? nullptr : &found->second;
        }
        EncodedEntry encoded;
        if (known && known->text && known->updatedAt == entry.updatedAt) {
            encoded = *known;
        } else {
            encoded = EncodedEntry{entry.updatedAt, encodeEntryText(entry)};
            encodedEntries[entry.id] = encoded;
        }
        texts.push_back(encoded.text);
        order.push_back(EncodedSlot{entry.id, std::move(encoded)});
    }
    encodedInOrder = std::move(order);
    sharedIDs = std::move(shared);
    // Days deleted leave their texts behind; drop them once they are as many as the days.
    if (encodedEntries.size() > 2 * entries.size() + 16) {
        std::unordered_map<Uuid, EncodedEntry, UuidHash> kept;
        kept.reserve(entries.size());
        for (const auto& slot : encodedInOrder)
            if (sharedIDs.empty() || !sharedIDs.count(slot.id))
                kept.emplace(slot.id, slot.encoded);
        encodedEntries = std::move(kept);
    }
    sharedTexts = std::make_shared<std::vector<std::shared_ptr<const std::string>>>(std::move(texts));
    return sharedTexts;
}

void JournalFileStore::warmEncodedEntries() {
    encodedTexts();
}

std::optional<JournalFileStore::WriteJob> JournalFileStore::prepareWrite() {
    if (readOnly)
        return std::nullopt;
    WriteJob job;
    job.directory = directory;
    job.journalJSON = journalJSON;
    job.journalBackup = journalBackup;
    job.backupsDirectory = backupsDirectory;
    job.folder = folder;
    job.entryTexts = encodedTexts();
    job.primaryExisted = pathExists(journalJSON);
    job.now = nowTime();
    job.rotate = job.primaryExisted;
    if (lastRotationAt)
        job.rotate = job.primaryExisted && job.now - *lastRotationAt > kRotationInterval;
    if (job.rotate)
        lastRotationAt = job.now;
    job.keep = backupKeepCount;
    job.trusted = trustedPrimary;
    job.known = knownShared();
    job.knownAs = knownAs();
    return job;
}

void JournalFileStore::notePrevious(JournalMergeBases& bases, const fs::path& journal, const std::string& bytes,
                                    TimePoint when) {
    // Its look is not known here: a read of it compares its bytes.
    try {
        JournalSnapshot snapshot = JournalSyncEncoding::decodeSnapshot(bytes);
        if (snapshot.version > kCurrentVersion)
            return;
        const auto texts = JournalVersions::textsOf(snapshot.entries);
        bases.wrote(journal, texts, std::nullopt, when);
    } catch (...) {
    }
}

JournalFileStore::WriteResult JournalFileStore::write(const WriteJob& given,
                                                      const std::optional<FileStamp>& alsoTrusted) {
    WriteResult result;
    result.serial = given.serial;
    // Until a backup due with this write is made.
    result.rotationMissed = given.rotate && given.primaryExisted;
    // A journals' folder known by identity alone is opened for the write: it lands there or fails.
    JournalPaths visit;
    WriteJob job;
    if (given.folder && !given.folder->isHeldOpen()) {
        job.directory = given.folder->reach(given.directory, visit);
        job.journalJSON = given.folder->reach(given.journalJSON, visit);
        job.journalBackup = given.folder->reach(given.journalBackup, visit);
        job.backupsDirectory = given.folder->reach(given.backupsDirectory, visit);
        for (const auto& file : given.flushFirst)
            job.flushFirst.push_back(given.folder->reach(file, visit));
    }
    const WriteJob& at = given.folder && !given.folder->isHeldOpen() ? job : given;
    try {
        // A journal's folder that is gone (its drive unmounted) is a failed write, tried again later;
        // making it afresh would put the words where the drive used to be.
        if (const char* refused = given.folder ? given.folder->refusal(folderMissingFailure) : nullptr) {
            result.failure = refused;
            return result;
        }
        if (!isDirectory(at.directory)) {
            result.failure = folderMissingFailure;
            return result;
        }
        // Only over the file last read or written there: another hand's version is taken in first.
        if (given.known) {
            const KnownFiles::Holds holds = given.known->holds(given.knownAs, at.journalJSON);
            if (holds == KnownFiles::Holds::changed || (holds == KnownFiles::Holds::unknown && pathExists(at.journalJSON))) {
                result.failure = changedOnDiskFailure;
                result.changedOnDisk = true;
                return result;
            }
        }
        std::error_code ec;
        fs::create_directory(at.directory / "images", ec);
        fs::create_directory(at.backupsDirectory, ec);
        for (const auto& file : at.flushFirst)
            if (!flushFile(file, &result.failure))
                return result;
        if (pathExists(at.journalJSON)) {
            const auto stamp = stampOf(at.journalJSON);
            const bool trusted = stamp && ((given.trusted && *stamp == *given.trusted) ||
                                           (alsoTrusted && *stamp == *alsoTrusted));
            result.rotationMissed =
                !copyDatabaseToSidecarBackup(at.journalJSON, at.journalBackup, at.backupsDirectory,
                                             given.rotate && given.primaryExisted, given.keep, given.now, trusted);
        }
        auto bytes = std::make_shared<const std::string>(assemble(given.entryTexts));
        // The first write noted of a journal notes first what it replaces, read or written before: another
        // hand's file may be made from it.
        if (const auto bases = given.known ? given.known->bases() : nullptr; bases && !bases->knows(given.knownAs))
            if (const auto was = given.known->lastKnown(given.knownAs); was && was->bytes && !was->bytes->empty())
                notePrevious(*bases, given.knownAs, *was->bytes, given.now);
        if (!given.known) {
            if (!atomicWriteFile(at.journalJSON, *bytes, &result.failure))
                return result;
        } else {
            // A file another hand renamed in since the look above is put back and refused as changed, as
            // that look refuses it: the owner takes it in and writes again.
            const auto wasKnown = [&](const fs::path& cameOut) { return given.known->cameOut(given.knownAs, cameOut); };
            switch (replaceKnownFile(at.journalJSON, *bytes, wasKnown, &result.failure)) {
            case Replacement::made:
                break;
            case Replacement::putBack:
                result.failure = changedOnDiskFailure;
                result.changedOnDisk = true;
                return result;
            case Replacement::failed:
                return result;
            }
        }
        if (given.known) {
            given.known->remember(given.knownAs, bytes, at.journalJSON);
            if (const auto bases = given.known->bases())
                bases->wrote(given.knownAs, given.entryTexts, lookOf(stampOf(at.journalJSON)), given.now);
        }
        if (given.keepTexts)
            result.writtenTexts = std::make_shared<const std::vector<std::shared_ptr<const std::string>>>(
                given.entryTexts->begin(), given.entryTexts->end());
    } catch (const std::exception& error) {
        result.failure = error.what();
        return result;
    }
    result.written = true;
    result.stamp = stampOf(at.journalJSON);
    return result;
}

void JournalFileStore::finishWrite(const WriteResult& result) {
    // A rotating backup that could not be made is due again with the next write.
    if (result.rotationMissed)
        lastRotationAt.reset();
    if (!result.written) {
        lastPersistError = result.failure;
        return;
    }
    lastPersistError.reset();
    trustedPrimary = result.stamp;
}

std::optional<std::vector<JournalEntry>> JournalFileStore::readToRewrite() {
    JournalPaths visit;
    const fs::path at = reached(journalJSON, visit);
    std::error_code ec;
    if (fs::symlink_status(at, ec).type() == fs::file_type::not_found) {
        known().rememberAbsent(knownAs());
    } else if (auto bytes = readFileBytes(at)) {
        auto read = std::make_shared<const std::string>(std::move(*bytes));
        known().remember(knownAs(), read, at);
        try {
            JournalSnapshot snapshot = JournalSyncEncoding::decodeSnapshot(*read);
            if (snapshot.version <= kCurrentVersion) {
                // Another hand's file is merged with what was last written here before it is changed.
                if (const auto bases = known().bases())
                    if (auto merged = bases->takeIn(knownAs(), *read, lookOf(stampOf(at)), snapshot.entries, nowTime(),
                                                    [this](std::string_view last) { return heldBeside(last); })) {
                        mergedAtRead = true;
                        return std::move(*merged);
                    }
                return std::move(snapshot.entries);
            }
        } catch (...) {
        }
    }
    if (auto snapshot = loadSnapshot(reached(journalBackup, visit)))
        return std::move(snapshot->entries);
    return std::nullopt;
}

std::vector<fs::path> JournalFileStore::copiesBeside(JournalPaths& visit) const {
    // Named by the time each was made, so their names sort oldest first.
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(reached(backupsDirectory, visit), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("journal-") && name.ends_with(".json"))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    files.push_back(reached(journalBackup, visit));
    return files;
}

std::vector<std::vector<JournalEntry>> JournalFileStore::earlierVersions() const {
    JournalPaths visit;
    std::vector<std::vector<JournalEntry>> versions;
    for (const fs::path& file : copiesBeside(visit))
        if (auto snapshot = loadSnapshot(file))
            versions.push_back(std::move(snapshot->entries));
    return versions;
}

std::optional<JournalFileStore::ChangedPrimary> JournalFileStore::readChangedPrimary() {
    JournalPaths visit;
    const fs::path at = reached(journalJSON, visit);
    const std::optional<KnownFile> was = known().lastKnown(knownAs());
    const auto decoded = [](const std::string& bytes) -> std::optional<std::vector<JournalEntry>> {
        try {
            JournalSnapshot snapshot = JournalSyncEncoding::decodeSnapshot(bytes);
            if (snapshot.version > kCurrentVersion)
                return std::nullopt;
            sortNewestFirst(snapshot.entries);
            return std::move(snapshot.entries);
        } catch (...) {
            return std::nullopt;
        }
    };
    ChangedPrimary changed;
    if (was && was->bytes && !was->bytes->empty())
        changed.base = decoded(*was->bytes);
    std::error_code ec;
    if (fs::symlink_status(at, ec).type() == fs::file_type::not_found) {
        // A journal.json taken away is no removal of its days: they are written again.
        known().rememberAbsent(knownAs());
        trustedPrimary.reset();
        changed.same = true;
        return changed;
    }
    const auto stamp = stampOf(at);
    auto bytes = readFileBytes(at);
    if (!bytes)
        return std::nullopt;
    auto theirs = decoded(*bytes);
    if (!theirs) {
        bool newer = false;
        try {
            newer = JournalSyncEncoding::decodeSnapshot(*bytes).version > kCurrentVersion;
        } catch (...) {
        }
        // A journal of a newer format is never written over.
        if (newer)
            return std::nullopt;
        // Bytes that are no journal hold no days to take in: the write keeps them aside, as it keeps
        // any journal.json that does not decode, and puts the days in their place.
        known().remember(knownAs(), std::move(*bytes), at);
        trustedPrimary.reset();
        changed.same = true;
        return changed;
    }
    changed.theirs = std::move(*theirs);
    changed.same = was && was->bytes && *was->bytes == *bytes;
    known().remember(knownAs(), std::move(*bytes), at);
    trustedPrimary = stamp;
    return changed;
}

bool JournalFileStore::backupPrimaryIfPresent(bool rotate) {
    return copyDatabaseToSidecarBackup(journalJSON, journalBackup, backupsDirectory, rotate, backupKeepCount,
                                       nowTime(), primaryIsTrusted());
}

bool JournalFileStore::primaryIsTrusted() const {
    return trustedPrimary && stampOf(journalJSON) == trustedPrimary;
}

std::optional<std::vector<JournalEntry>>
JournalFileStore::loadEntriesReadOnly(const fs::path& journalDirectory) {
    const JournalFileStore store(journalDirectory);
    if (auto snapshot = store.loadSnapshot(store.journalJSON))
        return std::move(snapshot->entries);
    if (auto snapshot = store.loadSnapshot(store.journalBackup))
        return std::move(snapshot->entries);
    return std::nullopt;
}

std::optional<JournalFileStore::CleanRead> JournalFileStore::readCleanly(const fs::path& directory) {
    const JournalFileStore store(directory);
    // Taken first: a file replaced meanwhile then carries a stamp that no longer matches.
    const std::optional<FileStamp> stamp = stampOf(store.journalJSON);
    if (!stamp)
        return std::nullopt;
    SnapshotFile file = readSnapshotFile(store.journalJSON);
    if (!file.snapshot)
        return std::nullopt;
    CleanRead read{std::move(file.snapshot->entries), *stamp};
    sortNewestFirst(read.entries);
    return read;
}

std::optional<JournalFileStore::FileStamp> JournalFileStore::journalStamp(const fs::path& directory) {
    return stampOf(JournalFileStore(directory).journalJSON);
}

std::int32_t JournalFileStore::entryCountOnDisk(const fs::path& journalDirectory) {
    const auto loaded = loadEntriesReadOnly(journalDirectory);
    return loaded ? static_cast<std::int32_t>(loaded->size()) : 0;
}

std::string JournalFileStore::sanitizedExtension(std::string extension) {
    static const std::set<std::string> allowed{"png", "jpg", "jpeg", "gif", "heic", "webp", "tiff", "bmp"};
    const auto first = extension.find_first_not_of('.');
    extension = first == std::string::npos ? std::string() : extension.substr(first);
    while (!extension.empty() && extension.back() == '.')
        extension.pop_back();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (extension == "jpeg")
        return "jpg";
    return allowed.count(extension) ? extension : std::string("png");
}

std::optional<fs::path> JournalFileStore::imageURL(const std::string& name) const {
    if (!JournalImageFilename::isValid(name))
        return std::nullopt;
    fs::path candidate = imagesDirectory / name;
    std::string base = imagesDirectory.lexically_normal().generic_string();
    if (base.empty() || base.back() != '/')
        base += '/';
    if (candidate.lexically_normal().generic_string().rfind(base, 0) != 0)
        return std::nullopt;
    return candidate;
}

std::optional<std::string> JournalFileStore::placeImage(std::string_view bytes, std::string extension,
                                                        std::string* failure) {
    if (readOnly)
        return std::nullopt;
    std::string name = newImageName(std::move(extension));
    const auto path = imageURL(name);
    JournalPaths visit;
    if (!path || !placeImageFile(reached(directory, visit), reached(*path, visit), bytes, failure))
        return std::nullopt;
    return name;
}

std::string JournalFileStore::newImageName(std::string extension) {
    return Uuid::generate().toString() + "." + sanitizedExtension(std::move(extension));
}

bool JournalFileStore::placeImageFile(const fs::path& directory, const fs::path& path, std::string_view bytes,
                                      std::string* failure) {
    if (!isDirectory(directory)) {
        if (failure)
            *failure = folderMissingFailure;
        return false;
    }
    makeFolderUnlessThere(path.parent_path()); // images/
    return writeFileUnflushed(path, bytes, failure);
}

std::optional<std::string> JournalFileStore::addImage(const Uuid& entryID, const Uuid& itemID,
                                                      std::string_view bytes, std::string extension) {
    if (readOnly)
        return std::nullopt;
    JournalEntry* entry = findEntry(entries, entryID);
    JournalItem* item = entry ? findItem(*entry, itemID) : nullptr;
    if (!item)
        return std::nullopt;
    ensureDirectories();
    std::string name = Uuid::generate().toString() + "." + sanitizedExtension(std::move(extension));
    const auto path = imageURL(name);
    if (!path)
        return std::nullopt;
    std::string reason;
    JournalPaths visit;
    if (!atomicWriteFile(reached(*path, visit), bytes, &reason)) {
        lastPersistError = reason;
        return std::nullopt;
    }
    const TimePoint previousUpdate = entry->updatedAt;
    item->imageFilenames.push_back(name);
    entry->updatedAt = nowTime();
    if (!persist()) {
        // journal.json does not name the file, so it must not stay behind.
        item->imageFilenames.pop_back();
        entry->updatedAt = previousUpdate;
        removeImageFile(name);
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> JournalFileStore::addImageFromFile(const Uuid& entryID, const Uuid& itemID,
                                                              const fs::path& source) {
    const auto bytes = readFileBytes(source);
    if (!bytes)
        return std::nullopt;
    std::string extension = source.extension().string();
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    return addImage(entryID, itemID, *bytes, std::move(extension));
}

bool JournalFileStore::removeImage(const std::string& name, const Uuid& entryID, const Uuid& itemID) {
    if (readOnly)
        return false;
    JournalEntry* entry = findEntry(entries, entryID);
    JournalItem* item = entry ? findItem(*entry, itemID) : nullptr;
    if (!item)
        return true;
    auto& names = item->imageFilenames;
    const std::vector<std::string> previousNames = names;
    const TimePoint previousUpdate = entry->updatedAt;
    const auto kept = std::remove(names.begin(), names.end(), name);
    const bool listed = kept != names.end();
    names.erase(kept, names.end());
    entry->updatedAt = nowTime();
    if (!persist()) {
        // journal.json still names the file: keep both until a removal can be written.
        item->imageFilenames = previousNames;
        entry->updatedAt = previousUpdate;
        return false;
    }
    // Another item may share the file (a copied item, a merge): only the last reference takes it along.
    if (listed && !anyItemRefersTo(entries, name))
        removeImageFile(name);
    return true;
}

void JournalFileStore::removeImageFile(const std::string& name) {
    if (const auto path = imageURL(name)) {
        std::error_code ec;
        JournalPaths visit;
        fs::remove(reached(*path, visit), ec);
    }
}

} // namespace norvel
