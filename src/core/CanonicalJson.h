#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvel {

// A JSON value with only what canonical texts can hold: no floats, no null, and
// object members kept in insertion order.
struct J {
    enum class Kind : std::int32_t { boolean = 0, integer = 1, string = 2, array = 3, object = 4 };
    struct Member;

    Kind kind = Kind::object;
    bool boolean = false;
    std::int64_t integer = 0;
    std::string string;
    std::vector<J> elements;
    std::vector<Member> members;
};

struct J::Member {
    std::string key;
    J value;
};

// Bytes the canonical text escapes: control characters, the quotation mark and the backslash.
struct CanonicalEscapeTable {
    bool escape[256];
    constexpr CanonicalEscapeTable() : escape() {
        for (int b = 0; b < 256; ++b)
            escape[b] = b < 0x20 || b == '"' || b == '\\';
    }
};
inline constexpr CanonicalEscapeTable kCanonicalEscapes{};

inline void appendJsonUnsigned(std::string& out, std::uint64_t value) {
    char buffer[20];
    char* end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(p, static_cast<std::size_t>(end - p));
}

inline void appendJsonInteger(std::string& out, std::int64_t value) {
    if (value < 0) {
        out.push_back('-');
        // Negated in unsigned arithmetic so the minimum prints without overflow.
        appendJsonUnsigned(out, 0 - static_cast<std::uint64_t>(value));
        return;
    }
    appendJsonUnsigned(out, static_cast<std::uint64_t>(value));
}

// The escape of a control character, the quotation mark or the backslash: the two-character
// form where JSON has one, else \u00xx in lower-case hex.
inline void appendJsonEscape(std::string& out, unsigned char byte) {
    switch (byte) {
    case '\b':
        out.append("\\b", 2);
        break;
    case '\t':
        out.append("\\t", 2);
        break;
    case '\n':
        out.append("\\n", 2);
        break;
    case '\f':
        out.append("\\f", 2);
        break;
    case '\r':
        out.append("\\r", 2);
        break;
    case '"':
        out.append("\\\"", 2);
        break;
    case '\\':
        out.append("\\\\", 2);
        break;
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0F]};
        out.append(escape, 6);
    }
    }
}

namespace canonical_detail {

// Where the byte that needs an escape is among eight loaded little-endian bytes, as a mask whose
// lowest set bit marks the first one (bits above it may be false alarms from borrows, never below).
inline std::uint64_t escapeMask8(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    return ((word - ones * 0x20) & ~word & highs) | ((quote - ones) & ~quote & highs) |
           ((backslash - ones) & ~backslash & highs);
}

} // namespace canonical_detail

// Prints canonical text: " : " between key and value, two-space indentation, and a
// line feed inside every container, even an empty one. Encoders stream through the
// same primitives that print a J, so both give identical bytes.
//
// A ten-year journal is megabytes of mostly plain text, so the writer fills its own buffer
// through a cursor instead of appending piece by piece, and copies plain bytes sixteen (or
// eight) at a time, stopping only where a byte needs its escape.
class CanonicalJsonWriter {
public:
    explicit CanonicalJsonWriter(std::size_t reserve = 0) { out_.resize(std::max<std::size_t>(reserve, 64)); }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    void key(std::string_view name) {
        separate();
        char* o = room(1);
        *o++ = '"';
        o = appendEscaped(o, name);
        o = ensure(o, 4);
        std::memcpy(o, "\" : ", 4);
        size_ = static_cast<std::size_t>(o + 4 - out_.data());
    }
    void element() { separate(); }

    void string(std::string_view value) {
        char* o = room(1);
        *o++ = '"';
        o = appendEscaped(o, value);
        o = ensure(o, 1);
        *o++ = '"';
        size_ = static_cast<std::size_t>(o - out_.data());
    }
    void integer(std::int64_t value) {
        char digits[20];
        char* end = digits + sizeof digits;
        char* p = end;
        // Negated in unsigned arithmetic so the minimum prints without overflow.
        std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        char* o = room(21);
        if (value < 0)
            *o++ = '-';
        std::memcpy(o, p, static_cast<std::size_t>(end - p));
        size_ = static_cast<std::size_t>(o + (end - p) - out_.data());
    }
    void boolean(bool value) {
        char* o = room(5);
        std::memcpy(o, value ? "true" : "false", value ? 4 : 5);
        size_ += value ? 4 : 5;
    }

    void write(const J& value) {
        switch (value.kind) {
        case J::Kind::boolean:
            boolean(value.boolean);
            break;
        case J::Kind::integer:
            integer(value.integer);
            break;
        case J::Kind::string:
            string(value.string);
            break;
        case J::Kind::array:
            beginArray();
            for (const J& element : value.elements) {
                this->element();
                write(element);
            }
            endArray();
            break;
        case J::Kind::object:
            beginObject();
            for (const J::Member& member : value.members) {
                key(member.key);
                write(member.value);
            }
            endObject();
            break;
        }
    }

    std::string take() {
        out_.resize(size_);
        size_ = 0;
        return std::move(out_);
    }

private:
    // Room for `n` more bytes at the cursor, where the caller writes them and then moves `size_`.
    char* room(std::size_t n) {
        if (out_.size() - size_ < n)
            grow(n);
        return out_.data() + size_;
    }
    // The same in the middle of a write whose cursor is `o`, not yet stored in `size_`.
    char* ensure(char* o, std::size_t n) {
        size_ = static_cast<std::size_t>(o - out_.data());
        return room(n);
    }
    void grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, size_ + n)); }

    void open(char bracket) {
        char* o = room(2);
        o[0] = bracket;
        o[1] = '\n';
        size_ += 2;
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        --depth_;
        const std::size_t spaces = static_cast<std::size_t>(depth_) * 2;
        char* o = room(spaces + 2);
        *o++ = '\n';
        std::memset(o, ' ', spaces);
        o[spaces] = bracket;
        size_ += spaces + 2;
        first_ = false;
    }
    void separate() {
        const std::size_t spaces = static_cast<std::size_t>(depth_) * 2;
        char* o = room(spaces + 2);
        if (!first_) {
            o[0] = ',';
            o[1] = '\n';
            o += 2;
            size_ += 2;
        }
        first_ = false;
        std::memset(o, ' ', spaces);
        size_ += spaces;
    }

    // Writes the escaped text at `o` and returns the cursor after it. Plain bytes are copied a
    // block at a time before they are looked at, so a block is stored whole even when it holds an
    // escape: the bytes after the escape are written again over it. The room kept ahead of the
    // cursor is the rest of the text plus a block and the eight bytes an escape stores, restored
    // after every escape, the only thing that writes more than it reads.
    char* appendEscaped(char* o, std::string_view text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* const end = p + text.size();
        constexpr std::size_t slack = 16 + 8;
        o = ensure(o, text.size() + slack);
        char* limit = out_.data() + out_.size();
        const auto escape = [&](unsigned char byte) {
            o = writeEscape(o, byte);
            if (static_cast<std::size_t>(limit - o) < static_cast<std::size_t>(end - p) + slack) {
                o = ensure(o, static_cast<std::size_t>(end - p) + slack);
                limit = out_.data() + out_.size();
            }
        };
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        while (end - p >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
            const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                              _mm_cmpeq_epi8(_mm_min_epu8(block, control), block));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
            if (mask == 0) {
                p += 16;
                o += 16;
                continue;
            }
            const int at = __builtin_ctz(mask);
            p += at;
            o += at;
            escape(*p++);
        }
#endif
        if constexpr (std::endian::native == std::endian::little) {
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                std::memcpy(o, &word, 8);
                const std::uint64_t mask = canonical_detail::escapeMask8(word);
                if (mask == 0) {
                    p += 8;
                    o += 8;
                    continue;
                }
                const int at = __builtin_ctzll(mask) / 8;
                p += at;
                o += at;
                escape(*p++);
            }
        }
        while (p < end) {
            const unsigned char byte = *p++;
            if (kCanonicalEscapes.escape[byte])
                escape(byte);
            else
                *o++ = static_cast<char>(byte);
        }
        return o;
    }

    // Every escape padded to eight bytes, its length in the last: written whole, without a branch
    // on the byte, into the room every escape has.
    struct EscapeTable {
        char text[256][8];
        constexpr EscapeTable() : text() {
            constexpr char hex[] = "0123456789abcdef";
            for (int b = 0; b < 256; ++b) {
                const char two = b == '\b' ? 'b' : b == '\t' ? 't' : b == '\n' ? 'n' : b == '\f' ? 'f' : b == '\r' ? 'r'
                               : b == '"' ? '"' : b == '\\' ? '\\' : 0;
                char* t = text[b];
                if (two) {
                    t[0] = '\\';
                    t[1] = two;
                    t[7] = 2;
                } else {
                    const char six[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0x0F]};
                    for (int i = 0; i < 6; ++i)
                        t[i] = six[i];
                    t[7] = 6;
                }
            }
        }
    };
    static char* writeEscape(char* o, unsigned char byte) {
        static constexpr EscapeTable table{};
        std::memcpy(o, table.text[byte], 8);
        return o + table.text[byte][7];
    }

    // The text is out_[0, size_); the bytes after it are room already made.
    std::string out_;
    std::size_t size_ = 0;
    int depth_ = 0;
    bool first_ = true;
};

// Prints one value with a fresh writer.
inline std::string dumpCanonical(const J& value) {
    CanonicalJsonWriter writer;
    writer.write(value);
    return writer.take();
}

} // namespace norvel
