// Any bytes, as a string and as a key, print exactly as the byte-by-byte rules say, whatever room
// the printer starts with.

#include "FuzzSupport.h"

#include "core/CanonicalJson.h"

#include <string>

using norvel::J;

namespace {

std::string escapedByteByByte(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == '"' || byte == '\\')
            norvel::appendJsonEscape(out, byte);
        else
            out.push_back(c);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte sets the room the writer is given, so growth lands anywhere in the text.
    const std::size_t reserve = std::size_t(data[0]) * 4;
    const std::string_view text = fuzzText(data + 1, size - 1);

    J value;
    value.kind = J::Kind::string;
    value.string = std::string(text);
    J object;
    object.kind = J::Kind::object;
    object.members.push_back({std::string(text), value});
    J root;
    root.kind = J::Kind::array;
    root.elements.push_back(object);

    norvel::CanonicalJsonWriter writer(reserve);
    writer.write(root);
    const std::string escaped = escapedByteByByte(text);
    const std::string expected = "[\n  {\n    \"" + escaped + "\" : \"" + escaped + "\"\n  }\n]";
    NORVEL_FUZZ_CHECK(writer.take() == expected);
    return 0;
}
