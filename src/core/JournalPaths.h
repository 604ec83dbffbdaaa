#pragma once

#include "core/JournalModels.h"

#include <filesystem>
#include <memory>

namespace norvel {

class JournalsFolder;

// An XDG base folder: the variable's value when set to an absolute path, else HOME (or ".") joined
// with `underHome`, e.g. xdgBaseFolder("XDG_CONFIG_HOME", ".config").
std::filesystem::path xdgBaseFolder(const char* variable, const std::filesystem::path& underHome);
// Unsets XDG_DATA_HOME and XDG_CONFIG_HOME when relative, so that every reader of them in the
// process (Qt's standard paths included) takes the same folders as xdgBaseFolder. For the start.
void forgetRelativeXdgBaseFolders();

struct JournalPaths {
    std::filesystem::path root;
    // The journals' folder held open that `root` reaches through its descriptor, kept open for as
    // long as any copy of these paths is about; none when `root` is a plain path.
    std::shared_ptr<const JournalsFolder> folder;
    // The folder is out of reach for a write now (see JournalsFolder::isAway): nothing is written in it.
    bool isAway() const;
    // These paths as they are kept beyond one use: those of a folder opened for the use alone are
    // its own path again (see JournalsFolder), reached through it at each write.
    JournalPaths lasting() const;

    // XDG_DATA_HOME/norvel/Journals (when absolute), else HOME/.local/share/norvel/Journals, else ./.local/share/...
    static JournalPaths defaultPaths();
    static JournalPaths inRoot(std::filesystem::path root);

    std::filesystem::path catalogURL() const;
    std::filesystem::path catalogBackupURL() const;
    std::filesystem::path journalDirectory(const Uuid& id) const;
    std::filesystem::path journalJSON(const Uuid& id) const;
    std::filesystem::path journalBackup(const Uuid& id) const;
    std::filesystem::path tradingJSON(const Uuid& id) const;
    std::filesystem::path imagesDirectory(const Uuid& id) const;
    std::filesystem::path backupsDirectory(const Uuid& id) const;

    // Makes a journal's folder, with images/ and backups/, inside the journals' folder, which must
    // exist: only the first start makes that one. True when the journal's folder is there afterwards.
    bool ensureJournalDirectories(const Uuid& id) const;
    // The same for a journal its catalog lists: made only in a journals' folder that holds that
    // catalog (or its backup) at the moment, never in the bare mount point of a drive pulled since the
    // catalog was read. True when the journal's folder is there afterwards.
    bool ensureListedJournalDirectories(const Uuid& id) const;
};

} // namespace norvel
