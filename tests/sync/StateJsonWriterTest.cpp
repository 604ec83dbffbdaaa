// The state files must stay byte-identical to what nlohmann-json's pretty printer writes, so
// the library itself is the oracle: for any value, the streaming writer and dump(2) with
// strict UTF-8 handling give the same bytes or both refuse.

#include "sync/StateJsonWriter.h"
#include "sync/JournalSyncStateStore.h"

#include "SyncTestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace norvel {
namespace {

using Json = nlohmann::json;

std::optional<std::string> libraryText(const Json& json) {
    try {
        return json.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Mirrors libraryText so that the two results compare directly, a refusal being an empty optional
// on both sides. The writer is made anew for each call, so whatever it held when it threw is
// dropped with it.
std::optional<std::string> writerText(const Json& json) {
    try {
        StateJsonWriter writer;
        writer.value(json);
        return writer.take();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

TEST(StateJsonWriterTest, TextsEscapeAndRefuseAsTheLibraryDoes) {
    struct Case {
        const char* name;
        std::string text;
        bool wellFormed;
    };
    // The cases sit on both sides of the UTF-8 limits: ED 9F BF is U+D7FF and ED A0 80 would be
    // the surrogate U+D800; F4 8F BF BF is U+10FFFF and F4 90 80 80 lies one above. The NUL is
    // appended separately because a literal would stop at it, and "cut before ASCII" is joined
    // from two strings because the letters a to f would otherwise extend the hex escape.
    const std::vector<Case> cases = {
        {"plain", "abc", true},
        {"every escape", std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f") + std::string(1, '\0'), true},
        {"two, three and four bytes", "é交易😀", true},
        {"highest scalar", "\xf4\x8f\xbf\xbf", true},
        {"last before surrogates", "\xed\x9f\xbf", true},
        {"long run before an escape", "0123456789abcdef0123456789abcdef\n", true},
        {"lone continuation", "\x80", false},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead F5", "\xf5\x80\x80\x80", false},
        {"cut at the end", "abcdefgh\xe4\xba", false},
        {"cut before ASCII", std::string("\xe4\xba") + "abcdefgh", false},
        {"invalid after a long run", "0123456789abcdef\xff", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text is tried as a plain value and as an object key, since keys need the same
        // escaping and the same refusal.
        for (const Json& value : {Json(c.text), Json{{c.text, 1}}}) {
            const auto expected = libraryText(value);
            // Checks the library against the table first, so that two refusals of a well-formed
            // text cannot pass as agreement.
            EXPECT_EQ(expected.has_value(), c.wellFormed);
            EXPECT_EQ(writerText(value), expected);
        }
    }
}

// Random documents: nesting, empty containers, numbers of every kind, keys in any byte order.
class RandomDocument {
  public:
    explicit RandomDocument(std::uint32_t seed) : random_(seed) {}

    // Recursion ends because from depth 4 on only the scalar cases 0 to 4 can be drawn. Above
    // that, 5 gives an array, while 6 and 7 both fall to the object case.
    Json value(int depth) {
        switch (pick(depth < 4 ? 8 : 5)) {
        case 0:
            return text();
        case 1:
            // Both draws are widened to signed 64 bits before subtracting, so the result can be
            // negative instead of wrapping around.
            return static_cast<std::int64_t>(random_()) - static_cast<std::int64_t>(random_());
        case 2:
            // The cast comes before the shift so that the first draw fills the upper 32 bits,
            // which reaches values beyond the signed 64-bit range.
            return static_cast<std::uint64_t>(random_()) << 32 | random_();
        case 3:
            return pick(2) == 0 ? Json(nullptr) : Json(pick(2) == 0);
        case 4:
            // The exponent runs from -40 to 39, giving tiny fractions as well as very large
            // values; a draw of 3 with exponent -1 gives 1.5.
            return std::ldexp(static_cast<double>(random_()), static_cast<int>(pick(80)) - 40);
        case 5: {
            Json array = Json::array();
            for (std::uint32_t i = pick(4); i > 0; --i)
                array.push_back(value(depth + 1));
            return array;
        }
        default: {
            Json object = Json::object();
            // The count is drawn once, in the initialiser. A repeated key overwrites the earlier
            // member, so an object may end up with fewer members than draws.
            for (std::uint32_t i = pick(5); i > 0; --i)
                object[text()] = value(depth + 1);
            return object;
        }
        }
    }

    std::string text() {
        static const std::vector<std::string> pieces = {"a",    "Z",  "0f",   "/journals/", "\"",
                                                        "\\",   "\n", "\x01", "\x7f",       "é",
                                                        "交易", "😀",  "\xff", "\xe4\xba",   " "};
        std::string out;
        // Up to five pieces are joined. A skipped malformed piece still uses up its turn, so the
        // text may be shorter or empty.
        for (std::uint32_t i = pick(6); i > 0; --i) {
            const std::string& piece = pieces[pick(static_cast<std::uint32_t>(pieces.size()))];
            // Mostly well-formed, so that whole documents get written too.
            if ((piece == "\xff" || piece == "\xe4\xba") && pick(8) != 0)
                continue;
            out += piece;
        }
        return out;
    }

  private:
    // Gives 0 to n - 1; n must not be zero.
    std::uint32_t pick(std::uint32_t n) { return random_() % n; }
    std::mt19937 random_;
};

TEST(StateJsonWriterTest, RandomDocumentsMatchTheLibraryByteForByte) {
    int written = 0;
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        RandomDocument document(seed);
        const Json value = document.value(0);
        const auto expected = libraryText(value);
        // Two refusals compare equal as empty optionals, which is why the documents that do
        // produce text are counted separately.
        ASSERT_EQ(writerText(value), expected) << "seed " << seed;
        written += expected.has_value();
    }
    EXPECT_GT(written, 1000); // the refusal path must not be all that is compared
}

// A state with keys and texts that sort and escape awkwardly: the file is the library's own
// pretty form of itself and loads back to the same state.
TEST(StateJsonWriterTest, StateFilesAreTheLibraryFormOfTheirOwnContent) {
    test::TempDir temp;
    const JournalSyncStateStore store(temp.path());
    const Uuid journalID = Uuid::generate();
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        std::mt19937 random(seed);
        // Texts come from a generator of their own, while the other one decides which fields are
        // filled and how.
        RandomDocument texts(seed);
        // Redraws until the strict library dump accepts the text, which keeps the malformed pieces
        // of text() out of the state.
        const auto wellFormed = [&] {
            std::string text;
            do
                text = texts.text();
            while (!libraryText(Json(text)));
            return text;
        };
        JournalSyncState state;
        state.cursor = wellFormed();
        for (int i = 0; i < 20; ++i) {
            state.remoteFiles["/journals/" + wellFormed()] = {
                wellFormed(), random() % 2 ? std::optional(wellFormed()) : std::nullopt};
            EntrySyncState& entry = state.entries[Uuid::generate()];
            if (random() % 2)
                entry.localHash = wellFormed();
            // Repeats a single text zero to two times, so equal neighbours in the list must
            // survive the round trip as well.
            entry.pushedHashes.assign(random() % 3, wellFormed());
            // About one entry in three gets a settlement; its kind is 1, 2 or 3, leaving out the
            // value 0.
            if (random() % 3 == 0)
                entry.settlement =
                    EntrySettlement{static_cast<EntrySettlement::Kind>(1 + random() % 3), wellFormed()};
            // A drawn hash is dropped for adoptRemote, so that kind makes the round trip only with
            // an empty one.
            if (entry.settlement && entry.settlement->kind == EntrySettlement::Kind::adoptRemote)
                entry.settlement->hash.clear();
        }
        state.pendingConflictCleanups = {wellFormed(), wellFormed()};
        state.manifestFormatVersion = static_cast<std::int32_t>(random());
        // Widened before negating: minus an unsigned draw would wrap to a positive number.
        state.tradingSnapshotDeletedAtMilliseconds = -static_cast<std::int64_t>(random());

        store.save(state, journalID);
        const std::string file = readFileBytes(store.stateURL(journalID)).value_or("");
        // Parsing and dumping again exposes any difference in indentation, key order or escaping.
        // It would not notice a wrong value, which the comparison after loading does.
        ASSERT_EQ(file, libraryText(Json::parse(file))) << "seed " << seed;
        ASSERT_EQ(store.load(journalID), state) << "seed " << seed;
    }
}

} // namespace
} // namespace norvel
