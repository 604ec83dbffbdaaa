#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvel {

// A journal's trading.json as it travels: the file's bytes wrapped with what decides which
// copy wins (the fetch time) and whose it is.
struct JournalTradingSnapshotDocument {
    std::int32_t formatVersion = 1;
    Uuid journalID;
    std::string venue;
    std::string accountLabel;
    std::int64_t fetchedAtMilliseconds = 0;
    std::string payload; // trading.json, byte for byte

    friend bool operator==(const JournalTradingSnapshotDocument&,
                           const JournalTradingSnapshotDocument&) = default;
};

// Compact JSON, members sorted, the payload in Base64.
std::string encodeTradingSnapshotDocument(const JournalTradingSnapshotDocument& document);
// No value when the text is no document. A journal id that does not parse reads as the nil
// id, so the document is later refused as another journal's rather than here.
std::optional<JournalTradingSnapshotDocument> decodeTradingSnapshotDocument(std::string_view text);

} // namespace norvel
