/*
 * Guards writes into the data folder, so that files do not land on the bare mount point of an
 * absent drive. makeFolder and writeFile both go through withFolder, which opens the folder,
 * compares it with the record of kept journals and only then hands its descriptor to the callback.
 * Their result starts as false and is set inside the callback, so a refused folder and a failed
 * write look the same to the caller.
 */
#include "services/DataFolder.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalsKeptRecord.h"

#include <QFile>

#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalsFolderName = "Journals";

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

int openFolder(const fs::path& folder) {
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

fs::path DataFolder::defaultFolder() {
    return norvel::JournalPaths::defaultPaths().root.parent_path();
}

DataFolder::DataFolder(fs::path folder)
    : folder(std::move(folder)), recordFile(norvel::JournalsKeptRecord::defaultFile()) {}

bool DataFolder::withFolder(const std::function<void(int folder)>& make) const {
    const norvel::JournalsKeptRecord record(recordFile);
    const fs::path journals = folder / kJournalsFolderName;
    Descriptor opened(openFolder(folder));
    if (opened.fd < 0) {
        if (record.lists(journals))
            return false;
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        // Opening again is the real test: the error of create_directories is ignored, and this
        // fails if the folder still is not there.
        opened.fd = openFolder(folder);
        if (opened.fd < 0)
            return false;
    }
    // Looked at through the descriptor: the folder written in below is the one found holding the
    // journals, whatever is mounted over its path by then.
    struct stat journalsFolder {};
    const bool holdsJournals = ::fstatat(opened.fd, kJournalsFolderName, &journalsFolder, 0) == 0 &&
                               S_ISDIR(journalsFolder.st_mode);
    // A folder without journals passes only while the record does not list them, as before their
    // first use.
    if (!holdsJournals && record.lists(journals))
        return false;
    make(opened.fd);
    return true;
}

bool DataFolder::makeFolder(const QString& name) const {
    bool there = false;
    withFolder([&](int fd) { there = norvel::makeFolderAtUnlessThere(fd, QFile::encodeName(name).constData()); });
    return there;
}

bool DataFolder::writeFile(const QString& name, const QByteArray& bytes) const {
    bool written = false;
    withFolder([&](int fd) {
        const int file = ::openat(fd, QFile::encodeName(name).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (file < 0)
            return;
        // Closed by hand below, because a write error may surface only at close; the exchange
        // leaves -1, so the destructor does not close it again.
        Descriptor open(file);
        if (norvel::writeAll(file, std::string_view(bytes.constData(), size_t(bytes.size()))))
            written = ::close(std::exchange(open.fd, -1)) == 0;
    });
    return written;
}
