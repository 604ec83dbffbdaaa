// A synchronised trading document: a value or nothing, and a value reads back unchanged.

#include "FuzzSupport.h"

#include "sync/JournalTradingSnapshotDocument.h"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto document = decodeTradingSnapshotDocument(fuzzText(data, size));
        if (!document)
            return 0;
        const std::string text = encodeTradingSnapshotDocument(*document);
        const auto again = decodeTradingSnapshotDocument(text);
        NORVEL_FUZZ_CHECK(again && *again == *document);
        NORVEL_FUZZ_CHECK(encodeTradingSnapshotDocument(*again) == text);
    } catch (const std::exception&) {
    }
    return 0;
}
