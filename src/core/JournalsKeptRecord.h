#pragma once

#include <filesystem>
#include <string>

namespace norvel {

// The journals' folders this computer has kept journals in, one path a line, in a small file of the
// config folder: it says so when the drive holding the journals is away, so that a start finding no
// catalog there does not take the bare mount point for a first start. A path holding a line break
// (or starting with '%') takes a line of its own spelling: '%', then the path with '%' as %25 and the
// line break as %0A.
class JournalsKeptRecord {
  public:
    explicit JournalsKeptRecord(std::filesystem::path file) : file(std::move(file)) {}
    // XDG_CONFIG_HOME/norvel/journals-kept, else HOME/.config/norvel/journals-kept.
    static std::filesystem::path defaultFile();

    bool lists(const std::filesystem::path& root) const;
    // Journals were kept in `root` and it is not there: its drive (or the data folder's) is away.
    bool isAway(const std::filesystem::path& root) const;
    // Adds `root` unless listed; makes the record's own folder. False, with the reason in `failure`,
    // when the record could not be written.
    bool add(const std::filesystem::path& root, std::string* failure = nullptr) const;

    std::filesystem::path file;
};

} // namespace norvel
