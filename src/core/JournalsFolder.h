#pragma once

#include "core/JournalPaths.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace norvel {

// The journals' folder Norvel read or made, held open from that moment: every file of the journals is
// written and removed through it, so a write lands in that folder whatever is mounted over its path
// since (a drive mounted again over the folder a way on made, a drive pulled and another put in its
// place) and never in a folder Norvel did not read. The trader is always shown the folder's path.
class JournalsFolder : public std::enable_shared_from_this<JournalsFolder> {
  public:
    // Opens the folder at `root` as it is now; none when nothing is there to open.
    static std::shared_ptr<const JournalsFolder> hold(const std::filesystem::path& root);
    ~JournalsFolder();
    JournalsFolder(const JournalsFolder&) = delete;
    JournalsFolder& operator=(const JournalsFolder&) = delete;

    // Where the folder's path leads now.
    enum class Lead {
        held, // to the folder held
        away, // nowhere, or to a bare folder holding no journals (its drive not connected)
        other // to another folder holding journals (a drive mounted over the one held)
    };
    Lead lead() const;
    // Why a write or removal in the folder must not go ahead now: the path leads nowhere, or to a
    // bare folder, and what is written would wait unseen for a drive that may never come back. A
    // folder of other journals over it hides the one held, which still takes writes.
    bool isAway() const { return lead() == Lead::away; }

    // The held folder's files: paths that reach it through its descriptor, for reading and writing.
    JournalPaths files() const;
    // The folder's path as the trader knows it.
    const std::filesystem::path& shown() const { return shownRoot; }
    std::uint64_t device() const { return dev; }
    std::uint64_t inode() const { return ino; }
    int descriptor() const { return fd; }

    // Whether `folder` holds journals: a catalog, its backup, or a journal's folder.
    static bool holdsJournals(const std::filesystem::path& folder);
    // The folder a drive is mounted at that `path` lies on (the nearest mount point at or above it);
    // none when it cannot be told.
    static std::optional<std::filesystem::path> mountPointOf(const std::filesystem::path& path);

  private:
    JournalsFolder(std::filesystem::path shown, int fd, std::uint64_t device, std::uint64_t inode);
    std::filesystem::path shownRoot;
    int fd;
    std::uint64_t dev;
    std::uint64_t ino;
};

} // namespace norvel
