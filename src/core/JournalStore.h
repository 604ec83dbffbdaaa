#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// One journal directory held in memory. Not thread-safe: one thread at a time, and
// two stores on the same directory must be kept apart by their owners.
class JournalFileStore {
  public:
    // Newest first after load and after an import; the owner edits it and calls persist.
    std::vector<JournalEntry> entries;
    // Set when the files on disk could not be trusted or are of a newer format; every write is refused.
    bool readOnly = false;
    bool recoveredFromBackup = false;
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

    // The size and time of the journal.json this store last read or wrote: a file that still
    // matches is known to decode, so a backup of it needs no second read.
    struct FileStamp {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified{};
        bool operator==(const FileStamp&) const = default;
    };
    std::optional<FileStamp> trustedPrimary;
    // journal.json is still the file this store last read or wrote.
    bool primaryIsTrusted() const;

    explicit JournalFileStore(std::filesystem::path journalDirectory);

    void load();
    // False when journal.json could not be written; `lastPersistError` then holds the system's reason.
    bool persist();
    void ensureDirectories();
    TimePoint nowTime() const;
    std::optional<JournalSnapshot> loadSnapshot(const std::filesystem::path& path) const;
    void backupPrimaryIfPresent(bool rotate);

    std::optional<std::filesystem::path> imageURL(const std::string& name) const;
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
    static std::int32_t entryCountOnDisk(const std::filesystem::path& directory);

    // Newest date first; entries of the same date keep no defined order.
    static void sortNewestFirst(std::vector<JournalEntry>& entries);
};

} // namespace norvel
