#include "core/JournalsKeptRecord.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"

#include <algorithm>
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

// A way on's line: the mark, then tab-separated fields, the folder's path escaped as in encodedLine
// (and its tabs as %09). No folder's line reads so: encodedLine marks only paths that start with the
// mark or hold a line break, and this line holds neither once decoded.
constexpr const char* kWayOnMark = "%way-on\t";
// A way on's sixth field, after its mount (empty when not known), when it took up a set used.
constexpr const char* kSetUsedField = "set-used";

std::string escapedField(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\t')
            out += "%09";
        else
            out += c;
    }
    return out;
}

std::string unescapedField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field.compare(i, 3, "%25") == 0) {
            out += '%';
            i += 2;
        } else if (field.compare(i, 3, "%0A") == 0) {
            out += '\n';
            i += 2;
        } else if (field.compare(i, 3, "%09") == 0) {
            out += '\t';
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool isWayOnLine(const std::string& line) { return line.rfind(kWayOnMark, 0) == 0; }

std::optional<JournalsKeptRecord::WayOn> wayOnOf(const std::string& line) {
    if (!isWayOnLine(line))
        return std::nullopt;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = std::string(kWayOnMark).size(); i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '\t') {
            fields.push_back(field);
            field.clear();
        } else {
            field += line[i];
        }
    }
    if (fields.size() < 4)
        return std::nullopt;
    JournalsKeptRecord::WayOn wayOn;
    wayOn.root = unescapedField(fields[0]);
    try {
        wayOn.at = std::stoll(fields[1]);
        const std::size_t colon = fields[2].find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        wayOn.device = std::stoull(fields[2].substr(0, colon));
        wayOn.inode = std::stoull(fields[2].substr(colon + 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::istringstream ids(fields[3]);
    for (std::string id; std::getline(ids, id, ',');)
        if (!id.empty())
            wayOn.journalIDs.push_back(id);
    if (fields.size() > 4 && !fields[4].empty())
        wayOn.mountedAt = fs::path(unescapedField(fields[4]));
    wayOn.setUsed = fields.size() > 5 && fields[5] == kSetUsedField;
    return wayOn;
}

// A drive's set: the mark, then tab-separated fields as a way on's: the folder's path, its inode, its
// birth as seconds and nanoseconds ("-" when unknown), the journals' ids.
constexpr const char* kDriveSetMark = "%drive-set\t";

std::vector<std::string> fieldsAfter(const std::string& line, std::size_t from) {
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = from; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '\t') {
            fields.push_back(field);
            field.clear();
        } else {
            field += line[i];
        }
    }
    return fields;
}

std::optional<JournalsKeptRecord::DriveSet> driveSetOf(const std::string& line) {
    if (line.rfind(kDriveSetMark, 0) != 0)
        return std::nullopt;
    const std::vector<std::string> fields = fieldsAfter(line, std::string(kDriveSetMark).size());
    if (fields.size() < 4)
        return std::nullopt;
    JournalsKeptRecord::DriveSet set;
    set.root = unescapedField(fields[0]);
    try {
        set.inode = std::stoull(fields[1]);
        if (fields[2] != "-") {
            const std::size_t dot = fields[2].find('.');
            if (dot == std::string::npos)
                return std::nullopt;
            set.born = std::pair{std::int64_t(std::stoll(fields[2].substr(0, dot))),
                                 std::uint32_t(std::stoul(fields[2].substr(dot + 1)))};
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::istringstream ids(fields[3]);
    for (std::string id; std::getline(ids, id, ',');)
        if (!id.empty())
            set.journalIDs.push_back(id);
    set.onADrive = fields.size() < 5 || fields[4] != "folder";
    return set;
}

bool listedIn(const std::string& bytes, const std::string& wanted) {
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);)
        if (decodedLine(line) == wanted)
            return true;
    return false;
}

// The record's bytes with the way on noted for `root` left out, and its drive's set too when asked.
std::string withoutWayOn(const std::string& bytes, const std::string& root, bool driveSetToo = false) {
    std::istringstream lines(bytes);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (const auto wayOn = wayOnOf(line); wayOn && lineFor(wayOn->root) == root)
            continue;
        if (const auto set = driveSetOf(line); driveSetToo && set && lineFor(set->root) == root)
            continue;
        kept += line + '\n';
    }
    return kept;
}

// The way on or drive set (as `parse` reads a line) the record notes for `root`; none when it notes none.
template <typename Parse> auto markedAt(const fs::path& file, const fs::path& root, Parse parse) {
    std::string unread;
    const auto bytes = readRecord(file, unread);
    decltype(parse(std::string())) found;
    if (!bytes)
        return found;
    std::istringstream lines(*bytes);
    for (std::string line; std::getline(lines, line);)
        if (auto marked = parse(line); marked && lineFor(marked->root) == lineFor(root))
            return marked;
    return found;
}

std::string joinedIDs(const std::vector<std::string>& ids) {
    std::string joined;
    for (const auto& id : ids)
        joined += (joined.empty() ? "" : ",") + id;
    return joined;
}

// The record with `root` listed and `marked` as its only way on or drive set: a later one of
// either takes the place of the one before.
bool noteMarked(const fs::path& file, const std::string& root, const std::string& marked, std::string* failure) {
    std::string unread;
    const std::string bytes = readRecord(file, unread).value_or("");
    if (!unread.empty()) {
        if (failure)
            *failure = unread;
        return false;
    }
    std::string kept = withoutWayOn(bytes, root, true);
    if (!listedIn(kept, root))
        kept += encodedLine(root) + '\n';
    kept += marked + '\n';
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    return atomicWriteFile(file, kept, failure);
}

} // namespace

bool JournalsKeptRecord::noteWayOn(const WayOn& wayOn, std::string* failure) const {
    // The journals at the path are the way on's now, not a drive's brought in before.
    return noteMarked(file, lineFor(wayOn.root),
                      std::string(kWayOnMark) + escapedField(lineFor(wayOn.root)) + '\t' + std::to_string(wayOn.at) +
                          '\t' + std::to_string(wayOn.device) + ':' + std::to_string(wayOn.inode) + '\t' +
                          joinedIDs(wayOn.journalIDs) +
                          (wayOn.mountedAt || wayOn.setUsed
                               ? '\t' + (wayOn.mountedAt ? escapedField(wayOn.mountedAt->string()) : std::string())
                               : std::string()) +
                          (wayOn.setUsed ? std::string("\t") + kSetUsedField : std::string()),
                      failure);
}

std::optional<JournalsKeptRecord::WayOn> JournalsKeptRecord::wayOnAt(const fs::path& root) const {
    return markedAt(file, root, wayOnOf);
}

bool JournalsKeptRecord::forgetWayOn(const fs::path& root, std::string* failure) const {
    std::string unread;
    const auto bytes = readRecord(file, unread);
    if (!bytes) {
        if (failure)
            *failure = unread;
        return unread.empty();
    }
    const std::string kept = withoutWayOn(*bytes, lineFor(root));
    return kept == *bytes || atomicWriteFile(file, kept, failure);
}

bool JournalsKeptRecord::DriveSet::is(std::uint64_t otherInode,
                                      const std::optional<std::pair<std::int64_t, std::uint32_t>>& otherBorn,
                                      const std::vector<std::string>& listed) const {
    if (otherInode == inode && (!born || !otherBorn || *born == *otherBorn))
        return true;
    return !journalIDs.empty() && std::all_of(journalIDs.begin(), journalIDs.end(), [&](const std::string& id) {
        return std::find(listed.begin(), listed.end(), id) != listed.end();
    });
}

bool JournalsKeptRecord::noteDriveSet(const DriveSet& set, std::string* failure) const {
    const std::string born =
        set.born ? std::to_string(set.born->first) + '.' + std::to_string(set.born->second) : std::string("-");
    return noteMarked(file, lineFor(set.root),
                      std::string(kDriveSetMark) + escapedField(lineFor(set.root)) + '\t' + std::to_string(set.inode) +
                          '\t' + born + '\t' + joinedIDs(set.journalIDs) + (set.onADrive ? "" : "\tfolder"),
                      failure);
}

std::optional<JournalsKeptRecord::DriveSet> JournalsKeptRecord::driveSetAt(const fs::path& root) const {
    return markedAt(file, root, driveSetOf);
}

namespace {

// A folder met on a mount of its own: the mark, then the folder's path escaped as a way on's.
constexpr const char* kMetOnADriveMark = "%met-on-a-drive\t";

std::optional<fs::path> metOnADriveOf(const std::string& line) {
    if (line.rfind(kMetOnADriveMark, 0) != 0)
        return std::nullopt;
    return fs::path(unescapedField(line.substr(std::string(kMetOnADriveMark).size())));
}

} // namespace

bool JournalsKeptRecord::noteMetOnADrive(const fs::path& root, bool onADrive, std::string* failure) const {
    std::string unread;
    const std::string bytes = readRecord(file, unread).value_or("");
    if (!unread.empty()) {
        if (failure)
            *failure = unread;
        return false;
    }
    const std::string wanted = lineFor(root);
    std::istringstream lines(bytes);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (const auto met = metOnADriveOf(line); !met || lineFor(*met) != wanted)
            kept += line + '\n';
    if (onADrive)
        kept += kMetOnADriveMark + escapedField(wanted) + '\n';
    if (kept == bytes)
        return true;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    return atomicWriteFile(file, kept, failure);
}

bool JournalsKeptRecord::metOnADrive(const fs::path& root) const {
    std::string unread;
    const auto bytes = readRecord(file, unread);
    if (!bytes)
        return false;
    std::istringstream lines(*bytes);
    for (std::string line; std::getline(lines, line);)
        if (const auto met = metOnADriveOf(line); met && lineFor(*met) == lineFor(root))
            return true;
    return false;
}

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
