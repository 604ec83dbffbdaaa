// The day list under a search while the days it shows are edited.
#include "LibraryTestRig.h"

#include <functional>

namespace {

std::string listedDays(const JournalLibrary& library) {
    QStringList ids;
    for (const QVariant& row : library.days())
        ids << row.toMap().value("entryId").toString().left(8);
    return ids.join(u' ').toStdString();
}

// Deleting the one item a search found leaves nothing of its day to show: the day leaves the list,
// as it would after any other change, instead of staying as an empty row.
TEST(DayListSearch, ADayLeavesTheListWhenItsLastShownItemIsDeleted) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Open")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "breakout"), itemWith(2, "ETH", "range")}),
                                   entryOn(2, QDate(2026, 3, 3), {itemWith(3, "BTC", "breakout again")})});
    JournalLibrary library(root.paths);
    library.bootstrap();
    library.setItemTag(idOf(5003), QStringLiteral("SOL"));
    library.flushNow(); // the page says saved before the search starts
    library.setSearchText(QStringLiteral("breakout"));
    ASSERT_EQ(listedDays(library), "00001002 00001001");

    library.deleteItem(idOf(5001));
    EXPECT_EQ(listedDays(library), "00001002");
    library.setSearchText(QString());
    EXPECT_EQ(listedDays(library), "00001002 00001001");
}

// Letters of every script are found whatever their case, by the list and by the selection alike, and
// a search that finds nothing empties both.
TEST(DayListSearch, LettersOfEveryScriptAreFoundInAnyCase) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Open")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "\xCE\xA3\xCE\xA4\xCE\x9F\xCE\xA0 hit")}),
                                   entryOn(2, QDate(2026, 3, 3), {itemWith(2, "\xEF\xBC\xA5\xEF\xBC\xB4\xEF\xBC\xA8", "\xD0\x9F\xD0\xA0\xD0\x9E\xD0\x91\xD0\x9E\xD0\x99")}),
                                   entryOn(3, QDate(2026, 3, 4), {itemWith(3, "SOL", "20 \xE2\x84\xAA cooler, \xC3\x84RGER \xE6\xAD\xA2\xE6\x8D\x9F")})});
    JournalLibrary library(root.paths);
    library.bootstrap();
    const struct {
        const char* query;
        const char* days; // as listed, newest first
    } cases[] = {
        {"\xCF\x83\xCF\x84\xCE\xBF\xCF\x80", "00001001"},  // Greek capitals by small letters
        {"\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB1", "00001002"},  // Cyrillic
        {"\xEF\xBD\x85\xEF\xBD\x94", "00001002"},            // full-width letters of a tag
        {"k cool", "00001003"},                                 // the Kelvin sign is a k
        {"\xC3\xA4rger \xE6\xAD\xA2", "00001003"},            // Latin with umlaut beside Han
        {"O", "00001003"},                                      // Greek and Cyrillic O are no Latin o
        {"q", ""},
    };
    for (const auto& c : cases) {
        library.setSearchText(QString::fromUtf8(c.query));
        EXPECT_EQ(listedDays(library), c.days) << c.query;
        const QString first = QString::fromUtf8(c.days).left(8);
        EXPECT_EQ(library.selectedEntryId().left(8), first) << c.query;
    }
}

// The selection asks whether a day holds the search of the day as it is, not of the texts the list
// kept for it: a day changed behind the list's back is looked at afresh.
TEST(DayListSearch, TheSelectionSeesTheDayAsItIsNow) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Open")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "breakout")}),
                                   entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "range")})});
    TestLibrary library(root.paths);
    library.bootstrap();
    library.setSearchText(QStringLiteral("zebra"));
    ASSERT_EQ(listedDays(library), "");
    const auto& entries = library.activeStore()->entries;
    EXPECT_FALSE(library.entryMatchesSearch(entries[1]));
    library.mutableStore()->entries[1].items[0].body = "a ZEBRA crossing";
    EXPECT_TRUE(library.entryMatchesSearch(entries[1]));
    EXPECT_FALSE(library.entryMatchesSearch(entries[0]));
}

} // namespace

// Deleting the selected day under a search selects the first stored day that the search finds now: a
// day edited into the search since the list was made counts, one edited out of it does not, and with
// none left nothing is selected.
TEST(DayListSearch, TheDayAfterADeletedOneIsTheFirstStoredDayTheSearchFindsNow) {
    const struct {
        const char* name;
        std::function<void(JournalLibrary&)> meanwhile;
        const char* selected; // first eight characters of the id; empty: nothing selected
    } cases[] = {
        {"nothing else changed", [](JournalLibrary&) {}, "00001004"},
        {"a day edited into the search",
         [](JournalLibrary& l) { l.setItemBody(idOf(5003), QStringLiteral("another breakout")); }, "00001003"},
        {"the first one edited out of it",
         [](JournalLibrary& l) { l.setItemBody(idOf(5004), QStringLiteral("range")); }, "00001001"},
        {"both others edited out of it",
         [](JournalLibrary& l) {
             l.setItemBody(idOf(5001), QStringLiteral("range"));
             l.setItemBody(idOf(5004), QStringLiteral("range"));
         },
         ""},
    };
    for (const auto& c : cases) {
        LibraryRoot root;
        root.writeCatalog({journalInfo(1, "Open")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(3, QDate(2026, 3, 9), {itemWith(3, "SOL", "range")}),
                                       entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "breakout")}),
                                       entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "breakout too")}),
                                       entryOn(4, QDate(2026, 3, 4), {itemWith(4, "XRP", "breakout three")})});
        JournalLibrary library(root.paths);
        library.bootstrap();
        library.setSearchText(QStringLiteral("breakout"));
        ASSERT_EQ(listedDays(library), "00001004 00001002 00001001") << c.name;
        library.selectDay(idOf(1002));
        c.meanwhile(library);
        library.deleteSelectedDay();
        EXPECT_EQ(library.selectedEntryId().left(8).toStdString(), c.selected) << c.name;
        library.flushNow();
    }
}
