/*
 * Writes zip archives from entries held in memory, unpacks archives under limits on names, kinds
 * and sizes, and finds a journal.json in a folder tree; libzip handles the format. Writing and
 * unpacking share one name check, and both report failure as a message, with no value for success.
 * Unpacking takes two passes: the first collects names and declared sizes and can refuse before
 * the disk is touched, the second streams each member into its file and holds it to its declared
 * size.
 */
#include "core/JournalLibraryZip.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

constexpr int kDeflateLevel = 6;
constexpr const char* kUnsafeName = "unsafe zip entry name: ";
constexpr const char* kEscaped = "zip entry escaped destination: ";
constexpr const char* kSymbolicLink = "zip entry is a symbolic link: ";
constexpr const char* kLargerThanDeclared = "zip entry is larger than declared: ";
constexpr const char* kTooManyEntries = "zip archive has too many entries";
constexpr const char* kTooLarge = "zip archive is too large to import";
constexpr const char* kNoSpace = "not enough free space to extract zip archive";
constexpr const char* kWriteFailed = "failed to write extracted file: ";

std::string zipError(zip_t* archive) {
    const char* text = archive ? zip_strerror(archive) : nullptr;
    return text && *text ? std::string(text) : std::string("zip error");
}

// A failed zip_open leaves no archive to ask, so the code becomes text through an error object of
// its own. That object owns the text, which is copied before zip_error_fini releases it.
std::string zipOpenError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const char* text = zip_error_strerror(&error);
    std::string message = text && *text ? std::string(text) : std::string("zip error");
    zip_error_fini(&error);
    return message;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ReadArchive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    // A Unix mode sits in the upper 16 bits: 0xA1FF0000 shifted gives 0xA1FF, whose type bits
    // 0xA000 are S_IFLNK. Attributes set by another system count as no link.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Free space is asked of the deepest folder that exists, as the destination may not yet.
std::uint64_t availableSpace(const fs::path& destination) {
    std::error_code ec;
    fs::path probe = fs::absolute(destination, ec);
    // Climbs until a folder exists; the comparison with the parent ends the climb at the root,
    // which is its own parent.
    while (!probe.empty() && !fs::exists(probe, ec) && probe != probe.parent_path())
        probe = probe.parent_path();
    const fs::space_info info = fs::space(probe, ec);
    // Space that cannot be told counts as unlimited, so it does not stop an extraction.
    return ec ? UINT64_MAX : static_cast<std::uint64_t>(info.available);
}

// Compares normalized text only and looks nothing up on the disk. The slash added to the
// destination keeps siblings out: for /out/j, the target /out/j/a passes and /out/jx/a does not.
bool insideDestination(const fs::path& target, const fs::path& destination) {
    const std::string t = target.lexically_normal().generic_string();
    const std::string d = destination.lexically_normal().generic_string();
    std::string b = d;
    if (!b.empty() && b.back() != '/')
        b += '/';
    return t == d || b.empty() || t.rfind(b, 0) == 0;
}

// write may take fewer bytes than asked, so pointer and size move on by what it took. On false,
// errno still holds the reason for the caller's message.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Streams one member into target; never follows a link at the target and never writes past the declared size.
std::optional<std::string> extractMember(zip_t* archive, zip_uint64_t index, const std::string& name,
                                         std::uint64_t declaredSize, const fs::path& target) {
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        return zipError(archive);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return kWriteFailed + name + ": " + std::strerror(errno);
    // Kept instead of returned at once, so that each way out of the loop passes the close below.
    std::optional<std::string> error;
    std::uint64_t written = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            const char* text = zip_file_strerror(file.get());
            error = text && *text ? std::string(text) : std::string("zip error");
            break;
        }
        if (n == 0)
            break;
        written += static_cast<std::uint64_t>(n);
        // Checked before the chunk is written: with 10 bytes declared and 12 read, none of the 12
        // reach the file. A member shorter than declared passes.
        if (written > declaredSize) {
            error = kLargerThanDeclared + name;
            break;
        }
        if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(n))) {
            error = kWriteFailed + name + ": " + std::strerror(errno);
            break;
        }
    }
    // close can be the first call to report a failed write, so its result counts, but it never
    // replaces an earlier error.
    if (::close(fd) != 0 && !error)
        error = kWriteFailed + name + ": " + std::strerror(errno);
    return error;
}

// libzip writes no file for an archive without members; keep the empty archive a valid zip.
bool writeEmptyZip(const fs::path& path) {
    static const char endOfCentralDirectory[22] = {'P', 'K', 5, 6};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(endOfCentralDirectory, sizeof endOfCentralDirectory);
    return static_cast<bool>(out.flush());
}

} // namespace

// "a/b/" passes as a folder, while "a//b", "../a" and "/a" are refused. A NUL is refused because C
// interfaces would end the name there. Only one trailing slash is taken off, so "a//" still ends
// in an empty component.
bool isSafeZipEntryName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos)
        return false;
    if (name.front() == '/')
        return false;
    if (name.back() == '/')
        name.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view component =
            name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

std::optional<std::string> writeZipFile(const fs::path& path, const std::vector<ZipEntry>& entries) {
    std::error_code ec;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    // Names are checked before zip_open, so one bad name means no archive at all; a file already
    // at the path is removed then too.
    for (const auto& entry : entries)
        if (!isSafeZipEntryName(entry.name)) {
            fs::remove(path, ec);
            return kUnsafeName + entry.name;
        }
    if (entries.empty())
        return writeEmptyZip(path) ? std::nullopt : std::optional<std::string>("zip error");

    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return zipOpenError(code);
    // The message is built before this runs, because zip_discard frees the archive that owns the
    // error text. A failed zip_close leaves the archive open, so it needs the discard too.
    const auto fail = [&](std::string message) -> std::optional<std::string> {
        zip_discard(archive);
        fs::remove(path, ec);
        return message;
    };
    for (const auto& entry : entries) {
        if (entry.name.back() == '/') {
            if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_GUESS) < 0)
                return fail(zipError(archive));
            continue;
        }
        // The buffer is read at zip_close; the caller's entries outlive it.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        if (!source)
            return fail(zipError(archive));
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
        // The archive owns the source only once zip_file_add has succeeded; after a failure it has
        // to be freed here.
        if (index < 0) {
            zip_source_free(source);
            return fail(zipError(archive));
        }
        const bool stored = entry.data.empty();
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : kDeflateLevel) != 0)
            return fail(zipError(archive));
    }
    // The members are compressed and written here, so a full disk shows at this call and not at
    // the adds above.
    if (zip_close(archive) != 0)
        return fail(zipError(archive));
    return std::nullopt;
}

std::optional<std::string> extractZipFile(const fs::path& zipPath, const fs::path& destination) {
    int code = 0;
    ReadArchive archive(zip_open(zipPath.c_str(), ZIP_RDONLY, &code));
    if (!archive)
        return zipOpenError(code);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        return zipError(archive.get());
    if (static_cast<std::uint64_t>(count) > ZipExtractLimits::maxEntries)
        return std::string(kTooManyEntries);

    struct Member {
        std::string name;
        std::uint64_t size = 0;
    };
    std::vector<Member> members;
    members.reserve(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            return zipError(archive.get());
        std::string name = stat.name;
        if (!isSafeZipEntryName(name))
            return kUnsafeName + name;
        if (isSymbolicLink(archive.get(), index))
            return kSymbolicLink + name;
        // A member without a stated size counts as 0, and extractMember then refuses it at its
        // first byte.
        const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        // Subtracting avoids an overflowing sum, as total never passes the limit. With 3 GiB of 4
        // counted, a member of 2 GiB exceeds the 1 GiB left and is refused.
        if (size > ZipExtractLimits::maxTotalBytes - total)
            return std::string(kTooLarge);
        total += size;
        members.push_back({std::move(name), size});
    }
    if (total > availableSpace(destination))
        return std::string(kNoSpace);

    std::error_code ec;
    fs::create_directories(destination, ec);
    // members keeps the archive's order, so its index is also the libzip index. An error ends the
    // loop and leaves the files already extracted in place.
    for (zip_uint64_t index = 0; index < members.size(); ++index) {
        const Member& member = members[index];
        const fs::path target = destination / member.name;
        if (!insideDestination(target, destination))
            return kEscaped + member.name;
        if (member.name.back() == '/') {
            fs::create_directories(target, ec);
            continue;
        }
        // An archive need not list a folder before the files in it. A folder that could not be
        // made shows as a failed open in extractMember.
        fs::create_directories(target.parent_path(), ec);
        if (auto error = extractMember(archive.get(), index, member.name, member.size, target))
            return error;
    }
    return std::nullopt;
}

std::optional<fs::path> findJournalJSON(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec))
        return std::nullopt;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    // An error while listing ends the search as not found. The order is the file system's, so with
    // several matches it is not fixed which one is returned.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (!name.empty() && name.front() == '.') {
            std::error_code kindError;
            if (it->is_directory(kindError))
                it.disable_recursion_pending();
            continue;
        }
        std::error_code kindError;
        if (name == "journal.json" && fs::is_regular_file(fs::status(path, kindError)))
            return path;
    }
    return std::nullopt;
}

} // namespace norvel
