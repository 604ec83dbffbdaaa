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
        if (line == wanted)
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
    bytes += lineFor(root) + '\n';
    return atomicWriteFile(file, bytes, failure);
}

} // namespace norvel
