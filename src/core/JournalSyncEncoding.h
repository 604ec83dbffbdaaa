#pragma once

#include "core/JournalModels.h"

#include <string>
#include <string_view>

namespace norvel {

// The one byte-exact JSON text of each journal value. Devices compare hashes of
// these texts, so a single differing byte makes every entry look changed.
class JournalSyncEncoding {
public:
    static std::string encode(const JournalEntry& entry);
    static std::string encode(const JournalItem& item);
    static std::string encode(const JournalInfo& info);
    static std::string encode(const JournalSnapshot& snapshot);
    static std::string encode(const JournalCatalogSnapshot& catalog);

    static std::string canonicalData(const JournalEntry& entry);

    // SHA-256 as 64 lower-case hexadecimal characters.
    static std::string contentHash(std::string_view bytes);
    static std::string contentHash(const JournalEntry& entry);

    // Throw DecodeError, JournalImageFilename::InvalidReference, or the JSON
    // library's non-syntax errors; never return a partial value.
    static JournalEntry decodeEntry(std::string_view text);
    static JournalItem decodeItem(std::string_view text);
    static JournalSnapshot decodeSnapshot(std::string_view text);
    static JournalCatalogSnapshot decodeCatalogObject(std::string_view text);
};

} // namespace norvel
