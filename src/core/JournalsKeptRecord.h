#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

    // A way on taken while the journals' drive was away: journals made (or copied in) at `root` on a
    // folder that the drive, mounted again, hides. Kept as a line of its own that earlier readers take
    // for a folder never asked about.
    struct WayOn {
        std::filesystem::path root;
        std::int64_t at = 0; // seconds since 1970
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::vector<std::string> journalIDs;
        // Where the file system holding the folder was mounted then: only a drive mounted below it
        // since hides the folder. None when not known (noted by an earlier build).
        std::optional<std::filesystem::path> mountedAt;
        // The journals were found at the path and taken up in place of the trader's own (a set used),
        // not made there: a folder read, known by its identity rather than held open, so that its
        // drive can be ejected. Earlier builds noted none.
        bool setUsed = false;
    };
    // Notes the way on, in place of one noted before for the same folder.
    bool noteWayOn(const WayOn& wayOn, std::string* failure = nullptr) const;
    std::optional<WayOn> wayOnAt(const std::filesystem::path& root) const;
    bool forgetWayOn(const std::filesystem::path& root, std::string* failure = nullptr) const;

    // The journals' folder on the drive that the journals kept at `root` were brought onto: from then
    // on the journals kept at that path are the drive's, and a folder found there instead (the kept
    // journals' own, the drive away) is another set. Kept as a line of its own, as a way on is.
    struct DriveSet {
        std::filesystem::path root;
        std::uint64_t inode = 0;
        // The folder's birth, where its file system keeps one.
        std::optional<std::pair<std::int64_t, std::uint32_t>> born;
        std::vector<std::string> journalIDs;
        // Met on a mount of its own. A folder in the home directory brought into is no drive: the
        // texts about it go on speaking of a folder. Lines of earlier builds were all drives.
        bool onADrive = true;
        // Whether a folder of `inode` and `born` whose catalog lists `listed` is this set: the very
        // folder (from whichever device its drive is plugged in), or a folder holding every journal
        // of it (the drive's journals copied onto another). With no journals noted, only the very folder.
        bool is(std::uint64_t inode, const std::optional<std::pair<std::int64_t, std::uint32_t>>& born,
                const std::vector<std::string>& listed) const;
    };
    // Notes the drive's set in place of a way on or a set noted before for the same folder.
    bool noteDriveSet(const DriveSet& set, std::string* failure = nullptr) const;
    std::optional<DriveSet> driveSetAt(const std::filesystem::path& root) const;

    // Whether the journals' folder at `root` was last met on a mount of its own (a drive, a share): once
    // it is away, even a mount point in the home directory, or a link there, is then a drive's. Kept as a
    // line of its own, beside the folder's, that earlier readers take for a folder never asked about; a
    // folder met elsewhere has none. Written only when it changes.
    bool noteMetOnADrive(const std::filesystem::path& root, bool onADrive, std::string* failure = nullptr) const;
    bool metOnADrive(const std::filesystem::path& root) const;

    std::filesystem::path file;
};

} // namespace norvel
