#include "core/JournalPaths.h"

#include "core/JournalFiles.h"

#include <cstdlib>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

fs::path xdgBaseFolder(const char* variable, const fs::path& underHome) {
    // A relative value is taken as unset, as the base-directory rules ask: it would name another
    // folder from every working directory.
    if (const char* set = nonEmptyEnv(variable); set && fs::path(set).is_absolute())
        return set;
    const char* home = nonEmptyEnv("HOME");
    return fs::path(home ? home : ".") / underHome;
}

void forgetRelativeXdgBaseFolders() {
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        if (const char* set = nonEmptyEnv(variable); set && !fs::path(set).is_absolute())
            ::unsetenv(variable);
}

JournalPaths JournalPaths::defaultPaths() {
    return inRoot(xdgBaseFolder("XDG_DATA_HOME", fs::path(".local") / "share") / "norvel" / "Journals");
}

JournalPaths JournalPaths::inRoot(fs::path root) {
    JournalPaths paths;
    paths.root = std::move(root);
    return paths;
}

fs::path JournalPaths::catalogURL() const { return root / "catalog.json"; }
fs::path JournalPaths::catalogBackupURL() const { return root / "catalog.json.bak"; }
fs::path JournalPaths::journalDirectory(const Uuid& id) const { return root / id.toString(); }
fs::path JournalPaths::journalJSON(const Uuid& id) const { return journalDirectory(id) / "journal.json"; }
fs::path JournalPaths::journalBackup(const Uuid& id) const { return journalDirectory(id) / "journal.json.bak"; }
fs::path JournalPaths::tradingJSON(const Uuid& id) const { return journalDirectory(id) / "trading.json"; }
fs::path JournalPaths::imagesDirectory(const Uuid& id) const { return journalDirectory(id) / "images"; }
fs::path JournalPaths::backupsDirectory(const Uuid& id) const { return journalDirectory(id) / "backups"; }

bool JournalPaths::ensureJournalDirectories(const Uuid& id) const {
    // One level at a time: a journals' folder that is missing (its drive gone away) stays missing.
    if (!makeFolderUnlessThere(journalDirectory(id)))
        return false;
    makeFolderUnlessThere(imagesDirectory(id));
    makeFolderUnlessThere(backupsDirectory(id));
    return true;
}

bool JournalPaths::ensureListedJournalDirectories(const Uuid& id) const {
    // Looked at and made through one descriptor of the journals' folder: what is made lands in the
    // folder seen holding the catalog, whatever is mounted over its path meanwhile.
    const int journals = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (journals < 0)
        return false;
    struct stat catalog {};
    const std::string name = id.toString();
    bool there = false;
    if (::fstatat(journals, "catalog.json", &catalog, 0) == 0 || ::fstatat(journals, "catalog.json.bak", &catalog, 0) == 0) {
        there = makeFolderAtUnlessThere(journals, name.c_str());
        const int journal = there ? ::openat(journals, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        if (journal >= 0) {
            makeFolderAtUnlessThere(journal, "images");
            makeFolderAtUnlessThere(journal, "backups");
            ::close(journal);
        }
    } else {
        struct stat journal {};
        there = ::fstatat(journals, name.c_str(), &journal, 0) == 0 && S_ISDIR(journal.st_mode);
    }
    ::close(journals);
    return there;
}

} // namespace norvel
