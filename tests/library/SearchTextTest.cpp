// The search's folding against Qt's own conversion, which it replaces: every character, ASCII at
// every place of a word, and bytes that are not UTF-8.
#include "library/SearchText.h"

#include <QString>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string byQt(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toCaseFolded().toStdString();
}

std::string folded(const std::string& text, const std::string& before = {}) {
    std::string out = before;
    library_search::appendFolded(out, text);
    return out;
}

std::string utf8(char32_t c) {
    return QString::fromUcs4(&c, 1).toStdString();
}

} // namespace

TEST(SearchText, EveryCharacterFoldsAsQtFoldsIt) {
    // In runs of a few hundred characters, each between ASCII capitals, so each also meets the
    // word-at-a-time path on both sides.
    std::string run;
    int inRun = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        run += utf8(c);
        run += char('A' + c % 26);
        if (++inRun == 512 || c == 0x10FFFF) {
            ASSERT_EQ(folded(run), byQt(run)) << "run ending at U+" << std::hex << unsigned(c);
            run.clear();
            inRun = 0;
        }
    }
}

TEST(SearchText, AsciiAtEveryPlaceOfAWord) {
    // Every ASCII byte at each offset of a text of every length up to two words and a bit, behind
    // ASCII or a two-byte letter: the word path must stop exactly where ASCII stops.
    for (int byte = 0; byte < 128; ++byte) {
        for (std::size_t length = 1; length <= 19; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                for (const char* tail : {"", "\xC3\x84", "\xE6\xAD\xA2Q"}) {
                    std::string text(length, 'M');
                    text[at] = char(byte);
                    text += tail;
                    ASSERT_EQ(folded(text), byQt(text)) << "byte " << byte << " at " << at << " of " << length;
                }
            }
        }
    }
}

TEST(SearchText, TextsThatAreNotUtf8FoldAsQtConvertsThem) {
    const std::string cases[] = {
        "\xFF",
        "ABC\x80" "DEF",
        "Stop \xE6\xAD" "X",           // cut short before ASCII
        "Stop \xE6\xAD",               // cut short at the end
        "\xC0\xAF overlong slash",
        "\xE0\x80\xAF overlong",
        "\xED\xA0\x80 surrogate",
        "\xF4\x90\x80\x80 beyond",
        "\xF5\x80\x80\x80",
        "\xEF\xBB\xBF" "BOM first",
        "\xEF\xBB\xBF\xEF\xBB\xBF" "two BOMs",
        "BOM \xEF\xBB\xBF inside",
        "\xEF\xBB\xBF",
        "\xEF\xBB",
        std::string("NUL\0INSIDE", 10),
        "Ω K \xE2\x84\xAA \xC3\x9F \xE1\xBA\x9E \xEF\xBC\xA1",
    };
    for (const std::string& text : cases)
        EXPECT_EQ(folded(text), byQt(text)) << text;
    // What is already there stays, also when the text falls back to Qt's conversion.
    EXPECT_EQ(folded("A\xFF", "kept|"), "kept|" + byQt("A\xFF"));
    EXPECT_EQ(folded("\xC8\xBA\xC8\xBA\xC8\xBA", "x"), "x" + byQt("\xC8\xBA\xC8\xBA\xC8\xBA")); // folds longer
}

TEST(SearchText, RandomTextsFoldAsQtFoldsThem) {
    static const char* const pieces[] = {"Retest ", "\xE2\x86\x92", "\xE6\xAD\xA2\xE6\x8D\x9F", "\xC3\x84",
                                         "\xCE\xA3", "\xF0\x90\x90\x80", "\xE2\x84\xAA", "CPI", "\t", "\xC8\xBA",
                                         "\xEF\xBC\xA2", "\xFF", "\xE6\xAD"};
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(0, 40);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = count(rng); n > 0; --n)
            text += pieces[pick(rng)];
        ASSERT_EQ(folded(text), byQt(text)) << text;
    }
}
