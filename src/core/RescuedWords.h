#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvel {

// Words a journal's folder could not take when Norvel ended, kept on the home disk until they can
// be put back into their days. One small JSON file of Norvel's own, in the state folder:
//   { "format": 1, "journals": [ { "journalID", "journalName", "journalsFolder", "set", "keptAt",
//     "days": [ { "day": <the day as typed>, "before": <the day as last on disk, or null> } ] } ] }
// A day is in the canonical journal encoding, so the file reads as journal.json does. "set" is left out
// where no set was known (and by earlier builds, which read the file all the same).
struct RescuedDay {
    JournalEntry day;
    // The day as Norvel last read or wrote it: what the trader's edits started from. None for a day
    // made since.
    std::optional<JournalEntry> before;
    friend bool operator==(const RescuedDay&, const RescuedDay&) = default;
};

struct RescuedJournal {
    Uuid journalID;
    std::string journalName;
    std::filesystem::path journalsFolder;
    // The set of journals they were typed in, as the record of the journals' folder names it
    // (JournalsRecord): they go back into that set only. Empty where none was known.
    std::string set;
    std::int64_t keptAt = 0; // seconds since 1970
    std::vector<RescuedDay> days;
    friend bool operator==(const RescuedJournal&, const RescuedJournal&) = default;
};

struct RescueFile {
    std::filesystem::path file;
    std::vector<RescuedJournal> journals;
};

namespace RescuedWords {

// XDG_STATE_HOME/norvel (when absolute), else HOME/.local/state/norvel: the computer's own disk.
std::filesystem::path defaultFolder();
// The file the next keep writes in `folder`.
std::filesystem::path fileIn(const std::filesystem::path& folder);
// Adds `journal` to the rescue file in `folder` (made as needed), written whole and synced. A rescue
// file there that cannot be read is left as it is and the words go to a file of their own beside it.
// The file written, or none with the system's reason in `failure`.
std::optional<std::filesystem::path> keep(const std::filesystem::path& folder, const RescuedJournal& journal,
                                          std::string* failure = nullptr);
// Every rescue file in `folder`, oldest first; one that cannot be read is in `unread`.
std::vector<RescueFile> readAll(const std::filesystem::path& folder,
                                std::vector<std::filesystem::path>* unread = nullptr);
// Writes `file` with these journals, or removes it when none is left. False with the reason.
bool rewrite(const RescueFile& file, std::string* failure = nullptr);

std::string encode(const std::vector<RescuedJournal>& journals);
// Throws on anything but a whole rescue file.
std::vector<RescuedJournal> decode(std::string_view text);

} // namespace RescuedWords

} // namespace norvel
