#pragma once

#include "core/JournalPaths.h"
#include "core/KnownFiles.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace norvel {

// The journals' folder Norvel read or made: every file of the journals is written and removed through
// it, so a write lands in that folder or fails, and never in a folder Norvel did not read (a drive
// mounted again over the folder a way on made, a drive pulled and another put in its place). The
// trader is always shown the folder's path.
//
// A folder of Norvel's own making is held open for as long as it is the journals' folder: once a drive
// is mounted over its path, only its descriptor reaches it. A folder read is known by its identity and
// opened afresh for each use, so that its drive can be unmounted while Norvel runs; a use while its
// path leads elsewhere finds nothing and writes nothing.
class JournalsFolder : public std::enable_shared_from_this<JournalsFolder> {
  public:
    // Held open at `root` as it is now; none when nothing is there to open.
    static std::shared_ptr<const JournalsFolder> hold(const std::filesystem::path& root);
    // Known by the identity of what is at `root` now; none when nothing is there.
    static std::shared_ptr<const JournalsFolder> know(const std::filesystem::path& root);
    ~JournalsFolder();
    JournalsFolder(const JournalsFolder&) = delete;
    JournalsFolder& operator=(const JournalsFolder&) = delete;

    // Where the folder's path leads now.
    enum class Lead {
        held, // to this folder
        away, // nowhere, or to a bare folder holding no journals (its drive not connected)
        other // to another folder holding journals (a drive mounted over this one)
    };
    Lead lead() const;
    // Why a write or removal in the folder must not go ahead now: the path leads nowhere, or to a
    // bare folder, and what is written would wait unseen for a drive that may never come back. A
    // folder of other journals over one held open hides it, and it still takes writes; one known by
    // identity alone is then out of reach.
    bool isAway() const;
    // The failure of a write refused because the folder's path leads to other journals now.
    static constexpr const char* coveredFailure =
        "the journals' folder's path now leads to other journals (a drive mounted there); nothing was written";
    // Why a write in the folder is refused now: none, or the failure to give, `away` when the path
    // leads nowhere.
    const char* refusal(const char* away) const;
    // Held open for as long as it is about, rather than opened for each use.
    bool isHeldOpen() const { return keepsOpen; }

    // The folder's files: paths that reach it through a descriptor, for reading and writing. For a
    // folder known by identity, the descriptor is opened now and kept while the paths are about;
    // while its path leads elsewhere, paths that reach nothing.
    JournalPaths files() const;
    // `path`, taken from files() or from the folder's own path, as it is reached now (see files());
    // the descriptor it goes through is kept with `visit`.
    std::filesystem::path reach(const std::filesystem::path& path, JournalPaths& visit) const;
    // The folder's path as the trader knows it.
    const std::filesystem::path& shown() const { return shownRoot; }
    std::uint64_t device() const { return dev.load(std::memory_order_relaxed); }
    std::uint64_t inode() const { return ino; }
    // Its birth, where its file system keeps one.
    std::optional<std::pair<std::int64_t, std::uint32_t>> born() const { return identity.born; }
    // The folder these paths were opened for, when they belong to one use of a folder known by
    // identity: what is kept beyond the use (a journal's store) keeps that one instead.
    std::shared_ptr<const JournalsFolder> lasting() const;
    // What Norvel last read or wrote at each file of the folder, each under its path inside the folder
    // (inside(): "catalog.json", "<journal id>/journal.json"): every write of journal.json and of
    // catalog.json asks it first and records what it wrote.
    KnownFiles& known() const { return owner ? owner->known() : knownFiles; }
    // Files of the folder known only by their look when it was taken up (journals listed and not read
    // since), each under its path inside the folder; none: not there then. The folder mounted anew is
    // this one only while each is still that very file (a clone's copy of it is not).
    using Looked = std::vector<std::pair<std::filesystem::path, std::optional<KnownFile::Look>>>;
    void lookedAt(Looked looks) const;
    // `path`, reached through files() or by the folder's own path, as a path inside the folder; `path`
    // itself when it lies outside.
    std::filesystem::path inside(const std::filesystem::path& path) const;

    // For a folder held open: moves everything it holds into a new folder beside it, named `name` (or
    // `name`-2, -3… when that is taken), so that it holds no journals any more; nothing is deleted. A
    // drive mounted over the folder meanwhile is not touched. The new folder's path as the trader
    // knows it; none, with the reason in `failure`, when it could not be done, whatever was moved put
    // back.
    std::optional<std::filesystem::path> moveAside(const std::string& name, std::string* failure = nullptr) const;

    // Whether `folder` holds journals: a catalog, its backup, or a journal's folder.
    static bool holdsJournals(const std::filesystem::path& folder);
    // The folder a drive is mounted at that `path` lies on (the nearest mount point at or above it);
    // none when it cannot be told.
    static std::optional<std::filesystem::path> mountPointOf(const std::filesystem::path& path);
    // The device of the file system that mount covers, where a folder at `path` made before the mount
    // lies hidden now; none for a file system mounted on none (the root) or when it cannot be told.
    static std::optional<std::uint64_t> deviceBeneath(const std::filesystem::path& path);
    // Whether the journals' folder at `path` lies on a mount of its own (a drive, a share) rather than
    // on the file system of the root or of the home directory `home`: only then do the texts about it
    // speak of a drive. `there`: the folder is at its path now; one that is not, outside the home
    // directory, is taken for one on a drive that is away (its mount point gone, or standing bare).
    // Links along `path` and `home` are followed (a folder in the home directory that is a link to a
    // drive lies on the drive), up to the point of a mount other than the root's and the home
    // directory's: past it nothing is looked at, so a drive that hangs is no matter; the rest is read
    // from the mount table. Where the mount table cannot be read, a drive.
    static bool onMountOfItsOwn(const std::filesystem::path& path, const std::filesystem::path& home, bool there,
                                const std::filesystem::path& mountTable = "/proc/self/mountinfo");

  private:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        // Its birth, where the file system keeps one: two drives put in the same place one after
        // the other may well give their folders the same device and inode numbers.
        std::optional<std::pair<std::int64_t, std::uint32_t>> born;
        // The mount it is reached through, where the kernel numbers each mount once: a drive's clone
        // plugged in where the drive was may well give the folder the same device, inode and birth.
        std::optional<std::uint64_t> mount;
        bool operator==(const Identity& other) const;
    };
    static std::optional<Identity> identityOf(int fd);
    Identity current() const;
    // Whether the folder opened at `opened`, of identity `now`, is this one reached anew (its drive
    // plugged in again, remounted, bound read-only): the same inode and birth, and every file Norvel
    // read or wrote in it holding just that. It is this folder from then on.
    bool takesUp(int opened, const Identity& now) const;
    JournalsFolder(std::filesystem::path shown, int fd, Identity identity, bool keepsOpen);
    void letGo() const;
    std::filesystem::path shownRoot;
    int fd;
    mutable std::atomic<std::uint64_t> dev;
    std::uint64_t ino;
    // Taken up anew by takesUp, under identityMutex.
    mutable Identity identity;
    mutable std::mutex identityMutex;
    // See lookedAt; under identityMutex.
    mutable Looked looked;
    bool keepsOpen;
    // Of a folder held open: the folder around it as it was when held, before any drive was mounted
    // over it; -1 when none.
    int parentFd = -1;
    // For one use of a folder known by identity: that folder.
    std::shared_ptr<const JournalsFolder> owner;
    // Of a folder known by identity: how many uses have it open through `fd`.
    struct Uses {
        std::mutex mutex;
        int count = 0;
    };
    mutable Uses uses;
    mutable KnownFiles knownFiles;
};

} // namespace norvel
