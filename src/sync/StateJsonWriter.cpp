#include "sync/StateJsonWriter.h"

#include "core/CanonicalJson.h"

#include <cstring>
#include <stdexcept>

namespace norvel {

namespace {

// Bytes that end a run of plain text: controls, the quotation mark, the backslash, and the
// lead of every multi-byte sequence, which is checked before it is copied.
struct StopTable {
    bool stop[256];
    constexpr StopTable() : stop() {
        for (int b = 0; b < 256; ++b)
            stop[b] = b < 0x20 || b == '"' || b == '\\' || b >= 0x80;
    }
};
constexpr StopTable kStops{};

// Whether any of the eight bytes at `p` is a stop byte (the classic word-at-a-time tests).
bool hasStopByte(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below20 = (word - ones * 0x20) & ~word & highs;
    return ((word & highs) | below20 | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'))) != 0;
}

[[noreturn]] void illFormed() {
    throw std::runtime_error("invalid UTF-8 in sync state");
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at `i` (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t sequenceLength(const unsigned char* bytes, std::size_t size, std::size_t i) {
    const unsigned char lead = bytes[i];
    const std::size_t left = size - i;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && isContinuation(bytes[i + 1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3)
            return 0;
        const unsigned char second = bytes[i + 1];
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return second >= low && second <= high && isContinuation(bytes[i + 2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4)
            return 0;
        const unsigned char second = bytes[i + 1];
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return second >= low && second <= high && isContinuation(bytes[i + 2]) && isContinuation(bytes[i + 3])
                   ? 4
                   : 0;
    }
    return 0;
}

} // namespace

void StateJsonWriter::value(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
    case Type::object:
        beginObject();
        for (const auto& [name, member] : json.items()) {
            key(name);
            value(member);
        }
        endObject();
        break;
    case Type::array:
        beginArray();
        for (const nlohmann::json& element : json) {
            this->element();
            value(element);
        }
        endArray();
        break;
    case Type::string:
        string(json.get_ref<const std::string&>());
        break;
    case Type::number_integer:
        integer(json.get<std::int64_t>());
        break;
    case Type::number_unsigned:
        unsignedInteger(json.get<std::uint64_t>());
        break;
    default:
        // Literals and floating-point numbers print alike inside and outside a document.
        out_.append(json.dump());
        break;
    }
}

void StateJsonWriter::appendEscaped(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < size) {
        // Eight plain bytes at a time: most of a state file is hexadecimal digests and revisions.
        while (i + 8 <= size && !hasStopByte(bytes + i))
            i += 8;
        if (i >= size)
            break;
        const unsigned char byte = bytes[i];
        if (!kStops.stop[byte]) {
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            const std::size_t length = sequenceLength(bytes, size, i);
            if (length == 0)
                illFormed();
            i += length; // copied with the run
            continue;
        }
        out_.append(text.data() + run, i - run);
        appendJsonEscape(out_, byte);
        ++i;
        run = i;
    }
    out_.append(text.data() + run, size - run);
}

} // namespace norvel
