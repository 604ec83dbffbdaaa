// An error body is the server's and its summary reaches the settings page: whatever it holds,
// the text shown is one short line of valid UTF-8, and the tags and delay read from it are sane.

#include "FuzzSupport.h"

#include "sync/transport/DropboxReplies.h"

#include <cmath>

namespace {

// Walks one code point at a time: each sequence must be complete, in its shortest form, and
// neither a surrogate nor above U+10FFFF. Empty text is valid.
bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(i);
        // C0 and C1 could only begin overlong two-byte forms, and F5 upward would exceed U+10FFFF,
        // so they get length 0, as a stray continuation byte does.
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // The shift leaves only the lead byte's payload bits: for length 3 the mask is 0x0F, so E2
        // 82 AC starts from 2 and ends as 0x20AC.
        std::uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = norvel::DropboxReplies::errorText(fuzzText(data, size));
    NORVEL_FUZZ_CHECK(text.size() <= norvel::DropboxReplies::errorTextLimit);
    NORVEL_FUZZ_CHECK(isValidUtf8(text));
    NORVEL_FUZZ_CHECK(text.empty() || (text.front() != ' ' && text.back() != ' '));
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and fail,
    // though multi-byte text is made of them.
    for (const char c : text)
        NORVEL_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 || c == ' ');
    for (const char c : text)
        NORVEL_FUZZ_CHECK(c != 0x7F);

    const std::string_view body = fuzzText(data, size);
    for (const std::string& tag : norvel::DropboxReplies::errorTags(body))
        NORVEL_FUZZ_CHECK(!tag.empty());
    // NaN fails both comparisons, so it is rejected along with negative and infinite delays.
    if (const auto delay = norvel::DropboxReplies::parseRetryAfter(body))
        NORVEL_FUZZ_CHECK(*delay >= 0 && *delay < HUGE_VAL);
    return 0;
}
