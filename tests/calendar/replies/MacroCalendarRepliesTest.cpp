/*
 * Checks how the calendar decoders turn reply bodies into events and earnings rows, using inline
 * JSON and fixture files. The tests keep two outcomes apart: nullopt for a body that cannot be
 * read as a reply, and an empty list for a readable reply without usable rows. Small builders wrap
 * members or items in a valid body, so a case shows just the part it is about. Ids have to be
 * distinct within a reply, and the last tests compare makeIdsUnique with a slower reference rule
 * and bound its work.
 */
#include "calendar/MacroCalendarReplies.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace norvel;

namespace {

// Reads the file in binary so that its bytes reach the decoder unchanged. A file that cannot be
// opened fails the test but still returns an empty string, because an ASSERT cannot be used in a
// function that returns a value.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(NORVEL_TEST_DATA_DIR) + "/calendar/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 2024-05-10 00:00 UTC
constexpr std::int64_t kMay10Ms = 1715299200000;

// One English event at a fixed time with the given members added.
std::string englishEvent(const std::string& members) {
    // The comma is added only when there are members, so the case without any is still valid JSON.
    return R"([{"time":"2024-05-10T00:00:00Z","name":"Event")" + (members.empty() ? "" : "," + members) +
           "}]";
}

// The items are pasted in as they are, so the caller writes the commas between them.
std::string chineseItems(const std::string& items) {
    return R"({"data":{"items":[)" + items + "]}}";
}

template <typename Row> std::vector<std::string> idsOf(const std::vector<Row>& rows) {
    std::vector<std::string> ids;
    for (const Row& row : rows)
        ids.push_back(row.id);
    return ids;
}

// A reply that could not be read is recorded as a failure and gives an empty list, so the caller's
// comparison goes on without dereferencing nothing.
template <typename Row> std::vector<std::string> idsOf(const std::optional<std::vector<Row>>& rows) {
    EXPECT_TRUE(rows.has_value());
    return rows ? idsOf(*rows) : std::vector<std::string>();
}

// The uniqueness rule as the earlier decoders applied it, searching "#n" from 2 for every repeat: the
// reference the linear one must agree with.
std::vector<std::string> uniqueByEarlierRule(std::vector<std::string> ids) {
    // The multiset holds the ids as they came and the set those already given out. An id that
    // occurs once keeps its text, and a repeated one must avoid both.
    std::multiset<std::string> all(ids.begin(), ids.end());
    std::set<std::string> used;
    for (std::string& id : ids) {
        if (all.count(id) == 1) {
            used.insert(id);
            continue;
        }
        std::string candidate = id;
        // The check against the original ids starts once a suffix is on (n > 2), since the bare id
        // is itself in the list. For K, K, K#2 the first K stays; the second finds K used and K#2
        // in the list, and becomes K#3; the last keeps K#2.
        for (int n = 2; used.count(candidate) || (n > 2 && all.count(candidate)); ++n)
            candidate = id + "#" + std::to_string(n);
        used.insert(candidate);
        id = std::move(candidate);
    }
    return ids;
}

// English macro events at one time with distinct titles, all with the given id.
std::string englishEventsSharingId(int count, const std::string& id) {
    std::string body = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            body += ",";
        body += R"({"time":"2024-05-10T00:00:00Z","name":"Event )" + std::to_string(i) + R"(","id":")" + id +
                R"("})";
    }
    return body + "]";
}

} // namespace

// A text and the UTC milliseconds since 1970 it must give, or nullopt where it must be refused.
struct IsoCase {
    const char* text;
    std::optional<std::int64_t> ms;
};

// The refused forms mark the limits: 24:00 is midnight of the next day but 24:30 is an error, an
// offset must stay below 24 hours and 60 minutes, and spaces around the text or names such as CET
// are not accepted.
TEST(CalendarIsoDateTimeTest, ReadsTheDesktopsIsoForms) {
    // 12:30 is 45,000,000 ms after midnight. An offset of +08:00 takes 28,800,000 off to reach
    // UTC, and -0530 adds 19,800,000. A fraction belongs to the last unit written, so 12.5 hours
    // is 12:30, and 59.9996 seconds rounds up into the next day.
    const std::vector<IsoCase> cases = {
        {"2024-05-10T12:30:00Z", kMay10Ms + 45000000},
        {"2024-05-10T12:30:00+08:00", kMay10Ms + 45000000 - 28800000},
        {"2024-05-10T12:30:00+08", kMay10Ms + 45000000 - 28800000},
        {"2024-05-10T12:30:00-0530", kMay10Ms + 45000000 + 19800000},
        {"2024-05-10T12:30:00.25Z", kMay10Ms + 45000250},
        {"2024-05-10T12:30:00,5Z", kMay10Ms + 45000500},
        {"2024-05-10T12:30Z", kMay10Ms + 45000000},
        {"2024-05-10T12.5Z", kMay10Ms + 45000000},
        {"2024-05-10 12:30:00Z", kMay10Ms + 45000000},
        {"2024-05-10t12:30:00z", kMay10Ms + 45000000},
        {"2024/05/10T12:30:00Z", kMay10Ms + 45000000},
        {"2024-05-10T24:00:00Z", kMay10Ms + 86400000},
        {"2024-05-10T23:59:59.9996Z", kMay10Ms + 86400000},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2024-05-10", kMay10Ms},
        {"2024-05-10T12:30:00", kMay10Ms + 45000000},
        {"", std::nullopt},
        {"2024-05-1", std::nullopt},
        {" 2024-05-10T12:30Z", std::nullopt},
        {"2024+05+10T12:30Z", std::nullopt},
        {"0000-05-10T12:30Z", std::nullopt},
        {"2024-13-10T12:30Z", std::nullopt},
        {"2023-02-29T12:30Z", std::nullopt},
        {"2024-05-10X12:30Z", std::nullopt},
        {"2024-05-10T", std::nullopt},
        {"2024-05-10T1Z", std::nullopt},
        {"2024-05-10T12:3Z", std::nullopt},
        {"2024-05-10T25:00Z", std::nullopt},
        {"2024-05-10T24:30Z", std::nullopt},
        {"2024-05-10T12:60Z", std::nullopt},
        {"2024-05-10T12:30:00.Z", std::nullopt},
        {"2024-05-10T12:30:00+24:00", std::nullopt},
        {"2024-05-10T12:30:00+08:60", std::nullopt},
        {"2024-05-10T12:30:00+08:00:00", std::nullopt},
        {"2024-05-10T12:30:00 CET", std::nullopt},
    };
    for (const IsoCase& c : cases) {
        // Names the case in a failure message, since all of them share one assertion.
        SCOPED_TRACE(c.text);
        // Without a function for local time, a text with no designator is read as UTC: 12:30:00
        // gives the same value as 12:30:00Z.
        EXPECT_EQ(parseIsoDateTimeMs(c.text, nullptr), c.ms);
    }
}

TEST(CalendarIsoDateTimeTest, WithoutDesignatorAsksForLocalTime) {
    std::vector<LocalDateTime> asked;
    const LocalTimeToEpoch local = [&](const LocalDateTime& t) -> std::optional<std::int64_t> {
        asked.push_back(t);
        if (t.hour == 2) // a time the clocks skip
            return std::nullopt;
        return 42;
    };
    EXPECT_EQ(parseIsoDateTimeMs("2024-05-10T12:30:15.5", local), 42);
    EXPECT_EQ(parseIsoDateTimeMs("2024-05-10", local), 42);
    // When the function has no answer for a skipped hour, the whole parse gives nullopt.
    EXPECT_EQ(parseIsoDateTimeMs("2024-03-31T02:30:00", local), std::nullopt);
    // The Z settles the time, so the function is not asked; that is why three calls are counted
    // below and not four.
    EXPECT_EQ(parseIsoDateTimeMs("2024-05-10T12:30:00Z", local), kMay10Ms + 45000000);
    // The elements are read by index next, so a wrong count has to end the test here.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(std::vector<int>({asked[0].year, asked[0].month, asked[0].day, asked[0].hour, asked[0].minute,
                                asked[0].second, asked[0].millisecond}),
              std::vector<int>({2024, 5, 10, 12, 30, 15, 500}));
    // A date alone is asked for as midnight.
    EXPECT_EQ(asked[1].hour, 0);
}

// The order is that of the reply and not of time: 12:30 UTC comes before an event of the previous
// day. Events at both edges of the UTC+8 day are expected too, such as 1715270399, one second
// before it begins, so the decoder does not filter by day. Where no id is given, it is made of the
// time and the title.
TEST(EnglishMacroReplyTest, ReadsEventsInReplyOrder) {
    const std::vector<CalendarEvent> expected = {
        {"us-cpi-2404", 1715344200, "US", "CPI (YoY)", 3, "Act 3.4  Fcst 3.4  Prev 3.5"},
        {"jp-household-spending", 1715298600, "JP", "Household Spending", 1, "Act -1.2  Fcst -2.5"},
        {"1715270400-Retail Sales", 1715270400, "AU", "Retail Sales", 1, ""},
        {"1715356800-Baker Hughes Rig Count", 1715356800, "US", "Baker Hughes Rig Count", 2, ""},
        {"1715270399-Jobless Claims", 1715270399, "US", "Jobless Claims", 3, ""},
        {"1715306400-Trade Balance", 1715306400, "CN", "Trade Balance", 3, ""},
    };
    EXPECT_EQ(decodeEnglishMacroReply(fixture("english-macro.json"), nullptr), expected);
}

// Only an array is the service's reply; anything else says nothing about the day. Elements that are not
// events are dropped alone, which may leave an empty day.
TEST(EnglishMacroReplyTest, AnythingButAnArrayIsUnreadable) {
    for (const char* body : {R"({"data":[]})", "", "not json", "<html><body>Sign in to the network</body></html>",
                             "null", "\"[]\"", "[1,"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(decodeEnglishMacroReply(body, nullptr), std::nullopt);
    }
    // These bodies are arrays, so they are readable. A time that is not text or a missing name
    // drops the element without spoiling the reply.
    for (const char* body : {"[]", "[1, \"x\", null, []]", "[{\"time\":5}]", R"([{"time":"2024-05-10T00:00:00Z"}])"}) {
        SCOPED_TRACE(body);
        const auto events = decodeEnglishMacroReply(body, nullptr);
        // An ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(events.has_value());
        EXPECT_TRUE(events->empty());
    }
}

// The members are JSON text that englishEvent adds to its event.
struct MemberCase {
    const char* members;
    int importance;
};

// Words count regardless of case and outer spaces. Whole numbers are held to the range 0 to 3, so
// 7 gives 3 and -1 gives 0. Fractions, unknown words and numbers too large for 32 bits give 0 and
// not the maximum; 3.0 still counts as whole.
TEST(EnglishMacroReplyTest, ImportanceFromWordsAndNumbers) {
    const std::vector<MemberCase> cases = {
        {R"("importance":"HIGH")", 3},
        {R"("importance":" High ")", 3},
        {R"("importance":3)", 3},
        {R"("importance":3.0)", 3},
        {R"("importance":"Medium")", 2},
        {R"("importance":"low")", 1},
        {R"("importance":"2")", 2},
        {R"("importance":7)", 3},
        {R"("importance":-1)", 0},
        {R"("importance":2.5)", 0},
        {R"("importance":"critical")", 0},
        {R"("importance":"-5")", 0},
        {R"("importance":"99999999999")", 0},
        {R"("importance":5000000000)", 0},
        {R"("importance":true)", 0},
        {R"("importance":null)", 0},
        {"", 0},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.members);
        // On an unreadable reply value() throws, which fails the test at this case.
        const auto events = decodeEnglishMacroReply(englishEvent(c.members), nullptr).value();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].importance, c.importance);
    }
}

// The members to add and the line of figures expected from them.
struct ValuesCase {
    const char* members;
    const char* values;
};

// Figures are printed with up to six significant digits, so 1234567 becomes 1.23457e+06, and a
// percent sign is dropped. A revised previous figure replaces the previous one only if it is a
// number: with "n/a" the 9 stays. What does not read as a finite number, such as "250K", "1,5" or
// "inf", is left out together with its label.
TEST(EnglishMacroReplyTest, ValuesLineFromTheFigures) {
    const std::vector<ValuesCase> cases = {
        {R"("actual":3.2,"forecast":"3.1%")", "Act 3.2  Fcst 3.1"},
        {R"("actual":"3.2","previous":"1%","revisedPrevious":"1.5")", "Act 3.2  Prev 1.5"},
        {R"("previous":9,"revisedPrevious":"n/a")", "Prev 9"},
        {R"("forecast":1234567)", "Fcst 1.23457e+06"},
        {R"("actual":3.0)", "Act 3"},
        {R"("actual":0.000012345)", "Act 1.2345e-05"},
        {R"("actual":" 4.5 % ")", "Act 4.5"},
        {R"("actual":"250K","forecast":"","previous":true)", ""},
        {R"("actual":"inf","forecast":"1,5")", ""},
    };
    for (const ValuesCase& c : cases) {
        SCOPED_TRACE(c.members);
        const auto events = decodeEnglishMacroReply(englishEvent(c.members), nullptr).value();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].values, c.values);
    }
}

// An empty id gives way to eventId, and a numeric id is not used in this reply, so B gets its time
// and title. The second "same" is told apart by a suffix.
TEST(EnglishMacroReplyTest, IdsFallBackAndNeverRepeat) {
    const auto events = decodeEnglishMacroReply(R"([
        {"time":"2024-05-10T00:00:00Z","name":"A","id":"","eventId":"E9"},
        {"time":"2024-05-10T00:00:00Z","name":"B","id":5},
        {"time":"2024-05-10T01:00:00Z","name":"C","id":"same"},
        {"time":"2024-05-10T02:00:00Z","name":"D","id":"same"}
    ])",
                                                nullptr)
                            .value();
    EXPECT_EQ(idsOf(events), (std::vector<std::string>{"E9", "1715299200-B", "same", "same#2"}));
}

// Here a numeric id is kept as text, as in 98765. Missing ids are again built from time and title.
TEST(ChineseMacroReplyTest, ReadsItemsInReplyOrder) {
    const std::vector<CalendarEvent> expected = {
        {"CN-CPI-2404", 1715304600, "中国", "中国4月CPI年率", 2, "今 0.3  预 0.2  前 0.1"},
        {"98765", 1715344200, "美国", "美国", 3, ""},
        {"jp-trade-2403", 1715299200, "日本", "日本3月贸易帐", 1, "前 -3.6"},
        {"1715356800-次日零点事件", 1715356800, "美国", "次日零点事件", 3, ""},
        {"1715270400-零点事件", 1715270400, "中国", "零点事件", 1, ""},
    };
    EXPECT_EQ(decodeChineseMacroReply(fixture("chinese-macro.json")), expected);
}

// A missing "items" makes the reply unreadable, while "items" set to null is a day without events.
// An object in its place is unreadable too.
TEST(ChineseMacroReplyTest, MissingLevelsAreUnreadable) {
    for (const char* body : {"[]", R"({"data":[]})", R"({"data":{"items":{}}})", R"({"items":[]})",
                             R"({"data":{}})", R"({"data":null})", "{", "", "<!DOCTYPE html><html></html>"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(decodeChineseMacroReply(body), std::nullopt);
    }
    for (const char* body : {R"({"data":{"items":[]}})", R"({"data":{"items":null}})", R"({"data":{"items":[1]}})"}) {
        SCOPED_TRACE(body);
        const auto events = decodeChineseMacroReply(body);
        ASSERT_TRUE(events.has_value());
        EXPECT_TRUE(events->empty());
    }
}

TEST(ChineseMacroReplyTest, TimesTitlesAndImportance) {
    // Five of the eight items remain. The one at 1e300 is out of range, the fifth has neither
    // title nor country, and the seventh repeats the time, title and country of the sixth, so it
    // is dropped although its id differs. The last has another country and stays.
    const auto events = decodeChineseMacroReply(chineseItems(R"(
        {"public_date":"1715304600","title":"文本时间","importance":"3"},
        {"public_date":1715304600.9,"title":"小数时间","importance":2.5},
        {"public_date":1e300,"title":"超出范围"},
        {"public_date":1715304600,"title":" ","country":" 欧元区 ","importance":-2},
        {"public_date":1715304600,"title":"","country":""},
        {"public_date":1715304600,"title":"重复","country":"美国","id":1},
        {"public_date":1715304600,"title":"重复","country":"美国","id":2},
        {"public_date":1715304600,"title":"重复","country":"英国","importance":3}
    )")).value();
    ASSERT_EQ(events.size(), 5u);
    // A date or an importance given as text is not converted here: the event is kept with 0 for
    // both.
    EXPECT_EQ(events[0].unix, 0);
    EXPECT_EQ(events[0].importance, 0);
    // The fraction is cut off: 1715304600.9 does not round up.
    EXPECT_EQ(events[1].unix, 1715304600);
    EXPECT_EQ(events[1].importance, 0);
    // A blank title is replaced by the country, with the outer spaces removed from both fields.
    EXPECT_EQ(events[2].title, "欧元区");
    EXPECT_EQ(events[2].country, "欧元区");
    EXPECT_EQ(events[2].importance, 0);
    EXPECT_EQ(events[3].id, "1");
    EXPECT_EQ(events[4].country, "英国");
    EXPECT_EQ(events[4].importance, 3);
}

// The calendar key comes before the id and is trimmed, so " K1 " wins over 7. A number is cut to a
// whole one, 12.9 to "12". Null, an object and true are no ids, so E, F and G get time and title.
TEST(ChineseMacroReplyTest, IdsKeepTheirTextAndNeverRepeat) {
    const auto events = decodeChineseMacroReply(chineseItems(R"(
        {"public_date":1,"title":"A","calendar_key":" K1 ","id":7},
        {"public_date":2,"title":"B","id":12.9},
        {"public_date":3,"title":"C","id":"x-1"},
        {"public_date":4,"title":"D","id":"x-2"},
        {"public_date":5,"title":"E","id":null},
        {"public_date":6,"title":"F","id":{}},
        {"public_date":7,"title":"G","id":true},
        {"public_date":8,"title":"H"},
        {"public_date":9,"title":"I","calendar_key":"K"},
        {"public_date":10,"title":"J","calendar_key":"K"},
        {"public_date":11,"title":"L","calendar_key":"K#2"}
    )")).value();
    // The second K cannot take K#2, because a later item already bears that id and keeps it; it
    // gets K#3.
    EXPECT_EQ(idsOf(events), (std::vector<std::string>{"K1", "12", "x-1", "x-2", "5-E", "6-F", "7-G", "8-H",
                                                       "K", "K#3", "K#2"}));
    const auto ids = idsOf(events);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// These rows are dated by the caller: the second argument becomes the time of each row and the
// first part of its id.
TEST(EnglishEarningsReplyTest, ReadsRowsInReplyOrder) {
    const std::vector<CalendarEarning> expected = {
        {"1715270400-AAPL.US", 1715270400, "AAPL.US", "Apple Inc.", "AMC", "EPS 1.5"},
        {"1715270400-BRK.US", 1715270400, "BRK.US", "Berkshire Hathaway", "BMO", "EPS -0.05"},
        {"1715270400-XYZ.US", 1715270400, "XYZ.US", "Xyz Corp", "TBD", ""},
    };
    EXPECT_EQ(decodeEnglishEarningsReply(fixture("english-earnings.json"), 1715270400), expected);
    for (const char* body : {R"({"data":{"rows":null}})", R"({"data":{"rows":[]}})", R"({"data":{"rows":[7]}})"}) {
        SCOPED_TRACE(body);
        const auto rows = decodeEnglishEarningsReply(body, 1);
        ASSERT_TRUE(rows.has_value());
        EXPECT_TRUE(rows->empty());
    }
    // Here "rows" is missing, of the wrong type or out of reach, which differs from the null and
    // empty lists above: the answer is nullopt and not an empty day.
    for (const char* body : {R"({"data":{}})", R"({"data":null,"message":"Bad request"})",
                             R"({"data":{"rows":{}}})", "[]", "nope", "<html>Portal</html>", ""}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(decodeEnglishEarningsReply(body, 1), std::nullopt);
    }
}

// The members of a row, and the code, time mark and estimate that must come out.
struct EarningsRowCase {
    const char* row;
    const char* code;
    const char* mark;
    const char* eps;
};

// ".US" is added unless the symbol already ends in exactly that, so "abc.us" becomes "abc.us.US".
// The time must match exactly too: one leading space gives TBD. Parentheses mean a negative
// amount, and four significant digits are kept, so $1,234.56 shows as 1235. An estimate sent as a
// JSON number is left out.
TEST(EnglishEarningsReplyTest, SymbolsMarksAndEstimates) {
    const std::vector<EarningsRowCase> cases = {
        {R"j("symbol":"AAPL","time":"time-pre-market","epsForecast":"$1.23")j", "AAPL.US", "BMO", "EPS 1.23"},
        {R"j("symbol":"BRK.US","time":"time-after-hours","epsForecast":"($0.05)")j", "BRK.US", "AMC",
         "EPS -0.05"},
        {R"j("symbol":"abc.us","time":" time-pre-market","epsForecast":"$1,234.56")j", "abc.us.US", "TBD",
         "EPS 1235"},
        {R"j("symbol":" MSFT ","epsForecast":"N/A")j", "MSFT.US", "TBD", ""},
        {R"j("symbol":"X","time":5,"epsForecast":"n/a")j", "X.US", "TBD", ""},
        {R"j("symbol":"X","epsForecast":"")j", "X.US", "TBD", ""},
        {R"j("symbol":"X","epsForecast":"soon")j", "X.US", "TBD", ""},
        {R"j("symbol":"X","epsForecast":"( $2.00 )")j", "X.US", "TBD", "EPS -2"},
        {R"j("symbol":"X","epsForecast":"()")j", "X.US", "TBD", ""},
        {R"j("symbol":"X","epsForecast":"-$0.10")j", "X.US", "TBD", "EPS -0.1"},
        {R"j("symbol":"X","epsForecast":"$0.00")j", "X.US", "TBD", "EPS 0"},
        {R"j("symbol":"X","epsForecast":0.5)j", "X.US", "TBD", ""},
    };
    for (const EarningsRowCase& c : cases) {
        SCOPED_TRACE(c.row);
        // The case is joined to a fixed name, since a row without one is dropped. The day is 100,
        // hence the "100-" in the ids below.
        const auto rows = decodeEnglishEarningsReply(
                              std::string(R"({"data":{"rows":[{"name":"Co",)") + c.row + "}]}}", 100)
                              .value();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].code, c.code);
        EXPECT_EQ(rows[0].id, std::string("100-") + c.code);
        EXPECT_EQ(rows[0].mark, c.mark);
        EXPECT_EQ(rows[0].eps, c.eps);
    }
    // A blank name, a missing symbol and an element that is not an object each drop their row, and
    // the reply stays readable with nothing in it.
    EXPECT_TRUE(
        decodeEnglishEarningsReply(R"({"data":{"rows":[{"symbol":"X","name":" "},{"name":"Y"}, 3]}})", 1)
            .value()
            .empty());
}

// Unlike the English rows, these bring their own times, so no day is passed in. The third row has
// no id of its own and gets one from time and code.
TEST(ChineseEarningsReplyTest, ReadsRowsInReplyOrder) {
    const std::vector<CalendarEarning> expected = {
        {"r-700", 1715306400, "00700.HK", "腾讯控股", "盘后", "EPS 4.12"},
        {"r-baba", 1715270400, "BABA.US", "阿里巴巴", "盘前", ""},
        {"1715356800-600519.SH", 1715356800, "600519.SH", "贵州茅台", "未定", "EPS 50.3"},
    };
    EXPECT_EQ(decodeChineseEarningsReply(fixture("chinese-earnings.json")), expected);
}

TEST(ChineseEarningsReplyTest, ColumnsConvertLikeGenericValues) {
    const auto rows = decodeChineseEarningsReply(R"({"data":{
        "fields":["code","company_name","public_date","eps_estimate","code",7],
        "items":[
            ["A","Alpha","1715306400","1.5","B",null],
            ["A","Alpha",1715306400.6,null,600519,null],
            ["A","Alpha",1715306400,"x","C",null],
            ["A","Alpha","soon",1,"D",null],
            ["A","Alpha",null,1,"E",null],
            ["A","Alpha",1e300,1,"F",null],
            ["A","Alpha",true,2.25e-7,"G",null],
            ["A","",1,1,"H",null],
            ["A","Alpha",1,1,"I"]
        ]}})")
                          .value();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].code, "B"); // a later column of the same name wins
    EXPECT_EQ(rows[0].unix, 1715306400);
    EXPECT_EQ(rows[0].eps, "EPS 1.5");
    EXPECT_EQ(rows[0].id, "1715306400-B");
    EXPECT_EQ(rows[1].code, "600519");
    // This decoder rounds the date, so 1715306400.6 becomes 1715306401, while the macro one cuts
    // the fraction off. It also accepts a date written as text, as the first row shows.
    EXPECT_EQ(rows[1].unix, 1715306401);
    EXPECT_EQ(rows[1].eps, "");
    EXPECT_EQ(rows[2].code, "C");
    // An estimate that is no number empties the estimate but keeps the row.
    EXPECT_EQ(rows[2].eps, "");
    EXPECT_EQ(rows[3].code, "G");
    // True converts to 1, so this row counts as dated.
    EXPECT_EQ(rows[3].unix, 1);
    EXPECT_EQ(rows[3].eps, "EPS 2.25e-07");
    // Without "fields" no value can be assigned to a column, yet the reply is still readable and
    // just has no rows. The same goes for "items" set to null.
    for (const char* body : {R"({"data":{"items":[[]]}})", R"({"data":{"fields":["code"],"items":null}})"}) {
        SCOPED_TRACE(body);
        const auto empty = decodeChineseEarningsReply(body);
        ASSERT_TRUE(empty.has_value());
        EXPECT_TRUE(empty->empty());
    }
    // Here "items" is absent or not a list, which makes the reply unreadable.
    for (const char* body : {R"({"data":{"fields":["code"]}})", R"({"data":{"items":{}}})", "{}", "null", "",
                             "<html>Portal</html>"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(decodeChineseEarningsReply(body), std::nullopt);
    }
}

// Rows keyed alike (the same ticker with and without its suffix, or rows without an id for the same code and
// time) get ids by the events' rule, so that expanding one row of the side card expands only it.
TEST(EnglishEarningsReplyTest, IdsNeverRepeat) {
    const auto rows = decodeEnglishEarningsReply(R"j({"data":{"rows":[
        {"symbol":"BRK","name":"Berkshire Hathaway"},
        {"symbol":"BRK.US","name":"Berkshire Hathaway Inc."},
        {"symbol":"AAPL","name":"Apple"},
        {"symbol":"BRK","name":"Berkshire (again)"}
    ]}})j",
                                                 1715270400);
    // BRK and BRK.US both become BRK.US, so three rows share one id. The first keeps it and the
    // others are numbered in reply order, whatever stands between them.
    EXPECT_EQ(idsOf(rows), (std::vector<std::string>{"1715270400-BRK.US", "1715270400-BRK.US#2",
                                                     "1715270400-AAPL.US", "1715270400-BRK.US#3"}));
}

TEST(ChineseEarningsReplyTest, IdsNeverRepeat) {
    const auto rows = decodeChineseEarningsReply(R"({"data":{
        "fields":["id","code","company_name","public_date"],
        "items":[
            [null,"00700.HK","腾讯控股",1715306400],
            ["","00700.HK","腾讯控股（港股）",1715306400],
            ["r-1","BABA.US","阿里巴巴",1715270400],
            ["r-1","BIDU.US","百度",1715270400],
            ["1715306400-00700.HK#2","JD.US","京东",1715270400]
        ]}})");
    // A null id and an empty one both fall back to time and code, so the first two rows collide.
    // The last row already bears the "#2" form as its own id, so the second row moves on to "#3".
    EXPECT_EQ(idsOf(rows), (std::vector<std::string>{"1715306400-00700.HK", "1715306400-00700.HK#3", "r-1",
                                                     "r-1#2", "1715306400-00700.HK#2"}));
}

TEST(CalendarIdsTest, SameResultsAsTheEarlierRule) {
    // Small lists drawn from a few ids that collide with each other's suffixes.
    const std::vector<std::string> alphabet = {"K", "K#2", "K#3", "K#2#2", "L", "K#10", "", "#2"};
    // A fixed seed draws the same lists on each run, so a failing round can be repeated.
    std::mt19937 random(31);
    for (int round = 0; round < 3000; ++round) {
        // Lists have 0 to 11 ids, so the empty list is covered as well.
        std::vector<std::string> ids(random() % 12);
        for (std::string& id : ids)
            id = alphabet[random() % alphabet.size()];
        SCOPED_TRACE(::testing::PrintToString(ids));
        std::vector<std::string> unique = ids;
        // The return value counts the suffixed names tried, which measures the work done.
        const std::size_t tried = makeIdsUnique(unique);
        EXPECT_EQ(unique, uniqueByEarlierRule(ids));
        EXPECT_EQ(std::set<std::string>(unique.begin(), unique.end()).size(), unique.size());
        // At most two tries per id are allowed. The + 1 is there for the empty list, where 0 tries
        // must still be below the limit.
        EXPECT_LT(tried, 2 * ids.size() + 1);
    }
}

// 16,000 events sharing one id: every one keeps its place and gets its own id, and the work is linear. The
// earlier rule searched from "#2" again for every repeat and tried 127,992,000 names here.
TEST(CalendarIdsTest, SixteenThousandRepeatsOfOneId) {
    constexpr int count = 16000;
    std::vector<std::string> expected = {"same"};
    // The first event keeps the bare id, so numbering starts at 2 and ends at 16000, giving 16,000
    // names.
    for (int n = 2; n <= count; ++n)
        expected.push_back("same#" + std::to_string(n));

    std::vector<std::string> ids(count, "same");
    // The first id needs no try and each of the others succeeds at its first, which makes 15,999.
    EXPECT_EQ(makeIdsUnique(ids), std::size_t(count - 1));
    EXPECT_EQ(ids, expected);

    // Every suffix is also an id of the list: each is passed over once.
    std::vector<std::string> crowded(count, "same");
    for (int n = 2; n <= count; ++n)
        crowded.push_back("same#" + std::to_string(n));
    // The list has 16,000 + 15,999 = 31,999 ids, so fewer than 63,998 tries are allowed. Starting
    // again from "#2" for each repeat would go far beyond that.
    EXPECT_LT(makeIdsUnique(crowded), 2 * crowded.size());
    EXPECT_EQ(std::set<std::string>(crowded.begin(), crowded.end()).size(), crowded.size());
    // The names up to "#16000" belong to ids that occur once and keep their text, so the first
    // repeat gets "#16001".
    EXPECT_EQ(crowded[1], "same#" + std::to_string(count + 1));

    // The same through a whole reply.
    EXPECT_EQ(idsOf(decodeEnglishMacroReply(englishEventsSharingId(count, "same"), nullptr)), expected);
}
