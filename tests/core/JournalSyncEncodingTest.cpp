/*
 * Pins down the JSON text that journal data is stored and hashed as, byte for byte, and how the
 * decoder treats other spellings of the same data. A sample entry built in code and a hand-written
 * text of it serve as two independent sources, and most of the encoder tests compare against one
 * or both. The text has sorted keys, two-space indentation, a space on both sides of each colon
 * and whole-second UTC times. Decoding is looser about form but strict about types, and its
 * failures are checked by exact message. Since the content hash is taken over this text, a change
 * to a single byte changes the hashes too.
 */
#include "core/CanonicalJson.h"
#include "core/Crypto.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace norvel;

namespace {

// The parse result is dereferenced unchecked, so pass only literals that are well-formed UUIDs.
Uuid uuid(std::string_view text) { return *Uuid::parse(text); }
TimePoint at(std::string_view text) { return parseIso8601(text); }

// Builds the same entry that kWorkedExampleText spells out. Change both together, along with the
// byte and newline counts in WorkedExampleIsByteExact.
JournalEntry workedExampleEntry() {
    JournalItem first;
    first.id = uuid("C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01");
    first.tag = "BTC";
    first.body = "Retest of 62k held \xE2\x86\x92 long\n\"stop\" 61.2k/1R\t\xE6\xAD\xA2\xE6\x8D\x9F\x1B";
    first.imageFilenames = {"A7F3D2C1-5B4E-4A69-8C0D-1E2F3A4B5C6D.png"};
    // The empty note must still be printed as "note" : "", unlike an absent review, which drops
    // its whole key.
    first.review = JournalReview{JournalReviewVerdict::correct, "", at("2024-03-04T13:05:00Z"),
                                 at("2024-03-04T13:05:00Z")};
    // Body, images and review are left at their defaults, so the text must show an empty string,
    // an empty array with its blank line, and no review key.
    JournalItem second;
    second.id = uuid("D90B4E6F-2A13-4C58-B7E9-30F1A2C4D5E6");
    second.tag = "ETH";

    JournalEntry entry;
    entry.id = uuid("5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58");
    entry.date = at("2024-03-03T16:00:00Z");
    entry.createdAt = at("2024-03-04T01:02:03Z");
    entry.updatedAt = at("2024-03-04T13:05:00Z");
    entry.items = {first, second};
    return entry;
}

// The canonical text, spelled out line by line: the form every device must agree on.
const std::string kWorkedExampleText = R"({
  "createdAt" : "2024-03-04T01:02:03Z",
  "date" : "2024-03-03T16:00:00Z",
  "id" : "5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58",
  "items" : [
    {
      "body" : "Retest of 62k held → long\n\"stop\" 61.2k/1R\t止损\u001b",
      "id" : "C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01",
      "imageFilenames" : [
        "A7F3D2C1-5B4E-4A69-8C0D-1E2F3A4B5C6D.png"
      ],
      "review" : {
        "createdAt" : "2024-03-04T13:05:00Z",
        "note" : "",
        "updatedAt" : "2024-03-04T13:05:00Z",
        "verdict" : "correct"
      },
      "tag" : "BTC"
    },
    {
      "body" : "",
      "id" : "D90B4E6F-2A13-4C58-B7E9-30F1A2C4D5E6",
      "imageFilenames" : [

      ],
      "tag" : "ETH"
    }
  ],
  "title" : "",
  "updatedAt" : "2024-03-04T13:05:00Z"
})";

// Runs a decoder and returns the message of its DecodeError, or "(no error)" if it accepts the
// text, so a wrongly accepted input shows up as a plain string mismatch. An exception that is not
// a DecodeError passes through and fails the test.
std::string decodeError(void (*decode)(std::string_view), std::string_view text) {
    try {
        decode(text);
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "(no error)";
}

// These wrappers drop the decoded value, giving decoders with different return types the one
// signature that decodeError and the case table can hold.
void decodeItemOnly(std::string_view t) { JournalSyncEncoding::decodeItem(t); }
void decodeEntryOnly(std::string_view t) { JournalSyncEncoding::decodeEntry(t); }
void decodeSnapshotOnly(std::string_view t) { JournalSyncEncoding::decodeSnapshot(t); }
void decodeCatalogOnly(std::string_view t) { JournalSyncEncoding::decodeCatalogObject(t); }

// Smallest complete item in compact form. It contains "[]" exactly once, which
// DecodeOfValidItemKeepsImageOrder relies on to splice in a list.
const char* kItem = R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":"t","body":"b","imageFilenames":[]})";

} // namespace

TEST(JournalSyncEncodingTest, WorkedExampleIsByteExact) {
    const std::string text = JournalSyncEncoding::encode(workedExampleEntry());
    EXPECT_EQ(text, kWorkedExampleText);
    // Counts UTF-8 bytes, not characters: the arrow and the two Chinese characters take three
    // bytes each.
    EXPECT_EQ(text.size(), 765u);
    // The text has 31 lines but 30 newlines, because nothing follows the closing brace. The line
    // breaks inside the body are escaped and do not count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30);
    EXPECT_EQ(JournalSyncEncoding::canonicalData(workedExampleEntry()), text);
    const auto digest = sha256Bytes(text);
    // The hash is the SHA-256 of the canonical bytes in lowercase hex, recomputed here from the
    // text so that contentHash cannot drift from encode.
    EXPECT_EQ(JournalSyncEncoding::contentHash(workedExampleEntry()), hexLower(digest.data(), digest.size()));
}

TEST(JournalSyncEncodingTest, WorkedExampleRoundTrips) {
    const JournalEntry decoded = JournalSyncEncoding::decodeEntry(kWorkedExampleText);
    // Full equality works because all times in the sample are whole seconds; the text has no place
    // for a fraction.
    EXPECT_EQ(decoded, workedExampleEntry());
    EXPECT_EQ(JournalSyncEncoding::encode(decoded), kWorkedExampleText);
}

TEST(JournalSyncEncodingTest, EmptyJournalAndCatalogTexts) {
    // An empty array prints as an opening bracket, a blank line and an indented closing bracket,
    // not as []. The version numbers come from the default-constructed objects: 2 for the
    // snapshot, 1 for the catalog.
    const std::string journal = JournalSyncEncoding::encode(JournalSnapshot{});
    EXPECT_EQ(journal, "{\n  \"entries\" : [\n\n  ],\n  \"version\" : 2\n}");
    EXPECT_EQ(journal.size(), 41u);

    const std::string catalog = JournalSyncEncoding::encode(JournalCatalogSnapshot{});
    EXPECT_EQ(catalog, "{\n  \"activeJournalID\" : \"00000000-0000-0000-0000-000000000000\",\n"
                       "  \"journals\" : [\n\n  ],\n  \"version\" : 1\n}");
    EXPECT_EQ(catalog.size(), 104u);
}

// An entry prints the same way alone and inside a journal file, apart from four extra spaces per
// line, since it sits two levels deep there (the object, then the entries array).
TEST(JournalSyncEncodingTest, EntryInsideJournalFileIsIndentedCopyOfStandaloneText) {
    JournalSnapshot snapshot;
    snapshot.entries = {workedExampleEntry()};
    const std::string file = JournalSyncEncoding::encode(snapshot);
    std::string indented = "    ";
    // Indenting after every raw newline is sound because newlines within strings are already
    // escaped, so each one left is layout.
    for (char c : kWorkedExampleText) {
        indented.push_back(c);
        if (c == '\n')
            indented += "    ";
    }
    // The empty line inside the empty array gets no indentation.
    const auto blank = indented.find("\n    \n");
    // The loop also indented the blank line of the second item's empty array. The match is a
    // newline, four spaces and a newline, six characters in all, replaced by two bare newlines.
    // Only the first match is fixed, which suffices because the sample has just one empty array.
    ASSERT_NE(blank, std::string::npos);
    indented.replace(blank, 6, "\n\n");
    EXPECT_NE(file.find(indented), std::string::npos);
    EXPECT_EQ(JournalSyncEncoding::decodeSnapshot(file), snapshot);
}

TEST(JournalSyncEncodingTest, StringEscapes) {
    struct Case {
        std::string raw;
        std::string printed;
    } cases[] = {
        {"a/b", "a/b"},
        {"\x7F", "\x7F"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\x1F", "\\u001f"},
        {std::string("\0", 1), "\\u0000"},
        {"\x0B", "\\u000b"},
        {"\r", "\\r"},
        {"\b\f", "\\b\\f"},
        {"\\", "\\\\"},
        {"\"", "\\\""},
    };
    for (const auto& c : cases) {
        JournalItem item;
        item.tag = c.raw;
        const std::string text = JournalSyncEncoding::encode(item);
        // The pattern expects a newline straight after the closing quote, with no comma, because
        // tag sorts last among an item's keys.
        EXPECT_NE(text.find("\"tag\" : \"" + c.printed + "\"\n"), std::string::npos) << text;
        EXPECT_EQ(JournalSyncEncoding::decodeItem(text).tag, c.raw);
    }
}

TEST(JournalSyncEncodingTest, OptionalMembersAreOmittedNeverNull) {
    JournalItem item;
    // Tag and body are empty, so "review" could only turn up here as a key.
    EXPECT_EQ(JournalSyncEncoding::encode(item).find("review"), std::string::npos);
    JournalInfo info;
    info.name = "Main";
    const std::string plain = JournalSyncEncoding::encode(info);
    EXPECT_EQ(plain.find("exchangeBinding"), std::string::npos);
    EXPECT_EQ(plain.find("null"), std::string::npos);

    info.exchangeBinding = JournalExchangeBinding{ExchangeVenue::hyperliquid, "0xabc"};
    // Exact text shows that the optional key takes its sorted place, between createdAt and id, and
    // that the nested object is sorted as well.
    EXPECT_EQ(JournalSyncEncoding::encode(info),
              "{\n  \"createdAt\" : \"1970-01-01T00:00:00Z\",\n  \"exchangeBinding\" : {\n"
              "    \"accountLabel\" : \"0xabc\",\n    \"venue\" : \"hyperliquid\"\n  },\n"
              "  \"id\" : \"00000000-0000-0000-0000-000000000000\",\n  \"name\" : \"Main\",\n"
              "  \"updatedAt\" : \"1970-01-01T00:00:00Z\"\n}");
}

TEST(JournalSyncEncodingTest, SubSecondDifferencesShareTextAndHash) {
    JournalEntry a = workedExampleEntry();
    JournalEntry b = a;
    // 999 ms is the largest step that stays within the second. It also tells truncation from
    // rounding, which would give 13:05:01 and a different hash.
    b.updatedAt += std::chrono::milliseconds(999);
    EXPECT_EQ(JournalSyncEncoding::contentHash(a), JournalSyncEncoding::contentHash(b));
    // Item order is part of the content: the same items swapped must hash differently.
    std::swap(b.items[0], b.items[1]);
    EXPECT_NE(JournalSyncEncoding::contentHash(a), JournalSyncEncoding::contentHash(b));
}

// Checks that dumpCanonical, which prints a generic J tree, yields the same bytes as the encoder.
// The members are added in sorted order already, so this does not show whether dumpCanonical sorts
// them itself.
TEST(JournalSyncEncodingTest, GenericValuePrinterMatchesEncoder) {
    J root;
    root.kind = J::Kind::object;
    J entries;
    entries.kind = J::Kind::array;
    J version;
    version.kind = J::Kind::integer;
    version.integer = 2;
    root.members.push_back({"entries", entries});
    root.members.push_back({"version", version});
    EXPECT_EQ(dumpCanonical(root), JournalSyncEncoding::encode(JournalSnapshot{}));

    J minimum;
    minimum.kind = J::Kind::integer;
    // INT64_MIN has no positive counterpart in 64 bits, so a printer that negates first and then
    // prints the digits would overflow.
    minimum.integer = INT64_MIN;
    EXPECT_EQ(dumpCanonical(minimum), "-9223372036854775808");
}

// One input mixes many accepted variations: outer whitespace, unsorted keys, an unknown key, a
// null review, lowercase UUIDs, a time offset, fractional seconds and needless escapes. For
// example, 21:05 at +08:00 must equal 13:05 UTC.
TEST(JournalSyncEncodingTest, DecoderAcceptsOtherFormsAndEncodesCanonically) {
    const std::string loose = R"(  {"updatedAt":"2024-03-04T21:05:00+08:00","title":"","extra":[1,{"x":null}],
        "items":[{"tag":"ETH","review":null,"imageFilenames":[],"id":"d90b4e6f-2a13-4c58-b7e9-30f1a2c4d5e6",
        "body":"\u0041\/"}],"id":"5e0b7c1a-93d2-4f6e-a8b4-2c71d09e3f58","date":"2024-03-03T16:00:00.750Z",
        "createdAt":"2024-03-04T01:02:03Z"}  )";
    const JournalEntry entry = JournalSyncEncoding::decodeEntry(loose);
    EXPECT_EQ(entry.id, uuid("5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58"));
    EXPECT_EQ(entry.updatedAt, at("2024-03-04T13:05:00Z"));
    ASSERT_EQ(entry.items.size(), 1u);
    EXPECT_EQ(entry.items[0].body, "A/");
    EXPECT_FALSE(entry.items[0].review);
    const std::string canonical = JournalSyncEncoding::encode(entry);
    // Compares texts rather than entries, because encoding drops any fraction of a second kept
    // from the .750 in the date.
    EXPECT_EQ(JournalSyncEncoding::encode(JournalSyncEncoding::decodeEntry(canonical)), canonical);

    // A number written as 2.0 counts as an integer since it has no fractional part; 2.5 is refused
    // in DecodeErrorMessages.
    const auto snapshot = JournalSyncEncoding::decodeSnapshot(R"({"version":2.0,"entries":[]})");
    EXPECT_EQ(snapshot.version, 2);
    const auto catalog = JournalSyncEncoding::decodeCatalogObject(
        R"({"version":1,"activeJournalID":"00000000-0000-0000-0000-000000000000","journals":[
            {"id":"5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58","name":"N","createdAt":"2024-01-01T00:00:00Z",
             "updatedAt":"2024-01-01T00:00:00Z","exchangeBinding":null}]})");
    ASSERT_EQ(catalog.journals.size(), 1u);
    EXPECT_FALSE(catalog.journals[0].exchangeBinding);
}

// Several inputs have more than one defect, so the expected message also fixes the order of
// checks: an entry with a bad date or bad items reports that before its missing createdAt. Keys,
// verdicts and venues are matched with case, as "ID", "Correct" and "OKX" show. Versions must fit
// 32 bits before narrowing: 4294967298 is 2^32 + 2 and would otherwise wrap to a valid-looking 2.
TEST(JournalSyncEncodingTest, DecodeErrorMessages) {
    struct Case {
        void (*decode)(std::string_view);
        std::string text;
        std::string message;
    } cases[] = {
        {decodeSnapshotOnly, R"({"version":2.5,"entries":[]})", "expected integer: version"},
        {decodeSnapshotOnly, R"({"version":"2","entries":[]})", "expected integer: version"},
        {decodeSnapshotOnly, R"({"version":null,"entries":[]})", "expected integer: version"},
        {decodeSnapshotOnly, R"({"version":4294967298,"entries":[]})", "expected integer: version"},
        {decodeSnapshotOnly, R"({"version":-2147483649,"entries":[]})", "expected integer: version"},
        {decodeSnapshotOnly, R"({"version":1e300,"entries":[]})", "expected integer: version"},
        {decodeSnapshotOnly, R"({"version":18446744073709551615,"entries":[]})", "expected integer: version"},
        {decodeSnapshotOnly, "{}", "missing key: version"},
        {decodeSnapshotOnly, "[]", "snapshot must be an object"},
        {decodeSnapshotOnly, R"({"version":2,"entries":{}})", "entries must be an array"},
        {decodeSnapshotOnly, R"({"version":2,"entries":[1]})", "entry must be an object"},
        {decodeItemOnly, R"({"ID":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01"})", "missing key: id"},
        {decodeItemOnly, R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D0","tag":"","body":""})", "invalid UUID: id"},
        {decodeItemOnly, R"({"id":7})", "expected string: id"},
        {decodeItemOnly, R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":null,"body":""})",
         "expected string: tag"},
        {decodeItemOnly, R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":"","body":""})",
         "missing key: imageFilenames"},
        {decodeItemOnly, R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":"","body":"","imageFilenames":"a"})",
         "imageFilenames must be an array"},
        {decodeItemOnly, R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":"","body":"","imageFilenames":[3]})",
         "imageFilenames entries must be strings"},
        {decodeItemOnly,
         R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":"","body":"","imageFilenames":[],"review":1})",
         "review must be an object"},
        {decodeItemOnly,
         R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":"","body":"","imageFilenames":[],
             "review":{"verdict":"Correct","note":"","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}})",
         "invalid review verdict"},
        {decodeItemOnly,
         R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":"","body":"","imageFilenames":[],
             "review":{"verdict":"wrong","note":"","createdAt":"","updatedAt":"2024-01-01T00:00:00Z"}})",
         "empty date"},
        {decodeItemOnly, "[]", "item must be an object"},
        {decodeEntryOnly,
         R"({"id":"5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58","date":"2024-03-01","title":"","items":[]})",
         "invalid ISO-8601 date: 2024-03-01"},
        {decodeEntryOnly,
         R"({"id":"5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58","date":"2024-03-01T00:00:00Z","title":"","items":{}})",
         "items must be an array"},
        {decodeEntryOnly,
         R"({"id":"5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58","date":"2024-03-01T00:00:00Z","title":"","items":[]})",
         "missing key: createdAt"},
        {decodeCatalogOnly, R"({"version":1,"journals":[]})", "missing key: activeJournalID"},
        {decodeCatalogOnly, "1", "catalog must be an object"},
        {decodeCatalogOnly, R"({"version":1,"activeJournalID":"00000000-0000-0000-0000-000000000000","journals":1})",
         "journals must be an array"},
        {decodeCatalogOnly, R"({"version":1,"activeJournalID":"00000000-0000-0000-0000-000000000000","journals":[[]]})",
         "journal info must be an object"},
        {decodeCatalogOnly,
         R"({"version":1,"activeJournalID":"00000000-0000-0000-0000-000000000000","journals":[{"id":"5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58",
             "name":"","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","exchangeBinding":[]}]})",
         "exchangeBinding must be an object"},
        {decodeCatalogOnly,
         R"({"version":1,"activeJournalID":"00000000-0000-0000-0000-000000000000","journals":[{"id":"5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58",
             "name":"","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",
             "exchangeBinding":{"venue":"OKX","accountLabel":""}}]})",
         "invalid exchange venue"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(c.decode, c.text), c.message) << c.text;
}

TEST(JournalSyncEncodingTest, SyntaxErrorsBecomeCorruptJson) {
    // Covers empty input, text after the value, a trailing comma, a byte that is not valid UTF-8,
    // and a comment.
    for (const std::string text : {"", "{} x", "{\"version\":2,}", "{\"a\":\"\xFF\"}", "/* c */ {}"}) {
        const std::string message = decodeError(decodeSnapshotOnly, text);
        // Calling rfind with position 0 is a starts-with test. Only the prefix is fixed; the
        // detail after it may vary.
        EXPECT_EQ(message.rfind("corrupt JSON: ", 0), 0u) << text << " -> " << message;
    }
}

TEST(JournalSyncEncodingTest, UnsafeImageNameIsItsOwnError) {
    const std::string text =
        R"({"id":"C41A9E27-0B6D-4D35-9F12-7E8A3B5C6D01","tag":"","body":"","imageFilenames":["ok.png","../x"]})";
    try {
        JournalSyncEncoding::decodeItem(text);
        // Reached only if decoding returns normally; a different exception type would leave the
        // test uncaught and fail it that way.
        FAIL() << "accepted an unsafe image name";
    } catch (const JournalImageFilename::InvalidReference& e) {
        // The error names the offending entry, not the acceptable "ok.png" before it.
        EXPECT_EQ(e.filename, "../x");
        EXPECT_STREQ(e.what(), "unsafe journal image filename: ../x");
    }
}

TEST(JournalSyncEncodingTest, DecodeOfValidItemKeepsImageOrder) {
    // Swaps the two characters "[]" for a filled list. The offset is found in one temporary copy
    // of kItem and applied to another, which works because both hold the same text.
    const std::string text = std::string(kItem).replace(std::string(kItem).find("[]"), 2, R"(["b.png","a.png"])");
    const JournalItem item = JournalSyncEncoding::decodeItem(text);
    // The names are given in reverse alphabetical order, so a decoder that sorted them would fail
    // here.
    EXPECT_EQ(item.imageFilenames, (std::vector<std::string>{"b.png", "a.png"}));
}
