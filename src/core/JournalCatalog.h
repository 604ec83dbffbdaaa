#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <variant>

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

    // Writes nothing; every file or content problem becomes an outcome.
    static Result load(const std::filesystem::path& primary, const std::filesystem::path& backup,
                       int maxVersion);
};

// Writes root/catalog.json after keeping the previous one in root/catalog.json.bak. A previous
// catalog.json that does not decode is moved aside instead, so it never replaces a good backup.
// True when catalog.json now holds the new text; otherwise `failure`, when given, gets the reason.
bool persistCatalog(const std::filesystem::path& root, const JournalCatalogSnapshot& snapshot,
                    std::string* failure = nullptr);

} // namespace norvel
