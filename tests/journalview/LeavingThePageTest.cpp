#include "JournalViewRig.h"

#include "core/JournalStore.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

// The ways out of the page.
enum class Way { dayRow, calendarCell, newDay, tagChipSearch, journalKey, journalRow, quit };

// A tag typed and not confirmed is on screen; whatever the trader does next to leave the page, the
// journal holds it, and journal.json has it once the program ends.
class LeavingThePage : public JournalViewTest {
  protected:
    QQuickItem* inBlock(int entry, int index, const char* name) const {
        const auto blocks = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1000 + entry)));
        return index < blocks.size() ? one(QString::fromLatin1(name), blocks[index]) : nullptr;
    }
    QQuickItem* journalRow(int index) const { return visible(QStringLiteral("journalRow")).value(index); }
    QQuickItem* tagChip(const QString& tag) const {
        for (QQuickItem* chip : visible(QStringLiteral("tagChip")))
            if (shownTexts(chip).contains(tag))
                return chip;
        return nullptr;
    }

    void leave(Way way) {
        switch (way) {
        case Way::dayRow:
            return click(dayRowOf(3));
        case Way::calendarCell:
            // Today's own cell: choosing the day shown is a choice all the same.
            return click(calendarCellOf(QDate::currentDate()));
        case Way::newDay:
            return key(Qt::Key_N, Qt::ControlModifier);
        case Way::tagChipSearch:
            return click(tagChip(QStringLiteral("SOL")));
        case Way::journalKey:
            return key(Qt::Key_2, Qt::ControlModifier);
        case Way::journalRow:
            return click(journalRow(2));
        case Way::quit:
            // What every quit (the tray's, "--quit", a signal) and the window's close call first.
            return library->flushNow();
        }
    }

    bool listsTag(const QString& tag) const {
        const QVariantList tags = library->tags();
        return std::any_of(tags.begin(), tags.end(),
                           [&](const QVariant& row) { return row.toMap().value(QStringLiteral("tag")).toString() == tag; });
    }

    // Ends as the program does: the quit hook writes, then the window goes.
    void endProgram() {
        library->flushNow();
        view.reset();
    }
};

struct Leave {
    const char* name;
    Way way;
    // Whether the day that was typed in is still the journal's active one afterwards.
    bool sameJournal;
};

void PrintTo(const Leave& leave, std::ostream* out) {
    *out << leave.name;
}

class LeaveEachWay : public LeavingThePage, public ::testing::WithParamInterface<Leave> {};

TEST_P(LeaveEachWay, TheTypedTagAndBodyAreKept) {
    stageTradingJournal();
    open();
    // Written first into the body, saved as typed; then the tag, not confirmed.
    QQuickItem* body = inBlock(1, 1, "bodyArea");
    ASSERT_NE(body, nullptr);
    click(body);
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral(" watch the ratio"));
    QQuickItem* tag = inBlock(1, 0, "tagField");
    ASSERT_NE(tag, nullptr);
    click(tag);
    key(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("breakout"));
    ASSERT_TRUE(tag->hasActiveFocus());
    ASSERT_EQ(tag->property("text").toString(), QStringLiteral("breakout"));
    ASSERT_FALSE(listsTag(QStringLiteral("breakout"))); // the tag's editing has not finished

    leave(GetParam().way);
    settle(100);
    if (GetParam().sameJournal) {
        ASSERT_NE(itemInMemory(1), nullptr);
        EXPECT_EQ(itemInMemory(1)->tag, "breakout");
        EXPECT_TRUE(listsTag(QStringLiteral("breakout"))) << "leaving finished the tag's editing";
    } else {
        EXPECT_NE(library->activeJournalId(), idText(numberedId(1)));
        // The switch wrote the journal it left.
        ASSERT_TRUE(itemOnDisk(1));
        EXPECT_EQ(itemOnDisk(1)->tag, "breakout");
    }

    endProgram();
    const auto tagged = itemOnDisk(1);
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->tag, "breakout");
    const auto written = itemOnDisk(2);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->body, "ETH/BTC 汇率走弱，今天只观察，不追。 watch the ratio");
    expectNoWarnings();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeaveEachWay,
    ::testing::Values(Leave{"DayRow", Way::dayRow, true}, Leave{"CalendarCell", Way::calendarCell, true},
                      Leave{"NewDay", Way::newDay, true}, Leave{"TagChipSearch", Way::tagChipSearch, true},
                      Leave{"JournalKey", Way::journalKey, false},
                      Leave{"JournalRow", Way::journalRow, false}, Leave{"Quit", Way::quit, true}),
    [](const ::testing::TestParamInfo<Leave>& info) { return std::string(info.param.name); });

// A new item in the day whose tag is being typed: the day's items are made afresh, and the tag is
// handed over first.
TEST_F(LeavingThePage, AddingAnItemKeepsTheTagBeingTyped) {
    stageTradingJournal();
    open();
    QQuickItem* tag = inBlock(1, 0, "tagField");
    click(tag);
    key(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("breakout"));
    click(one(QStringLiteral("addItemButton"), sheetOf(numberedId(1001))));
    EXPECT_EQ(itemInMemory(1)->tag, "breakout");
    EXPECT_EQ(inBlock(1, 0, "tagField")->property("text").toString(), QStringLiteral("breakout"));
    endProgram();
    EXPECT_EQ(itemOnDisk(1)->tag, "breakout");
    expectNoWarnings();
}

// Another journal with as many days, shown in the same places of the page: its items show their
// own tags, and the words typed before the switch stay with the item they were typed into.
TEST_F(LeavingThePage, ATagBeingTypedStaysWithItsItemAcrossJournals) {
    stageTradingJournal();
    writeJournal(2, {day(11, QDate::currentDate(), {note(21, "LONG", "held overnight")})});
    writeJournal(3, {day(12, QDate::currentDate(), {note(31, "SHORT", "faded the open")})});
    open();
    key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return inBlock(11, 0, "tagField") != nullptr; }));
    settle(200);
    QQuickItem* tag = inBlock(11, 0, "tagField");
    ASSERT_NE(tag, nullptr);
    click(tag);
    key(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("breakout"));
    key(Qt::Key_3, Qt::ControlModifier);
    // The page is made again at its own pace: wait for the other journal's item, then for its tag.
    const auto tagShown = [&](int block, const QString& text) {
        return waitUntil([&] {
            QQuickItem* field = inBlock(block, 0, "tagField");
            return field && field->property("text").toString() == text;
        });
    };
    EXPECT_TRUE(tagShown(12, QStringLiteral("SHORT")))
        << (inBlock(12, 0, "tagField") ? inBlock(12, 0, "tagField")->property("text").toString().toStdString()
                                        : std::string("no field"));
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(tagShown(11, QStringLiteral("breakout")));
    endProgram();
    for (const auto& [n, tagText] : {std::pair{2, "breakout"}, std::pair{3, "SHORT"}}) {
        const auto entries =
            norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(numberedId(n)));
        ASSERT_TRUE(entries && !entries->empty());
        EXPECT_EQ(entries->front().items.at(0).tag, tagText) << "journal " << n;
    }
    expectNoWarnings();
}

// A tag half typed is written by the save timer like a body, within the same two seconds; but it is
// still being typed: the field, its cursor, the item's positions and the tag list stay as they are
// until its editing finishes.
TEST_F(LeavingThePage, TheSaveTimerWritesAHalfTypedTagAndLeavesItBeingTyped) {
    stageTradingJournal();
    open();
    // The day whose BTC item has its positions under it.
    click(dayRowOf(3));
    // Clicked once the page has scrolled to the day.
    QObject* scroller = view->rootObject()->findChild<QObject*>(QStringLiteral("pageScroller"));
    ASSERT_TRUE(scroller);
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* field = inBlock(3, 0, "tagField");
        return field && !scroller->property("running").toBool() &&
               field->mapToScene(QPointF(0, 0)).y() > 0 && field->mapToScene(QPointF(0, 0)).y() < view->height() - 40;
    }, 5000));
    const auto receiptsUnderTheItem = [&] {
        return all(QStringLiteral("receipt"), all(QStringLiteral("itemBlock"), sheetOf(numberedId(1003))).value(0)).size();
    };
    const int receipts = receiptsUnderTheItem();
    ASSERT_GT(receipts, 0);
    QQuickItem* tag = inBlock(3, 0, "tagField");
    click(tag);
    key(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("bre"));
    QSignalSpy tagsAnnounced(library.get(), &JournalLibrary::tagsChanged);
    QSignalSpy itemsAnnounced(library.get(), &JournalLibrary::itemsChanged);
    ASSERT_TRUE(waitUntil([&] { return itemOnDisk(5) && itemOnDisk(5)->tag == "bre"; }, 5000));
    EXPECT_EQ(tag, inBlock(3, 0, "tagField")) << "the field was made again";
    EXPECT_TRUE(tag->hasActiveFocus());
    EXPECT_EQ(tag->property("text").toString(), QStringLiteral("bre"));
    EXPECT_EQ(tag->property("cursorPosition").toInt(), 3);
    EXPECT_EQ(tagsAnnounced.count(), 0);
    EXPECT_EQ(itemsAnnounced.count(), 0);
    EXPECT_EQ(receiptsUnderTheItem(), receipts);

    type(QStringLiteral("akout"));
    key(Qt::Key_Return);
    EXPECT_EQ(itemInMemory(5)->tag, "breakout");
    EXPECT_GE(tagsAnnounced.count(), 1);
    EXPECT_TRUE(listsTag(QStringLiteral("breakout")));
    EXPECT_FALSE(listsTag(QStringLiteral("bre")));
    EXPECT_TRUE(waitUntil([&] { return itemOnDisk(5)->tag == "breakout"; }, 5000));
    expectNoWarnings();
}

// Typing that never pauses long enough for the save delay is on disk long before it stops: a
// crash loses the last two seconds at most.
TEST_F(LeavingThePage, SteadyTypingIsWrittenWhileItGoesOn) {
    stageTradingJournal();
    open();
    QQuickItem* body = inBlock(1, 0, "bodyArea");
    click(body);
    key(Qt::Key_End, Qt::ControlModifier);
    const std::string before = itemInMemory(1)->body;
    ASSERT_EQ(itemOnDisk(1)->body, before);

    // A key every 100 ms for five seconds.
    const QString words = QStringLiteral("held the level then added on the retest ");
    QString typed;
    QString typedInFirstSecond;
    bool writtenBeforeTheLastKey = false;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; clock.elapsed() < 5000; ++i) {
        if (const auto onDisk = itemOnDisk(1))
            writtenBeforeTheLastKey = writtenBeforeTheLastKey ||
                                      (!typedInFirstSecond.isEmpty() &&
                                       onDisk->body.starts_with(before + typedInFirstSecond.toStdString()));
        const QChar ch = words.at(i % words.size());
        QTest::sendKeyEvent(QTest::Click, view.get(),
                            ch == u' ' ? Qt::Key_Space : Qt::Key(ch.toUpper().unicode()), QString(ch),
                            Qt::NoModifier);
        typed += ch;
        if (clock.elapsed() < 1000)
            typedInFirstSecond = typed;
        runEventsFor(100);
    }
    ASSERT_EQ(itemInMemory(1)->body, before + typed.toStdString());
    EXPECT_TRUE(writtenBeforeTheLastKey);
    EXPECT_TRUE(waitUntil([&] { return itemOnDisk(1)->body == before + typed.toStdString(); }, 5000));
    expectNoWarnings();
}

} // namespace
