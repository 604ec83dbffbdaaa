#pragma once

#include "core/JournalModels.h"
#include "core/JournalPaths.h"
#include "core/KnownFiles.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvel {

class JournalCatalogCodec {
  public:
    class LoadError : public std::runtime_error {
      public:
        enum class Kind : std::int32_t { corrupt = 0, emptyJournals = 1, unsupportedVersion = 2 };

        LoadError(Kind kind, const char* message, std::int32_t version = 0);

        Kind kind;
        // The version read from the text when the refusal came after decoding, else 0.
        std::int32_t version;
    };

    // Throws LoadError.
    static JournalCatalogSnapshot decode(std::string_view text, int maxVersion);
};

// catalog.json as Norvel last read or wrote it. A catalog write replaces only the file it knows: one
// put in place since (a drive mounted over the folder, another writer) is read before anything of it
// is replaced, its backup included.
struct KnownCatalog {
    enum class State { unknown, absent, present };
    State state = State::unknown;
    std::string bytes;
    // The file's look when it was read or written: a file still of that look is not read again.
    std::optional<KnownFile::Look> look;

    static KnownCatalog absent() { return {State::absent, {}, std::nullopt}; }
    static KnownCatalog holding(std::string bytes) { return {State::present, std::move(bytes), std::nullopt}; }
    // What `primary` holds now; unknown when it is there and cannot be read as a file.
    static KnownCatalog inPlace(const std::filesystem::path& primary);
    // Unknown matches nothing, itself included.
    bool matches(const KnownCatalog& other) const {
        return state != State::unknown && state == other.state && bytes == other.bytes;
    }
};

class JournalCatalogLoader {
  public:
    enum class Outcome : std::int32_t {
        missing = 0,
        loaded = 1,
        restoredFromBackup = 2,
        corrupt = 3,
        tooNew = 4
    };

    struct Missing {};
    struct Loaded {
        JournalCatalogSnapshot snapshot;
    };
    struct RestoredFromBackup {
        JournalCatalogSnapshot snapshot;
    };
    struct Corrupt {};
    struct TooNew {
        std::int32_t version = 0;
    };

    // The alternatives follow the order of Outcome, so index() is the outcome.
    struct Result : std::variant<Missing, Loaded, RestoredFromBackup, Corrupt, TooNew> {
        using variant::variant;

        Outcome outcome() const { return static_cast<Outcome>(index()); }
        // Only for loaded and restoredFromBackup.
        const JournalCatalogSnapshot* snapshot() const;
    };

    // Writes nothing; every file or content problem becomes an outcome. `seen`, when given, gets what
    // the primary held as it was read, whatever the outcome.
    static Result load(const std::filesystem::path& primary, const std::filesystem::path& backup,
                       int maxVersion, KnownCatalog* seen = nullptr);
};

// The failures of a catalog write that touched nothing: the journals' folder, or the catalog Norvel
// knew in it, is not there (its drive away); the catalog in place is not the one Norvel knew.
inline constexpr const char* journalsFolderMissingFailure =
    "the journals' folder cannot be found (is its drive connected?)";
inline constexpr const char* catalogChangedFailure = "catalog.json was changed on disk since it was read";

// Why a catalog write in `root` would touch nothing now (one of the two above); null when it may go ahead.
const char* catalogWriteRefusal(const std::filesystem::path& root, const KnownCatalog& known);

// Writes root/catalog.json after keeping the previous one in root/catalog.json.bak, when the file in
// place is the one `known` says it is; `known` then holds what was written. A previous catalog.json
// that does not decode is moved aside instead, so it never replaces a good backup. Makes no folder.
// True when catalog.json now holds the new text; otherwise `failure`, when given, gets the reason.
bool persistCatalog(const std::filesystem::path& root, const JournalCatalogSnapshot& snapshot, KnownCatalog& known,
                    std::string* failure = nullptr);
// The same in the journals' folder of `files`, refused as missing while a held folder's path leads
// nowhere (its drive away).
bool persistCatalog(const JournalPaths& files, const JournalCatalogSnapshot& snapshot, KnownCatalog& known,
                    std::string* failure = nullptr);
const char* catalogWriteRefusal(const JournalPaths& files, const KnownCatalog& known);

// This computer's catalog and one another hand put in catalog.json, given the catalog both came from
// when known. A journal only one side added, removed, renamed or bound takes that side's change; one
// both renamed keeps this computer's name; one removed by the other hand stays listed when it is the
// active journal or this side changed it. The active journal is this computer's.
JournalCatalogSnapshot mergeCatalogs(const JournalCatalogSnapshot& mine, const JournalCatalogSnapshot& theirs,
                                     const JournalCatalogSnapshot* base);

// A folder name a journal's id is spelt as in a journals' folder (upper case).
bool isJournalFolderName(const std::string& name);

// The journals' folders in `root`, in the order of their names: each folder with a journal's folder
// name and holding journal.json or journal.json.bak. Empty when `root` cannot be read. A catalog lost
// from beside them (a partial copy, a stray delete) is made again from these.
std::vector<Uuid> journalFoldersIn(const std::filesystem::path& root);

} // namespace norvel
