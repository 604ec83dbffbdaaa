#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Prints canonical text: " : " between key and value, two-space indentation, and a
// line feed inside every container, even an empty one. Encoders stream through the
// same primitives that print a J, so both give identical bytes.
class CanonicalJsonWriter {
public:
    explicit CanonicalJsonWriter(std::size_t reserve = 0) { out_.reserve(reserve); }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    void key(std::string_view name) {
        separate();
        out_.push_back('"');
        appendEscaped(name);
        out_.append("\" : ", 4);
    }
    void element() { separate(); }

    void string(std::string_view value) {
        out_.push_back('"');
        appendEscaped(value);
        out_.push_back('"');
    }
    void integer(std::int64_t value) { appendJsonInteger(out_, value); }
    void boolean(bool value) { out_.append(value ? "true" : "false"); }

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

    std::string take() { return std::move(out_); }

private:
    void open(char bracket) {
        out_.push_back(bracket);
        out_.push_back('\n');
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        --depth_;
        out_.push_back('\n');
        indent(depth_);
        out_.push_back(bracket);
        first_ = false;
    }
    void separate() {
        if (!first_)
            out_.append(",\n", 2);
        first_ = false;
        indent(depth_);
    }
    void indent(int depth) { out_.append(static_cast<std::size_t>(depth) * 2, ' '); }

    void appendEscaped(std::string_view text) {
        std::size_t run = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char byte = bytes[i];
            if (!kCanonicalEscapes.escape[byte])
                continue;
            out_.append(text.data() + run, i - run);
            run = i + 1;
            appendJsonEscape(out_, byte);
        }
        out_.append(text.data() + run, text.size() - run);
    }

    std::string out_;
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
