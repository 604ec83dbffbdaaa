#pragma once

#include "core/JournalModels.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvel {

// The days this computer deleted from one journal, each with the content hash it had when it went,
// in "deleted-days.json" beside journal.json. Sync's own record of a day can be lost with a stop
// (a kill while its state waited to be written); this one is written before the deletion reaches
// journal.json, so the deletion of exactly the text the store holds still stands afterwards.
class DeletedDaysRecord {
  public:
    using Clock = std::chrono::system_clock;
    static constexpr const char* filename = "deleted-days.json";
    // As long as the store keeps tombstones: once the tombstone of a day is collected, a day put back
    // on purpose (a restore) must not meet its old deletion again. The newest so many at most.
    static constexpr std::chrono::seconds keptFor{2592000};
    static constexpr std::size_t keptAtMost = 2000;

    struct Day {
        Uuid entryID;
        std::string contentHash;
        Clock::time_point deletedAt;
    };

    explicit DeletedDaysRecord(const std::filesystem::path& journalDirectory)
        : file(journalDirectory / filename) {}

    // Each day's hash as it was last deleted, those `notedSince` (whose note may not be written yet)
    // over those of the file; a deletion past keeping is left out. A missing or unreadable record
    // holds none.
    std::map<Uuid, std::string> hashes(const std::vector<Day>& notedSince = {},
                                       Clock::time_point now = Clock::now()) const;
    // Adds the days, each over an older record of its id, and drops what is past keeping. False,
    // with the reason in `failure`, when the record could not be written.
    bool note(const std::vector<Day>& days, Clock::time_point now, std::string* failure = nullptr) const;

    std::filesystem::path file;

    static bool pastKeeping(const Day& day, Clock::time_point now) { return now - day.deletedAt > keptFor; }

  private:
    std::vector<Day> read() const;
};

} // namespace norvel
