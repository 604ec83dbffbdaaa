#pragma once

#include "core/JournalModels.h"

#include <filesystem>

namespace norvel {

struct JournalPaths {
    std::filesystem::path root;

    // XDG_DATA_HOME/norvel/Journals, else HOME/.local/share/norvel/Journals, else ./.local/share/...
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

    void ensureJournalDirectories(const Uuid& id) const;
};

} // namespace norvel
