#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A content hash of each position trading.json's bytes hold, alike for the same position in any fetch;
// absent when they do not decode.
std::optional<std::vector<std::string>> tradingPositionHashes(std::string_view payload);

// Two documents of a journal kept for a deleted one, joined by position: the newer fetch's (of one
// fetched at the same time, the greater bytes), with every position only the other holds whose hash no
// deleter held (`held`: sorted, as a deletion record names them). The newer itself when it gains none;
// absent when either payload does not decode.
std::optional<JournalTradingSnapshotDocument> joinedKeptTradingSnapshot(const JournalTradingSnapshotDocument& a,
                                                                        const JournalTradingSnapshotDocument& b,
                                                                        const std::vector<std::string>& held);

} // namespace norvel
