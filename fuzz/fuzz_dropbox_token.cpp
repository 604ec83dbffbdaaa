// The token endpoint's reply arrives from the network: whatever it holds is read without harm.

#include "FuzzSupport.h"

#include "sync/transport/DropboxReplies.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reply = norvel::DropboxReplies::parseToken(fuzzText(data, size));
    if (reply)
        NORVEL_FUZZ_CHECK(!std::isnan(reply->expiresIn));
    return 0;
}
