#include "JournalViewRig.h"

#include "core/JournalStore.h"

#include <QScreen>

namespace {

// What a person types is what the journal keeps, whatever is clicked next: the five ways the
// journal window lost text or showed an old state, each as a person would meet it.
class KeptEdits : public JournalViewTest {
  protected:
    QList<QQuickItem*> blocksOf(int entry) const {
        return all(QStringLiteral("itemBlock"), sheetOf(numberedId(1000 + entry)));
    }
    QQuickItem* inBlock(int entry, int index, const char* name) const {
        const auto blocks = blocksOf(entry);
        return index < blocks.size() ? one(QString::fromLatin1(name), blocks[index]) : nullptr;
    }
    bool onDiskHas(const std::string& text) const { return onDisk().find(text) != std::string::npos; }
};

// Fault 1: typing into an item's body, then choosing another day in the day list or in the month
// grid, while the body still has the focus.
TEST_F(KeptEdits, TypedBodySurvivesChoosingAnotherDay) {
    stageTradingJournal();
    open();
    const std::string planned = "开盘前计划：等回踩 67k 附近企稳再考虑做多，止损放在前低下方。";

    QQuickItem* body = inBlock(1, 0, "bodyArea");
    ASSERT_NE(body, nullptr);
    click(body);
    ASSERT_TRUE(body->hasActiveFocus());
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral(" held the line"));
    ASSERT_EQ(itemInMemory(1)->body, planned + " held the line");

    // A row of the day list: the field keeps the focus and what was typed.
    click(dayRowOf(3));
    settle(300);
    EXPECT_EQ(library->selectedEntryId(), idText(numberedId(1003)));
    EXPECT_EQ(itemInMemory(1)->body, planned + " held the line");
    library->flushNow();
    EXPECT_TRUE(onDiskHas(planned + " held the line"));

    // More typing, then today's cell of the month grid.
    body = inBlock(1, 0, "bodyArea");
    ASSERT_NE(body, nullptr);
    click(body);
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral(" twice"));
    ASSERT_EQ(itemInMemory(1)->body, planned + " held the line twice");
    QQuickItem* cell = calendarCellOf(QDate::currentDate());
    ASSERT_NE(cell, nullptr);
    click(cell);
    settle(300);
    EXPECT_EQ(library->selectedEntryId(), idText(numberedId(1001)));
    EXPECT_EQ(itemInMemory(1)->body, planned + " held the line twice");
    EXPECT_EQ(inBlock(1, 0, "bodyArea")->property("text").toString(),
              QString::fromStdString(planned + " held the line twice"));
    // The next keystroke goes on from what is on screen.
    type(QStringLiteral("!"));
    EXPECT_EQ(itemInMemory(1)->body, planned + " held the line twice!");
    library->flushNow();
    EXPECT_TRUE(onDiskHas(planned + " held the line twice!"));

    // The day list's own copy of the day is what is in memory.
    for (const QVariant& day : library->days()) {
        if (day.toMap().value(QStringLiteral("entryId")).toString() == idText(numberedId(1001))) {
            EXPECT_EQ(day.toMap()["items"].toList()[0].toMap()["body"].toString(),
                      QString::fromStdString(planned + " held the line twice!"));
        }
    }
    expectNoWarnings();
}

// Fault 2: a new item written into asks before it is deleted.
TEST_F(KeptEdits, AnItemWrittenIntoAsksBeforeItGoes) {
    stageTradingJournal();
    open();
    click(one(QStringLiteral("addItemButton"), sheetOf(numberedId(1001))));
    ASSERT_EQ(blocksOf(1).size(), 3);
    click(inBlock(1, 2, "bodyArea"));
    type(QStringLiteral("a sentence worth keeping"));
    click(inBlock(1, 2, "deleteItemButton"));
    QQuickItem* confirmation = one(QStringLiteral("itemConfirmation"));
    EXPECT_TRUE(shown(confirmation));
    ASSERT_EQ(blocksOf(1).size(), 3);
    library->flushNow();
    EXPECT_TRUE(onDiskHas("a sentence worth keeping"));
    click(one(QStringLiteral("confirmCancel"), confirmation));
    EXPECT_EQ(inBlock(1, 2, "bodyArea")->property("text").toString(), QStringLiteral("a sentence worth keeping"));

    // Emptied again, it goes without asking.
    click(inBlock(1, 2, "bodyArea"));
    for (int i = 0; i < 24; ++i)
        key(Qt::Key_Backspace);
    ASSERT_TRUE(inBlock(1, 2, "bodyArea")->property("text").toString().isEmpty());
    click(inBlock(1, 2, "deleteItemButton"));
    EXPECT_FALSE(shown(confirmation));
    EXPECT_EQ(blocksOf(1).size(), 2);
    expectNoWarnings();
}

// A tag typed into a new item and not confirmed is words on screen: its delete asks as well, though
// the tag's editing has not finished.
TEST_F(KeptEdits, AnItemWhoseTagIsBeingTypedAsksBeforeItGoes) {
    stageTradingJournal();
    open();
    click(one(QStringLiteral("addItemButton"), sheetOf(numberedId(1001))));
    ASSERT_EQ(blocksOf(1).size(), 3);
    click(inBlock(1, 2, "tagField"));
    type(QStringLiteral("eth"));
    click(inBlock(1, 2, "deleteItemButton"));
    QQuickItem* confirmation = one(QStringLiteral("itemConfirmation"));
    EXPECT_TRUE(shown(confirmation));
    ASSERT_EQ(blocksOf(1).size(), 3);
    click(one(QStringLiteral("confirmCancel"), confirmation));
    EXPECT_EQ(inBlock(1, 2, "tagField")->property("text").toString(), QStringLiteral("eth"));
    library->flushNow();
    EXPECT_TRUE(onDiskHas("\"eth\""));
    expectNoWarnings();
}

// Fault 3: words added to a reviewed item's note, then Done: the note row, the reopened box and the
// next keystroke all go on from them.
TEST_F(KeptEdits, AddedReviewNoteIsShownAndKept) {
    stageTradingJournal();
    open();
    click(dayRowOf(2));
    settle(300);
    const auto blocks = blocksOf(2);
    ASSERT_EQ(blocks.size(), 2);
    const QString before = QStringLiteral("等确认的规则有效，继续执行。");
    const QString after = before + QStringLiteral(" size up next time");

    click(one(QStringLiteral("floatingSeal"), blocks[0]));
    QQuickItem* box = one(QStringLiteral("reviewBox"), blocks[0]);
    ASSERT_TRUE(shown(box));
    QQuickItem* noteField = one(QStringLiteral("reviewNote"), box);
    EXPECT_EQ(noteField->property("text").toString(), before);
    click(noteField);
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral(" size up next time"));
    click(withText(QStringLiteral("完成"), box));
    EXPECT_FALSE(shown(one(QStringLiteral("reviewBox"), blocks[0])));

    // The note row under the item shows the words just added.
    EXPECT_TRUE(shownTexts(blocks[0]).contains(after));
    EXPECT_FALSE(shownTexts(blocks[0]).contains(before));

    // Reopened, the box holds them; one more keystroke keeps them on disk.
    click(one(QStringLiteral("floatingSeal"), blocks[0]));
    box = one(QStringLiteral("reviewBox"), blocks[0]);
    ASSERT_TRUE(shown(box));
    noteField = one(QStringLiteral("reviewNote"), box);
    EXPECT_EQ(noteField->property("text").toString(), after);
    click(noteField);
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral("!"));
    library->flushNow();
    EXPECT_TRUE(onDiskHas((after + QStringLiteral("!")).toStdString()));
    expectNoWarnings();
}

// Fault 4: a journal dragged sideways out of the journal column and let go beside a row.
TEST_F(KeptEdits, JournalDroppedOutsideTheColumnStaysPut) {
    writeCatalog({journal(1, "Alpha"), journal(2, "Bravo"), journal(3, "Charlie"), journal(4, "Delta")});
    open();
    const auto names = [&] {
        QStringList out;
        for (const QVariant& row : library->journals())
            out << row.toMap().value(QStringLiteral("name")).toString();
        return out;
    };
    const auto rows = [&] { return visible(QStringLiteral("journalRow")); };
    ASSERT_EQ(rows().size(), 4);
    QQuickItem* nav = one(QStringLiteral("navColumn"));
    const QStringList order = names();

    // Beside the third row, just right of the column, and far to its right over the day list.
    for (const double beside : {nav->width() + 24.0, nav->width() + 160.0}) {
        SCOPED_TRACE(beside);
        QQuickItem* from = rows().value(0);
        QQuickItem* third = rows().value(2);
        const QPoint start = centre(from);
        const QPoint to = third->mapToScene(QPointF(beside, third->height() * 0.75)).toPoint();
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, start);
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(view.get(), start + (to - start) * i / steps);
            settle(10);
        }
        // While the pointer is outside, no drop point is shown.
        EXPECT_EQ(nav->property("dropTargetIndex").toInt(), -1);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, to);
        settle(60);
        EXPECT_EQ(names(), order);
    }
    expectNoWarnings();
}

// Fault 5: Ctrl+N on a new journal, with no pointer movement at all: the window shows the new day.
// What the window shows is taken from the screen where there is one (xcb), else from the scene.
TEST_F(KeptEdits, CtrlNShowsTheNewDayWithoutThePointerMoving) {
    writeCatalog({journal(1, "交易日记")});
    writeJournal(1, {});
    open();
    ASSERT_TRUE(library->days().isEmpty());
    QQuickItem* page = one(QStringLiteral("dayPage"));
    QQuickItem* hint = one(QStringLiteral("emptyPageText"));
    ASSERT_TRUE(shown(hint));
    const QColor paper = page->property("color").value<QColor>();
    const QColor paperHi = page->property("theme").value<QObject*>()->property("paperHi").value<QColor>();
    ASSERT_NE(paper, paperHi);
    // As the program opens its window: raised and given the keyboard (there is no window manager to).
    view->raise();
    view->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return view->isActive(); }));
    settle();

    QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(library->days().size(), 1);
    EXPECT_TRUE(onDiskHas(library->selectedEntryId().toStdString()));

    // A few frames' time, and nothing else: no pointer event reaches the window.
    runEventsFor(400);
    EXPECT_FALSE(shown(hint));
    QQuickItem* sheet = one(QStringLiteral("daySheet"));
    ASSERT_TRUE(shown(sheet));
    const QPoint inSheet = sheet->mapToScene(QPointF(12, 40)).toPoint();
    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    const QImage grabbed = (onScreen ? view->screen()->grabWindow(view->winId()).toImage() : view->grabWindow())
                               .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(grabbed.isNull());
    const QPoint at = inSheet * grabbed.width() / view->width();
    const QColor seen = grabbed.pixelColor(at);
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 12;
    };
    EXPECT_TRUE(near(seen, paperHi)) << "seen " << seen.name().toStdString() << ", sheet "
                                     << paperHi.name().toStdString() << ", page " << paper.name().toStdString();
    saveScreenshot(*view, QStringLiteral("journal-ctrl-n-zh"));
    expectNoWarnings();
}

} // namespace
