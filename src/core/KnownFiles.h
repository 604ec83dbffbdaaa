#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvel {

class JournalMergeBases;

// A file of the journals as Norvel last read or wrote it.
struct KnownFile {
    // The cheap look at a file: its size, times and identity. Every writer replaces a file by a
    // rename, so the identity tells two versions apart even when their size and times agree.
    struct Look {
        std::uintmax_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        std::uintmax_t device = 0;
        std::uintmax_t inode = 0;
        // Not a regular file (a pipe, a device): known by its identity alone, never read twice.
        bool special = false;
        bool operator==(const Look&) const = default;
        // The same file, moved by a rename since (which changes nothing here but the change time).
        bool sameFileMoved(const Look& other) const {
            return size == other.size && modifiedNs == other.modifiedNs && device == other.device &&
                   inode == other.inode && special == other.special;
        }
    };
    // None: known not to be there.
    std::optional<Look> look;
    // What it held, compared only where the look differs; never null for a file known to be there.
    std::shared_ptr<const std::string> bytes;

    // The look of what is at `path` now; none when nothing is there, or a folder.
    static std::optional<Look> lookAt(const std::filesystem::path& path);
};

// What Norvel last read or wrote at each file of one journals' folder (journal.json of each journal,
// catalog.json), under the path the trader knows the file by. A file is replaced only over what is
// known of it: every writer asks here first and records here what it read or wrote. Any thread.
class KnownFiles {
  public:
    enum class Holds {
        known,  // the file at the path holds what was last read or written there (or is still absent)
        changed, // someone else put something else there, or took it away
        unknown  // nothing was read or written there yet
    };
    // Whether `path` still holds what was last known of it: its look first, its bytes only where the
    // look differs (a copy of the same bytes then counts as known, and its look is kept from now on).
    // `at` is where the file is reached now, when not at `path` itself (see JournalsFolder::reach).
    Holds holds(const std::filesystem::path& path, const std::filesystem::path& at = {});
    // Whether the file at `at`, just moved there from `path` by the caller's own rename, is what was last
    // read or written at `path`: the same file (a rename keeps its identity), else the same bytes.
    // Nothing known there, or known to be absent: it is not.
    bool cameOut(const std::filesystem::path& path, const std::filesystem::path& at) const;
    // What was last known at `path`; none when nothing was.
    std::optional<KnownFile> lastKnown(const std::filesystem::path& path) const;
    // Every path something is known of.
    std::vector<std::filesystem::path> paths() const;

    // Records that `path` (reached at `at`) holds `bytes` as it is now: just read, or just written.
    void remember(const std::filesystem::path& path, std::shared_ptr<const std::string> bytes,
                  const std::filesystem::path& at = {});
    void remember(const std::filesystem::path& path, std::string bytes, const std::filesystem::path& at = {}) {
        remember(path, std::make_shared<const std::string>(std::move(bytes)), at);
    }
    // Records that nothing is at `path` now (a removal made, a file looked for and not found).
    void rememberAbsent(const std::filesystem::path& path);
    // Records a known file as it is, for another path (a journal found elsewhere from now on).
    void rememberAs(const std::filesystem::path& path, const KnownFile& known);
    void forget(const std::filesystem::path& path);

    // Told of each file remembered from now on, after the fact and outside the lock (bytes null: known
    // not to be there), and at once of every file known now: a record that outlives the run keeps what
    // Norvel last read or wrote. None: nobody is told.
    using Noting = std::function<void(const std::filesystem::path& path, const std::string* bytes,
                                      const std::optional<KnownFile::Look>& look)>;
    void noteInto(Noting noting);

    // Where the journals' versions a merge may start from are kept (see JournalMergeBases): each
    // journal.json written is noted there, and each read there that another hand changed is merged.
    void keepBasesIn(std::shared_ptr<JournalMergeBases> given) {
        const std::lock_guard lock(mutex);
        kept = std::move(given);
    }
    std::shared_ptr<JournalMergeBases> bases() const {
        const std::lock_guard lock(mutex);
        return kept;
    }

  private:
    std::shared_ptr<JournalMergeBases> kept;
    mutable std::mutex mutex;
    std::map<std::filesystem::path, KnownFile> files;
    std::shared_ptr<const Noting> noting;
    std::mutex telling;
    static void tell(const Noting& to, const std::filesystem::path& path, const KnownFile& known);
};

} // namespace norvel
