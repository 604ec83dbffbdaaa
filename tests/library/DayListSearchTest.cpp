// The day list under a search while the days it shows are edited.
#include "LibraryTestRig.h"

namespace {

QString idOf(int n) {
    return QString::fromStdString(fixedId(n).toString());
}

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

} // namespace
