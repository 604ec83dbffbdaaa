// The canonical printer against a plain byte-by-byte printer of the same rules: the printer copies
// plain bytes in blocks, so the faults to catch are at block edges, after escapes, and where its
// buffer has to grow in the middle of a string.

#include "core/CanonicalJson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

using namespace norvel;

namespace {

// The printer as it was, one byte at a time.
void referenceEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == '"' || byte == '\\')
            appendJsonEscape(out, byte);
        else
            out.push_back(c);
    }
}

void referenceWrite(std::string& out, const J& value, int depth) {
    const auto indent = [&](int d) { out.append(std::size_t(d) * 2, ' '); };
    switch (value.kind) {
    case J::Kind::boolean:
        out += value.boolean ? "true" : "false";
        break;
    case J::Kind::integer:
        appendJsonInteger(out, value.integer);
        break;
    case J::Kind::string:
        out += '"';
        referenceEscaped(out, value.string);
        out += '"';
        break;
    case J::Kind::array:
    case J::Kind::object: {
        const bool object = value.kind == J::Kind::object;
        out += object ? "{\n" : "[\n";
        const std::size_t count = object ? value.members.size() : value.elements.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += ",\n";
            indent(depth + 1);
            if (object) {
                out += '"';
                referenceEscaped(out, value.members[i].key);
                out += "\" : ";
            }
            referenceWrite(out, object ? value.members[i].value : value.elements[i], depth + 1);
        }
        out += '\n';
        indent(depth);
        out += object ? '}' : ']';
        break;
    }
    }
}

std::string reference(const J& value) {
    std::string out;
    referenceWrite(out, value, 0);
    return out;
}

J text(std::string s) {
    J value;
    value.kind = J::Kind::string;
    value.string = std::move(s);
    return value;
}

// Text as a journal holds it and worse: plain runs of every length, every escaped byte, multi-byte
// UTF-8, DEL, and bytes that are not UTF-8 at all (printed as they are).
std::string randomText(std::mt19937& rng, std::size_t maxLength) {
    static const char* const pieces[] = {"\"", "\\", "/", "\x7f", "\x1b", "\n", "\t", "\r", "\b", "\f",
                                         "\x01", "\x1f", "\xE2\x86\x92", "\xE6\xAD\xA2", "\xF0\x9F\x93\x88",
                                         "\xC3", "\xFF", "\x80", " ", "~"};
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> run(1, 40);
    const std::size_t target = length(rng);
    std::string s;
    while (s.size() < target) {
        const int k = kind(rng);
        if (k < 5)
            s.append(std::size_t(run(rng)), char('a' + k));
        else if (k < 8)
            s += pieces[piece(rng)];
        else
            s += char(byte(rng));
    }
    return s;
}

J randomValue(std::mt19937& rng, int depth) {
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 2 : 4);
    std::uniform_int_distribution<int> count(0, 5);
    J value;
    switch (kind(rng)) {
    case 0:
        value.kind = J::Kind::boolean;
        value.boolean = rng() & 1;
        break;
    case 1:
        value.kind = J::Kind::integer;
        value.integer = std::int64_t(std::uint64_t(rng()) << 32 | rng());
        break;
    case 2:
        value = text(randomText(rng, 300));
        break;
    case 3:
        value.kind = J::Kind::array;
        for (int i = count(rng); i > 0; --i)
            value.elements.push_back(randomValue(rng, depth + 1));
        break;
    default:
        value.kind = J::Kind::object;
        for (int i = count(rng); i > 0; --i)
            value.members.push_back({randomText(rng, 24), randomValue(rng, depth + 1)});
        break;
    }
    return value;
}

} // namespace

TEST(CanonicalJsonTest, EveryByteAtEveryPlaceOfABlockPrintsAsBefore) {
    // One byte among plain ones at each offset of the first two 16-byte blocks, with a plain tail
    // of each length after it: every byte value crosses each block and word edge.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 34; ++at) {
            for (const std::size_t tail : {0, 1, 7, 8, 15, 16, 17}) {
                std::string s(at, 'x');
                s += char(byte);
                s.append(tail, 'y');
                ASSERT_EQ(dumpCanonical(text(s)), reference(text(s))) << "byte " << byte << " at " << at << " tail " << tail;
            }
        }
    }
}

TEST(CanonicalJsonTest, EscapesFollowTheCanonicalTable) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\"\\", R"("\"\\")"},
        {std::string("\x00\x07\x0b\x0e\x1b\x1f", 6), R"("\u0000\u0007\u000b\u000e\u001b\u001f")"},
        {"/ \x7f \xE6\xAD\xA2 \xFF", "\"/ \x7f \xE6\xAD\xA2 \xFF\""},
        {"0123456789abcdef\x1f", R"("0123456789abcdef\u001f")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dumpCanonical(text(c.in)), c.out);
}

TEST(CanonicalJsonTest, RandomValuesPrintAsBefore) {
    std::mt19937 rng(20240304);
    for (int round = 0; round < 400; ++round) {
        const J value = randomValue(rng, 0);
        ASSERT_EQ(dumpCanonical(value), reference(value)) << "round " << round;
    }
}

TEST(CanonicalJsonTest, BufferGrowsInTheMiddleOfAString) {
    // Each byte becomes six, so the room made before the string runs out many times over; and a
    // writer asked for too little room grows under keys, indentation and integers alike.
    J root;
    root.kind = J::Kind::array;
    root.elements.push_back(text(std::string(5000, '\x01')));
    root.elements.push_back(text(std::string(5000, '"') + std::string(100, 'a') + std::string(3000, '\x1f')));
    J deep;
    deep.kind = J::Kind::object;
    deep.members.push_back({std::string(700, '\\'), text("x")});
    J number;
    number.kind = J::Kind::integer;
    number.integer = INT64_MIN;
    deep.members.push_back({"n", number});
    root.elements.push_back(deep);
    for (const std::size_t reserve : {0, 1, 63, 64, 65, 5000, 30000, 100000}) {
        CanonicalJsonWriter writer(reserve);
        writer.write(root);
        ASSERT_EQ(writer.take(), reference(root)) << "reserve " << reserve;
    }
}

TEST(CanonicalJsonTest, WordScanFindsTheFirstByteToEscape) {
    // The eight-byte scan may mark bytes after the first hit falsely, never one before it.
    std::mt19937 rng(7);
    const unsigned char interesting[] = {0x00, 0x01, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x5b, 0x5c, 0x5d, 0x7f, 0x80, 0xff};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(interesting) - 1);
    for (int round = 0; round < 200000; ++round) {
        unsigned char bytes[8];
        for (auto& b : bytes)
            b = (rng() & 3) ? interesting[pick(rng)] : static_cast<unsigned char>(rng());
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i)
            word = word << 8 | bytes[i];
        int first = 8;
        for (int i = 0; i < 8; ++i)
            if (kCanonicalEscapes.escape[bytes[i]]) {
                first = i;
                break;
            }
        const std::uint64_t mask = canonical_detail::escapeMask8(word);
        ASSERT_EQ(mask == 0 ? 8 : __builtin_ctzll(mask) / 8, first) << std::hex << word;
    }
}
