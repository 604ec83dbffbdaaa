/*
 * Copies journal folders and their catalog files from one open directory into another, working
 * through directory descriptors rather than paths. Names are listed and checked for clashes,
 * everything is written and flushed in a staging folder inside the destination, and only then is
 * each name renamed into place. A source entry that cannot be taken is noted and the copy goes on,
 * while a failure to write stops it and undoes what was made. The run shares the staging
 * descriptor, the list of names moved in and the outcome, so one object serves one run. The
 * overload taking paths opens or makes both folders and hands over to the one taking descriptors.
 */
#include "core/JournalsFolderCopy.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalModels.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

// Linux gives up after as many links in one path; so does the copy.
constexpr int kMostLinks = 40;

// Owns one descriptor, with -1 for none. Declaring the moves takes away copying, so two objects do
// not close the same number.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int fd) : fd(fd) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        // The old descriptor goes to `other` and is closed when that one ends, which for an
        // assigned temporary is at once.
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    // Zero is a valid descriptor, so the test is on the sign.
    explicit operator bool() const { return fd >= 0; }
};

// Device and inode together, since inode numbers repeat between file systems. Compared before a
// name is moved back or removed, to see that it still leads to the same folder.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// A link is looked at itself, so even one leading nowhere counts as something there. No value
// means the look failed for whatever reason, a missing name being the usual one.
std::optional<Identity> identityAt(int parent, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// Builds the path used in reports, not for opening: parts "a", "b" and last "c" give "a/b/c", and
// no parts give "c" alone.
std::string joined(const std::vector<std::string>& parts, const std::string& last) {
    std::string path;
    for (const std::string& part : parts)
        path += part + "/";
    return path + last;
}

// Empty pieces are dropped, while "." and ".." are kept for the walk to act on: "../a//b/" gives
// "..", "a", "b".
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        // With no slash left, find gives npos and the minimum clamps it to the end. For "a/b" the
        // second turn has from 2 and to 3, takes "b", and sets from to 4, which ends the loop.
        const std::size_t to = std::min(path.find('/', from), path.size());
        if (to > from)
            parts.push_back(path.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

// The names in the folder open as `folder`, sorted; no value when it cannot be listed (errno set).
std::optional<std::vector<std::string>> namesIn(int folder) {
    // closedir closes the descriptor it was given, so the listing gets its own. Opening "." anew
    // also gives it a reading position of its own, where a dup would share the caller's.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return std::nullopt;
    DIR* const dir = ::fdopendir(own);
    if (!dir) {
        // Kept because close may overwrite errno, which the caller reads.
        const int error = errno;
        ::close(own);
        errno = error;
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    // The order readdir gives is unspecified. Sorting makes copies and reports repeatable, and
    // puts "catalog.json" before "catalog.json.bak", which run() relies on when it reverses the
    // two.
    std::sort(names.begin(), names.end());
    return names;
}

// Opens `name` in `parent` for reading when it is a regular file, without following a link and
// without waiting on a pipe; -1 with errno otherwise (ENXIO for anything that is not a file).
int openRegularAt(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    // The type is checked on the open descriptor, not on the name, which could lead to something
    // else by the time it was opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    return fd;
}

// What a link inside the chosen folder leads to: a regular file opened for reading, a folder, or
// why neither.
struct Reached {
    // A plain number that nothing closes by itself: whoever receives it must close it or give it
    // to an Fd.
    int file = -1;
    bool folder = false;
    std::optional<JournalsLeftOut::Why> why;
    // Set along with `unreadable`; the other reasons leave it 0.
    int error = 0;
};

// Follows the link `name` in the folder reached by `base` from `chosen`, one component at a time,
// each opened relative to the folder before it and never following a link by itself: a link is read
// and its target walked in its place, ".." goes back to a folder already held, and the walk never
// climbs above `chosen`.
Reached followLinkInside(int chosen, const std::vector<std::string>& base, const std::string& name) {
    std::vector<Fd> held; // the folders walked into below `chosen`
    // The folder the next component is looked up in. With nothing held that is `chosen`, which
    // stays the caller's and is not closed here.
    const auto top = [&] { return held.empty() ? chosen : held.back().fd; };
    const auto fail = [](JournalsLeftOut::Why why, int error = 0) {
        Reached reached;
        reached.why = why;
        reached.error = error;
        return reached;
    };
    // The way to the link is walked again from `chosen`, so that ".." in a target has folders to
    // go back to. For a link in j/images to "../x.png", j and images are held, ".." drops images,
    // and x.png is opened in j.
    std::deque<std::string> pending(base.begin(), base.end());
    pending.push_back(name);
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            // Nothing held means the walk stands in `chosen`, and one more step up would leave it.
            // It ends here even if the rest of the target would lead back in.
            if (held.empty())
                return fail(JournalsLeftOut::Why::linkOut);
            held.pop_back();
            continue;
        }
        struct stat info {};
        if (::fstatat(top(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? fail(JournalsLeftOut::Why::linkToNothing)
                                   : fail(JournalsLeftOut::Why::unreadable, errno);
        if (S_ISLNK(info.st_mode)) {
            // Links are counted over the whole walk: the 40th is still followed and the 41st ends
            // it, so a very long chain without a loop is reported as a loop too.
            if (++links > kMostLinks)
                return fail(JournalsLeftOut::Why::linkLoop);
            // The link's size is the length of its target, but some file systems, such as /proc,
            // give 0, hence the 255. readlinkat adds no terminating null, so the string is cut to
            // the returned length below.
            std::string target(std::size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
            const ssize_t length = ::readlinkat(top(), part.c_str(), target.data(), target.size());
            if (length < 0)
                return fail(JournalsLeftOut::Why::unreadable, errno);
            target.resize(std::size_t(length));
            // An absolute target is refused without being looked up, even if it names a place
            // inside the chosen folder.
            if (target.empty() || target.front() == '/')
                return fail(JournalsLeftOut::Why::linkOut);
            const auto parts = componentsOf(target);
            // The target's parts go before what was still to be walked: with "x" pending, a link
            // to "a/b" leaves "a", "b", "x".
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // A folder as the last part is the answer itself and need not be opened; one in the
            // middle is walked into.
            if (pending.empty()) {
                Reached reached;
                reached.folder = true;
                return reached;
            }
            // O_PATH is enough for a folder used only to look up names in, and asks for no read
            // permission on it. O_NOFOLLOW makes the open fail if a link has taken the folder's
            // place since the look above.
            Fd next(::openat(top(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next)
                return fail(JournalsLeftOut::Why::unreadable, errno);
            held.push_back(std::move(next));
            continue;
        }
        // Something that is not a folder, with parts still to come, such as "notes.txt/x": there
        // can be nothing under it.
        if (!pending.empty())
            return fail(JournalsLeftOut::Why::linkToNothing);
        if (!S_ISREG(info.st_mode))
            return fail(JournalsLeftOut::Why::notAFile);
        Reached reached;
        reached.file = openRegularAt(top(), part);
        // ENXIO means the name stopped being a regular file between the look and the open.
        if (reached.file < 0)
            return errno == ENXIO ? fail(JournalsLeftOut::Why::notAFile)
                                  : fail(JournalsLeftOut::Why::unreadable, errno);
        return reached;
    }
    // A link to the chosen folder itself.
    Reached reached;
    // Also where a walk ends on "..": a link to ".." in j/images drops images and ends in j, a
    // folder too.
    reached.folder = true;
    return reached;
}

// Reads to the end, starting over when a signal interrupts. An empty file gives true with no
// bytes; on false, errno is that of the failed read and `bytes` may hold a part.
bool readAll(int fd, std::string& bytes) {
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, std::size_t(n));
            continue;
        }
        if (n == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// One copy from start to end. The outcome and the list of moves build up in the members, so run()
// is meant to be called once for each object.
class Copy {
  public:
    Copy(int chosen, int journals, const JournalsCopyObserver& observe)
        : chosen(chosen), journals(journals), observe(observe) {}

    JournalsCopyOutcome run() {
        // Noted first, so that a refused or failed copy also tells which folder it was meant for.
        if (const auto at = identityOf(journals)) {
            outcome.device = at->device;
            outcome.inode = at->inode;
        }
        const auto names = namesIn(chosen);
        if (!names)
            return failed(errno, ".");
        std::vector<std::string> folders, catalogs;
        // Names that are neither a journal's folder nor a catalog are passed over without being
        // reported.
        for (const std::string& name : *names) {
            if (isJournalFolderName(name))
                takeJournalNamed(name, folders);
            else if (name == "catalog.json.bak" || name == "catalog.json")
                takeCatalogNamed(name, catalogs);
        }
        // The catalog last, its backup before it: once catalog.json is there, so is all it lists.
        std::reverse(catalogs.begin(), catalogs.end());
        // Both name checks come before the first write, so a copy they refuse leaves the journals'
        // folder as it was. moveIn() guards against names that turn up later.
        for (const std::string& name : folders)
            if (identityAt(journals, name))
                return refused(JournalsCopyOutcome::Failure::journalThere, name);
        for (const std::string& name : catalogs)
            if (identityAt(journals, name))
                return refused(JournalsCopyOutcome::Failure::catalogThere, name);
        removeStaleStaging();

        // Staged inside `journals` so that moving in can be a rename rather than a second copy;
        // the fresh Uuid keeps it apart from other staging folders.
        const std::string stagingName = std::string(journalsCopyStagingPrefix) + Uuid::generate().toString();
        if (::mkdirat(journals, stagingName.c_str(), 0777) != 0)
            return failed(errno, stagingName);
        staging =
            Fd(::openat(journals, stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const auto stagingIdentity = staging ? identityOf(staging.fd) : std::nullopt;
        // Without its identity, undo() could not tell this folder from another one put under its
        // name.
        if (!stagingIdentity) {
            const int error = errno;
            if (staging)
                ::unlinkat(journals, stagingName.c_str(), AT_REMOVEDIR);
            return failed(error, stagingName);
        }
        // Called once the outcome holds the reason, since the calls here change errno. Going
        // backwards takes the catalogs out before the folders they list, and what is moved back is
        // then deleted along with the rest of the staging folder.
        const auto undo = [&] {
            // Back into the staging folder, each only while it is the folder moved in.
            for (auto moved = movedIn.rbegin(); moved != movedIn.rend(); ++moved)
                if (identityAt(journals, moved->first) == moved->second)
                    ::renameat(journals, moved->first.c_str(), staging.fd, moved->first.c_str());
            removeContents(staging.fd);
            if (identityAt(journals, stagingName) == stagingIdentity)
                ::unlinkat(journals, stagingName.c_str(), AT_REMOVEDIR);
        };

        std::vector<std::pair<std::string, Identity>> staged;
        for (const std::string& name : folders) {
            if (!copyFolder(chosen, {}, name, staging.fd)) {
                undo();
                return outcome;
            }
            // Taken while the folder is still in staging: a rename keeps device and inode, so
            // undo() can compare them afterwards.
            staged.emplace_back(name, identityAt(staging.fd, name).value_or(Identity{}));
            if (observe)
                observe(JournalsCopyStep::staged, name);
        }
        for (const std::string& name : catalogs)
            if (!copyEntry(chosen, {}, name, staging.fd)) {
                undo();
                return outcome;
            }
        // The files and folders inside were flushed as they were written; this flushes the staging
        // folder's own list of names before the first rename.
        if (::fsync(staging.fd) != 0) {
            failed(errno, stagingName);
            undo();
            return outcome;
        }

        for (const auto& [name, identity] : staged) {
            if (!moveIn(name)) {
                undo();
                return outcome;
            }
            // Recorded only after the move succeeded, so undo() does not touch a folder that
            // someone else put there.
            movedIn.emplace_back(name, identity);
            if (observe)
                observe(JournalsCopyStep::movedIn, name);
        }
        for (const std::string& name : catalogs) {
            // A catalog that could not be read was left out by copyEntry(), which still returned
            // true, so it may be missing from staging.
            const auto identity = identityAt(staging.fd, name);
            if (!identity)
                continue;
            if (!moveIn(name)) {
                undo();
                return outcome;
            }
            // With both files the backup goes in first; if catalog.json then fails, this entry
            // lets undo() take the backup out again.
            movedIn.emplace_back(name, *identity);
        }
        ::fsync(journals);
        ::unlinkat(journals, stagingName.c_str(), AT_REMOVEDIR);
        return outcome;
    }

  private:
    JournalsCopyOutcome& failed(int error, const std::string& name) {
        outcome.failure = JournalsCopyOutcome::Failure::system;
        outcome.error = error;
        outcome.name = name;
        return outcome;
    }
    // Lets a copying step record the failure and return false in one expression.
    bool stop(int error, const std::string& name) {
        failed(error, name);
        return false;
    }
    // The error stays 0, because a name already being there is no failure of the system.
    JournalsCopyOutcome& refused(JournalsCopyOutcome::Failure failure, const std::string& name) {
        outcome.failure = failure;
        outcome.name = name;
        return outcome;
    }
    // Does not touch `failure`, so a copy with things left out still counts as copied.
    void leaveOut(std::string path, JournalsLeftOut::Why why, int error = 0) {
        outcome.leftOut.push_back({std::move(path), why, error});
    }

    // A journal's folder name in the chosen folder: taken when it is a folder, else named.
    void takeJournalNamed(const std::string& name, std::vector<std::string>& folders) {
        struct stat info {};
        if (::fstatat(chosen, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return leaveOut(name, JournalsLeftOut::Why::unreadable, errno);
        if (S_ISDIR(info.st_mode))
            return folders.push_back(name);
        // A regular file under a journal's name is reported as notAFile as well.
        if (!S_ISLNK(info.st_mode))
            return leaveOut(name, JournalsLeftOut::Why::notAFile);
        // A link is not taken as a journal wherever it leads. It is walked only to name the
        // reason, such as linkToFolder for one leading to a journal's folder beside it.
        Reached reached = followLinkInside(chosen, {}, name);
        if (reached.file >= 0)
            ::close(reached.file);
        if (reached.why)
            return leaveOut(name, *reached.why, reached.error);
        leaveOut(name, reached.folder ? JournalsLeftOut::Why::linkToFolder : JournalsLeftOut::Why::notAFile);
    }

    // catalog.json or its backup: a folder of that name is none.
    void takeCatalogNamed(const std::string& name, std::vector<std::string>& catalogs) {
        struct stat info {};
        // When the look itself fails the name is still taken; copyEntry() looks again and reports
        // it as unreadable.
        if (::fstatat(chosen, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            return leaveOut(name, JournalsLeftOut::Why::notAFile);
        catalogs.push_back(name);
    }

    // Copies the folder `name` of the folder reached by `at` (open as `from`) into `to`, as a new
    // folder; false when the copy must stop (its reason in the outcome).
    bool copyFolder(int from, std::vector<std::string> at, const std::string& name, int to) {
        const std::string path = joined(at, name);
        Fd source(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::optional<std::vector<std::string>> names;
        if (source)
            names = namesIn(source.fd);
        // From the open or from the listing, whichever failed, and kept before mkdirat can change
        // errno. It means something only when `names` is empty of a value.
        const int readError = errno;
        if (::mkdirat(to, name.c_str(), 0777) != 0)
            return stop(errno, path);
        Fd target(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target)
            return stop(errno, path);
        // Tested after the target is made, so an unreadable folder is there in the copy, empty,
        // and is named in the report.
        if (!names) {
            leaveOut(path, JournalsLeftOut::Why::unreadable, readError);
            return true;
        }
        // `at` is this call's own copy, so adding to it does not change the path of the folders
        // beside this one.
        at.push_back(name);
        // Source and target stay open until their entries are done, so each level of nesting holds
        // two descriptors.
        for (const std::string& entry : *names)
            if (!copyEntry(source.fd, at, entry, target.fd))
                return false;
        if (::fsync(target.fd) != 0)
            return stop(errno, path);
        return true;
    }

    // Copies the entry `name` of the folder reached by `at` (open as `from`) into `to`.
    bool copyEntry(int from, const std::vector<std::string>& at, const std::string& name, int to) {
        const std::string path = joined(at, name);
        struct stat info {};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            leaveOut(path, JournalsLeftOut::Why::unreadable, errno);
            return true;
        }
        if (S_ISDIR(info.st_mode))
            return copyFolder(from, at, name, to);
        Fd file;
        if (S_ISLNK(info.st_mode)) {
            const Reached reached = followLinkInside(chosen, at, name);
            // Handed to an Fd at once, so each return below closes it.
            file = Fd(reached.file);
            if (reached.why || reached.folder) {
                // With no reason given, the link led to a folder.
                leaveOut(path, reached.why.value_or(JournalsLeftOut::Why::linkToFolder), reached.error);
                return true;
            }
        } else if (!S_ISREG(info.st_mode)) {
            leaveOut(path, JournalsLeftOut::Why::notAFile);
            return true;
        } else {
            file = Fd(openRegularAt(from, name));
            if (!file) {
                leaveOut(path,
                         errno == ENXIO ? JournalsLeftOut::Why::notAFile : JournalsLeftOut::Why::unreadable,
                         errno == ENXIO ? 0 : errno);
                return true;
            }
        }
        // The whole file is read into memory before the target is made, so a read failing midway
        // leaves no half-written file in the copy.
        std::string bytes;
        if (!readAll(file.fd, bytes)) {
            leaveOut(path, JournalsLeftOut::Why::unreadable, errno);
            return true;
        }
        // The staging folder is new, so O_EXCL turns a name already there into an error instead of
        // writing over it. The file gets 0666 less the umask, not the mode of the source.
        Fd target(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        // Unlike a failed read, a failed write, such as on a full disk, ends the whole copy.
        if (!target || !writeAll(target.fd, bytes) || ::fsync(target.fd) != 0)
            return stop(errno, path);
        return true;
    }

    bool moveIn(const std::string& name) {
        // RENAME_NOREPLACE makes the check for the name and the move one step, so a folder that
        // appeared since the checks in run() is not replaced.
        if (::renameat2(staging.fd, name.c_str(), journals, name.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EINVAL && !identityAt(journals, name) &&
            ::renameat(staging.fd, name.c_str(), journals, name.c_str()) == 0)
            return true; // a file system that cannot refuse to replace: looked at first
        // The name was taken after run() had checked it. Only journals' folders and the two
        // catalog files are moved, so the beginning of the name tells which failure it is.
        if (errno == EEXIST)
            refused(name.rfind("catalog", 0) == 0 ? JournalsCopyOutcome::Failure::catalogThere
                                                  : JournalsCopyOutcome::Failure::journalThere,
                    name);
        else
            failed(errno, name);
        return false;
    }

    // Empties the folder open as `folder`, never leaving its file system.
    static void removeContents(int folder) {
        const auto names = namesIn(folder);
        const auto identity = identityOf(folder);
        if (!names || !identity)
            return;
        for (const std::string& name : *names) {
            struct stat info {};
            // Links are not followed, so a link is removed itself and what it leads to stays.
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                // Another device number means a file system is mounted there. It is skipped, and
                // the folders above it then stay too, because a folder that is not empty cannot be
                // removed.
                if (info.st_dev != identity->device)
                    continue;
                Fd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (inner)
                    removeContents(inner.fd);
                ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
            } else {
                ::unlinkat(folder, name.c_str(), 0);
            }
        }
    }

    // What an interrupted copy left behind: never a journal, so never wanted.
    void removeStaleStaging() {
        const auto names = namesIn(journals);
        if (!names)
            return;
        const std::string prefix = journalsCopyStagingPrefix;
        for (const std::string& name : *names) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            // A file or a link that carries the prefix fails to open with these flags and is left
            // alone.
            Fd stale(::openat(journals, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!stale)
                continue;
            removeContents(stale.fd);
            // The name is removed only while it leads to the folder just emptied; had anything
            // stayed inside, unlinkat would refuse.
            if (identityAt(journals, name) == identityOf(stale.fd))
                ::unlinkat(journals, name.c_str(), AT_REMOVEDIR);
        }
    }

    // Both descriptors are borrowed from the caller and not closed here; `staging` is owned.
    int chosen;
    int journals;
    // A reference, so the observer must outlive this object. It may be empty, which is why it is
    // tested before each call.
    const JournalsCopyObserver& observe;
    Fd staging;
    // In the order moved, which undo() goes through backwards.
    std::vector<std::pair<std::string, Identity>> movedIn;
    JournalsCopyOutcome outcome;
};

} // namespace

JournalsCopyOutcome copyJournalsFolder(int chosen, int journals, const JournalsCopyObserver& observe) {
    return Copy(chosen, journals, observe).run();
}

JournalsCopyOutcome copyJournalsFolder(const fs::path& chosen, const fs::path& journals,
                                       const JournalsCopyObserver& observe) {
    JournalsCopyOutcome outcome;
    const auto failed = [&](int error, const fs::path& path) {
        outcome.failure = JournalsCopyOutcome::Failure::system;
        outcome.error = error;
        outcome.name = path.string();
        return outcome;
    };
    // Opened without O_NOFOLLOW: the chosen path may be a link itself, and what counts as leading
    // out is measured from the folder it opens.
    const Fd from(::open(chosen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from)
        return failed(errno, chosen);
    // A bare name such as "journals" has no parent path, and an empty path cannot be opened.
    const fs::path parentPath = journals.parent_path().empty() ? fs::path(".") : journals.parent_path();
    std::error_code ignored;
    // The error is dropped because the open below fails, and is reported, if the parent is still
    // missing.
    fs::create_directories(parentPath, ignored);
    const Fd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return failed(errno, parentPath);
    const std::string leaf = journals.filename().string();
    // Remembers whether this call made the folder. One that was there already is used as it is and
    // is not removed after a failure.
    const bool made = ::mkdirat(parent.fd, leaf.c_str(), 0777) == 0;
    if (!made && errno != EEXIST)
        return failed(errno, journals);
    // A journals' folder that is a link (to another drive) is the trader's own: followed.
    const Fd to(::openat(parent.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!to)
        return failed(errno, journals);
    outcome = copyJournalsFolder(from.fd, to.fd, observe);
    // Goes through the parent held open since the start, so a change higher up in the path does
    // not lead the removal elsewhere.
    if (made && !outcome.copied() && identityAt(parent.fd, leaf) == identityOf(to.fd))
        ::unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR);
    return outcome;
}

// Only links count: a regular file under a journal's name gives false, and so does a folder that
// cannot be opened or listed.
bool holdsJournalNamedLinks(const fs::path& folder) {
    const Fd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!open)
        return false;
    const auto names = namesIn(open.fd);
    if (!names)
        return false;
    return std::any_of(names->begin(), names->end(), [&](const std::string& name) {
        struct stat info {};
        return isJournalFolderName(name) &&
               ::fstatat(open.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    });
}

} // namespace norvel
