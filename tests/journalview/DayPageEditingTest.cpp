#include "JournalViewRig.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

class DayPageEditing : public JournalViewTest {
  protected:
    QVariantList todayItems() const {
        for (const QVariant& day : library->days())
            if (day.toMap().value(QStringLiteral("entryId")).toString() == idText(numberedId(1001)))
                return day.toMap().value(QStringLiteral("items")).toList();
        return {};
    }
    QList<QQuickItem*> todayBlocks() const {
        return all(QStringLiteral("itemBlock"), sheetOf(numberedId(1001)));
    }
    QQuickItem* inBlock(int index, const char* name) const {
        const auto blocks = todayBlocks();
        return index < blocks.size() ? one(QString::fromLatin1(name), blocks[index]) : nullptr;
    }
    bool onDiskHas(const std::string& text) const { return onDisk().find(text) != std::string::npos; }
};

// Writing, adding, deleting and pasting in today's sheet, as a person would with mouse and keys.
TEST_F(DayPageEditing, TypingAddingDeletingAndPasting) {
    stageTradingJournal();
    open();
    ASSERT_EQ(todayBlocks().size(), 2);

    // A new item, written into: the text reaches journal.json after the save debounce.
    click(one(QStringLiteral("addItemButton"), sheetOf(numberedId(1001))));
    ASSERT_EQ(todayItems().size(), 3);
    ASSERT_EQ(todayBlocks().size(), 3);
    click(inBlock(2, "bodyArea"));
    EXPECT_TRUE(inBlock(2, "bodyArea")->hasActiveFocus());
    type(QStringLiteral("waiting for the retest"));
    EXPECT_EQ(inBlock(2, "bodyArea")->property("text").toString(), QStringLiteral("waiting for the retest"));
    EXPECT_TRUE(waitUntil([&] { return onDiskHas("waiting for the retest"); }, 2000));

    // Its tag, committed with Return, joins the tag chips of the journal list.
    click(inBlock(2, "tagField"));
    type(QStringLiteral("XRP"));
    key(Qt::Key_Return);
    bool chip = false;
    for (QQuickItem* c : visible(QStringLiteral("tagChip")))
        chip = chip || shownTexts(c).contains(QStringLiteral("XRP"));
    EXPECT_TRUE(chip);
    // The sheet was updated in place: the field keeps what was typed and the focus.
    EXPECT_TRUE(inBlock(2, "tagField")->hasActiveFocus());

    // An empty item goes at once, without asking.
    click(one(QStringLiteral("addItemButton"), sheetOf(numberedId(1001))));
    ASSERT_EQ(todayItems().size(), 4);
    ASSERT_EQ(todayBlocks().size(), 4);
    // Saving the new item at once wrote the tag typed before it too.
    EXPECT_TRUE(onDiskHas("\"XRP\""));
    click(inBlock(3, "deleteItemButton"));
    EXPECT_FALSE(shown(one(QStringLiteral("itemConfirmation"))));
    EXPECT_EQ(todayItems().size(), 3);

    // An item with text asks first; cancelling keeps it, confirming deletes it.
    click(inBlock(2, "deleteItemButton"));
    QQuickItem* confirmation = one(QStringLiteral("itemConfirmation"));
    ASSERT_TRUE(shown(confirmation));
    const QStringList asked = shownTexts(confirmation);
    EXPECT_TRUE(asked.contains(QStringLiteral("删除条目")));
    EXPECT_TRUE(asked.contains(QStringLiteral("确定要删除该条目吗？")));
    click(one(QStringLiteral("confirmCancel"), confirmation));
    EXPECT_FALSE(shown(confirmation));
    EXPECT_EQ(todayItems().size(), 3);
    click(inBlock(2, "deleteItemButton"));
    click(one(QStringLiteral("confirmDelete"), confirmation));
    EXPECT_FALSE(shown(confirmation));
    EXPECT_EQ(todayItems().size(), 2);
    EXPECT_FALSE(onDiskHas("waiting for the retest"));

    // An image on the clipboard becomes a thumbnail and no text.
    QQuickItem* body = inBlock(0, "bodyArea");
    const QString before = body->property("text").toString();
    click(body);
    QGuiApplication::clipboard()->setImage(chartPicture(7));
    key(Qt::Key_V, Qt::ControlModifier);
    settle(30);
    EXPECT_EQ(todayItems().value(0).toMap().value(QStringLiteral("images")).toList().size(), 1);
    EXPECT_EQ(inBlock(0, "bodyArea")->property("text").toString(), before);
    EXPECT_EQ(visible(QStringLiteral("thumbnail"), todayBlocks().value(0)).size(), 1);
    const auto images = paths.imagesDirectory(numberedId(1));
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(images), std::filesystem::directory_iterator{}), 4);

    // One picture in the lightbox: no arrows and no counter.
    click(visible(QStringLiteral("thumbnail"), todayBlocks().value(0)).value(0));
    QQuickItem* lightbox = one(QStringLiteral("lightbox"));
    ASSERT_TRUE(shown(lightbox));
    for (const char* name : {"lightboxPrevious", "lightboxNext", "lightboxCounter"})
        EXPECT_FALSE(shown(one(QString::fromLatin1(name)))) << name;
    key(Qt::Key_Escape);
    EXPECT_FALSE(shown(lightbox));

    // Text on the clipboard is pasted as text.
    QGuiApplication::clipboard()->setText(QStringLiteral(" then add on strength"));
    click(inBlock(0, "bodyArea"));
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(inBlock(0, "bodyArea")
                    ->property("text")
                    .toString()
                    .endsWith(QStringLiteral(" then add on strength")));

    // A day's trash deletes that day, whichever day is selected.
    const QString selected = library->selectedEntryId();
    click(one(QStringLiteral("deleteDayButton"), sheetOf(numberedId(1002))));
    QQuickItem* dayConfirmation = one(QStringLiteral("dayConfirmation"));
    ASSERT_TRUE(shown(dayConfirmation));
    EXPECT_TRUE(shownTexts(dayConfirmation)
                    .contains(QStringLiteral("确定要删除该日期的所有日记与条目吗？此操作无法撤销。")));
    click(one(QStringLiteral("confirmDelete"), dayConfirmation));
    EXPECT_EQ(library->days().size(), 2);
    EXPECT_EQ(library->selectedEntryId(), selected);
    EXPECT_FALSE(onDiskHas(idText(numberedId(1002)).toStdString()));
    EXPECT_TRUE(onDiskHas(" then add on strength"));

    expectNoWarnings();
}

// Reviewing a past item, and the lightbox over the page.
TEST_F(DayPageEditing, ReviewAndLightbox) {
    stageTradingJournal();
    open();

    // Three charts of the reviewed day: Right from the third shows the first.
    click(visible(QStringLiteral("dayRow")).value(1));
    settle(300);
    const auto thumbs = visible(QStringLiteral("thumbnail"), sheetOf(numberedId(1002)));
    ASSERT_EQ(thumbs.size(), 3);
    click(thumbs[2]);
    QQuickItem* lightbox = one(QStringLiteral("lightbox"));
    ASSERT_TRUE(shown(lightbox));
    EXPECT_TRUE(shownTexts(lightbox).contains(QStringLiteral("3 / 3")));
    key(Qt::Key_Right);
    EXPECT_TRUE(shownTexts(lightbox).contains(QStringLiteral("1 / 3")));
    key(Qt::Key_Left);
    EXPECT_TRUE(shownTexts(lightbox).contains(QStringLiteral("3 / 3")));
    screenshot(QStringLiteral("lightbox-zh"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(shown(lightbox));
    // A click anywhere but on its buttons closes it too.
    click(thumbs[0]);
    ASSERT_TRUE(shown(lightbox));
    click(lightbox, Qt::LeftButton, QPointF(30, 30));
    EXPECT_FALSE(shown(lightbox));

    // The positions day, chosen in the day list.
    click(visible(QStringLiteral("dayRow")).value(2));
    settle(300);
    QQuickItem* sheet = sheetOf(numberedId(1003));
    ASSERT_NE(sheet, nullptr);
    const auto blocks = all(QStringLiteral("itemBlock"), sheet);
    ASSERT_EQ(blocks.size(), 2);
    // Two receipts under the BTC item, one under ETH.
    EXPECT_TRUE(shownTexts(blocks[0]).contains(QStringLiteral("+391.73 USDT")));
    EXPECT_TRUE(shownTexts(blocks[0]).contains(QString::fromUtf8("−63.50 USDT")));
    EXPECT_TRUE(shownTexts(blocks[1]).contains(QStringLiteral("ETHUSDT 永续")));

    // The breakdown of a closed position, from its total row.
    click(withText(QStringLiteral("净盈亏"), blocks[0]));
    EXPECT_TRUE(shownTexts(blocks[0]).contains(QStringLiteral("  手续费")));
    EXPECT_TRUE(shownTexts(blocks[0]).contains(QString::fromUtf8("-12.90 USDT")));

    // A note typed before the verdict goes with the verdict.
    const auto box = [&] { return one(QStringLiteral("reviewBox"), blocks[0]); };
    QQuickItem* cta = one(QStringLiteral("reviewButton"), blocks[0]);
    ASSERT_TRUE(shown(cta));
    EXPECT_EQ(box(), nullptr);
    click(cta);
    ASSERT_TRUE(shown(box()));
    click(one(QStringLiteral("reviewNote"), box()));
    type(QStringLiteral("followed the plan"));
    library->flushNow();
    EXPECT_EQ(onDisk().find("followed the plan"), std::string::npos);
    click(one(QStringLiteral("verdict-correct"), box()));
    EXPECT_NE(onDisk().find("followed the plan"), std::string::npos);
    EXPECT_NE(onDisk().find("\"correct\""), std::string::npos);
    EXPECT_FALSE(shown(box()));
    EXPECT_FALSE(shown(one(QStringLiteral("reviewButton"), blocks[0])));
    // The seal stamps itself in.
    QQuickItem* seal = one(QStringLiteral("floatingSeal"), blocks[0]);
    ASSERT_NE(seal, nullptr);
    EXPECT_TRUE(waitUntil([&] { return seal->property("stamp").toReal() == 1.0; }, 1000));
    EXPECT_EQ(seal->property("verdict").toString(), QStringLiteral("correct"));
    EXPECT_TRUE(shownTexts(blocks[0]).contains(QStringLiteral("followed the plan")));
    settle(250);
    screenshot(QStringLiteral("day-page-review-zh"));

    // The seal reopens the box with the note; a changed note is saved as typed; Clear takes the
    // review away.
    click(seal);
    ASSERT_TRUE(shown(box()));
    QQuickItem* note = one(QStringLiteral("reviewNote"), box());
    EXPECT_EQ(note->property("text").toString(), QStringLiteral("followed the plan"));
    click(note);
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral(" again"));
    click(one(QStringLiteral("verdict-wrong"), box()));
    EXPECT_NE(onDisk().find("followed the plan again"), std::string::npos);
    EXPECT_NE(onDisk().find("\"wrong\""), std::string::npos);
    click(one(QStringLiteral("floatingSeal"), blocks[0]));
    click(one(QStringLiteral("clearReview"), box()));
    EXPECT_EQ(onDisk().find("followed the plan"), std::string::npos);
    EXPECT_TRUE(shown(one(QStringLiteral("reviewButton"), blocks[0])));
    EXPECT_FALSE(shown(one(QStringLiteral("floatingSeal"), blocks[0])));

    expectNoWarnings();
}

// What hangs under an item is kept while the item is written in: every keystroke refreshes the
// day, and the receipts, the charts and the day list's seals must follow it in place, not be made
// again (an open breakdown closed, a chart reloaded, a seal redrawn at each letter).
TEST_F(DayPageEditing, WritingInAnItemKeepsWhatHangsUnderIt) {
    stageTradingJournal();
    open();
    click(visible(QStringLiteral("dayRow")).value(2));
    settle(300);
    QQuickItem* sheet = sheetOf(numberedId(1003));
    ASSERT_NE(sheet, nullptr);
    QQuickItem* block = all(QStringLiteral("itemBlock"), sheet).value(0);
    ASSERT_NE(block, nullptr);
    const QList<QQuickItem*> receipts = all(QStringLiteral("receipt"), block);
    ASSERT_EQ(receipts.size(), 2);
    click(withText(QStringLiteral("净盈亏"), receipts[0]));
    ASSERT_TRUE(shownTexts(block).contains(QStringLiteral("  手续费")));

    click(one(QStringLiteral("bodyArea"), block));
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral(" then flat"));
    library->flushNow();
    EXPECT_NE(onDisk().find("then flat"), std::string::npos);
    EXPECT_EQ(all(QStringLiteral("receipt"), block), receipts);
    EXPECT_TRUE(shownTexts(block).contains(QStringLiteral("  手续费")));

    // The reviewed day with its charts, and its seals in the day list.
    click(visible(QStringLiteral("dayRow")).value(1));
    settle(300);
    QQuickItem* charted = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1002))).value(0);
    ASSERT_NE(charted, nullptr);
    const QList<QQuickItem*> thumbs = all(QStringLiteral("thumbnail"), charted);
    ASSERT_FALSE(thumbs.isEmpty());
    const QList<QQuickItem*> seals = all(QStringLiteral("rowSeal"), visible(QStringLiteral("dayRow")).value(1));
    ASSERT_FALSE(seals.isEmpty());
    click(one(QStringLiteral("bodyArea"), charted));
    type(QStringLiteral("!"));
    EXPECT_EQ(all(QStringLiteral("thumbnail"), charted), thumbs);
    EXPECT_EQ(all(QStringLiteral("rowSeal"), visible(QStringLiteral("dayRow")).value(1)), seals);
}

} // namespace

