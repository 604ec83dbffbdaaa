// The account reply arrives from the network: whatever it holds is read without harm.

#include "FuzzSupport.h"

#include "sync/transport/DropboxReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzzText(data, size);
    const std::string email = norvel::DropboxReplies::parseAccountEmail(text);
    // An address is a string member of the reply, so it is never longer than the reply.
    NORVEL_FUZZ_CHECK(email.size() <= text.size());
    return 0;
}
