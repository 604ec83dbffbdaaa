// Listing pages and file metadata arrive from the network: whatever they hold is read without harm,
// and what comes out is only files with their revisions and bare deletions.

#include "FuzzSupport.h"

#include "sync/transport/DropboxReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzzText(data, size);
    if (const auto page = norvel::DropboxReplies::parseListingPage(text)) {
        for (const norvel::RemoteFileMeta& entry : page->entries) {
            if (entry.deleted)
                NORVEL_FUZZ_CHECK(!entry.rev && !entry.contentHash);
        }
    }
    norvel::DropboxReplies::parseRev(text);
    norvel::DropboxReplies::parseContentHash(text);
    return 0;
}
