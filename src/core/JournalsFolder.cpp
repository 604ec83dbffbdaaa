#include "core/JournalsFolder.h"

#include "core/JournalCatalog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

int openFolder(const fs::path& root) {
    // O_PATH: opening the folder reads nothing and asks nothing of its drive.
    return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// What a folder known by identity is reached through while no use has it open: not a folder, so
// nothing can be read from or made under it.
int nowhere() {
    static const int fd = ::open("/dev/null", O_PATH | O_CLOEXEC);
    return fd;
}

// Paths that reach nothing, for a use that finds another folder at the path.
const fs::path unreached = "/proc/self/fd/-1";

// The mount's number that the kernel never gives another mount (Linux 6.8 on; older ones do not say it).
constexpr unsigned kMountNumberedOnce = 0x00004000U;

} // namespace

bool JournalsFolder::Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && (!born || !other.born || *born == *other.born) &&
           (!mount || !other.mount || *mount == *other.mount);
}

std::optional<JournalsFolder::Identity> JournalsFolder::identityOf(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME | kMountNumberedOnce, &info) != 0)
        return std::nullopt;
    Identity identity;
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    if (info.stx_mask & STATX_BTIME)
        identity.born = std::pair{std::int64_t(info.stx_btime.tv_sec), info.stx_btime.tv_nsec};
    if (info.stx_mask & kMountNumberedOnce)
        identity.mount = info.stx_mnt_id;
    return identity;
}

std::shared_ptr<const JournalsFolder> JournalsFolder::hold(const fs::path& root) {
    const int fd = openFolder(root);
    if (fd < 0)
        return nullptr;
    const auto identity = identityOf(fd);
    if (!identity) {
        ::close(fd);
        return nullptr;
    }
    auto* folder = new JournalsFolder(root, fd, *identity, true);
    // Reached later by its descriptor alone, the folder's ".." would lead onto a drive mounted over
    // the folder around it.
    folder->parentFd = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return std::shared_ptr<const JournalsFolder>(folder);
}

std::shared_ptr<const JournalsFolder> JournalsFolder::know(const fs::path& root) {
    const int opened = openFolder(root);
    if (opened < 0)
        return nullptr;
    const auto identity = identityOf(opened);
    ::close(opened);
    // The number its paths go through, kept for the folder alone: it leads to the folder while a use
    // has it open and nowhere otherwise, never to anything else, whenever a path is followed.
    const int reserved = identity && nowhere() >= 0 ? ::fcntl(nowhere(), F_DUPFD_CLOEXEC, 0) : -1;
    if (reserved < 0)
        return nullptr;
    return std::shared_ptr<const JournalsFolder>(new JournalsFolder(root, reserved, *identity, false));
}

JournalsFolder::JournalsFolder(fs::path shown, int fd, Identity identity, bool keepsOpen)
    : shownRoot(std::move(shown)), fd(fd), dev(identity.device), ino(identity.inode), identity(identity),
      keepsOpen(keepsOpen) {}

JournalsFolder::~JournalsFolder() {
    if (owner) {
        owner->letGo();
        return;
    }
    if (fd >= 0)
        ::close(fd);
    if (parentFd >= 0)
        ::close(parentFd);
}

void JournalsFolder::letGo() const {
    const std::lock_guard lock(uses.mutex);
    if (--uses.count == 0)
        ::dup3(nowhere(), fd, O_CLOEXEC);
}

JournalPaths JournalsFolder::files() const {
    if (!keepsOpen && !owner) {
        // Opened for this use, and only while the path still leads to the folder known.
        const int opened = openFolder(shownRoot);
        const auto now = opened >= 0 ? identityOf(opened) : std::nullopt;
        bool reached = now && (*now == current() || takesUp(opened, *now));
        if (reached) {
            const std::lock_guard lock(uses.mutex);
            if (uses.count > 0 || ::dup3(opened, fd, O_CLOEXEC) >= 0)
                ++uses.count;
            else
                reached = false;
        }
        if (opened >= 0)
            ::close(opened);
        if (!reached) {
            JournalPaths none = JournalPaths::inRoot(unreached);
            none.folder = shared_from_this();
            return none;
        }
        auto use = std::shared_ptr<JournalsFolder>(new JournalsFolder(shownRoot, -1, current(), false));
        use->owner = shared_from_this();
        return use->files();
    }
    // The kernel's link of an open descriptor leads to the folder itself, mounted over or not. The
    // paths keep the folder (or its use), so its number leads nowhere else while they are about.
    JournalPaths held = JournalPaths::inRoot("/proc/self/fd/" + std::to_string(owner ? owner->fd : fd));
    held.folder = shared_from_this();
    return held;
}

fs::path JournalsFolder::reach(const fs::path& path, JournalPaths& visit) const {
    if (keepsOpen || owner)
        return path;
    const fs::path inside = path.lexically_relative(shownRoot);
    if (inside.empty() || *inside.begin() == "..")
        return path;
    // One use opens the folder once: every path it reaches lies in the same folder.
    if (!visit.folder || visit.folder->lasting() != shared_from_this())
        visit = files();
    return inside == "." ? visit.root : visit.root / inside;
}

fs::path JournalsFolder::inside(const fs::path& path) const {
    const fs::path roots[] = {shownRoot, "/proc/self/fd/" + std::to_string(owner ? owner->fd : fd)};
    for (const fs::path& root : roots) {
        const fs::path relative = path.lexically_relative(root);
        if (!relative.empty() && *relative.begin() != ".." && relative != ".")
            return relative;
    }
    return path;
}

std::shared_ptr<const JournalsFolder> JournalsFolder::lasting() const {
    return owner ? owner : shared_from_this();
}

const char* JournalsFolder::refusal(const char* away) const {
    const Lead now = lead();
    if (now == Lead::held || (keepsOpen && now == Lead::other))
        return nullptr;
    return now == Lead::other ? coveredFailure : away;
}

bool JournalsFolder::isAway() const {
    const Lead now = lead();
    return keepsOpen ? now == Lead::away : now != Lead::held;
}

bool JournalPaths::isAway() const { return folder && folder->isAway(); }

JournalPaths JournalPaths::lasting() const {
    if (!folder || folder->isHeldOpen())
        return *this;
    JournalPaths kept = inRoot(folder->shown());
    kept.folder = folder->lasting();
    return kept;
}

std::optional<fs::path> JournalsFolder::moveAside(const std::string& name, std::string* failure) const {
    const auto fail = [&](int error) -> std::optional<fs::path> {
        if (failure)
            *failure = std::strerror(error);
        return std::nullopt;
    };
    if (!keepsOpen || parentFd < 0)
        return fail(EINVAL);
    // The folder around it must still hold it under its name: the folder's place, and no other.
    const fs::path shown = shownRoot.has_filename() ? shownRoot : shownRoot.parent_path();
    {
        const int around = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* aroundDir = around >= 0 ? ::fdopendir(around) : nullptr;
        if (!aroundDir) {
            const int error = errno;
            if (around >= 0)
                ::close(around);
            return fail(error);
        }
        bool there = false;
        while (const dirent* entry = ::readdir(aroundDir))
            there = there || (entry->d_name == shown.filename().string() && entry->d_ino == ino);
        ::closedir(aroundDir);
        if (!there)
            return fail(ENOENT);
    }
    // Through the descriptor and its parent as the folder's own file system has them: a drive
    // mounted over the folder, or over the folder around it, is never reached.
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return fail(errno);
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        const int error = errno;
        ::close(listing);
        return fail(error);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.push_back(entryName);
    }
    // The catalog first: a move cut short leaves no catalog behind to be read as the journals.
    std::stable_partition(names.begin(), names.end(),
                          [](const std::string& n) { return n.rfind("catalog.json", 0) == 0; });
    const int parent = parentFd;
    std::string made;
    int error = 0;
    for (int n = 1; n < 1000; ++n) {
        made = n == 1 ? name : name + "-" + std::to_string(n);
        if (::mkdirat(parent, made.c_str(), 0777) == 0) {
            error = 0;
            break;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    const int aside = error == 0 ? ::openat(parent, made.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (error == 0 && aside < 0)
        error = errno;
    std::vector<std::string> moved;
    for (const std::string& entryName : names) {
        if (error != 0)
            break;
        if (::renameat(listing, entryName.c_str(), aside, entryName.c_str()) != 0)
            error = errno;
        else
            moved.push_back(entryName);
    }
    if (error != 0) {
        for (const std::string& entryName : moved)
            ::renameat(aside, entryName.c_str(), listing, entryName.c_str());
        if (aside >= 0)
            ::unlinkat(parent, made.c_str(), AT_REMOVEDIR);
    }
    if (aside >= 0)
        ::close(aside);
    ::closedir(dir);
    if (error != 0)
        return fail(error);
    return shown.parent_path() / made;
}

bool JournalsFolder::holdsJournals(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / "catalog.json", ec) || fs::exists(folder / "catalog.json.bak", ec) ||
           !journalFoldersIn(folder).empty();
}

namespace {

struct Mount {
    std::string id;
    std::string parent;
    std::uint64_t device = 0;
    fs::path at;
};

// The mounts /proc/self/mountinfo lists, in its order; none when it cannot be read.
std::optional<std::vector<Mount>> readMounts(const fs::path& table) {
    std::ifstream mounts(table);
    if (!mounts)
        return std::nullopt;
    // The kernel writes a space, tab, line break and backslash in a mount point as \ooo.
    const auto unescaped = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size()) {
                try {
                    out += char(std::stoi(text.substr(i + 1, 3), nullptr, 8));
                    i += 3;
                    continue;
                } catch (const std::exception&) {
                }
            }
            out += text[i];
        }
        return out;
    };
    std::vector<Mount> all;
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point))
            continue;
        Mount mount{id, parent, 0, unescaped(point)};
        const std::size_t colon = numbers.find(':');
        if (colon != std::string::npos) {
            try {
                mount.device = std::uint64_t(makedev(std::stoul(numbers.substr(0, colon)), std::stoul(numbers.substr(colon + 1))));
            } catch (const std::exception&) {
            }
        }
        all.push_back(std::move(mount));
    }
    return all;
}

// Whether `path`, spelled plainly, lies at or below `at`.
bool liesIn(const std::string& path, const std::string& at) {
    return path == at || at == "/" ||
           (path.size() > at.size() && path.compare(0, at.size(), at) == 0 && path[at.size()] == '/');
}

// The mount nearest to `path` (at or above it, the one on top where two are at one place), and the one
// it is mounted on; none when there is none.
std::optional<std::pair<Mount, std::optional<Mount>>> nearestMount(const std::vector<Mount>& all, const fs::path& path) {
    const std::string wanted = path.lexically_normal().string();
    std::optional<std::size_t> nearest;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string at = all[i].at.string();
        // The later of two at one place is the one on top.
        if (liesIn(wanted, at) && (!nearest || at.size() >= all[*nearest].at.string().size()))
            nearest = i;
    }
    if (!nearest)
        return std::nullopt;
    std::optional<Mount> beneath;
    for (const Mount& mount : all)
        if (mount.id == all[*nearest].parent && mount.id != all[*nearest].id)
            beneath = mount;
    return std::pair{all[*nearest], beneath};
}

std::optional<std::pair<Mount, std::optional<Mount>>> mountOver(const fs::path& path,
                                                                const fs::path& table = "/proc/self/mountinfo") {
    const auto all = readMounts(table);
    return all ? nearestMount(*all, path) : std::nullopt;
}

// `path` with the links along it followed, as far as they lie outside the mounts `ownMount` names:
// past such a mount's point nothing is looked at, so a drive that hangs is no matter, and the mount
// alone already answers. Parts not there are kept as spelled.
fs::path linksFollowed(const fs::path& path, const std::vector<Mount>& all,
                       const std::function<bool(const Mount&)>& ownMount) {
    fs::path rest = path.lexically_normal();
    for (int links = 0; links < 40; ++links) {
        const fs::path parts = rest.relative_path();
        fs::path done = rest.root_path();
        const auto keepRest = [&](fs::path::const_iterator part) {
            for (; part != parts.end(); ++part)
                done /= *part;
            return done;
        };
        bool followed = false;
        for (auto part = parts.begin(); part != parts.end(); ++part) {
            if (std::any_of(all.begin(), all.end(),
                            [&](const Mount& mount) { return mount.at == done && mount.at != "/" && ownMount(mount); }))
                return keepRest(part);
            const fs::path next = done / *part;
            char target[4096];
            const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
            if (n < 0) {
                // Not a link, or nothing more to follow.
                if (errno != EINVAL)
                    return keepRest(part);
                done = next;
                continue;
            }
            const fs::path to(std::string(target, std::size_t(n)));
            fs::path after = to.is_absolute() ? to : done / to;
            for (++part; part != parts.end(); ++part)
                after /= *part;
            rest = after.lexically_normal();
            followed = true;
            break;
        }
        if (!followed)
            return done;
    }
    return rest;
}

} // namespace

std::optional<fs::path> JournalsFolder::mountPointOf(const fs::path& path) {
    const auto mount = mountOver(path);
    return mount ? std::optional(mount->first.at) : std::nullopt;
}

std::optional<std::uint64_t> JournalsFolder::deviceBeneath(const fs::path& path) {
    const auto mount = mountOver(path);
    if (!mount || !mount->second)
        return std::nullopt;
    return mount->second->device;
}

bool JournalsFolder::onMountOfItsOwn(const fs::path& path, const fs::path& home, bool there, const fs::path& mountTable) {
    const auto all = readMounts(mountTable);
    if (!all)
        return true;
    if (home.empty()) {
        const auto mount = nearestMount(*all, path);
        return !mount || mount->first.at != "/" || !there;
    }
    // Links followed (a folder in the home directory that is a link to a drive), up to any mount but
    // the root's and the home directory's.
    const auto homeMount = nearestMount(*all, home);
    const auto ownMount = [&](const Mount& mount) { return !homeMount || mount.id != homeMount->first.id; };
    const fs::path homeThere = linksFollowed(home, *all, ownMount);
    const fs::path folder = linksFollowed(path, *all, ownMount);
    const auto mount = nearestMount(*all, folder);
    if (!mount)
        return true;
    const fs::path& at = mount->first.at;
    if (at != "/") {
        const auto homeNow = nearestMount(*all, homeThere);
        if (!homeNow || homeNow->first.at != at)
            return true;
    }
    if (there)
        return false;
    const std::string inside = folder.string(), homeText = homeThere.lexically_normal().string();
    const bool inHome = homeText != "/" &&
                        (inside == homeText || (inside.size() > homeText.size() &&
                                                inside.compare(0, homeText.size(), homeText) == 0 &&
                                                (homeText.back() == '/' || inside[homeText.size()] == '/')));
    return !inHome;
}

void JournalsFolder::lookedAt(Looked looks) const {
    const std::lock_guard lock(identityMutex);
    looked = std::move(looks);
}

JournalsFolder::Identity JournalsFolder::current() const {
    const std::lock_guard lock(identityMutex);
    return identity;
}

bool JournalsFolder::takesUp(int opened, const Identity& now) const {
    // A folder held open is reached through its descriptor alone; a use goes through its owner's.
    if (keepsOpen || owner)
        return false;
    const Identity was = current();
    if (now.inode != was.inode || (now.born && was.born && *now.born != *was.born))
        return false;
    // Nothing read or written there yet: nothing tells it from a copy.
    const std::vector<fs::path> known = knownFiles.paths();
    if (known.empty())
        return false;
    const fs::path through = "/proc/self/fd/" + std::to_string(opened);
    for (const fs::path& inside : known)
        if (!inside.is_absolute() && knownFiles.holds(inside, through / inside) != KnownFiles::Holds::known)
            return false;
    Looked looks;
    {
        const std::lock_guard lock(identityMutex);
        looks = looked;
    }
    for (const auto& [inside, look] : looks) {
        if (knownFiles.lastKnown(inside))
            continue;
        // No bytes to tell a copy by: only the very file (its size, time and inode) is it.
        const auto now = KnownFile::lookAt(through / inside);
        if (!now || !look) {
            if (now || look)
                return false;
            continue;
        }
        if (now->size != look->size || now->modifiedNs != look->modifiedNs || now->inode != look->inode)
            return false;
    }
    {
        const std::lock_guard lock(identityMutex);
        identity = now;
        dev.store(now.device, std::memory_order_relaxed);
    }
    // Uses under way reach it anew too: the mount they went through may be gone with the drive.
    const std::lock_guard lock(uses.mutex);
    if (uses.count > 0)
        ::dup3(opened, fd, O_CLOEXEC);
    return true;
}

JournalsFolder::Lead JournalsFolder::lead() const {
    const int opened = openFolder(shownRoot);
    if (opened < 0)
        return Lead::away;
    const auto now = identityOf(opened);
    const bool same = now && (*now == current() || takesUp(opened, *now));
    ::close(opened);
    if (same)
        return Lead::held;
    return holdsJournals(shownRoot) ? Lead::other : Lead::away;
}

} // namespace norvel
