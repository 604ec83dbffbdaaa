#pragma once

#include "core/JournalModels.h"
#include "core/JournalPaths.h"
#include "core/KnownFiles.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace norvel {

class JournalMergeBases;
class JournalsFolder;

// One journal directory held in memory. Not thread-safe: one thread at a time, and
// two stores on the same directory must be kept apart by their owners.
class JournalFileStore {
  public:
    // Newest first after load and after an import; the owner edits it and calls persist.
    std::vector<JournalEntry> entries;
    // Set when the files on disk could not be trusted or are of a newer format; every write is refused.
    bool readOnly = false;
    bool recoveredFromBackup = false;
    // The last read found journal.json changed by another hand since Norvel last wrote it, and merged
    // it with what was written (see JournalMergeBases).
    bool mergedAtRead = false;
    bool persistDisabled = false;
    std::optional<std::string> readOnlyReason;
    std::optional<std::string> lastPersistError;
    std::int32_t backupKeepCount = 5;
    // In memory only: each new instance makes one rotating backup on its first persist.
    std::optional<TimePoint> lastRotationAt;
    TimePoint (*clock)() = nullptr;

    std::filesystem::path directory;
    std::filesystem::path imagesDirectory;
    std::filesystem::path journalJSON;
    std::filesystem::path journalBackup;
    std::filesystem::path backupsDirectory;
    // The journals' folder `directory` lies in, when Norvel read or made it (see JournalsFolder): while
    // it is out of reach (its drive away), the journal is as one whose folder is missing. The paths
    // above are then the folder's own path, reached through it for each write.
    std::shared_ptr<const JournalsFolder> folder;

    // The size and time of the journal.json this store last read or wrote: a file that still
    // matches is known to decode, so a backup of it needs no second read.
    // Every write replaces journal.json by a rename, so the file's identity tells two versions apart
    // even when their size and time agree.
    struct FileStamp {
        std::uintmax_t size = 0;
        std::int64_t modifiedNs = 0;
        std::uintmax_t device = 0;
        std::uintmax_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    std::optional<FileStamp> trustedPrimary;
    // journal.json is still the file this store last read or wrote.
    bool primaryIsTrusted() const;

    // What this store last read or wrote at journal.json is kept where every writer of the journals'
    // folder looks (JournalsFolder::known), under knownAs(); a store without a folder keeps its own.
    // journal.json is written only over that file: one put there by another hand since is refused
    // (changedOnDiskFailure) and left for the owner to take in (readChangedPrimary) and write again.
    KnownFiles& known();
    std::filesystem::path knownAs() const;
    // The failure of a write refused because journal.json is not the file this store last read or wrote.
    static constexpr const char* changedOnDiskFailure = "journal.json was changed on disk since it was read";
    // journal.json as it is now, for a write refused as changed: its days, newest first, and the days
    // this store last read or wrote there (none when it never did, or they cannot be read back). No
    // value when the file cannot be read as a journal of this format: nothing may be written over it.
    // From now on, the file read is the one this store knows.
    // The versions of journal.json its backups hold, oldest first: the rotating backups, then
    // journal.json.bak. Those that do not read as a journal are left out.
    std::vector<std::vector<JournalEntry>> earlierVersions() const;
    struct ChangedPrimary {
        std::vector<JournalEntry> theirs;
        std::optional<std::vector<JournalEntry>> base;
        // The file holds what this store last knew after all (a copy of the same bytes).
        bool same = false;
    };
    std::optional<ChangedPrimary> readChangedPrimary();
    // The days as loadEntriesReadOnly reads them (journal.json, else its backup, in file order), read
    // to be changed and written back: what was read at journal.json is the file this store knows from
    // now on. Writes nothing.
    std::optional<std::vector<JournalEntry>> readToRewrite();

    explicit JournalFileStore(std::filesystem::path journalDirectory);
    // The journal `id` in the journals' folder of `files` (held open or not).
    JournalFileStore(const JournalPaths& files, const Uuid& id);
    // The same journal, found from now on in the journals' folder `files` holds: what the store knew of
    // the file it last wrote no longer holds there.
    void moveTo(const JournalPaths& files, const Uuid& id);

    void load();
    // False when journal.json could not be written; `lastPersistError` then holds the system's reason.
    // Encodes every entry afresh, so it holds whatever was changed in `entries` and however.
    bool persist();
    // Called first by persist: whoever writes this journal elsewhere (a writer thread) finishes first.
    std::function<void()> beforeWrite;

    // Each day's text in the journal's order, shared by the store and the writes handed over.
    using EntryTexts = std::shared_ptr<const std::vector<std::shared_ptr<const std::string>>>;
    // What a write on another thread needs, taken in a few microseconds: each entry's text is shared
    // with the store's cache and re-encoded only when the entry was edited (`entryEdited`, or its
    // `updatedAt` moved). No value when the journal must not be written.
    struct WriteJob {
        std::filesystem::path directory;
        std::filesystem::path journalJSON;
        std::filesystem::path journalBackup;
        std::filesystem::path backupsDirectory;
        std::shared_ptr<const JournalsFolder> folder;
        EntryTexts entryTexts;
        bool primaryExisted = false;
        bool rotate = false;
        std::int32_t keep = 5;
        TimePoint now{};
        std::optional<FileStamp> trusted;
        // Where what was last read or written at journal.json is kept, and under which path.
        std::shared_ptr<KnownFiles> known;
        std::filesystem::path knownAs;
        // Files journal.json names from this write on (new pictures, written unflushed): flushed to
        // disk before it, and the write fails when one cannot be.
        std::vector<std::filesystem::path> flushFirst;
        // Run on the writing thread once journal.json is written (the owner's own small writes that
        // belong with it).
        std::function<void()> afterWritten;
        // The texts written are handed back (WriteResult::writtenTexts), copied on the writing thread:
        // the owner's thread then never walks every day's text to keep what the file holds.
        bool keepTexts = false;
        std::uint64_t serial = 0;
    };
    struct WriteResult {
        std::uint64_t serial = 0;
        bool written = false;
        std::string failure;
        std::optional<FileStamp> stamp;
        // A rotating backup was due and could not be made.
        bool rotationMissed = false;
        // Refused: journal.json is not the file last read or written there.
        bool changedOnDisk = false;
        // What journal.json holds now, when the job asked for it and it was written.
        EntryTexts writtenTexts;
    };
    // The failure of a write whose journal folder is not there (a drive gone away).
    static constexpr const char* folderMissingFailure =
        "the journal's folder cannot be found (is its drive connected?)";
    std::optional<WriteJob> prepareWrite();
    // The backup, the write, the flush and the rename; touches nothing of any store, so it runs on
    // any thread. `alsoTrusted`: a stamp of a journal.json the caller wrote itself since the job
    // was made.
    static WriteResult write(const WriteJob& job, const std::optional<FileStamp>& alsoTrusted = std::nullopt);
    // Takes a finished write's outcome back into the store.
    void finishWrite(const WriteResult& result);
    // The entry's cached text no longer holds: it is encoded again on the next write.
    void entryEdited(const Uuid& entryID) {
        encodedEntries.erase(entryID);
        editedSinceEncoded.push_back(entryID);
    }
    // Whoever changes `entries` other than through an edit that moves `updatedAt` says so here.
    void forgetEncodedEntries() {
        encodedEntries.clear();
        encodedInOrder.clear();
        editedSinceEncoded.clear();
        sharedIDs.clear();
        sharedTexts.reset();
    }
    // Encodes what is not cached yet (after a load, on the thread that loaded).
    void warmEncodedEntries();
    // The file's bytes put together from the entries' texts: the same bytes as encoding the snapshot.
    static std::string assemble(const std::vector<std::shared_ptr<const std::string>>& entryTexts);
    static std::string assemble(const EntryTexts& entryTexts) { return assemble(*entryTexts); }
    static std::shared_ptr<const std::string> encodeEntryText(const JournalEntry& entry);
    // An entry's text as encodeEntryText makes it, turned into the entry's own canonical text
    // (JournalSyncEncoding::encode): the same bytes, one level less indented. `out` is replaced.
    static void entryTextAtTopLevel(std::string_view text, std::string& out);
    // Each day's id and text, as the next write would take them: only edited days are encoded.
    std::vector<std::pair<Uuid, std::shared_ptr<const std::string>>> entryTexts();
    // Makes images/ and backups/ inside the journal's folder when that folder exists; never the folder.
    void ensureDirectories();
    TimePoint nowTime() const;
    std::optional<JournalSnapshot> loadSnapshot(const std::filesystem::path& path) const;
    // False when a rotating backup was asked for and none could be made.
    bool backupPrimaryIfPresent(bool rotate);

    std::optional<std::filesystem::path> imageURL(const std::string& name) const;
    // Writes a new picture under a new name without naming it anywhere or flushing it: the owner adds
    // the name to an item and has the write that names it flush it first (WriteJob::flushFirst).
    // No value when it could not be written; `failure` then holds the system's reason.
    std::optional<std::string> placeImage(std::string_view bytes, std::string extension, std::string* failure);
    // The two halves of placeImage, for a write made away from the store: a fresh name, and the
    // picture written at `path` inside the journal's folder `directory` (false, with the reason).
    static std::string newImageName(std::string extension);
    static bool placeImageFile(const std::filesystem::path& directory, const std::filesystem::path& path,
                               std::string_view bytes, std::string* failure);
    // No value when the item is missing or the journal could not be written (`lastPersistError`
    // is then set): the copied file is removed again and the item is left as it was.
    std::optional<std::string> addImage(const Uuid& entryID, const Uuid& itemID, std::string_view bytes,
                                        std::string extension);
    std::optional<std::string> addImageFromFile(const Uuid& entryID, const Uuid& itemID,
                                                const std::filesystem::path& source);
    // False when the journal could not be written: the reference and the file are both kept.
    bool removeImage(const std::string& name, const Uuid& entryID, const Uuid& itemID);
    void removeImageFile(const std::string& name);

    // No value on success, otherwise the message to show.
    std::optional<std::string> exportArchive(const std::filesystem::path& destination);
    std::optional<std::string> importArchive(const std::filesystem::path& source);

    static std::string sanitizedExtension(std::string extension);
    static std::optional<std::vector<JournalEntry>>
    loadEntriesReadOnly(const std::filesystem::path& directory);
    // The days of a journal.json that reads as it is (nothing to repair, not of a newer format),
    // newest first, with the stamp the file had when it was read; no value otherwise. Only reads,
    // so it runs on any thread.
    struct CleanRead {
        std::vector<JournalEntry> entries;
        FileStamp stamp;
    };
    static std::optional<CleanRead> readCleanly(const std::filesystem::path& directory);
    // The stamp journal.json has now; none when it is missing.
    static std::optional<FileStamp> journalStamp(const std::filesystem::path& directory);
    static std::int32_t entryCountOnDisk(const std::filesystem::path& directory);

    // Newest date first; entries of the same date keep no defined order.
    static void sortNewestFirst(std::vector<JournalEntry>& entries);

  private:
    std::shared_ptr<KnownFiles> ownKnown;
    // Merges `bytes` just read at journal.json, when another hand changed them, into `entries` and writes
    // the result; false when there was nothing to merge.
    bool takeInAtRead(std::string_view bytes);
    // Whether journal.json.bak or a rotating backup, copies Norvel makes as it replaces journal.json, holds `bytes`.
    bool heldBeside(std::string_view bytes) const;
    // Those copies, reached through `visit`: the rotating backups oldest first, then journal.json.bak.
    std::vector<std::filesystem::path> copiesBeside(JournalPaths& visit) const;
    static void notePrevious(JournalMergeBases& bases, const std::filesystem::path& journal, const std::string& bytes,
                             TimePoint when);
    // knownAs() as last worked out, for the folder and path it was worked out for: asked at every write.
    struct KnownAs {
        std::weak_ptr<const JournalsFolder> folder;
        std::string of;
        std::filesystem::path inside;
    };
    mutable KnownAs knownAsLast;
    std::shared_ptr<KnownFiles> knownShared();
    // `path`, one of the journal's own, as the journals' folder reaches it now; `visit` keeps it open.
    std::filesystem::path reached(const std::filesystem::path& path, JournalPaths& visit) const;
    struct UuidHash {
        std::size_t operator()(const Uuid& id) const noexcept;
    };
    struct EncodedEntry {
        TimePoint updatedAt{};
        std::shared_ptr<const std::string> text;
    };
    std::unordered_map<Uuid, EncodedEntry, UuidHash> encodedEntries;
    // The same texts in the order of the last write, walked beside `entries` so that a write finds
    // each day's text without a lookup while the days keep their places.
    struct EncodedSlot {
        Uuid id;
        EncodedEntry encoded;
    };
    std::vector<EncodedSlot> encodedInOrder;
    std::vector<Uuid> editedSinceEncoded;
    // Ids more than one day held when the texts were last kept in order.
    std::unordered_set<Uuid, UuidHash> sharedIDs;
    // The texts of `encodedInOrder` as the last write was handed them: changed in place for the next
    // one once the writer has let go of it, so an edit of one day touches one day.
    std::shared_ptr<std::vector<std::shared_ptr<const std::string>>> sharedTexts;
    EntryTexts encodedTexts();
    // The days are where the last write had them: only the edited ones are encoded; false otherwise.
    bool updateInPlace();
};

} // namespace norvel
