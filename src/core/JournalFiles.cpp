#include "core/JournalFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdio>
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

// Writes and (with `flush`) flushes "<target>.tmp"; its identity in `written`. On failure nothing is
// left there and `error` holds the system's reason.
bool writeTemporary(const fs::path& temporary, std::string_view bytes, bool flush, int& error,
                    struct stat* written = nullptr) {
    // The folder must be there already: one that is missing (a drive gone away) fails the write rather
    // than being made afresh where the drive used to be.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Flush before the rename: otherwise a crash can leave a renamed but empty file.
    error = 0;
    if (!writeAll(fd, bytes) || (flush && ::fsync(fd) != 0))
        error = errno;
    if (error == 0 && written && ::fstat(fd, written) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        std::error_code ec;
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

fs::path temporaryOf(const fs::path& target) {
    fs::path temporary = target;
    temporary += ".tmp";
    return temporary;
}

bool writeThroughTemporary(const fs::path& target, std::string_view bytes, std::string* failure, bool flush) {
    const auto fail = [&](int error) {
        if (failure)
            *failure = std::strerror(error);
        return false;
    };
    const fs::path temporary = temporaryOf(target);
    int error = 0;
    if (!writeTemporary(temporary, bytes, flush, error))
        return fail(error);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        std::error_code ec;
        fs::remove(temporary, ec);
        return fail(error);
    }
    if (flush)
        syncDirectory(target.parent_path());
    return true;
}

std::mutex beforeReplaceLock;
std::atomic<bool> beforeReplaceSet{false};
std::function<void(const fs::path&)> beforeReplaceHook;

// A filesystem (or kernel) that cannot do what renameat2's flag asks.
bool refusesFlag(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file no one may lose, put beside `target` under a name of its own ("journal.other-<ns>.json").
void keepAside(const fs::path& file, const fs::path& target) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const fs::path aside = target.parent_path() /
                           (target.stem().string() + ".other-" +
                            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
                            target.extension().string());
    std::error_code ec;
    fs::rename(file, aside, ec);
}

} // namespace

void setBeforeReplace(std::function<void(const fs::path& target)> hook) {
    const std::lock_guard lock(beforeReplaceLock);
    beforeReplaceHook = std::move(hook);
    beforeReplaceSet.store(static_cast<bool>(beforeReplaceHook), std::memory_order_release);
}

Replacement replaceKnownFile(const fs::path& target, std::string_view bytes,
                             const std::function<bool(const fs::path& cameOut)>& wasKnown, std::string* failure) {
    const auto fail = [&](int error) {
        if (failure)
            *failure = std::strerror(error);
        return Replacement::failed;
    };
    const fs::path temporary = temporaryOf(target);
    int error = 0;
    struct stat ours {};
    if (!writeTemporary(temporary, bytes, true, error, &ours))
        return fail(error);
    if (beforeReplaceSet.load(std::memory_order_acquire)) {
        const std::lock_guard lock(beforeReplaceLock);
        if (beforeReplaceHook)
            beforeReplaceHook(target);
    }
    const auto removeTemporary = [&] {
        std::error_code ec;
        fs::remove(temporary, ec);
    };
    const auto renamedIn = [&] {
        syncDirectory(target.parent_path());
        return Replacement::made;
    };
    // The caller looked at the file before: another hand's rename may still land between that look and
    // this one. The files are swapped in one step, so what was there comes out whole, and is looked at.
    // A file that lands after a look at nothing is swapped out the next time round.
    for (int round = 0; round < 3; ++round) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            if (wasKnown(temporary)) {
                removeTemporary();
                return renamedIn();
            }
            // Another hand's file: back in its place, for the caller to read and take in. What comes out
            // is this write's own file, unless yet another file landed meanwhile: that one is kept aside.
            struct stat out {};
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
                // Nothing at the path any more: theirs goes back there, or beside it.
                if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
                    keepAside(temporary, target);
            } else if (::lstat(temporary.c_str(), &out) == 0 && sameFile(out, ours)) {
                removeTemporary();
            } else {
                keepAside(temporary, target);
            }
            syncDirectory(target.parent_path());
            return Replacement::putBack;
        }
        error = errno;
        if (error == ENOENT) {
            // Nothing at the path: put there only while it stays so; a file landing meanwhile is swapped
            // out the next time round.
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
                return renamedIn();
            error = errno;
            if (error == EEXIST)
                continue;
        }
        if (refusesFlag(error))
            break;
        removeTemporary();
        return fail(error);
    }
    if (!refusesFlag(error)) {
        // Files landing at every turn: left to the caller's next look.
        removeTemporary();
        return Replacement::putBack;
    }
    // A filesystem that cannot swap files: the caller's look before is all there is.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        removeTemporary();
        return fail(error);
    }
    return renamedIn();
}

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
