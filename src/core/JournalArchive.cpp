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
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (isRegularFile(it->path()))
            files.push_back(it->path());
    return files;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

// The import's private working folder: readable by the user only, removed with everything in it.
class WorkFolder {
  public:
    explicit WorkFolder(fs::path path) : path_(std::move(path)) {
        if (::mkdir(path_.c_str(), 0700) != 0)
            error_ = errno;
    }
    ~WorkFolder() {
        if (error_ == 0) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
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
    const fs::path temporary = parent / (".Norvel-export-" + Uuid::generate().toString() + ".tmp");
    if (auto error = writeZipFile(temporary, members)) {
        fs::remove(temporary, ec);
        return error;
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return kReplaceFailed + ec.message();
    }
    return std::nullopt;
}

std::optional<std::string> JournalFileStore::importArchive(const fs::path& source) {
    const std::string identifier = Uuid::generate().toString();
    std::error_code tempError;
    const fs::path temporaryRoot = fs::temp_directory_path(tempError);
    if (tempError)
        return kWorkFolderFailed + tempError.message();
    const WorkFolder work(temporaryRoot / ("NorvelImport-" + identifier));
    if (work.error() != 0)
        return kWorkFolderFailed + std::string(std::strerror(work.error()));

    fs::path journalFile;
    std::optional<fs::path> imageFolder;
    if (lowerCase(source.extension().string()) == ".json") {
        journalFile = source;
    } else {
        if (auto error = extractZipFile(source, work.path()))
            return error;
        const auto found = findJournalJSON(work.path());
        if (!found)
            return std::string(kMissingJournal);
        journalFile = *found;
        const fs::path candidate = journalFile.parent_path() / "images";
        if (isDirectory(candidate))
            imageFolder = candidate;
    }

    const auto bytes = readFileBytes(journalFile);
    if (!bytes)
        return std::string(kUnreadableJournal);
    JournalSnapshot snapshot;
    try {
        snapshot = JournalSyncEncoding::decodeSnapshot(*bytes);
    } catch (const JournalImageFilename::InvalidReference& error) {
        return kUnsafeImage + error.filename;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    if (snapshot.version > kCurrentVersion)
        return kUnsupportedVersion + std::to_string(snapshot.version);
    std::vector<fs::path> images;
    if (imageFolder) {
        images = listRegularFiles(*imageFolder);
        for (const fs::path& image : images)
            if (!JournalImageFilename::isValid(image.filename().string()))
                return kUnsafeImage + image.filename().string();
    }
    // Nothing in the journal directory has changed up to here.

    std::error_code ec;
    if (fs::exists(fs::status(journalJSON, ec))) {
        backupPrimaryIfPresent(true);
        lastRotationAt = nowTime();
    }

    // An import without images keeps the journal's own: it brings none to replace them with.
    const fs::path quarantine = directory / (".NorvelImagesQuarantine-" + identifier);
    bool setAside = false;
    const auto restoreImages = [&] {
        if (!imageFolder)
            return;
        std::error_code ignored;
        fs::remove_all(imagesDirectory, ignored);
        if (setAside)
            fs::rename(quarantine, imagesDirectory, ignored);
        else
            fs::create_directories(imagesDirectory, ignored);
    };
    if (imageFolder) {
        if (fs::exists(fs::symlink_status(imagesDirectory, ec))) {
            fs::rename(imagesDirectory, quarantine, ec);
            // Copying over images that could not be set aside could lose them on a later failure.
            if (ec)
                return kSetAsideFailed + ec.message();
            setAside = true;
        }
        fs::create_directories(imagesDirectory, ec);
        for (const fs::path& image : images) {
            const std::string name = image.filename().string();
            std::error_code copyError;
            fs::copy_file(image, imagesDirectory / name, fs::copy_options::overwrite_existing, copyError);
            if (copyError) {
                restoreImages();
                return kCopyFailed + name;
            }
        }
    }

    std::vector<JournalEntry> previousEntries = std::move(entries);
    const bool previousReadOnly = readOnly;
    const bool previousRecovered = recoveredFromBackup;
    std::optional<std::string> previousReason = std::move(readOnlyReason);
    std::optional<std::string> previousError = std::move(lastPersistError);

    entries = std::move(snapshot.entries);
    sortNewestFirst(entries);
    readOnly = false;
    readOnlyReason.reset();
    recoveredFromBackup = false;
    lastPersistError.reset();
    // The old images go only once journal.json holds the entries that no longer need them.
    persist();
    if (lastPersistError) {
        std::string error = *lastPersistError;
        entries = std::move(previousEntries);
        readOnly = previousReadOnly;
        recoveredFromBackup = previousRecovered;
        readOnlyReason = std::move(previousReason);
        lastPersistError = std::move(previousError);
        restoreImages();
        return error;
    }
    if (setAside)
        fs::remove_all(quarantine, ec);
    return std::nullopt;
}

} // namespace norvel
