#include "core/JournalsKeptRecord.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"

#include <sstream>
#include <system_error>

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

} // namespace

fs::path JournalsKeptRecord::defaultFile() {
    return xdgBaseFolder("XDG_CONFIG_HOME", ".config") / "norvel" / "journals-kept";
}

bool JournalsKeptRecord::lists(const fs::path& root) const {
    const auto bytes = readFileBytes(file);
    if (!bytes)
        return false;
    const std::string wanted = lineFor(root);
    std::istringstream lines(*bytes);
    for (std::string line; std::getline(lines, line);)
        if (decodedLine(line) == wanted)
            return true;
    return false;
}

bool JournalsKeptRecord::isAway(const fs::path& root) const {
    std::error_code ec;
    return !fs::is_directory(root, ec) && lists(root);
}

bool JournalsKeptRecord::add(const fs::path& root, std::string* failure) const {
    if (lists(root))
        return true;
    // The record's folder is the computer's own, never on the journals' drive: made as needed.
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    std::string bytes = readFileBytes(file).value_or("");
    if (!bytes.empty() && bytes.back() != '\n')
        bytes += '\n';
    bytes += encodedLine(lineFor(root)) + '\n';
    return atomicWriteFile(file, bytes, failure);
}

} // namespace norvel
