#include "core/JournalsKeptRecord.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"

#include <optional>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

// One spelling per folder, so that "a/b/" and "a/b" are one entry.
std::string lineFor(const fs::path& root) {
    fs::path normal = root.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal.string();
}

// A line is a folder's path as it is; a path holding a line break, or starting with the mark itself,
// is written after the mark with '%' and the line break as %25 and %0A, so that any name round-trips.
constexpr char kEncodedMark = '%';

std::string encodedLine(const std::string& path) {
    if (path.find('\n') == std::string::npos && (path.empty() || path.front() != kEncodedMark))
        return path;
    std::string line(1, kEncodedMark);
    for (const char c : path) {
        if (c == '%')
            line += "%25";
        else if (c == '\n')
            line += "%0A";
        else
            line += c;
    }
    return line;
}

std::string decodedLine(const std::string& line) {
    if (line.empty() || line.front() != kEncodedMark)
        return line;
    std::string path;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line.compare(i, 3, "%25") == 0) {
            path += '%';
            i += 2;
        } else if (line.compare(i, 3, "%0A") == 0) {
            path += '\n';
            i += 2;
        } else {
            path += line[i];
        }
    }
    return path;
}

// The record's bytes; no value when it is not there, or when it is there and cannot be read whole (the
// reason in `failure`): a record read in part, or not at all, is not one to add a line to.
std::optional<std::string> readRecord(const fs::path& file, std::string& failure) {
    failure.clear();
    // Not blocking: whatever stands at the path is looked at before it is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            failure = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = std::strerror(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        ::close(fd);
        return std::nullopt;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = std::strerror(errno);
        break;
    }
    ::close(fd);
    if (!failure.empty())
        return std::nullopt;
    return bytes;
}

bool listedIn(const std::string& bytes, const std::string& wanted) {
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);)
        if (decodedLine(line) == wanted)
            return true;
    return false;
}

} // namespace

fs::path JournalsKeptRecord::defaultFile() {
    return xdgBaseFolder("XDG_CONFIG_HOME", ".config") / "norvel" / "journals-kept";
}

bool JournalsKeptRecord::lists(const fs::path& root) const {
    std::string unread;
    const auto bytes = readRecord(file, unread);
    // A record there that cannot be read may list the folder: no first start is made on that.
    if (!unread.empty())
        return true;
    return bytes && listedIn(*bytes, lineFor(root));
}

bool JournalsKeptRecord::isAway(const fs::path& root) const {
    std::error_code ec;
    return !fs::is_directory(root, ec) && lists(root);
}

bool JournalsKeptRecord::add(const fs::path& root, std::string* failure) const {
    // A record there that cannot be read keeps the folders it lists: it is left as it is, and said.
    std::string unread;
    std::string bytes = readRecord(file, unread).value_or("");
    if (!unread.empty()) {
        if (failure)
            *failure = unread;
        return false;
    }
    if (listedIn(bytes, lineFor(root)))
        return true;
    // The record's folder is the computer's own, never on the journals' drive: made as needed.
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    if (!bytes.empty() && bytes.back() != '\n')
        bytes += '\n';
    bytes += encodedLine(lineFor(root)) + '\n';
    return atomicWriteFile(file, bytes, failure);
}

} // namespace norvel
