#include "library/SearchText.h"

#include <QChar>
#include <QString>

#include <bit>
#include <cstdint>
#include <cstring>

namespace library_search {

namespace {

void appendFoldedByQt(std::string& out, std::string_view text) {
    const QByteArray folded =
        QString::fromUtf8(text.data(), qsizetype(text.size())).toCaseFolded().toUtf8();
    out.append(folded.constData(), std::size_t(folded.size()));
}

char* writeUtf8(char* o, char32_t c) {
    if (c < 0x80) {
        *o++ = char(c);
    } else if (c < 0x800) {
        *o++ = char(0xC0 | (c >> 6));
        *o++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = char(0xE0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
    } else {
        *o++ = char(0xF0 | (c >> 18));
        *o++ = char(0x80 | ((c >> 12) & 0x3F));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
    }
    return o;
}

// The code point of the well-formed UTF-8 sequence at `p`, and its length; 0 when the bytes are
// not one (overlong, a surrogate, beyond U+10FFFF, cut short or a stray continuation byte).
std::size_t decode(const unsigned char* p, const unsigned char* end, char32_t& c) {
    const unsigned char lead = p[0];
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (std::size_t(end - p) < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

void appendFolded(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    // Room for the text and one whole-word store past it; the few characters whose folding is
    // longer than they are make more as they come.
    out.resize(start + text.size() + 8);
    char* o = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    // The conversion drops a byte order mark that opens the text, and only that one.
    if (text.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (p < end) {
        if constexpr (std::endian::native == std::endian::little) {
            // Eight bytes at a time, the capitals among their ASCII ones lowered, written whole and
            // kept up to the first byte that is not ASCII.
            if (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                const std::uint64_t high = word & highs;
                // Without high bits no byte carries into the next: a high bit in the first sum marks
                // a byte from 'A' up, in the second one above 'Z'.
                const std::uint64_t low = word & ~highs;
                const std::uint64_t fromA = low + ones * (0x80 - 'A');
                const std::uint64_t aboveZ = low + ones * (0x80 - 'Z' - 1);
                word |= (fromA & ~aboveZ & highs & ~(high)) >> 2;
                std::memcpy(o, &word, 8);
                if (high == 0) {
                    p += 8;
                    o += 8;
                    continue;
                }
                const int ascii = __builtin_ctzll(high) / 8;
                p += ascii;
                o += ascii;
            } else if (*p < 0x80) {
                const unsigned char byte = *p++;
                *o++ = char(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
                continue;
            }
        } else if (*p < 0x80) {
            const unsigned char byte = *p++;
            *o++ = char(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
            continue;
        }
        char32_t c = 0;
        const std::size_t length = decode(p, end, c);
        if (length == 0) {
            // Not UTF-8: folded as the conversion does it, with its replacement characters.
            out.resize(start);
            appendFoldedByQt(out, text);
            return;
        }
        // Qt folds one character at a time, never into several: its folding of a string is that
        // of each of its characters. Han, kana and Hangul have no case, so most of a Chinese text
        // skips the look-up.
        const bool caseless = (c >= 0x2CF3 && c <= 0xA63F) || (c >= 0xABC0 && c <= 0xFF20);
        const char32_t folded = caseless ? c : QChar::toCaseFolded(c);
        if (folded == c) {
            std::memcpy(o, p, length);
            o += length;
        } else {
            const std::size_t foldedLength = folded < 0x80 ? 1 : folded < 0x800 ? 2 : folded < 0x10000 ? 3 : 4;
            if (foldedLength > length) {
                const std::size_t at = std::size_t(o - out.data());
                out.resize(out.size() + foldedLength - length);
                o = out.data() + at;
            }
            o = writeUtf8(o, folded);
        }
        p += length;
    }
    out.resize(std::size_t(o - out.data()));
}

} // namespace library_search
