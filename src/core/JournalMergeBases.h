#pragma once

#include "core/JournalDayPrint.h"
#include "core/JournalEntryMerge.h"
#include "core/JournalModels.h"
#include "core/TextCheck.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// What a merge with another hand's journal.json needs, kept on the computer's own disk where no other
// hand writes, for one set of journals: per journal, the days Norvel last wrote there, and the checks
// (JournalDayPrint) of each day in every version it wrote or took in for some weeks, so that a file
// made from a version of days ago, met at a start, a switch or any later read, is merged from what both
// sides last shared rather than taken as it is.
//
// One file per journal, appended to with each write and rewritten whole now and then to let old versions go:
//   NJB2 <w, or - before any> <size> <modified ns> <inode>   the look journal.json had when last written
//                                                            (16 hex each: a header of fixed width)
//   v <unix second> [in]                              a version written (or, "in", taken in)
//   p <day> <updated second> <whole> <title> <item>:<part> ...   the day's checks from this version on
//   x <day>                                           no such day from this version on
//   t <day> <length>\n<text>                          the day's text as last written
//   r <day>                                           the day is no longer in what was last written
//   o <day> <day> ...                                 the order of the days last written
// Any thread.
class JournalMergeBases {
  public:
    using Texts = std::shared_ptr<const std::vector<std::shared_ptr<const std::string>>>;
    using Lineage = std::vector<std::optional<JournalDayPrint>>;
    using Seen = std::function<Lineage(const Uuid&)>;
    // Told of each merge with another hand's file made here, on the thread that made it.
    using Told = std::function<void(const std::filesystem::path& journal, const JournalMergeTally& tally)>;

    // The one kept for `folder` in this process.
    static std::shared_ptr<JournalMergeBases> at(const std::filesystem::path& folder);
    // Beside the record of kept journals `keptRecord`, for the set `set` kept at `root`.
    static std::filesystem::path folderFor(const std::filesystem::path& keptRecord, const std::filesystem::path& root,
                                           const std::string& set);
    // A partner may be away for weeks; versions older than this go (the last one written never does).
    static constexpr std::chrono::hours kKeptFor{24 * 7 * 8};

    explicit JournalMergeBases(std::filesystem::path folder) : folder(std::move(folder)) {}

    // The look of a journal.json: a file of the same size, time and inode is the one last written, so a
    // read or a write needs no check of its bytes.
    struct Look {
        std::uint64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };

    void tellMergesTo(Told told);
    // `journal` (its path as the journals' folder knows it) now holds `bytes`, put together from `texts`.
    // On the thread that wrote it; a failure to note it only loses a base.
    void wrote(const std::filesystem::path& journal, const Texts& texts, const std::optional<Look>& look, TimePoint when);
    // Whether anything is kept of `journal` (what was last written there).
    bool knows(const std::filesystem::path& journal);
    // Whether a copy Norvel made beside journal.json as it replaced it (its .bak, a rotating backup) holds
    // `bytes`.
    using Beside = std::function<bool(std::string_view bytes)>;
    // `bytes` read at `journal` (decoded as `theirs`): when they are not what Norvel last wrote there, the
    // days merged from what both last shared, and the file's days become a version later files may
    // descend from. None when the file holds what was last written, or nothing was, or it holds no day
    // Norvel wrote there (another journal of the same id); none too, the file taken as the version last
    // written, when it is a later one Norvel made from it: it holds every word last written there, and
    // Norvel's copy beside it holds those very bytes (a log older than the file: its config folder put
    // back from a copy, or the log's tail lost).
    std::optional<std::vector<JournalEntry>> takeIn(const std::filesystem::path& journal, std::string_view bytes,
                                                    const std::optional<Look>& look,
                                                    const std::vector<JournalEntry>& theirs, TimePoint when,
                                                    const Beside& beside = {});
    // `mine` (the days held here, saved or not) merged with `theirs`, another hand's file read at `journal`,
    // from the versions kept; `before` is what was read or written there before it, noted as a version
    // first where none is kept yet (the version read at a start). The file's days are a version from now on.
    std::vector<JournalEntry> merge(const std::filesystem::path& journal, const std::vector<JournalEntry>& mine,
                                    const std::vector<JournalEntry>& theirs,
                                    const std::vector<JournalEntry>* before, TimePoint when,
                                    JournalMergeTally* tally = nullptr);
    // Each day as the versions kept held it, oldest first.
    Seen seen(const std::filesystem::path& journal);
    // `journal` is deleted: what is kept of it goes too (it holds the journal's words).
    void forget(const std::filesystem::path& journal);
    // How many versions are kept of `journal`.
    std::size_t versions(const std::filesystem::path& journal);
    std::filesystem::path fileOf(const std::filesystem::path& journal) const;

    const std::filesystem::path folder;

  private:
    struct Run {
        std::size_t from = 0;
        std::optional<JournalDayPrint> print;
    };
    struct Journal {
        bool loaded = false;
        bool written = false;
        std::optional<Look> lastLook;
        std::vector<std::int64_t> versions;
        // Per version: taken in from another hand's file rather than written here.
        std::vector<bool> takenIn;
        std::map<Uuid, std::vector<Run>> days;
        // The days last written, in the order written, and their ids.
        Texts last;
        std::vector<Uuid> lastIDs;
        std::size_t textBytes = 0;
        // Days whose checks of the last version taken in are not those of their text last written.
        std::set<Uuid> stale;
        std::uintmax_t logSize = 0;
        // An append that did not finish: the file may not hold what is kept here, so it is written whole.
        bool rewrite = false;
    };
    std::recursive_mutex mutex;
    Told told;
    std::map<std::string, Journal> journals;

    Journal& journalLocked(const std::filesystem::path& journal, bool full);
    void loadLocked(const std::filesystem::path& file, Journal& state);
    bool appendLocked(const std::filesystem::path& file, Journal& state, const std::string& chunk);
    bool compactLocked(const std::filesystem::path& file, Journal& state, TimePoint now);
    Lineage lineageLocked(const Journal& state, const Uuid& day) const;
    void readLocked(const std::filesystem::path& journal, Journal& state, const std::vector<JournalEntry>& theirs,
                    TimePoint when);
    // The days last written whose texts hold what their checks say (a text that does not is no version),
    // and the ids of those that do not.
    std::vector<JournalEntry> lastWrittenLocked(const Journal& state, std::set<Uuid>& unknown) const;
    // Whether `theirs` are the days of the last version written here, by their checks.
    bool holdsLastWrittenLocked(const Journal& state, const std::vector<JournalEntry>& theirs) const;
    static std::string printLine(const Uuid& day, const JournalDayPrint& print);
    void addRun(Journal& state, const Uuid& day, std::optional<JournalDayPrint> print, std::string& chunk);
};

} // namespace norvel
