#pragma once

#include "core/JournalModels.h"
#include "core/KnownFiles.h"
#include "core/TextCheck.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvel {

// What Norvel last read or wrote in each set of journals it kept, on the computer's own disk so that
// it outlives the run, the drive and the folder: per journals' folder (under the path the trader knows
// it by), each set kept there (the drive's; one a way on made while the drive was away), with a check
// of catalog.json and of each journal.json as last read or written, the checks of the few versions
// Norvel wrote before (the rotating backups hold their texts), what Norvel left beside each (its .bak,
// a journal's newest rotating backup), and every journal a catalog Norvel read or wrote there listed.
// A set met at the journals' path is the trader's own only as this record knows it; a folder's
// identity alone never says so, since every copy of a drive has it.
//
// One small JSON file beside the record of kept journals:
//   { "format": 1, "sets": [ { "folder": <path>, "id": <the set's own id>, "wayOn": <bool>,
//     "journals": [<journal id listed>, ...], "names": { <journal id>: <its name>, ... },
//     "files": { "catalog.json": { "last": <check or null>, "size", "modified", "inode",
//     "before": [<check>, ...], "beside": { "bak": null | { "check": <check or null>, "size",
//     "modified", "inode" }, "newestBackup": <name or ""> } }, "<journal id>/journal.json": {...} } } ] }
// "journals", "names" and "beside" are left out where not known (a record of an earlier build, which reads this
// one as its own: it looks at neither).
// Any thread.
class JournalsRecord {
  public:
    explicit JournalsRecord(std::filesystem::path file) : file(std::move(file)) {}
    // Beside the record of kept journals `keptRecord` (see JournalsKeptRecord).
    static std::filesystem::path besideKept(const std::filesystem::path& keptRecord) {
        return keptRecord.parent_path() / "journals-record.json";
    }
    // How many versions before the last each file keeps a check of: as many as its rotating backups.
    static constexpr std::size_t kVersionsBefore = 12;

    struct File {
        // The last version read or written; none: known not to be there.
        std::optional<TextCheck> last;
        // The look it had then: a file of the same size, time and inode holds it (not read again).
        std::uintmax_t size = 0;
        std::int64_t modifiedNs = 0;
        std::uintmax_t inode = 0;
        // The versions Norvel wrote or read before the last, newest first.
        std::vector<TextCheck> before;
        // What Norvel left beside it: its .bak (none: not there) and, for a journal, the name of its
        // newest rotating backup. Not known from a record of an earlier build.
        struct Bak {
            // The version it holds, where known (Norvel moved it there).
            std::optional<TextCheck> check;
            std::uintmax_t size = 0;
            std::int64_t modifiedNs = 0;
            std::uintmax_t inode = 0;
            friend bool operator==(const Bak&, const Bak&) = default;
        };
        bool besideKnown = false;
        std::optional<Bak> bak;
        std::string newestBackup;
        friend bool operator==(const File&, const File&) = default;
    };
    // What is beside a file now: the look of its .bak (none: not there), a journal's newest rotating
    // backup ("" : none).
    struct Beside {
        std::optional<KnownFile::Look> bak;
        std::string newestBackup;
    };
    // Looks beside the file `at` (as reached now).
    static Beside besideOf(const std::filesystem::path& at);
    // By the file's path inside the folder: "catalog.json", "<journal id>/journal.json".
    using Files = std::map<std::string, File>;
    struct Set {
        std::string id;
        // Made by a way on (or a first start a drive was found over): the drive's own set, when the
        // record does not know it yet, is not another set.
        bool wayOn = false;
        // Every journal a catalog noted in this set listed (empty in a record of an earlier build).
        std::set<std::string> journals;
        // The name each had in the last catalog noted that listed it.
        std::map<std::string, std::string> names;
        Files files;
        friend bool operator==(const Set&, const Set&) = default;

        // The journals the last catalog noted listed whose journal.json was noted there since: a journal
        // deleted here, or by another hand's catalog already read, is not among them.
        std::vector<Uuid> journalsHeld() const;
        // Whether `bytes` are a catalog.json noted in this set before the last one: an older one put back.
        bool catalogBefore(std::string_view bytes) const;
    };

    // The sets noted for the folder at `root`, the newest first; none when none are (nor when the record
    // is missing or cannot be read: `unreadable` then says which).
    std::vector<Set> setsAt(const std::filesystem::path& root, bool* unreadable = nullptr) const;
    // Notes that the file `inside` of the set `set` at `root` holds `bytes` now (null: nothing is there),
    // just read or written, with the look it has; the version noted before becomes the newest of
    // `before`. `beside` tells what lies beside the file (see besideOf), asked only where the file is
    // not as noted. A catalog's journals are noted, and the files of journals it no longer lists go.
    // Written through at once. False, with the system's reason, when it could not be written.
    using LookBeside = std::function<std::optional<Beside>()>;
    bool note(const std::filesystem::path& root, const std::string& set, const std::filesystem::path& inside,
              const std::string* bytes, const std::optional<KnownFile::Look>& look, std::string* failure = nullptr,
              const LookBeside& beside = {});
    // Another set is kept at `root` from now on: its id, under which what is read or written is noted.
    // `alone`: the sets noted before are dropped (the trader took another set for the journals), else
    // they stay beside it (a way on while the drive is away), the oldest dropped past a few.
    std::string begin(const std::filesystem::path& root, bool alone, std::string* failure = nullptr);
    // The set `set` at `root` was made by a way on.
    bool markWayOn(const std::filesystem::path& root, const std::string& set, std::string* failure = nullptr);
    static constexpr std::size_t kSetsKept = 4;

    // What the set at a journals' path is, as the record knows the set last read or written there.
    enum class Verdict {
        unrecorded, // nothing noted of it: taken as the trader's own, as a build without the record took it
        own,        // every file holds what Norvel last read or wrote
        changed,    // the trader's own set, changed by another hand since (a file put back, a journal gone)
        older,      // an older copy of it as a whole: a file differs, and what Norvel left beside it is
                    // older too (its .bak a version Norvel wrote before, its newest backups not there)
        other       // another set: it lists none of the journals any catalog noted listed
    };
    // The folder reached at `reached` (its catalog listing `listed`), judged by `set`. Reads a file only
    // where its look differs from the one noted, and looks beside it only then.
    static Verdict judge(const Set& set, const std::filesystem::path& reached, const std::vector<Uuid>& listed);
    // The same by every set noted at `root`: the verdict of the set it is (own, changed), else an older
    // copy of one, else another set; unrecorded when the record knows no set there but those of way ons.
    struct Judged {
        Verdict verdict = Verdict::unrecorded;
        std::string set; // the set it is, when own or changed
        // The record knew no set at `root` at all.
        bool nothingNoted = true;
    };
    Judged judgeAt(const std::filesystem::path& root, const std::filesystem::path& reached,
                   const std::vector<Uuid>& listed) const;
    // The check a file's bytes are noted by.
    static TextCheck checkOf(std::string_view bytes);

    std::filesystem::path file;

  private:
    mutable std::mutex mutex;
    // The record as read once, kept and written whole from then on: each folder's sets, newest first.
    mutable std::optional<std::map<std::string, std::vector<Set>>> sets;
    mutable bool unreadableFile = false;
    void loadLocked() const;
    bool saveLocked(std::string* failure) const;
};

} // namespace norvel
