/*
 * Checks how replies from Dropbox are read, using literal texts and no network. A field of the
 * wrong JSON type counts as absent or takes a default, and the whole reply is refused only when it
 * is unreadable or lacks what it is needed for. The tests share no state, and the table-driven
 * ones name the failing input in their messages.
 */
#include "sync/transport/DropboxReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvel {
namespace {

TEST(DropboxRepliesTest, TokenRepliesNeedAStringAccessToken) {
    // The lifetime is a floating-point number, so the half second must survive.
    const auto full = DropboxReplies::parseToken(
        R"({"access_token":"sl.a","refresh_token":"r","expires_in":14400.5,"token_type":"bearer"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->accessToken, "sl.a");
    EXPECT_EQ(full->refreshToken, "r");
    EXPECT_EQ(full->expiresIn, 14400.5);

    // Only the access token is essential. A refresh token that is a number is dropped, and a
    // lifetime given as the string "60" is not converted but replaced by the default of 14400.
    const auto bare =
        DropboxReplies::parseToken(R"({"access_token":"sl.b","refresh_token":7,"expires_in":"60"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->refreshToken);
    EXPECT_EQ(bare->expiresIn, 14400);
    // The default stands in for a lifetime of the wrong type, not for an odd number: -5 is passed
    // on as it is.
    EXPECT_EQ(DropboxReplies::parseToken(R"({"access_token":"sl.c","expires_in":-5})")->expiresIn, -5);

    // Covers an empty body, JSON that is no object, an access token of the wrong type or missing,
    // and an object that breaks off.
    for (const char* refused :
         {"", "null", "[]", R"({"access_token":1})", R"({"token":"x"})", "{\"access_token\":"})
        EXPECT_FALSE(DropboxReplies::parseToken(refused)) << refused;
}

TEST(DropboxRepliesTest, AccountAndRevisionAreTakenOnlyAsStrings) {
    // The malformed name beside it must not matter, since only the email is read.
    EXPECT_EQ(DropboxReplies::parseAccountEmail(R"({"email":"a@b.c","name":{}})"), "a@b.c");
    // A missing email gives an empty string, while a missing revision below gives no value at all.
    for (const char* none : {R"({"email":null})", R"({"email":["a@b.c"]})", "[]", "oops"})
        EXPECT_EQ(DropboxReplies::parseAccountEmail(none), "") << none;
    EXPECT_EQ(DropboxReplies::parseRev(R"({"rev":"015f","name":"x"})"), "015f");
    EXPECT_FALSE(DropboxReplies::parseRev(R"({"rev":15})"));
    // This is valid JSON and holds a string, but a revision counts only as the "rev" member of an
    // object.
    EXPECT_FALSE(DropboxReplies::parseRev(R"("015f")"));
}

TEST(DropboxRepliesTest, ListingPagesOnlyNeedToBeObjects) {
    EXPECT_FALSE(DropboxReplies::parseListingPage("[1]"));
    EXPECT_FALSE(DropboxReplies::parseListingPage("{\"entries\":"));
    // All three fields have the wrong type, and the page still parses: no entries, no cursor and
    // no further page. "yes" is not taken for true.
    const auto empty = DropboxReplies::parseListingPage(R"({"entries":{},"has_more":"yes","cursor":5})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_FALSE(empty->hasMore);
    EXPECT_FALSE(empty->cursor);
    // The entries may be missing altogether without costing the page its cursor.
    const auto more = DropboxReplies::parseListingPage(R"({"cursor":"c","has_more":true})");
    EXPECT_EQ(more->cursor, "c");
    EXPECT_TRUE(more->hasMore);
}

// The store's own times: when it took each file, and its clock as it answered. What is no time is none.
TEST(DropboxRepliesTest, TheStoresTimesAreReadAndAnythingElseIsNoTime) {
    // A time that cannot be read costs an entry only its time; all three files stay in the list,
    // in order.
    const auto page = DropboxReplies::parseListingPage(
        R"({"entries":[{".tag":"file","path_lower":"/a","rev":"1","server_modified":"2026-12-18T06:00:01Z"},)"
        R"({".tag":"file","path_lower":"/b","rev":"2","server_modified":"yesterday"},)"
        R"({".tag":"file","path_lower":"/c","rev":"3","server_modified":7}]})");
    ASSERT_TRUE(page);
    // Stops the test here on a wrong count, because the lines below index the entries directly.
    ASSERT_EQ(page->entries.size(), 3u);
    EXPECT_EQ(page->entries[0].storedAt, parseIso8601("2026-12-18T06:00:01Z"));
    EXPECT_FALSE(page->entries[1].storedAt);
    EXPECT_FALSE(page->entries[2].storedAt);

}

// Every form of the Date header HTTP lets a server send tells the store's time; anything else tells none.
TEST(DropboxRepliesTest, AReplysDateIsReadInEachFormHttpDefines) {
    // The three accepted forms are the current one, the older one with a two-digit year, where 26
    // means 2026 and 94 means 1994, and the asctime one, which pads the day with a space and names
    // no zone. The 2028 row pairs "Sun" with a Tuesday, so the weekday is not held against the
    // date. Refused are unknown months, days the month lacks, hour 24, minute 61, and a missing
    // GMT or year.
    const struct {
        const char* header;
        const char* time; // nullptr: none
    } cases[] = {
        {"Fri, 18 Dec 2026 06:00:01 GMT", "2026-12-18T06:00:01Z"},
        {"Sun, 29 Feb 2028 23:59:59 GMT", "2028-02-29T23:59:59Z"},
        {"Friday, 18-Dec-26 06:00:01 GMT", "2026-12-18T06:00:01Z"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"},
        {"Fri Dec 18 06:00:01 2026", "2026-12-18T06:00:01Z"},
        {"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z"},
        {"", nullptr},
        {"Fri, 18 Dez 2026 06:00:01 GMT", nullptr},
        {"Fri, 30 Feb 2026 06:00:01 GMT", nullptr},
        {"Fri, 18 Dec 2026 24:00:01 GMT", nullptr},
        {"Fri, 18 Dec 2026 06:00:01", nullptr},
        {"Friday, 18-Dec-26 06:00:01", nullptr},
        {"Friday, 31-Jun-26 06:00:01 GMT", nullptr},
        {"Fri Dec 18 06:00:01", nullptr},
        {"Fri Dec 18 06:61:01 2026", nullptr},
        {"2026-12-18T06:00:01Z", nullptr},
    };
    for (const auto& c : cases) {
        // Adds the header text to any failure in this round, as the rows share the same two
        // checks.
        SCOPED_TRACE(c.header);
        if (c.time)
            EXPECT_EQ(DropboxReplies::parseHttpDate(c.header), parseIso8601(c.time));
        else
            EXPECT_FALSE(DropboxReplies::parseHttpDate(c.header));
    }
}

TEST(DropboxRepliesTest, ErrorTextsAreShortSingleLinesOfValidUtf8) {
    struct Case {
        std::string body;
        std::string text;
    };
    // The ellipsis that marks a cut takes three bytes in UTF-8, so this many letters and the
    // ellipsis fill the limit exactly.
    const std::string cut(DropboxReplies::errorTextLimit - 3, 'a');
    // The first rows fix the order of choice: the summary, the description, an error given as a
    // string, then the body itself. Runs of white space and control characters become one space
    // and the ends are trimmed. Each byte that is not part of valid UTF-8 becomes its own
    // replacement character, so an encoded surrogate gives three and a code point past the Unicode
    // range gives four.
    const Case cases[] = {
        {R"({"error_summary":"path/conflict/file/..","error":{".tag":"path"}})", "path/conflict/file/.."},
        {R"({"error":"invalid_grant","error_description":"refresh token is malformed"})",
         "refresh token is malformed"},
        {R"({"error":"invalid_client"})", "invalid_client"},
        {R"({"error":{".tag":"other"}})", R"({"error":{".tag":"other"}})"},
        {"  <html>\r\n<body>\tBad\x01\x7fGateway</body>\n", "<html> <body> Bad Gateway</body>"},
        {"bad \xff\xc0\x80 bytes \xed\xa0\x80 \xf4\x90\x80\x80!",
         "bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD bytes "
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
        {"", ""},
        {std::string(DropboxReplies::errorTextLimit, 'a'), std::string(DropboxReplies::errorTextLimit, 'a')},
        {std::string(DropboxReplies::errorTextLimit + 1, 'a'), cut + "\xE2\x80\xA6"},
        // A character is never split: four-byte ones that do not fit go whole.
        {"aa" +
             [] {
                 std::string s;
                 // Fifty four-byte characters after "aa" make 202 bytes, enough to force a cut.
                 for (int i = 0; i < 50; ++i)
                     s += "\xF0\x9F\x93\x88";
                 return s;
             }(),
         "aa" +
             [] {
                 std::string s;
                 // The expected text has 2 + 38 * 4 + 3 = 157 bytes, and a 39th character would
                 // make it 161. This row therefore holds only for a limit from 157 to 160.
                 for (int i = 0; i < 38; ++i)
                     s += "\xF0\x9F\x93\x88";
                 return s;
             }() +
             "\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        const std::string text = DropboxReplies::errorText(c.body);
        EXPECT_EQ(text, c.text) << c.body;
        // The limit counts bytes, not characters, and includes the ellipsis.
        EXPECT_LE(text.size(), DropboxReplies::errorTextLimit);
    }
}

TEST(DropboxRepliesTest, ErrorTagsFollowTheNestedUnions) {
    struct Case {
        const char* body;
        // Outermost tag first; an empty list means the body names no tag.
        std::vector<std::string> tags;
    };
    // In the first row, "path" has no member of its own name, so the walk goes on through "reason"
    // to "conflict", and from there through the member "conflict" to "folder". When the summary is
    // used instead, it is split at the slashes and its trailing dots are no tag. A member called
    // "tag" without the dot does not make a union, and a body that is not JSON gives nothing even
    // if it contains slashes.
    const Case cases[] = {
        // An upload's failure: a struct beside its tag, the write error under "reason".
        {R"({"error_summary":"path/conflict/folder/...","error":{".tag":"path","reason":{".tag":"conflict",)"
         R"("conflict":{".tag":"folder"}},"upload_session_id":"x"}})",
         {"path", "conflict", "folder"}},
        {R"({"error":{".tag":"path","reason":{".tag":"too_many_write_operations"},"upload_session_id":"x"}})",
         {"path", "too_many_write_operations"}},
        // A delete's: unions nested under their tags.
        {R"({"error":{".tag":"path_write","path_write":{".tag":"conflict","conflict":{".tag":"file_ancestor"}}}})",
         {"path_write", "conflict", "file_ancestor"}},
        {R"({"error_summary":"too_many_write_operations/..","error":{".tag":"too_many_write_operations"}})",
         {"too_many_write_operations"}},
        {R"({"error":{".tag":"payload_too_large"}})", {"payload_too_large"}},
        // Without a readable union, the summary's tags.
        {R"({"error_summary":"path/conflict/file/.."})", {"path", "conflict", "file"}},
        {R"({"error_summary":"reset/","error":"reset"})", {"reset"}},
        {R"({"error_summary":"path/insufficient_space/...","error":{"tag":"x"}})",
         {"path", "insufficient_space"}},
        // An empty tag is no tag: a write conflict named only by the summary is still one.
        {R"({"error_summary":"path/conflict/file/..","error":{".tag":""}})", {"path", "conflict", "file"}},
        {R"({"error_summary":"path/conflict/file/..","error":{".tag":"","":{".tag":"path"}}})",
         {"path", "conflict", "file"}},
        {R"({"error":{".tag":""}})", {}},
        {R"({"error_summary":"/..."})", {}},
        {R"({"error_summary":7})", {}},
        {"<html>conflict/file</html>", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DropboxReplies::errorTags(c.body), c.tags) << c.body;
}

TEST(DropboxRepliesTest, RetryDelaysAndContentHashesAreReadWhenWellFormed) {
    // The delay is found inside the error object here and at the top level in the next check;
    // fractions are kept.
    EXPECT_EQ(
        DropboxReplies::parseRetryAfter(
            R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":"too_many_requests"},"retry_after":300}})"),
        300.0);
    EXPECT_EQ(DropboxReplies::parseRetryAfter(R"({"retry_after":1.5})"), 1.5);
    // A negative delay or one given as a string is no delay, so the caller gets no value rather
    // than zero.
    for (const char* none :
         {R"({"error":{"retry_after":-1}})", R"({"error":{"retry_after":"5"}})", "[]", "", "{"})
        EXPECT_FALSE(DropboxReplies::parseRetryAfter(none)) << none;

    // Like the revision, the hash is taken only from a string member and is returned as it stands.
    EXPECT_EQ(DropboxReplies::parseContentHash(R"({"rev":"1","content_hash":"ab12"})"), "ab12");
    EXPECT_FALSE(DropboxReplies::parseContentHash(R"({"content_hash":12})"));
    EXPECT_FALSE(DropboxReplies::parseContentHash("not json"));
}

} // namespace
} // namespace norvel
