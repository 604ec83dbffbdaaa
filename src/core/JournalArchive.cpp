/*
 * Exports a journal with its images to a zip file, and replaces a store's journal from such a zip
 * or a bare JSON file. Export builds the archive under a temporary name and renames it into place.
 * Import first unpacks and checks everything in a private folder, then sets the current images
 * aside, copies the new ones in, swaps the store's entries and persists them. A failure once
 * images have been set aside puts images and in-memory state back, so the order of these steps
 * matters.
 */
#include "core/JournalArchive.h"

#include "core/JournalFiles.h"
#include "core/JournalLibraryZip.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

// Both the version written into exports and the highest one that an import accepts.
constexpr std::int32_t kCurrentVersion = 2;
constexpr const char* kReadOnlyExport =
    "The journal is under read-only protection after a load failure; export is disabled.";
constexpr const char* kReplaceFailed = "failed to replace export destination: ";
constexpr const char* kMissingJournal = "importMissingJournalJSON";
constexpr const char* kUnreadableJournal = "unreadable journal.json";
constexpr const char* kUnsupportedVersion = "unsupportedSnapshotVersion:";
constexpr const char* kUnsafeImage = "unsafe image filename: ";
constexpr const char* kCopyFailed = "failed to copy imported image: ";
constexpr const char* kWorkFolderFailed = "failed to create import working folder: ";
constexpr const char* kSetAsideFailed = "failed to set aside the journal's images: ";

bool isRegularFile(const fs::path& path) {
    // status() follows links, so a link to a regular file counts; an error, such as a missing
    // path, gives false.
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

// Regular files directly in folder, in listing order.
std::vector<fs::path> listRegularFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code forms keep this from throwing: a missing folder gives an empty list, and an
    // error midway ends the listing with what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (isRegularFile(it->path()))
            files.push_back(it->path());
    return files;
}

std::string lowerCase(std::string text) {
    // Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

// The import's private working folder: readable by the user only, removed with everything in it.
class WorkFolder {
  public:
    explicit WorkFolder(fs::path path) : path_(std::move(path)) {
        // mkdir fails on a path that already exists, so a folder made by someone else is never
        // adopted. errno is saved at once, before another call can change it.
        if (::mkdir(path_.c_str(), 0700) != 0)
            error_ = errno;
    }
    ~WorkFolder() {
        // Removes only a folder this object created; the error_code form keeps the destructor from
        // throwing.
        if (error_ == 0) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    // A copy would delete the folder while the other object still uses it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& path() const { return path_; }
    int error() const { return error_; }

  private:
    fs::path path_;
    int error_ = 0;
};

} // namespace

std::optional<std::string> JournalFileStore::exportArchive(const fs::path& destination) {
    if (readOnly)
        return std::string(kReadOnlyExport);
    return exportJournalArchive(entries, imagesDirectory, destination);
}

// Knows nothing of a store's read-only state, so callers holding a store must check that first.
// Returns nothing on success, otherwise the message. All image bytes stay in memory until the zip
// is written.
std::optional<std::string> exportJournalArchive(const std::vector<JournalEntry>& entries,
                                                const fs::path& imagesDirectory, const fs::path& destination) {
    std::vector<ZipEntry> members;
    try {
        JournalSnapshot snapshot;
        snapshot.version = kCurrentVersion;
        snapshot.entries = entries;
        members.push_back({JournalArchive::journalMember, JournalSyncEncoding::encode(snapshot)});
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    if (isDirectory(imagesDirectory)) {
        for (const fs::path& file : listRegularFiles(imagesDirectory)) {
            const std::string name = file.filename().string();
            // An import refuses the whole archive over one invalid image name, so such a file is
            // left out here.
            if (!JournalImageFilename::isValid(name))
                continue;
            if (auto bytes = readFileBytes(file))
                members.push_back({JournalArchive::imagesPrefix + name, std::move(*bytes)});
        }
    }

    std::error_code ec;
    const fs::path parent = destination.parent_path();
    if (!parent.empty())
        fs::create_directories(parent, ec);
    // Placed beside the destination so that the rename stays within one directory and an existing
    // export is kept until the new one is complete. The random id keeps parallel exports apart.
    const fs::path temporary = parent / (".Norvel-export-" + Uuid::generate().toString() + ".tmp");
    if (auto error = writeZipFile(temporary, members)) {
        fs::remove(temporary, ec);
        return error;
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
        // A separate code, so that the cleanup doesn't overwrite the rename error reported below.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return kReplaceFailed + ec.message();
    }
    return std::nullopt;
}

namespace {

using Failure = ArchiveImportFailure;

Failure failure(Failure::Kind kind, std::string message, std::string detail = {}, int systemError = 0) {
    return Failure{kind, std::move(message), std::move(detail), systemError};
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The zip layer's refusals, told apart by the texts it gives them.
Failure extractionFailure(std::string message) {
    // These texts must match the zip layer's wording, or a refusal falls through to damagedZip.
    // The detail is what follows the prefix: "unsafe zip entry name: ../a" gives "../a".
    for (const char* prefix : {"unsafe zip entry name: ", "zip entry escaped destination: ",
                               "zip entry is a symbolic link: "})
        if (startsWith(message, prefix))
            return failure(Failure::Kind::unsafeArchive, message, message.substr(std::strlen(prefix)));
    // Here the whole message serves as the detail.
    for (const char* prefix : {"zip archive has too many entries", "zip archive is too large to import",
                               "not enough free space to extract zip archive", "failed to write extracted file: "})
        if (startsWith(message, prefix))
            return failure(Failure::Kind::cannotExtract, message, message);
    return failure(Failure::Kind::damagedZip, message, message);
}

} // namespace

std::optional<std::string> JournalFileStore::importArchive(const fs::path& source) {
    // Keeps only the message; callers that need the kind, detail or system error use
    // importArchiveInto.
    if (auto failed = importArchiveInto(*this, source))
        return std::move(failed->message);
    return std::nullopt;
}

std::optional<ArchiveImportFailure> importArchiveInto(JournalFileStore& store, const fs::path& source) {
    using Kind = Failure::Kind;
    // One id names both the working folder and the image quarantine, which lie in different
    // directories.
    const std::string identifier = Uuid::generate().toString();
    std::error_code tempError;
    const fs::path temporaryRoot = fs::temp_directory_path(tempError);
    if (tempError)
        return failure(Kind::workFolder, kWorkFolderFailed + tempError.message(), tempError.message(),
                       tempError.value());
    // Must live until the images are copied, since their paths point into it. Its destructor
    // clears it on every return below.
    const WorkFolder work(temporaryRoot / ("NorvelImport-" + identifier));
    if (work.error() != 0)
        return failure(Kind::workFolder, kWorkFolderFailed + std::string(std::strerror(work.error())),
                       std::strerror(work.error()), work.error());

    fs::path journalFile;
    std::optional<fs::path> imageFolder;
    // Case is ignored, so ".JSON" counts too; any other extension is treated as a zip. A bare JSON
    // file leaves imageFolder empty, which leaves the journal's images alone.
    if (lowerCase(source.extension().string()) == ".json") {
        journalFile = source;
    } else {
        if (auto error = extractZipFile(source, work.path()))
            return extractionFailure(std::move(*error));
        const auto found = findJournalJSON(work.path());
        if (!found)
            return failure(Kind::notJournalArchive, kMissingJournal);
        journalFile = *found;
        // Looked for beside the journal that was found, not at the root of the working folder.
        const fs::path candidate = journalFile.parent_path() / "images";
        if (isDirectory(candidate))
            imageFolder = candidate;
    }

    const auto bytes = readFileBytes(journalFile);
    if (!bytes)
        return failure(Kind::unreadableJournal, kUnreadableJournal);
    JournalSnapshot snapshot;
    try {
        snapshot = JournalSyncEncoding::decodeSnapshot(*bytes);
    } catch (const JournalImageFilename::InvalidReference& error) {
        // Handled ahead of the general case so that a bad image name keeps its own kind and
        // carries the filename as its detail.
        return failure(Kind::unsafeImageName, kUnsafeImage + error.filename, error.filename);
    } catch (const std::exception& error) {
        return failure(Kind::undecodableJournal, error.what(), error.what());
    }
    // Versions up to 2 pass; version 3 is refused with "3" as the detail.
    if (snapshot.version > kCurrentVersion)
        return failure(Kind::newerFormat, kUnsupportedVersion + std::to_string(snapshot.version),
                       std::to_string(snapshot.version));
    std::vector<fs::path> images;
    if (imageFolder) {
        // Every name is checked before the first copy, so one bad name refuses the import while
        // the journal is still untouched. Subfolders are not listed and so not imported.
        images = listRegularFiles(*imageFolder);
        for (const fs::path& image : images)
            if (!JournalImageFilename::isValid(image.filename().string()))
                return failure(Kind::unsafeImageName, kUnsafeImage + image.filename().string(),
                               image.filename().string());
    }
    // Nothing in the journal directory has changed up to here.

    std::error_code ec;
    // Runs before persist() replaces journal.json. The rotation time moves only when the backup
    // call returns true.
    if (fs::exists(fs::status(store.journalJSON, ec)) && store.backupPrimaryIfPresent(true))
        store.lastRotationAt = store.nowTime();

    // An import without images keeps the journal's own: it brings none to replace them with.
    const fs::path quarantine = store.directory / (".NorvelImagesQuarantine-" + identifier);
    // True once the old images are in the quarantine; both the undo and the final cleanup depend
    // on it.
    bool setAside = false;
    const auto restoreImages = [&] {
        if (!imageFolder)
            return;
        std::error_code ignored;
        // The partly filled folder must go first, because a directory can't be renamed onto one
        // that isn't empty. If there were no images before, an empty folder is left. Errors here
        // are ignored so that the caller reports the original failure.
        fs::remove_all(store.imagesDirectory, ignored);
        if (setAside)
            fs::rename(quarantine, store.imagesDirectory, ignored);
        else
            fs::create_directory(store.imagesDirectory, ignored);
    };
    if (imageFolder) {
        // symlink_status looks at the link itself, so even a dangling link counts as present and
        // is moved aside, not its target.
        if (fs::exists(fs::symlink_status(store.imagesDirectory, ec))) {
            fs::rename(store.imagesDirectory, quarantine, ec);
            // Copying over images that could not be set aside could lose them on a later failure.
            if (ec)
                return failure(Kind::cannotWrite, kSetAsideFailed + ec.message(), ec.message(), ec.value());
            setAside = true;
        }
        // Inside the journal's folder only: a folder gone with its drive makes the copies fail.
        fs::create_directory(store.imagesDirectory, ec);
        for (const fs::path& image : images) {
            const std::string name = image.filename().string();
            std::error_code copyError;
            fs::copy_file(image, store.imagesDirectory / name, fs::copy_options::overwrite_existing, copyError);
            if (copyError) {
                restoreImages();
                return failure(Kind::cannotWrite, kCopyFailed + name, name, copyError.value());
            }
        }
    }

    // Kept for the undo below. A moved-from optional still holds a value, which is why
    // readOnlyReason and lastPersistError are reset explicitly before persist().
    std::vector<JournalEntry> previousEntries = std::move(store.entries);
    const bool previousReadOnly = store.readOnly;
    const bool previousRecovered = store.recoveredFromBackup;
    std::optional<std::string> previousReason = std::move(store.readOnlyReason);
    std::optional<std::string> previousError = std::move(store.lastPersistError);

    store.entries = std::move(snapshot.entries);
    // The archive's order is not relied upon.
    JournalFileStore::sortNewestFirst(store.entries);
    // A successful import ends read-only protection, since the entries it guarded have been
    // replaced.
    store.readOnly = false;
    store.readOnlyReason.reset();
    store.recoveredFromBackup = false;
    store.lastPersistError.reset();
    // The old images go only once journal.json holds the entries that no longer need them.
    store.persist();
    // persist() reports through this field, so it had to be empty beforehand for a value here to
    // mean this write failed.
    if (store.lastPersistError) {
        // Copied first, because the undo puts the previous error back into the field.
        std::string error = *store.lastPersistError;
        store.entries = std::move(previousEntries);
        store.readOnly = previousReadOnly;
        store.recoveredFromBackup = previousRecovered;
        store.readOnlyReason = std::move(previousReason);
        store.lastPersistError = std::move(previousError);
        // Images return together with the entries that refer to them. The rotation time is not
        // undone.
        restoreImages();
        return failure(Kind::cannotWrite, error, error);
    }
    // An error here is ignored: the import is already stored, and a leftover quarantine doesn't
    // undo it.
    if (setAside)
        fs::remove_all(quarantine, ec);
    return std::nullopt;
}

} // namespace norvel
