/*
 * Drives a library through its day list, editing commands, day page, position import and month
 * calendar, and checks the rows it hands to the views against the store and the files. Most cases
 * call stage(), which writes the catalog, journal and positions and then starts the fixture's
 * library; after that, commands go in and QVariantMap rows come out. Files must be in place before
 * the start, and disk checks wait for writes under way. Tests about restarts or several journals
 * lay out their folders themselves. Expected ids follow the rig's numbering, 1000 + n for a day
 * and 5000 + n for an item.
 */
#include "LibraryTestRig.h"

#include "trading/TradingModels.h"

#include <QSignalSpy>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <optional>

namespace fs = std::filesystem;
using norvel::TradingPosition;

namespace {

// The typographic minus, U+2212. Receipts and the calendar total use it, while the day rows and
// the page total use the ASCII hyphen, so expected texts must not mix the two.
const QString kMinus = QString(QChar(0x2212));

// Reads the date and time as local wall-clock time, so positions made from it fall on the intended
// day in whatever zone the tests run.
qint64 localMs(const QDate& date, int hour, int minute = 0) {
    return QDateTime(date, QTime(hour, minute)).toMSecsSinceEpoch();
}

// Makes a position opened at 09:30 on the given day. A closed one also gets a close at 15:05 and
// an exit price; an open one leaves both unset but still carries its realized result, which lets
// tests check that open positions stay out of the totals.
TradingPosition position(const std::string& id, const std::string& symbol, const QDate& day, double realized,
                         bool closed = true) {
    TradingPosition p;
    p.id = id;
    p.symbol = symbol;
    p.openTime = localMs(day, 9, 30);
    if (closed) {
        p.closeTime = localMs(day, 15, 5);
        p.exitPrice = 101.0;
    }
    p.entryPrice = 100.0;
    p.peakSize = 2.0;
    p.realizedPnl = realized;
    return p;
}

class JournalLibraryDays : public ::testing::Test {
  protected:
    // Lays the files down and starts the library last, since the start is what reads them. With no
    // positions given, no trading file is written, and the day rows then show a bare item count.
    void stage(const std::vector<norvel::JournalEntry>& entries, const std::vector<TradingPosition>& positions = {}) {
        root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
        root.writeJournal(fixedId(1), entries);
        if (!positions.empty()) {
            norvel::TradingPositionSnapshot snapshot;
            snapshot.positions = positions;
            writeText(root.paths.tradingJSON(fixedId(1)), snapshot.encode());
        }
        library.bootstrap();
    }
    // Asks for the list afresh at each call, so a row reflects the latest edit, search and
    // language. The index counts listed rows, newest first, not places in the store.
    QVariantMap row(int i) { return library.days().at(i).toMap(); }
    // Waits for writes under way before reading, as the text could otherwise be older than the
    // command just issued.
    std::string onDisk() {
        library.waitForWrites();
        return readText(root.paths.journalJSON(fixedId(1)));
    }

    // Must stay above the library, whose initializer uses root.paths; members are built in the
    // order they are declared.
    LibraryRoot root;
    TestLibrary library{root.paths};
};

TEST_F(JournalLibraryDays, NewestFirstWithMonthHeaders) {
    // Stored deliberately out of date order, so the order expected below has to come from sorting
    // and not from the file.
    stage({entryOn(1, QDate(2025, 12, 31), {itemWith(1, "A")}), entryOn(2, QDate(2026, 3, 2)),
           entryOn(3, QDate(2026, 2, 27)), entryOn(4, QDate(2026, 3, 1))});
    const auto days = library.days();
    ASSERT_EQ(days.size(), 4);
    QStringList keys;
    QList<bool> headers;
    for (const auto& day : days) {
        keys << day.toMap()["dayKey"].toString();
        headers << day.toMap()["showMonthHeader"].toBool();
    }
    EXPECT_EQ(keys, (QStringList{"2026-03-02", "2026-03-01", "2026-02-27", "2025-12-31"}));
    // A header marks the first listed day of a month: 03-02 opens March, 03-01 follows without
    // one, and 02-27 and 12-31 each open their own month.
    EXPECT_EQ(headers, (QList<bool>{true, false, true, true}));
    EXPECT_EQ(row(0)["monthLabel"].toString(), QStringLiteral("三月"));
    EXPECT_EQ(row(3)["year"].toInt(), 2025);
    EXPECT_EQ(row(3)["dateLabel"].toString(), QStringLiteral("12月31日"));
    EXPECT_EQ(row(3)["statsLine"].toString(), QStringLiteral("1 条"));
    EXPECT_EQ(row(0)["statsLine"].toString(), QStringLiteral("0 条"));
    EXPECT_DOUBLE_EQ(row(3)["burnElapsed"].toDouble(), 1.0);
    EXPECT_TRUE(row(3)["reviewEligible"].toBool());
    // The rows have already been read in Chinese, so kept rows must not carry the old language's
    // labels past the switch.
    LanguageScope english(QStringLiteral("en"));
    EXPECT_EQ(row(3)["statsLine"].toString(), QStringLiteral("1 item"));
    EXPECT_EQ(row(0)["statsLine"].toString(), QStringLiteral("0 items"));
    EXPECT_EQ(row(0)["monthLabel"].toString(), QStringLiteral("Mar"));
}

TEST_F(JournalLibraryDays, CountsAndResultsOfEachDay) {
    const QDate d1(2026, 3, 2), d2(2026, 3, 3), d3(2026, 3, 4), d4(2026, 3, 5);
    // The day's result is net of fees: -12.0 realized and -0.5 commission give the -12.5 expected
    // for this day.
    auto fees = position("p3", "ETHUSDT", d2, -12.0);
    fees.commissions = {{"USDT", -0.5}};
    stage({entryOn(1, d1, {itemWith(1, "BTC")}), entryOn(2, d2, {itemWith(2, "ETH"), itemWith(3, "x")}),
           entryOn(3, d3, {itemWith(4, "SOL")}), entryOn(4, d4, {itemWith(5, "SOL")})},
          {position("p1", "BTCUSDT", d1, 5.0), position("p2", "BTCUSDT", d1, -5.0), fees,
           position("p4", "ETHUSDT", d2, 0, false), position("p5", "SOLUSDT", d3, 0, false)});
    // Rows are newest first: d4, d3, d2, d1.
    struct Expect {
        int row;
        const char* zh;
        const char* en;
        // True when the day has a closed position, whatever the sum. It tells a result of zero
        // from no result, as dayPnl is 0.0 in both cases.
        bool hasPnl;
        double pnl;
        const char* pnlText;
    };
    // Row 0 has no position on its day, though the journal has some, and so reads as flat. Row 1
    // has one open position and no result. Row 3 has two closed ones, 5.0 and -5.0, which add up
    // to zero, and a zero is shown with a plus sign.
    const Expect expected[] = {
        {0, "1 条 · 无持仓", "1 items · flat", false, 0.0, ""},
        {1, "1 条 · 1 笔持仓中", "1 items · 1 open", false, 0.0, ""},
        {2, "2 条 · 1 笔已平仓 · 1 笔持仓中", "2 items · 1 closed · 1 open", true, -12.5, "-12.50 USDT"},
        {3, "1 条 · 2 笔已平仓", "1 items · 2 closed", true, 0.0, "+0.00 USDT"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.row);
        EXPECT_EQ(row(e.row)["statsLine"].toString(), QString::fromUtf8(e.zh));
        EXPECT_EQ(row(e.row)["hasPnl"].toBool(), e.hasPnl);
        EXPECT_DOUBLE_EQ(row(e.row)["dayPnl"].toDouble(), e.pnl);
        EXPECT_EQ(row(e.row)["pnlText"].toString(), QString::fromUtf8(e.pnlText));
    }
    LanguageScope english(QStringLiteral("en"));
    for (const auto& e : expected)
        EXPECT_EQ(row(e.row)["statsLine"].toString(), QString::fromUtf8(e.en)) << e.row;
}

// The rows are kept, and every edit makes its own day's row again at once: nothing the day list
// holds is older than the journal in memory.
TEST_F(JournalLibraryDays, RowsStayTrueToEveryEdit) {
    // The second item carries a review, so the edits below also reach the day's flags that are
    // derived from verdicts.
    auto reviewed = itemWith(2, "ETH", "second");
    reviewed.review = norvel::JournalReview{norvel::JournalReviewVerdict::correct, "first note", {}, {}};
    stage({entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "old"), reviewed}),
           entryOn(2, QDate(2026, 3, 1), {itemWith(3, "SOL", "other day")})});
    const QString item = idOf(5001);
    const auto itemOf = [&](int day, int index) { return row(day)["items"].toList()[index].toMap(); };
    ASSERT_EQ(library.days().size(), 2);
    // Kept from before the edits for the comparison further down. The edits go to the first row's
    // day, and this row must come through them unchanged.
    const QVariant untouched = library.days().at(1);

    library.setItemBody(item, QStringLiteral("typed"));
    EXPECT_EQ(itemOf(0, 0)["body"].toString(), QStringLiteral("typed"));
    EXPECT_FALSE(itemOf(0, 0)["isEmpty"].toBool());
    // Clearing the body alone is not enough, as the item still has its tag. It counts as empty
    // once both are gone.
    library.setItemBody(item, QString());
    library.setItemTag(item, QString());
    EXPECT_TRUE(itemOf(0, 0)["isEmpty"].toBool());
    library.setItemTag(item, QStringLiteral("ETH"));
    EXPECT_EQ(itemOf(0, 0)["tag"].toString(), QStringLiteral("ETH"));
    library.setItemReviewNote(idOf(5002), QStringLiteral("first note, and more"));
    EXPECT_EQ(itemOf(0, 1)["reviewNote"].toString(), QStringLiteral("first note, and more"));
    // This is the one reviewed item of the day, so changing its verdict turns hasWrong on and
    // hasCorrect off together.
    library.setItemReview(idOf(5002), QStringLiteral("wrong"));
    EXPECT_EQ(itemOf(0, 1)["review"].toString(), QStringLiteral("wrong"));
    EXPECT_TRUE(row(0)["hasWrong"].toBool());
    EXPECT_FALSE(row(0)["hasCorrect"].toBool());
    library.addItemTo(idOf(1001));
    EXPECT_EQ(row(0)["itemCount"].toInt(), 3);
    EXPECT_EQ(row(0)["items"].toList().size(), 3);
    // Removes the reviewed item, and the day's verdict flag has to go with it. The count falls
    // from 3 to 2.
    library.deleteItem(idOf(5002));
    EXPECT_EQ(row(0)["itemCount"].toInt(), 2);
    EXPECT_FALSE(row(0)["hasVerdicts"].toBool());
    auto* store = library.mutableStore();
    // The image is added in the store directly and its file name comes back. The removal then goes
    // through the library, whose command makes the row again.
    const auto image = store->addImage(fixedId(1001), fixedId(5001), "img", "png");
    ASSERT_TRUE(image.has_value());
    library.removeImage(item, QString::fromStdString(*image));
    EXPECT_TRUE(itemOf(0, 0)["images"].toList().isEmpty());

    // The other day's row was never made again: it is the very same shared value.
    EXPECT_TRUE(library.days().at(1).toMap().value(QStringLiteral("items")).toList().at(0).toMap() ==
                untouched.toMap().value(QStringLiteral("items")).toList().at(0).toMap());
    EXPECT_EQ(library.days().at(1).toMap().value(QStringLiteral("dayKey")), untouched.toMap().value(QStringLiteral("dayKey")));

    // A day changed behind the editing commands (a sync, an import) is found by the next read.
    store->entries[1].items[0].body = "changed elsewhere";
    // The line above wrote into the store without a command, so the library could not know which
    // row is old. Code that changes entries this way must call this before the list is read again.
    library.invalidateDaysCache();
    EXPECT_EQ(itemOf(1, 0)["body"].toString(), QStringLiteral("changed elsewhere"));

    library.setSearchText(QStringLiteral("nothing"));
    EXPECT_TRUE(library.days().isEmpty());
    library.selectDay(QStringLiteral("not an id"));
    // An id that names no day is kept as the selection but selects nothing, so callers must ask
    // hasSelectedDay() and not whether the id is empty.
    EXPECT_EQ(library.selectedEntryId(), QStringLiteral("not an id"));
    EXPECT_FALSE(library.hasSelectedDay());
}

// A search filters the kept rows; typing into a found item keeps it shown, and each added letter
// finds what a fresh search finds.
TEST_F(JournalLibraryDays, SearchFiltersKeptRows) {
    stage({entryOn(1, QDate(2026, 3, 3), {itemWith(1, "BTC", "Retest held"), itemWith(2, "ETH", "flat")}),
           entryOn(2, QDate(2026, 3, 2), {itemWith(3, "SOL", "retesting")}, "Weekly review"),
           entryOn(3, QDate(2026, 2, 27), {itemWith(4, "DOGE", "no plan")})});
    // Writes each listed day as its key, the tags of its shown items and a ^ where it has a month
    // header. The string "2026-03-03:BTC,ETH^" is the first day with two items under a March
    // header.
    const auto listed = [&] {
        QStringList out;
        for (const auto& day : library.days()) {
            QStringList items;
            for (const auto& item : day.toMap()["items"].toList())
                items << item.toMap()["tag"].toString();
            out << day.toMap()["dayKey"].toString() + ":" + items.join(',') +
                       (day.toMap()["showMonthHeader"].toBool() ? "^" : "");
        }
        return out;
    };
    // Case is ignored, and tags are searched as well as bodies: ETH and DOGE match by tag, BTC and
    // SOL by their text.
    library.setSearchText(QStringLiteral("E"));
    EXPECT_EQ(listed(), (QStringList{"2026-03-03:BTC,ETH^", "2026-03-02:SOL", "2026-02-27:DOGE^"}));
    // Typing one more letter narrows the result. "flat" and "no plan" lack it, so ETH drops out of
    // its day, and the February day goes altogether.
    library.setSearchText(QStringLiteral("RE"));
    EXPECT_EQ(listed(), (QStringList{"2026-03-03:BTC^", "2026-03-02:SOL"}));
    library.setSearchText(QStringLiteral("RETEST"));
    EXPECT_EQ(listed(), (QStringList{"2026-03-03:BTC^", "2026-03-02:SOL"}));
    library.setSearchText(QStringLiteral("weekly"));
    // With 03-03 filtered out, 03-02 is the first listed day of March and takes over the month
    // header.
    EXPECT_EQ(listed(), (QStringList{"2026-03-02:SOL^"})); // the title finds every item of its day

    // Typing away the match keeps the item on screen while it is edited; the next search decides.
    library.setSearchText(QStringLiteral("retest held"));
    EXPECT_EQ(listed(), (QStringList{"2026-03-03:BTC^"}));
    // The body no longer contains the search text, yet the item must stay, or it would vanish
    // under the user's cursor while being typed.
    library.setItemBody(idOf(5001), QStringLiteral("Retest failed"));
    EXPECT_EQ(listed(), (QStringList{"2026-03-03:BTC^"}));
    EXPECT_EQ(row(0)["items"].toList()[0].toMap()["body"].toString(), QStringLiteral("Retest failed"));
    library.addItemTo(idOf(1001));
    // BTC and the new blank item are shown, while ETH stays hidden. The day really has three
    // items, which shows once the search is cleared.
    EXPECT_EQ(row(0)["items"].toList().size(), 2); // the new, blank item shows too
    library.setSearchText(QStringLiteral("retest held!"));
    EXPECT_TRUE(listed().isEmpty());
    library.setSearchText(QString());
    EXPECT_EQ(listed().size(), 3);
    EXPECT_EQ(row(0)["items"].toList().size(), 3);
}

TEST_F(JournalLibraryDays, SelectingADayMovesTheMarkInTheListedRows) {
    stage({entryOn(1, QDate(2026, 3, 2)), entryOn(2, QDate(2026, 3, 1)), entryOn(3, QDate(2026, 2, 28))});
    const auto marks = [&] {
        QList<bool> selected;
        for (const auto& day : library.days())
            selected << day.toMap()["isSelected"].toBool();
        return selected;
    };
    // The newest day is selected after a start, so the mark begins on the first row.
    EXPECT_EQ(marks(), (QList<bool>{true, false, false}));
    library.selectDay(idOf(1003));
    EXPECT_EQ(marks(), (QList<bool>{false, false, true}));
    // An unknown id takes the mark off without giving it to another row.
    library.selectDay(QStringLiteral("not a day"));
    EXPECT_EQ(marks(), (QList<bool>{false, false, false}));
    library.selectDay(idOf(1002));
    EXPECT_EQ(marks(), (QList<bool>{false, true, false}));
}

// ---------------------------------------------------------------------------------------------
// Editing

TEST_F(JournalLibraryDays, EditsThatChangeNothingStampNothingAndSaveNothing) {
    // The tag has spaces around it, so the "same tag" case proves that the comparison uses the
    // text as stored, untrimmed.
    stage({entryOn(1, QDate(2026, 3, 2), {itemWith(1, " BTC ", "body")})});
    // Reads the time stamp through the library at each call, so a change made by any of the edits
    // below is seen.
    const auto stamp = [&] { return library.activeStore()->entries[0].updatedAt; };
    const auto before = stamp();
    QSignalSpy content(&library, &JournalLibrary::journalContentChanged);
    const QString item = idOf(5001);
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    // The cases run one after another on one library. "Correct" is refused because verdict names
    // are case-sensitive. The case without a selection clears it and leaves it cleared for the
    // case after it, which does not need one as it names its item by id.
    const Case cases[] = {
        {"same body", [&] { library.setItemBody(item, QStringLiteral("body")); }},
        {"same tag", [&] { library.setItemTag(item, QStringLiteral(" BTC ")); }},
        {"unknown item", [&] { library.setItemBody(idOf(77), QStringLiteral("x")); }},
        {"malformed id", [&] { library.setItemBody(QStringLiteral("xyz"), QStringLiteral("x")); }},
        {"note without review", [&] { library.setItemReviewNote(item, QStringLiteral("x")); }},
        {"verdict of another case", [&] { library.setItemReview(item, QStringLiteral("Correct")); }},
        {"add with no id and no selection", [&] {
             library.selectDay(QString());
             library.addItemTo();
             library.addItem();
         }},
        {"delete a non-empty item as empty", [&] { library.deleteEmptyItem(item); }},
    };
    // Taken before the first case; the file must still have these bytes after each of them.
    const std::string file = onDisk();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit();
        EXPECT_EQ(stamp(), before);
        EXPECT_EQ(content.count(), 0);
        EXPECT_FALSE(library.isDirty());
        EXPECT_EQ(onDisk(), file);
    }
    // A real edit keeps the tag exactly as typed and stamps the day.
    library.setItemTag(item, QStringLiteral("  eth "));
    EXPECT_GT(stamp(), before);
    EXPECT_EQ(library.activeStore()->entries[0].items[0].tag, "  eth ");
    // An edit is announced as soon as it is made. The write that follows later would announce
    // again, so 1 here means the edit alone.
    EXPECT_EQ(content.count(), 1);
}

TEST_F(JournalLibraryDays, ReviewVerdictAndNote) {
    stage({entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC")})});
    const QString item = idOf(5001);
    // Returns a copy of the current review, so each use in the loop sees the state after the
    // latest step.
    const auto review = [&] { return library.activeStore()->entries[0].items[0].review; };
    struct Step {
        const char* verdict;
        // nullopt makes the loop call setItemReview() with two arguments. That differs from
        // passing an empty text, which replaces the note.
        std::optional<QString> note; // nullopt: left out
        std::optional<norvel::JournalReviewVerdict> expectVerdict;
        const char* expectNote;
    };
    using V = norvel::JournalReviewVerdict;
    // Each step starts from what the one before it left. The refused verdict, for instance, must
    // leave the correct verdict and the empty note of the step above it, and its own note x must
    // not get in either.
    const Step steps[] = {
        {"correct", QStringLiteral("clean entry"), V::correct, "clean entry"},
        {"wrong", std::nullopt, V::wrong, "clean entry"},  // note left out: kept
        {"correct", QString(""), V::correct, ""},          // empty note: replaces
        {"bogus", QStringLiteral("x"), V::correct, ""},    // refused
        {"", QStringLiteral("ignored"), std::nullopt, ""}, // cleared
    };
    // Starts at the default time, meaning not yet seen. The first step fills it in, and later
    // steps must find the same creation time although verdict and note change.
    norvel::TimePoint created{};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.verdict);
        if (s.note)
            library.setItemReview(item, QString::fromLatin1(s.verdict), *s.note);
        else
            library.setItemReview(item, QString::fromLatin1(s.verdict));
        ASSERT_EQ(review().has_value(), s.expectVerdict.has_value());
        // The last step clears the review, so there is nothing to compare and reading through the
        // optional would be invalid.
        if (!review())
            continue;
        EXPECT_EQ(review()->verdict, *s.expectVerdict);
        EXPECT_EQ(review()->note, s.expectNote);
        if (created == norvel::TimePoint{})
            created = review()->createdAt;
        EXPECT_EQ(review()->createdAt, created); // kept across changes
    }
    // Clearing an absent review still stamps and writes, and tells the views.
    QSignalSpy calendar(&library, &JournalLibrary::calendarChanged);
    QSignalSpy written(&library, &JournalLibrary::savedStateChanged);
    const auto stamp = library.activeStore()->entries[0].updatedAt;
    library.setItemReview(item, QString());
    EXPECT_EQ(calendar.count(), 1);
    library.waitForWrites();
    // Waiting is enough to see the write here, with no flush, in contrast to the note further
    // down.
    EXPECT_EQ(written.count(), 1);
    EXPECT_GT(library.activeStore()->entries[0].updatedAt, stamp);

    library.setItemReview(item, QStringLiteral("wrong"));
    library.setItemReviewNote(item, QStringLiteral("late"));
    // A note is typed text and waits for the delay like a body, so the library is still dirty
    // until the flush.
    EXPECT_TRUE(library.isDirty());
    library.flushNow();
    EXPECT_NE(onDisk().find("\"late\""), std::string::npos);
}

TEST_F(JournalLibraryDays, DeletingAnItemDeletesItsImagesAndDeletingADayKeepsThem) {
    stage({entryOn(1, QDate(2026, 3, 2), {itemWith(1, "A"), itemWith(2, "B")}),
           entryOn(2, QDate(2026, 3, 1), {itemWith(3, "C")})});
    auto* store = library.mutableStore();
    std::vector<std::string> first, second;
    // Three files for each of two items, so that one item's images can go while the other's stay.
    // The ids tell addImage the day first and the item second.
    for (int i = 0; i < 3; ++i) {
        first.push_back(*store->addImage(fixedId(1001), fixedId(5001), "img", "png"));
        second.push_back(*store->addImage(fixedId(1001), fixedId(5002), "img", "jpeg"));
    }
    const auto exists = [&](const std::string& name) { return fs::exists(root.paths.imagesDirectory(fixedId(1)) / name); };

    // Deleting an item takes its image files too. The day keeps its second item, whose files are
    // needed for the check after deleteDay().
    library.deleteItem(idOf(5001));
    library.waitForWrites(); // the files go once journal.json no longer names them
    for (const auto& name : first)
        EXPECT_FALSE(exists(name));
    ASSERT_EQ(library.activeStore()->entries[0].items.size(), 1u);

    // Deleting the whole day leaves its image files on disk although the journal no longer names
    // them, so a missing reference does not mean a missing file.
    library.deleteDay(idOf(1001));
    for (const auto& name : second)
        EXPECT_TRUE(exists(name));
    EXPECT_EQ(onDisk().find(second[0]), std::string::npos);
    ASSERT_EQ(library.activeStore()->entries.size(), 1u);
    EXPECT_EQ(library.selectedEntryId(), idOf(1002)); // the selection moved to what is left

    // The last item of the selected day takes the day with it.
    library.deleteItem(idOf(5003));
    EXPECT_TRUE(library.activeStore()->entries.empty());
    // With no day left to move to, the selection ends up empty instead of keeping the deleted
    // day's id.
    EXPECT_TRUE(library.selectedEntryId().isEmpty());
}

// Every way a day goes keeps its content hash, as sync hashes the day, beside journal.json through
// a restart. A record that cannot be written costs the deletion nothing and is said on standard error;
// the hash is still at hand until the program stops.
TEST_F(JournalLibraryDays, ADeletedDaysHashIsKeptThroughARestart) {
    struct Case {
        const char* name;
        std::function<void(TestLibrary&)> deleteIt;
        // False puts an obstacle in the record's way. The deletion itself must succeed in both
        // cases; what differs is the message and what a restart still knows.
        bool recordWritable;
    };
    const Case cases[] = {
        {"the day's delete", [](TestLibrary& l) { l.deleteDay(idOf(1001)); }, true},
        {"the selected day's delete", [](TestLibrary& l) { l.selectDay(idOf(1001)); l.deleteSelectedDay(); }, true},
        {"its last item deleted", [](TestLibrary& l) { l.deleteItem(idOf(5001)); }, true},
        {"a record that cannot be written", [](TestLibrary& l) { l.deleteDay(idOf(1001)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryRoot here;
        here.writeCatalog({journalInfo(1, "One")}, fixedId(1));
        here.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "plan")}),
                                       entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH")})});
        // A directory with the name of the record's temporary file makes that file impossible to
        // create, so writing the record fails while journal.json can still be written.
        const fs::path blocker = here.paths.journalDirectory(fixedId(1)) / "deleted-days.json.tmp";
        if (!c.recordWritable)
            fs::create_directories(blocker);
        std::string hash;
        std::string said;
        {
            // The inner scope ends this library before the next one starts, so whatever the second
            // one knows must have come from disk.
            TestLibrary before(here.paths);
            before.bootstrap();
            // Taken before the deletion, because afterwards the entry is gone and its hash could
            // not be worked out for comparison.
            hash = norvel::JournalSyncEncoding::contentHash(before.activeStore()->entries.at(0));
            // The capture spans both the deletion and the wait, as the message may come while the
            // write is being done. Reading the captured text ends the capture.
            testing::internal::CaptureStderr();
            c.deleteIt(before);
            before.waitForWrites();
            said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(readText(here.paths.journalJSON(fixedId(1))).find(idOf(1001).toStdString()), std::string::npos);
            // Holds in the case with the unwritable record too: the running library answers from
            // memory.
            EXPECT_EQ(before.syncDeletedEntryHashes(), (std::map<norvel::Uuid, std::string>{{fixedId(1001), hash}}));
        }
        // Compares two truth values, so the message must appear when the record fails and must be
        // absent when it is written.
        EXPECT_EQ(said.find("the record of deleted days could not be written") != std::string::npos,
                  !c.recordWritable) << said;
        TestLibrary after(here.paths);
        after.bootstrap();
        EXPECT_EQ(after.activeStore()->entries.size(), 1u);
        // After the restart the hash is known just where the record could be written. The failed
        // case ends with the day deleted and no hash for it.
        EXPECT_EQ(after.syncDeletedEntryHashes().contains(fixedId(1001)), c.recordWritable);
        if (c.recordWritable) {
            EXPECT_EQ(after.syncDeletedEntryHashes().at(fixedId(1001)), hash);
        }
    }
}

// A deletion older than the month the store keeps its tombstone is not told to sync any more (a day put
// back on purpose after it stands), and the next deletion's write leaves it out of the record.
TEST_F(JournalLibraryDays, ADeletionPastItsMonthIsNotToldNorKept) {
    LibraryRoot here;
    here.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    // Only day 2 is in the journal. Days 1 and 3 exist merely as old deletions in the record.
    here.writeJournal(fixedId(1), {entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH")})});
    const norvel::DeletedDaysRecord record(here.paths.journalDirectory(fixedId(1)));
    // Ages are counted back from the record's own clock at run time, so the cases do not depend on
    // the date of the run.
    const auto daysAgo = [](int days) {
        return norvel::DeletedDaysRecord::Clock::now() - std::chrono::days(days);
    };
    // The two ages, 31 and 29 days, lie just on either side of the month, and both records are on
    // disk before the library starts.
    ASSERT_TRUE(
        record.note({{fixedId(1001), "past its month", daysAgo(31)}, {fixedId(1003), "within", daysAgo(29)}},
                    daysAgo(29)));
    TestLibrary library(here.paths);
    library.bootstrap();
    EXPECT_EQ(library.syncDeletedEntryHashes(),
              (std::map<norvel::Uuid, std::string>{{fixedId(1003), "within"}}));
    // A new deletion makes the record be written again. That write drops day 1, past its month,
    // keeps day 3 and adds day 2.
    library.deleteDay(idOf(1002));
    library.waitForWrites();
    const std::string kept = readText(record.file);
    EXPECT_EQ(kept.find(fixedId(1001).toString()), std::string::npos) << kept;
    EXPECT_NE(kept.find(fixedId(1003).toString()), std::string::npos) << kept;
    EXPECT_NE(kept.find(fixedId(1002).toString()), std::string::npos) << kept;
}

TEST_F(JournalLibraryDays, EmptyItemsAndNewDays) {
    // No tag and no body, but a verdict. deleteEmptyItem() must leave it alone, because a
    // judgement would be lost with it.
    auto reviewed = itemWith(2, "", "");
    reviewed.review = norvel::JournalReview{norvel::JournalReviewVerdict::correct, "", {}, {}};
    stage({entryOn(1, QDate(2026, 3, 2), {itemWith(1, "\u3000", " "), reviewed, itemWith(3, "keep")})});
    library.deleteEmptyItem(idOf(5002)); // a review is content
    library.deleteEmptyItem(idOf(5001)); // an ideographic space is not
    const auto& items = library.activeStore()->entries[0].items;
    // Three items were staged and one was blank, so the reviewed one moves to the front and "keep"
    // follows it.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, fixedId(5002));

    library.addItemTo(idOf(1001));
    EXPECT_EQ(library.activeStore()->entries[0].items.size(), 3u);

    library.setSearchText(QStringLiteral("keep"));
    // Today's new day would not match the search "keep", so opening it clears the search as well
    // as creating and selecting the day.
    library.openOrCreateToday();
    EXPECT_TRUE(library.searchText().isEmpty());
    // The new day goes to the front of the store and starts with one blank item to type into.
    const auto& today = library.activeStore()->entries.front();
    EXPECT_EQ(library.selectedEntryId(), QString::fromStdString(today.id.toString()));
    ASSERT_EQ(today.items.size(), 1u);
    EXPECT_TRUE(JournalLibrary::itemIsEmpty(today.items[0]));
    EXPECT_EQ(JournalLibrary::dateOf(today), QDate::currentDate());
    const std::string file = onDisk();
    library.openOrCreateToday(); // found: selects it, writes nothing
    EXPECT_EQ(library.activeStore()->entries.size(), 2u);
    EXPECT_EQ(onDisk(), file);
}

// ---------------------------------------------------------------------------------------------
// Day page and positions

TEST_F(JournalLibraryDays, PositionsSitUnderTheFirstItemWhoseTagNamesThem) {
    const QDate day(2026, 3, 2);
    // Items 1 and 3 name the same coin in different case, and the position b2 opens a day later.
    // Together they show that matching ignores case, that the first match takes the position, and
    // that a page shows its own day's positions.
    stage({entryOn(1, day,
                   {itemWith(1, "BTC", "first"), itemWith(2, "ETH"), itemWith(3, "btc"), itemWith(4, "note")})},
          {position("p1", "BTCUSDT", day, 1.0), position("e1", "ETHUSDT", day, 2.0),
           position("e2", "ETHUSDT", day, 3.0), position("b2", "BTCUSDT", day.addDays(1), 9.0)});
    library.selectDay(idOf(1001));
    // Takes a place among the items shown, not in the stored day; the two agree here because no
    // search is set.
    const auto under = [&](int item) {
        QStringList ids;
        for (const auto& p : library.items()[item].toMap()["positions"].toList())
            ids << p.toMap()["id"].toString();
        return ids;
    };
    EXPECT_EQ(under(0), QStringList{"p1"});
    EXPECT_EQ(under(1), (QStringList{"e1", "e2"}));
    EXPECT_TRUE(under(2).isEmpty());
    const auto tilts = library.items()[1].toMap()["positions"].toList();
    EXPECT_DOUBLE_EQ(tilts[0].toMap()["tilt"].toDouble(), -0.4);
    EXPECT_DOUBLE_EQ(tilts[1].toMap()["tilt"].toDouble(), 0.5);

    // Hiding the first BTC item hides its position rather than moving it.
    library.setSearchText(QStringLiteral("btc"));
    library.selectDay(idOf(1001));
    const auto shown = library.items();
    ASSERT_EQ(shown.size(), 2);
    // Item 3 is the second one shown but keeps its number within the day, so a label does not
    // change with the search.
    EXPECT_EQ(shown[1].toMap()["index"].toInt(), 3);
    EXPECT_EQ(shown[1].toMap()["indexLabel"].toString(), QStringLiteral("条目 3"));
    EXPECT_TRUE(shown[1].toMap()["positions"].toList().isEmpty());
    library.setSearchText(QStringLiteral("first"));
    // Searching "first" leaves item 1 alone on the page, and it still holds p1. The position was
    // tied to its item all along and not dealt out among visible ones.
    EXPECT_TRUE(library.items()[0].toMap()["positions"].toList().size() == 1);
}

TEST_F(JournalLibraryDays, ReceiptFiguresUseTheExactCharacters) {
    const QDate day(2026, 3, 2);
    struct Case {
        double price, size;
        // The expected opening price, whose decimals grow as the price shrinks: 1.5 shows two,
        // 0.05 four and 0.001234 six.
        const char* priceText;
        // The size up to the separator. The test compares just this beginning and leaves what
        // follows open.
        const char* sizeHead;
    };
    const Case cases[] = {
        {43210.5, 2.000001, "43210.5", "2 BTC"}, {1.5, 150.26, "1.50", "150.3 BTC"},
        {0.05, 1.25, "0.0500", "1.250 BTC"},     {0.001234, 0.5, "0.001234", "0.5 BTC"},
    };
    std::vector<TradingPosition> positions;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The first position stays open and the other three are closed, which sets up the page
        // total of three results below.
        auto p = position("p" + std::to_string(i), "BTCUSDT", day, -12.5, i != 0);
        p.entryPrice = cases[i].price;
        // Without an exit price a receipt shows the opening price alone, even for a closed
        // position. One of them gets an exit price after the loop, to check the form with an
        // arrow.
        p.exitPrice.reset();
        p.peakSize = cases[i].size;
        // With the funding below, each net result is -12.5 - 3.2 + 0.45 = -15.25.
        p.commissions = {{"USDT", -3.2}};
        p.fundingPnl = 0.45;
        positions.push_back(p);
    }
    positions[1].exitPrice = 2.25;
    stage({entryOn(1, day, {itemWith(1, "BTC")})}, positions);
    library.selectDay(idOf(1001));
    const auto maps = library.items()[0].toMap()["positions"].toList();
    ASSERT_EQ(maps.size(), 4);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto m = maps[int(i)].toMap();
        EXPECT_TRUE(m["sizeText"].toString().startsWith(QString::fromUtf8(cases[i].sizeHead) + QStringLiteral(" \u00b7 ")));
        // This one has an exit price, so its text is a pair of prices and is checked separately
        // below.
        if (i != 1) {
            EXPECT_EQ(m["priceText"].toString(), QString::fromUtf8(cases[i].priceText));
        }
        // Commission comes first and funding second, each with its sign; the plus is written out
        // for a gain.
        EXPECT_EQ(m["feesText"].toString(), kMinus + QStringLiteral("3.20 \u00b7 +0.45"));
        EXPECT_EQ(m["netPnlText"].toString(), kMinus + QStringLiteral("15.25 USDT"));
    }
    EXPECT_EQ(maps[1].toMap()["priceText"].toString(), QStringLiteral("1.50 \u2192 2.25"));
    // An open position: only its opening, but its result all the same.
    const auto open = maps[0].toMap();
    EXPECT_FALSE(open["isClosed"].toBool());
    EXPECT_EQ(open["dateRange"].toString(), QStringLiteral("03-02 09:30"));
    EXPECT_EQ(maps[1].toMap()["dateRange"].toString(), QStringLiteral("03-02 09:30 \u2192 03-02 15:05"));
    EXPECT_EQ(open["laneLabel"].toString(), QStringLiteral("多"));
    EXPECT_DOUBLE_EQ(open["netPnl"].toDouble(), -15.25);

    // The page total counts closed positions only, with the ASCII hyphen.
    EXPECT_TRUE(library.pageHasPnl());
    // The open position shows -15.25 on its receipt but is left out here, so three results make
    // -45.75.
    EXPECT_DOUBLE_EQ(library.pagePnl(), -15.25 * 3);
    EXPECT_EQ(library.pagePnlText(), QStringLiteral("-45.75 USDT"));
    EXPECT_EQ(library.selectedDayKey(), QStringLiteral("2026-03-02"));
    EXPECT_EQ(library.selectedDayStamp(), QStringLiteral("3月2日 · 周一"));
    library.selectDay(QString());
    // With no day selected the stamp falls back to today's date, while the page total becomes
    // empty text.
    EXPECT_EQ(library.selectedDayStamp(),
              JournalLibrary::bigDateLabel(QDate::currentDate()) + QStringLiteral(" · ") +
                  JournalLibrary::weekdayName(QDate::currentDate()));
    EXPECT_TRUE(library.pagePnlText().isEmpty());
}

// Receipts and position days take the local time of each instant, on either side of a clock change.
TEST_F(JournalLibraryDays, ReceiptTimesAndPositionDaysFollowTheClockChange) {
    // Sets the process's time zone for this test and puts the former one back in its destructor,
    // so later tests are unaffected even if an ASSERT leaves the body early.
    struct Zone {
        // A copy of the text, because setenv may invalidate the pointer that getenv returned. Left
        // empty when TZ was not set, so that the destructor removes the variable instead of
        // setting it.
        std::optional<std::string> saved;
        Zone() {
            if (const char* tz = std::getenv("TZ"))
                saved = tz;
            setenv("TZ", "Europe/Berlin", 1);
            // Makes the C library take up the changed variable; the destructor does the same after
            // restoring it.
            tzset();
        }
        ~Zone() {
            if (saved)
                setenv("TZ", saved->c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
    } zone;
    // Berlin's clocks went forward at 02:00 on 2024-03-31 and back at 03:00 on 2024-10-27.
    const QDate spring(2024, 3, 30);
    const QDate autumn(2024, 10, 26);
    auto across = position("spring", "BTCUSDT", spring, 1.0);
    across.openTime = localMs(spring, 23, 30);
    // The wall clock moves four hours from 23:30 to 03:30, but three hours pass, as 02:00 to 03:00
    // is skipped. A receipt built with a fixed offset would show the close an hour off.
    across.closeTime = localMs(spring.addDays(1), 3, 30);
    auto back = position("autumn", "BTCUSDT", autumn, 1.0);
    back.openTime = localMs(autumn, 23, 59);
    // 02:30 occurs twice that night, so it cannot be named by wall-clock time alone. Starting from
    // 01:30, which occurs once, and adding two real hours lands on the second.
    back.closeTime = localMs(autumn.addDays(1), 1, 30) + 2 * 3600 * 1000; // the second 02:30 of the night
    stage({entryOn(1, spring, {itemWith(1, "BTC")}), entryOn(2, autumn, {itemWith(2, "BTC")})}, {across, back});

    // Works out the expected text through Qt's own local conversion, one instant at a time, as a
    // second opinion beside the literals.
    const auto stamp = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("MM-dd HH:mm"));
    };
    // Answers an empty text unless the day's first item has exactly one position, so a position
    // put under the wrong day fails the comparison instead of reading out of range.
    const auto receipt = [&](int day) {
        library.selectDay(idOf(day));
        const auto positions = library.items().value(0).toMap()["positions"].toList();
        return positions.size() == 1 ? positions[0].toMap()["dateRange"].toString() : QString();
    };
    EXPECT_EQ(receipt(1001), QStringLiteral("03-30 23:30 \u2192 03-31 03:30"));
    EXPECT_EQ(receipt(1001), stamp(across.openTime) + QStringLiteral(" \u2192 ") + stamp(*across.closeTime));
    EXPECT_EQ(receipt(1002), QStringLiteral("10-26 23:59 \u2192 10-27 02:30"));
    EXPECT_EQ(receipt(1002), stamp(back.openTime) + QStringLiteral(" \u2192 ") + stamp(*back.closeTime));
    EXPECT_EQ(JournalLibrary::positionDayKey(across.openTime), "2024-03-30");
    // One minute before midnight still belongs to the 26th. A position goes to the day it opened,
    // although it closed on the 27th.
    EXPECT_EQ(JournalLibrary::positionDayKey(back.openTime), "2024-10-26");
    // Each day's row counts its own position.
    for (const QVariant& day : library.days())
        EXPECT_EQ(day.toMap()["closedPositions"].toInt(), 1) << day.toMap()["dayKey"].toString().toStdString();
}

TEST_F(JournalLibraryDays, PositionDaysAreWrittenOnceAndKeepTheUsersNotes) {
    const QDate d1(2026, 3, 2), d2(2026, 3, 3), d3(2026, 3, 4);
    auto reviewed = itemWith(3, "", "");
    reviewed.review = norvel::JournalReview{norvel::JournalReviewVerdict::wrong, "", {}, {}};
    stage({entryOn(1, d1, {itemWith(1, "", "")}), entryOn(2, d2, {itemWith(2, "BTC", "my note")}),
           entryOn(3, d3, {reviewed})});
    const auto planned = [](int n, const char* tag) {
        auto item = itemWith(n, tag);
        return item;
    };
    // 2026-03-09 is given twice, and the second time repeats item 13 beside the new item 14, as
    // overlapping imports would. The last date has no items at all.
    const std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>> days = {
        {d1, {planned(10, "BTC")}},
        {d2, {planned(11, "ETH")}},
        {d3, {planned(12, "SOL")}},
        {QDate(2026, 3, 9), {planned(13, "BTC")}},
        {QDate(2026, 3, 9), {planned(13, "BTC"), planned(14, "ETH")}},
        {QDate(2026, 3, 10), {}},
    };
    // Five of the six elements add something. The repeated item 13 is not added again, and the
    // date without items creates no day, so three staged days become four.
    EXPECT_EQ(library.ensurePositionEntries(fixedId(1), days), 5);
    const auto& entries = library.activeStore()->entries;
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(JournalLibrary::dateOf(entries.front()), QDate(2026, 3, 9)); // created at the front
    EXPECT_EQ(entries.front().items.size(), 2u);
    // Collects the tags of day n in their stored order, finding the day by id because the import
    // has put a new one in front.
    const auto tagsOf = [&](int n) {
        std::vector<std::string> tags;
        for (const auto& e : entries)
            if (e.id == fixedId(1000 + n))
                for (const auto& i : e.items)
                    tags.push_back(i.tag);
        return tags;
    };
    EXPECT_EQ(tagsOf(1), (std::vector<std::string>{"BTC"}));         // the blank item gave way
    EXPECT_EQ(tagsOf(2), (std::vector<std::string>{"BTC", "ETH"}));  // the note stays first
    EXPECT_EQ(tagsOf(3), (std::vector<std::string>{"", "SOL"}));     // a reviewed item is content

    const std::string file = onDisk();
    QSignalSpy content(&library, &JournalLibrary::journalContentChanged);
    // Repeating the import finds its items already there, so it counts 0, leaves the file's bytes
    // alone and announces nothing.
    EXPECT_EQ(library.ensurePositionEntries(fixedId(1), days), 0);
    EXPECT_EQ(onDisk(), file);
    EXPECT_EQ(content.count(), 0);
    // No journal has id 9; the answer is 0 as well, so a caller cannot tell this from having
    // nothing to add.
    EXPECT_EQ(library.ensurePositionEntries(fixedId(9), days), 0);

    // The active journal's file refusing the write: nothing stays behind as imported.
    const fs::path path = root.paths.journalJSON(fixedId(1));
    fs::remove(path);
    // A directory in the journal's place makes the write fail, as a file cannot be renamed over
    // it.
    fs::create_directory(path);
    const std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>> more = {{QDate(2026, 4, 1), {planned(20, "BTC")}}};
    EXPECT_EQ(library.ensurePositionEntries(fixedId(1), more), 0);
    // The planned April day must not stay in memory after the failed write, or a later import
    // would take it for already written.
    EXPECT_EQ(library.activeStore()->entries.size(), 4u);
    fs::remove(path);
}

TEST_F(JournalLibraryDays, PositionDaysOfAnotherJournalAreWrittenToItsFile) {
    // Laid out without stage(), which knows a single journal. Journal 2 has no file yet, and the
    // import into it creates one although it is not the active journal.
    root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(1));
    library.bootstrap();
    const std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>> days = {{QDate(2026, 3, 2), {itemWith(1, "BTC")}}};
    EXPECT_EQ(library.ensurePositionEntries(fixedId(2), days), 1);
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(2))).find("\"BTC\""), std::string::npos);
    // Found as already present from the other journal's file, since that journal is not the one
    // bound.
    EXPECT_EQ(library.ensurePositionEntries(fixedId(2), days), 0);

    // A write that cannot land is a refusal, never a count of days.
    const fs::path file = root.paths.journalJSON(fixedId(2));
    const std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>> more = {{QDate(2026, 3, 3), {itemWith(2, "ETH")}}};
    const std::string before = readText(file);
    fs::remove(root.paths.journalBackup(fixedId(2)));
    // The good text moves to the backup's name and a directory takes the journal's, so the import
    // has the earlier day to read but nowhere to write.
    fs::rename(file, root.paths.journalBackup(fixedId(2)));
    fs::create_directory(file);
    EXPECT_EQ(library.ensurePositionEntries(fixedId(2), more), 0);
}

// What an import plans from is read where the journal is, the same for the active journal and
// another: only the days asked for, every tag counted trimmed, and only the identifiers asked about.
TEST_F(JournalLibraryDays, AnImportAsksOnlyForWhatItPlansFrom) {
    const std::vector<norvel::JournalEntry> entries = {
        entryOn(1, QDate(2026, 3, 2), {itemWith(1, " btc "), itemWith(2, "ETH")}),
        entryOn(2, QDate(2026, 3, 1), {itemWith(3, "btc"), itemWith(4, "")}),
        entryOn(3, QDate(2026, 2, 27), {itemWith(5, "SOL")})};
    root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(1));
    root.writeJournal(fixedId(1), entries);
    // Both journals hold the same entries, so the same expected facts serve for the active one and
    // the one that is not open.
    root.writeJournal(fixedId(2), entries);
    library.bootstrap();
    const std::set<std::string> keys = {JournalLibrary::dayKeyOf(QDate(2026, 3, 1)),
                                        JournalLibrary::dayKeyOf(QDate(2026, 3, 5))};
    for (const int journal : {1, 2}) {
        SCOPED_TRACE(journal == 1 ? "active" : "another journal");
        // Day 03-05 has no entry and must be absent from tagsByDay, not present with an empty
        // list. Of the ids, 6000 is not held and drops out, while the journal's other items are
        // not reported because nobody asked.
        const auto facts = library.importFacts(fixedId(journal), keys, {fixedId(5003), fixedId(5005), fixedId(6000)});
        const std::map<std::string, std::vector<std::string>> tags = {
            {JournalLibrary::dayKeyOf(QDate(2026, 3, 1)), {"btc", ""}}};
        EXPECT_EQ(facts.tagsByDay, tags);
        // Counted over the whole journal, not just the asked days: " btc " on 03-02 and "btc" on
        // 03-01 make 2. The blank tag is left out here, although tagsByDay keeps it in its place.
        EXPECT_EQ(facts.tagCounts, (std::map<std::string, int>{{"btc", 2}, {"ETH", 1}, {"SOL", 1}}));
        EXPECT_EQ(facts.heldIds, (std::set<norvel::Uuid>{fixedId(5003), fixedId(5005)}));
        // The earliest day counts, wherever it stands in the file, and its time is the start of
        // that day.
        EXPECT_EQ(library.firstEntryTime(fixedId(journal)), JournalLibrary::startOfDay(QDate(2026, 2, 27)));
    }
}

TEST_F(JournalLibraryDays, BindingsAreKeptInTheCatalog) {
    stage({});
    EXPECT_FALSE(library.exchangeBindingFor(fixedId(1)).has_value());
    const std::string before = readText(root.paths.catalogURL());
    library.setExchangeBinding(fixedId(1), norvel::JournalExchangeBinding{norvel::ExchangeVenue::binance, "main"});
    ASSERT_TRUE(library.exchangeBindingFor(fixedId(1)).has_value());
    EXPECT_EQ(library.exchangeBindingFor(fixedId(1))->accountLabel, "main");
    // The catalog is read right after the call, with no wait, so setting a binding must write it
    // before returning.
    EXPECT_NE(readText(root.paths.catalogURL()), before);
    EXPECT_EQ(library.journals()[0].toMap()["venue"].toString(), QStringLiteral("binance"));
    // Passing nullopt removes the binding instead of storing an empty one.
    library.setExchangeBinding(fixedId(1), std::nullopt);
    EXPECT_FALSE(library.exchangeBindingFor(fixedId(1)).has_value());
}

// ---------------------------------------------------------------------------------------------
// Month calendar

class CalendarLibrary : public TestLibrary {
  public:
    using TestLibrary::TestLibrary;
    // Sets the shown month directly, with no limit and no signal, so a test can look at fixed
    // months whatever today is. Pass the first day of a month, the form calendarMonth() keeps.
    void showMonth(const QDate& month) { m_calendarMonth = month; }
};

TEST(JournalLibraryCalendar, GridSizesStatesAndTotals) {
    LibraryRoot root;
    const QDate march(2026, 3, 1);
    auto correct = itemWith(1, "A");
    correct.review = norvel::JournalReview{norvel::JournalReviewVerdict::correct, "", {}, {}};
    auto wrong = itemWith(2, "B");
    wrong.review = norvel::JournalReview{norvel::JournalReviewVerdict::wrong, "", {}, {}};
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    root.writeJournal(fixedId(1), {
                                      entryOn(1, QDate(2026, 3, 2), {correct}),        // result wins: down
                                      entryOn(2, QDate(2026, 3, 4), {correct, wrong}), // mixed: down
                                      entryOn(3, QDate(2026, 3, 5), {itemWith(3, "C")}),
                                      entryOn(4, QDate(2026, 3, 6), {correct}),
                                  });
    norvel::TradingPositionSnapshot snapshot;
    // A loss of one cent is enough to outweigh the correct verdict on 03-02. The position opened
    // on 1 April is there to be left out of March's total.
    snapshot.positions = {position("a", "BTCUSDT", QDate(2026, 3, 2), -0.01),
                          position("b", "BTCUSDT", QDate(2026, 3, 3), 0.0), // no entry: still coloured
                          position("c", "BTCUSDT", QDate(2026, 3, 5), 0, false),
                          position("d", "BTCUSDT", QDate(2026, 3, 31), -1234.49),
                          position("e", "BTCUSDT", QDate(2026, 4, 1), 100.0)};
    writeText(root.paths.tradingJSON(fixedId(1)), snapshot.encode());
    CalendarLibrary library(root.paths);
    library.bootstrap();

    library.showMonth(march);
    const auto cells = library.calendarDays();
    // Weeks start on Monday and 1 March 2026 is a Sunday, so six blank cells come first; 6 + 31 =
    // 37 cells are then filled up to six full weeks.
    ASSERT_EQ(cells.size(), 42);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(cells[i].toMap()["inMonth"].toBool());
    // Turns a day of March into its cell: day 1 follows six blanks and sits at index 6. The offset
    // holds for this month alone.
    const auto cell = [&](int day) { return cells[5 + day].toMap(); };
    EXPECT_EQ(cell(1)["dayNumber"].toString(), QStringLiteral("1"));
    EXPECT_EQ(cell(2)["state"].toString(), QStringLiteral("down"));
    // A closed result of exactly zero colours the day up, and it does so without a journal entry
    // on that day.
    EXPECT_EQ(cell(3)["state"].toString(), QStringLiteral("up"));
    EXPECT_FALSE(cell(3)["hasEntry"].toBool());
    EXPECT_EQ(cell(4)["state"].toString(), QStringLiteral("down"));
    // The position on this day is still open, so it gives no colour and the entry alone decides
    // the state.
    EXPECT_EQ(cell(5)["state"].toString(), QStringLiteral("journaled"));
    EXPECT_EQ(cell(6)["state"].toString(), QStringLiteral("up"));
    EXPECT_EQ(cell(7)["state"].toString(), QStringLiteral("empty"));
    EXPECT_TRUE(cell(6)["hasEntry"].toBool());
    EXPECT_EQ(cell(31)["dayKey"].toString(), QStringLiteral("2026-03-31"));

    // The total is the sum of the coloured days: March only.
    EXPECT_TRUE(library.hasCalendarMonthPnl());
    EXPECT_DOUBLE_EQ(library.calendarMonthPnl(), -0.01 + 0.0 - 1234.49);
    // -0.01 and -1234.49 make -1234.50. The calendar writes it with the typographic minus, unlike
    // the page total.
    EXPECT_EQ(library.calendarMonthPnlText(), QString(QChar(0x2212)) + QStringLiteral("1234.50 USDT"));

    library.showMonth(QDate(2027, 2, 1));
    // February 2027 starts on a Monday and has 28 days, so it fills four weeks with no blanks.
    // February 2026 below starts on a Sunday, and 6 + 28 = 34 cells round up to 35.
    EXPECT_EQ(library.calendarDays().size(), 28);
    EXPECT_FALSE(library.hasCalendarMonthPnl());
    EXPECT_TRUE(library.calendarMonthPnlText().isEmpty());
    library.showMonth(QDate(2026, 2, 1));
    EXPECT_EQ(library.calendarDays().size(), 35);

    // Moving between months never passes the current one.
    QSignalSpy changed(&library, &JournalLibrary::calendarChanged);
    const QDate now = QDate::currentDate();
    library.showMonth(QDate(now.year(), now.month(), 1));
    // The current month is the upper limit, so a step beyond it changes nothing and sends no
    // signal.
    library.shiftCalendarMonth(1);
    EXPECT_EQ(changed.count(), 0);
    library.showMonth(march);
    library.shiftCalendarMonth(-1);
    EXPECT_EQ(library.calendarMonth(), QDate(2026, 2, 1));
    library.showMonth(QDate(now.year(), 1, 1));
    // A step far too long is cut back to the current month instead of being refused, so the
    // calendar still moves as far as it may.
    library.shiftCalendarMonth(120);
    EXPECT_EQ(library.calendarMonth(), QDate(now.year(), now.month(), 1));

    QSignalSpy selection(&library, &JournalLibrary::selectionChanged);
    // This day has a coloured cell from its position but no entry to open, so a click must leave
    // the selection as it is.
    library.selectCalendarDay(QStringLiteral("2026-03-03"));
    EXPECT_EQ(selection.count(), 0);
    // 5 March belongs to entry 3, and the calendar turns the day key into that entry's id.
    library.selectCalendarDay(QStringLiteral("2026-03-05"));
    EXPECT_EQ(library.selectedEntryId(), idOf(1003));
}

} // namespace
