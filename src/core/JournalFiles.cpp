#include "core/JournalFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

// Makes the rename itself durable; a failure here cannot undo it, so it is not reported.
void syncDirectory(const fs::path& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> readFileBytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec)
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Sized from the file's status (one spare byte to see the end without growing), so a
    // large journal is read in one go. A read error keeps what came before it.
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() + 65536);
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    bytes.resize(filled);
    ::close(fd);
    return bytes;
}

namespace {

bool writeThroughTemporary(const fs::path& target, std::string_view bytes, std::string* failure, bool flush) {
    const auto fail = [&](int error) {
        if (failure)
            *failure = std::strerror(error);
        return false;
    };
    // The folder must be there already: one that is missing (a drive gone away) fails the write rather
    // than being made afresh where the drive used to be.
    std::error_code ec;
    fs::path temporary = target;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(errno);
    // Flush before the rename: otherwise a crash can leave a renamed but empty file.
    int error = 0;
    if (!writeAll(fd, bytes) || (flush && ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        fs::remove(temporary, ec);
        return fail(error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        fs::remove(temporary, ec);
        return fail(error);
    }
    if (flush)
        syncDirectory(target.parent_path());
    return true;
}

} // namespace

bool atomicWriteFile(const fs::path& target, std::string_view bytes, std::string* failure) {
    return writeThroughTemporary(target, bytes, failure, true);
}

bool writeFileUnflushed(const fs::path& target, std::string_view bytes, std::string* failure) {
    return writeThroughTemporary(target, bytes, failure, false);
}

bool copyFileThroughTemporary(const fs::path& source, const fs::path& target) {
    fs::path temporary = target;
    temporary += ".tmp";
    std::error_code ec;
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(temporary, target, ec);
    if (!ec)
        return true;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
}

bool flushFile(const fs::path& path, std::string* failure) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (failure)
            *failure = std::strerror(errno);
        return false;
    }
    int error = 0;
    if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error != 0) {
        if (failure)
            *failure = std::strerror(error);
        return false;
    }
    syncDirectory(path.parent_path());
    return true;
}

std::mutex& tradingFilesLock() {
    static std::mutex lock;
    return lock;
}

JournalImageFilename::InvalidReference::InvalidReference(std::string name)
    : std::runtime_error("unsafe journal image filename: " + name), filename(std::move(name)) {}

bool JournalImageFilename::isValid(std::string_view name) {
    // A single path element that is neither "." nor "..": joined to a folder it names a file
    // directly inside it, and normalising the joined path leaves it as it is.
    if (name.empty() || name == "." || name == "..")
        return false;
    // Every picture of a journal is asked about at each pass: each byte looked for at once.
    for (const char c : {'\0', '/', '\\'}) {
        if (std::memchr(name.data(), c, name.size()))
            return false;
    }
    return true;
}

void JournalImageFilename::validateAll(const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (!isValid(name))
            throw InvalidReference(name);
}

std::vector<std::string> imageFilesMissing(const fs::path& folder,
                                           const std::vector<std::string_view>& names) {
    std::vector<std::string> missing;
    if (names.empty())
        return missing;
    // The listed names end to end, each followed by its terminating zero. A link, or an entry whose
    // kind the folder does not tell, is left out: whether it leads to a file is asked on its own.
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (DIR* const dir = ::opendir(folder.c_str())) {
        while (const dirent* const entry = ::readdir(dir)) {
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                continue;
            const std::size_t length = std::strlen(entry->d_name);
            spans.emplace_back(text.size(), length);
            text.append(entry->d_name, length + 1);
        }
        ::closedir(dir);
    }
    std::vector<std::string_view> listed;
    listed.reserve(spans.size());
    for (const auto& [at, length] : spans)
        listed.emplace_back(text.data() + at, length);
    std::sort(listed.begin(), listed.end());
    // The names come sorted for the most part: each is looked for from where the last one was found.
    auto from = listed.cbegin();
    const auto present = [&](std::string_view name) {
        if (!JournalImageFilename::isValid(name))
            return false;
        if (from != listed.cbegin() && !(*std::prev(from) < name))
            from = listed.cbegin();
        from = std::lower_bound(from, listed.cend(), name);
        if (from != listed.cend() && *from == name)
            return true;
        std::error_code error;
        return fs::exists(folder / name, error);
    };
    for (const std::string_view name : names) {
        if (!present(name))
            missing.emplace_back(name);
    }
    return missing;
}

bool makeFolderUnlessThere(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return true;
    std::filesystem::create_directory(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

bool makeFolderAtUnlessThere(int parent, const char* name) {
    struct stat there {};
    if (::fstatat(parent, name, &there, 0) == 0)
        return S_ISDIR(there.st_mode);
    return ::mkdirat(parent, name, 0777) == 0 || errno == EEXIST;
}

} // namespace norvel
