// Base64 from synchronised trading documents: lenient decode, and what it yields encodes back.

#include "FuzzSupport.h"

#include "core/Crypto.h"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = base64Decode(fuzzText(data, size));
    NORVEL_FUZZ_CHECK(bytes.size() <= size);
    const std::string encoded = base64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    NORVEL_FUZZ_CHECK(base64Decode(encoded) == bytes);
    return 0;
}
