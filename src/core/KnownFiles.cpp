/*
 * Tells whether a file is still the one last recorded, by its stat result first and its full
 * contents only when that differs. One map, filled by the remembering methods, answers the checks
 * under the files lock. Notices of changes go out under a second lock, taken before the first is
 * released, so they keep the order of the changes. The noting function must not call back into the
 * same object, or two threads can wait on each other.
 */
#include "core/KnownFiles.h"

#include "core/JournalFiles.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace norvel {

// A failed stat gives none whatever the reason, so holds tests for absence separately. Times
// become one count of nanoseconds: 2 s and 5 ns give 2000000005.
std::optional<KnownFile::Look> KnownFile::lookAt(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::nullopt;
    return Look{static_cast<std::uintmax_t>(info.st_size),
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
                static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino),
                !S_ISREG(info.st_mode)};
}

KnownFiles::Holds KnownFiles::holds(const fs::path& path, const fs::path& at) {
    const fs::path& reached = at.empty() ? path : at;
    std::shared_ptr<const std::string> bytes;
    {
        const std::lock_guard lock(mutex);
        const auto found = files.find(path);
        if (found == files.end()) {
            return Holds::unknown;
        }
        const auto now = KnownFile::lookAt(reached);
        if (!found->second.look) {
            std::error_code ec;
            // Links are not followed here, so a dangling link counts as changed, not as absent.
            return !now && fs::symlink_status(reached, ec).type() == fs::file_type::not_found ? Holds::known
                                                                                                : Holds::changed;
        }
        if (now == found->second.look)
            return Holds::known;
        if (!now || now->special || now->size != found->second.look->size)
            return Holds::changed;
        // The shared pointer keeps these bytes alive once the lock is released, even if another
        // thread replaces the record.
        bytes = found->second.bytes;
    }
    // Read without the lock: a file of some megabytes.
    const auto inPlace = readFileBytes(reached);
    if (!inPlace || !bytes || *inPlace != *bytes)
        return Holds::changed;
    const auto now = KnownFile::lookAt(reached);
    const std::lock_guard lock(mutex);
    const auto found = files.find(path);
    // The record may have been replaced during the read. Pointers are compared, not contents, so a
    // new record of equal bytes also gives changed.
    if (found == files.end() || found->second.bytes != bytes)
        return Holds::changed;
    if (now && now->size == bytes->size())
        found->second.look = now;
    return Holds::known;
}

bool KnownFiles::cameOut(const fs::path& path, const fs::path& at) const {
    const auto now = KnownFile::lookAt(at);
    std::shared_ptr<const std::string> bytes;
    {
        const std::lock_guard lock(mutex);
        const auto found = files.find(path);
        if (found == files.end() || !found->second.look || !now)
            return false;
        if (now->sameFileMoved(*found->second.look))
            return true;
        if (now->special || now->size != found->second.look->size)
            return false;
        bytes = found->second.bytes;
    }
    const auto moved = readFileBytes(at);
    return moved && bytes && *moved == *bytes;
}

std::optional<KnownFile> KnownFiles::lastKnown(const fs::path& path) const {
    const std::lock_guard lock(mutex);
    const auto found = files.find(path);
    if (found == files.end())
        return std::nullopt;
    return found->second;
}

std::vector<fs::path> KnownFiles::paths() const {
    const std::lock_guard lock(mutex);
    std::vector<fs::path> all;
    all.reserve(files.size());
    for (const auto& [path, known] : files)
        all.push_back(path);
    return all;
}

void KnownFiles::remember(const fs::path& path, std::shared_ptr<const std::string> bytes, const fs::path& at) {
    auto look = KnownFile::lookAt(at.empty() ? path : at);
    std::unique_lock lock(mutex);
    // A file that is not what was read (gone, or replaced the moment after) is known by its bytes alone.
    if (look && !look->special && bytes && look->size != bytes->size())
        look.reset();
    KnownFile& known = files[path];
    if (!look) {
        // Only the bytes: no look matches it, so the next check compares what is there with them.
        look = KnownFile::Look{};
        look->size = bytes ? bytes->size() : 0;
        // This inode with zero times is meant to match no file, while the true size gets holds
        // past its size test: 12 recorded bytes are compared with a regular file of 12 bytes.
        look->inode = ~std::uintmax_t(0);
    }
    known.look = look;
    known.bytes = bytes ? std::move(bytes) : std::make_shared<const std::string>();
    if (!noting)
        return;
    // Copied under the lock, since another thread may change or erase the entry once it is
    // released.
    const KnownFile told = known;
    const auto to = noting;
    // Told in the order remembered.
    const std::lock_guard order(telling);
    lock.unlock();
    tell(*to, path, told);
}

// An entry without a look is not the same as no entry: holds answers known while nothing is there,
// but unknown after forget.
void KnownFiles::rememberAbsent(const fs::path& path) {
    std::unique_lock lock(mutex);
    files[path] = KnownFile{};
    if (!noting)
        return;
    const auto to = noting;
    const std::lock_guard order(telling);
    lock.unlock();
    tell(*to, path, KnownFile{});
}

void KnownFiles::rememberAs(const fs::path& path, const KnownFile& known) {
    std::unique_lock lock(mutex);
    files[path] = known;
    if (!noting)
        return;
    const auto to = noting;
    const std::lock_guard order(telling);
    lock.unlock();
    tell(*to, path, known);
}

void KnownFiles::tell(const Noting& to, const fs::path& path, const KnownFile& known) {
    to(path, known.look ? known.bytes.get() : nullptr, known.look);
}

void KnownFiles::noteInto(Noting given) {
    std::unique_lock lock(mutex);
    noting = given ? std::make_shared<const Noting>(std::move(given)) : nullptr;
    if (!noting)
        return;
    // A file remembered after this snapshot waits for the telling lock, so its notice comes after
    // the older one from the copy.
    const std::map<fs::path, KnownFile> now = files;
    const auto to = noting;
    // As remember takes them: the files lock, then the order of telling.
    const std::lock_guard order(telling);
    lock.unlock();
    for (const auto& [path, known] : now)
        tell(*to, path, known);
}

// The noting function is not told.
void KnownFiles::forget(const fs::path& path) {
    const std::lock_guard lock(mutex);
    files.erase(path);
}

} // namespace norvel
