#include "core/JournalsFolder.h"

#include "core/JournalCatalog.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace norvel {

std::shared_ptr<const JournalsFolder> JournalsFolder::hold(const fs::path& root) {
    // O_PATH: holding the folder reads nothing and asks nothing of its drive.
    const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const JournalsFolder>(new JournalsFolder(root, fd, info.st_dev, info.st_ino));
}

JournalsFolder::JournalsFolder(fs::path shown, int fd, std::uint64_t device, std::uint64_t inode)
    : shownRoot(std::move(shown)), fd(fd), dev(device), ino(inode) {}

JournalsFolder::~JournalsFolder() { ::close(fd); }

JournalPaths JournalsFolder::files() const {
    // The kernel's link of an open descriptor leads to the folder itself, mounted over or not. The
    // paths keep the folder, so its number leads nowhere else while they are about.
    JournalPaths held = JournalPaths::inRoot("/proc/self/fd/" + std::to_string(fd));
    held.folder = shared_from_this();
    return held;
}

bool JournalPaths::isAway() const { return folder && folder->isAway(); }

bool JournalsFolder::holdsJournals(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / "catalog.json", ec) || fs::exists(folder / "catalog.json.bak", ec) ||
           !journalFoldersIn(folder).empty();
}

std::optional<fs::path> JournalsFolder::mountPointOf(const fs::path& path) {
    std::ifstream mounts("/proc/self/mountinfo");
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
    const std::string wanted = path.lexically_normal().string();
    std::optional<fs::path> nearest;
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point))
            continue;
        const std::string at = unescaped(point);
        const bool above = wanted == at || at == "/" ||
                           (wanted.size() > at.size() && wanted.compare(0, at.size(), at) == 0 && wanted[at.size()] == '/');
        // The later of two at one place is the one on top.
        if (above && (!nearest || at.size() >= nearest->string().size()))
            nearest = at;
    }
    return nearest;
}

JournalsFolder::Lead JournalsFolder::lead() const {
    struct stat now {};
    if (::stat(shownRoot.c_str(), &now) != 0 || !S_ISDIR(now.st_mode))
        return Lead::away;
    if (std::uint64_t(now.st_dev) == dev && std::uint64_t(now.st_ino) == ino)
        return Lead::held;
    return holdsJournals(shownRoot) ? Lead::other : Lead::away;
}

} // namespace norvel
