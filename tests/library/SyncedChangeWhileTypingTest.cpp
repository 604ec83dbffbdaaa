// A synced change arriving while a tag is half typed: the tag is kept as typed, as the save timer
// keeps it, and what follows a finished tag waits for its editing to finish unless the change makes
// the tag's field afresh.
#include "LibraryTestRig.h"

#include "library/DayListModel.h"
#include "trading/TradingModels.h"

#include <QDateTime>

#include <algorithm>
#include <functional>

namespace {

using norvel::JournalEntry;
using norvel::JournalSyncMutation;

const QDate kTyped(2026, 3, 2);
const QDate kOther(2026, 3, 3);

struct SyncedChange {
    const char* name;
    std::function<void(TestLibrary&)> arrive;
    // Whether the tag's field is made afresh, its editing finished with it.
    bool finishes;
    std::function<void(TestLibrary&)> applied;
};

void PrintTo(const SyncedChange& change, std::ostream* out) {
    *out << change.name;
}

class SyncedChangeWhileTyping : public ::testing::TestWithParam<SyncedChange> {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two"), journalInfo(3, "Three")}, fixedId(1));
        root.writeJournal(fixedId(2), {});
        root.writeJournal(fixedId(3), {});
        root.writeJournal(fixedId(1), {entryOn(1, kTyped, {itemWith(1, "BTC", "long the range")}),
                                       entryOn(2, kOther, {itemWith(2, "ETH")})});
        norvel::TradingPosition position;
        position.id = "p1";
        position.symbol = "BTCUSDT";
        position.openTime = QDateTime(kTyped, QTime(9, 30)).toMSecsSinceEpoch();
        position.entryPrice = 100.0;
        position.peakSize = 1.0;
        norvel::TradingPositionSnapshot snapshot;
        snapshot.positions = {position};
        writeText(root.paths.tradingJSON(fixedId(1)), snapshot.encode());
        library.bootstrap();
        library.selectDay(idOf(1001));
        ASSERT_EQ(library.dayList()->count(), 2);
    }

    QStringList tags() const {
        QStringList out;
        for (const QVariant& row : library.tags())
            out << row.toMap().value(QStringLiteral("tag")).toString();
        return out;
    }
    // The typed item as its day's row shows it.
    QVariantMap typedItemRow() const {
        for (const QVariant& day : library.days())
            for (const QVariant& item : day.toMap().value(QStringLiteral("items")).toList())
                if (item.toMap().value(QStringLiteral("itemId")) == idOf(5001))
                    return item.toMap();
        return {};
    }
    std::string typedItemInMemory() const {
        for (const JournalEntry& entry : library.activeStore()->entries)
            for (const auto& item : entry.items)
                if (item.id == fixedId(5001))
                    return item.tag;
        return "<missing>";
    }
    std::string onDisk() {
        library.waitForWrites();
        return readText(root.paths.journalJSON(fixedId(1)));
    }
    bool onDiskHas(const std::string& text) { return onDisk().find(text) != std::string::npos; }
    // What the views show of the typed item while its tag is (`typing`) or is not being typed.
    void expectShown(const QString& tag, bool typing) {
        const QVariantMap row = typedItemRow();
        EXPECT_EQ(row.value(QStringLiteral("tag")).toString(), tag);
        EXPECT_EQ(row.value(QStringLiteral("positions")).toList().size(),
                  tag == QStringLiteral("BTC") ? 1 : 0);
        EXPECT_EQ(library.items().value(0).toMap().value(QStringLiteral("tag")).toString(), tag);
        EXPECT_TRUE(tags().contains(tag)) << tags().join(u',').toStdString();
        for (const QString& other :
             {QStringLiteral("BTC"), QStringLiteral("bre"), QStringLiteral("breakout")})
            if (other != tag) {
                EXPECT_FALSE(tags().contains(other))
                    << other.toStdString() << (typing ? " while typing" : "");
            }
    }

    LibraryRoot root;
    TestLibrary library{root.paths};
};

JournalEntry otherDayRetagged() {
    return entryOn(2, kOther, {itemWith(2, "XRP", "from the desk")});
}

const SyncedChange kChanges[] = {
    {"AnotherDayEdited",
     [](TestLibrary& library) {
         JournalSyncMutation change;
         change.entry = otherDayRetagged();
         change.entryID = change.entry.id;
         change.expectedLocalHash =
             norvel::JournalSyncEncoding::contentHash(entryOn(2, kOther, {itemWith(2, "ETH")}));
         EXPECT_EQ(library.queueSyncedChanges({change}, fixedId(1)).applied.size(), 1u);
     },
     false,
     [](TestLibrary& library) {
         const QVariantList tags = library.tags();
         EXPECT_TRUE(std::any_of(tags.begin(), tags.end(), [](const QVariant& row) {
             return row.toMap().value(QStringLiteral("tag")) == QStringLiteral("XRP");
         }));
     }},
    {"ADayAdded",
     [](TestLibrary& library) {
         library.queueSyncedEntry(entryOn(3, QDate(2026, 3, 4), {itemWith(3, "SOL")}), fixedId(1));
     },
     false, [](TestLibrary& library) { EXPECT_EQ(library.days().size(), 3); }},
    {"AnotherDayRemoved", [](TestLibrary& library) { library.queueSyncedRemoval(fixedId(1002), fixedId(1)); },
     false, [](TestLibrary& library) { EXPECT_EQ(library.days().size(), 1); }},
    {"AnotherJournalDeleted",
     [](TestLibrary& library) {
         EXPECT_EQ(library.deleteJournalFromRemote(fixedId(2)), int(JournalLibrary::RemoteDeletionResult::deleted));
     },
     false, [](TestLibrary& library) { EXPECT_EQ(library.journals().size(), 2); }},
    // Nothing arrives: the pending edits are written first, the tag as typed.
    {"PendingEditsWrittenFirst", [](TestLibrary& library) { library.prepareForRemoteApply(fixedId(1002)); },
     false, [](TestLibrary& library) { EXPECT_FALSE(library.isDirty()); }},
    // The day list's views start afresh: the field goes, and its editing finishes.
    {"TwoDaysAdded",
     [](TestLibrary& library) {
         std::vector<JournalSyncMutation> changes(2);
         changes[0].entry = entryOn(3, QDate(2026, 3, 4), {itemWith(3, "SOL")});
         changes[1].entry = entryOn(4, QDate(2026, 3, 5), {itemWith(4, "DOGE")});
         for (auto& change : changes)
             change.entryID = change.entry.id;
         EXPECT_EQ(library.queueSyncedChanges(changes, fixedId(1)).applied.size(), 2u);
     },
     true, [](TestLibrary& library) { EXPECT_EQ(library.days().size(), 4); }},
    // The day being typed in is made afresh, as the other computer merged it with the tag as typed.
    {"TheTypedDayChanged",
     [](TestLibrary& library) {
         JournalEntry day = *library.syncEntrySnapshot(fixedId(1001));
         day.items[0].body = "long the range, stop below";
         library.queueSyncedEntry(day, fixedId(1));
     },
     true,
     [](TestLibrary& library) {
         EXPECT_EQ(library.items().value(0).toMap().value(QStringLiteral("body")).toString(),
                   QStringLiteral("long the range, stop below"));
     }},
};

TEST_P(SyncedChangeWhileTyping, KeepsTheTagAsTypedAndFinishesItOnlyWithItsField) {
    const SyncedChange& change = GetParam();
    for (const char* typed : {"b", "br", "bre"})
        library.keepTypedTag(idOf(5001), QString::fromLatin1(typed));
    expectShown(QStringLiteral("BTC"), true);

    change.arrive(library);
    change.applied(library);
    // Kept as typed in the journal and in its file, whatever follows.
    EXPECT_EQ(typedItemInMemory(), "bre");
    EXPECT_TRUE(onDiskHas("\"bre\""));
    expectShown(change.finishes ? QStringLiteral("bre") : QStringLiteral("BTC"), !change.finishes);

    // Return: the tag as finished is what the views show and what the file holds.
    library.setItemTag(idOf(5001), QStringLiteral("breakout"));
    expectShown(QStringLiteral("breakout"), false);
    // With the save timer.
    EXPECT_TRUE(waitUntil([&] { return onDiskHas("\"breakout\""); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Changes, SyncedChangeWhileTyping, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
