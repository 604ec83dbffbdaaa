#include "JournalViewRig.h"

#include <QSignalSpy>

namespace {

class JournalWindowKeys : public JournalViewTest {
  protected:
    bool columnsShown(bool nav, bool list, bool inspector) const {
        return shown(one(QStringLiteral("navColumn"))) == nav &&
               shown(one(QStringLiteral("dayList"))) == list &&
               shown(one(QStringLiteral("inspector"))) == inspector && shown(one(QStringLiteral("dayPage")));
    }
};

// The window's shortcuts, the column modes and the search field, driven from the keyboard.
TEST_F(JournalWindowKeys, ShortcutsColumnsAndSearch) {
    stageTradingJournal();
    open();
    QSignalSpy settingsRequests(root(), SIGNAL(requestSettings()));

    // Ctrl+Shift+S cycles the layouts; the side card shows only in the first.
    EXPECT_TRUE(columnsShown(true, true, true));
    key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(library->columnMode(), 1);
    EXPECT_TRUE(columnsShown(false, true, false));
    EXPECT_TRUE(library->inspectorVisible());
    key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(columnsShown(false, false, false));
    EXPECT_EQ(one(QStringLiteral("columnModeButton"))->property("icon").toString(),
              QStringLiteral("rectangle"));
    key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(library->columnMode(), 0);
    EXPECT_TRUE(columnsShown(true, true, true));

    // Ctrl+0 and Ctrl+Alt+0 fold and unfold the side card, and the button follows.
    key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(columnsShown(true, true, false));
    EXPECT_FALSE(one(QStringLiteral("inspectorButton"))->property("highlighted").toBool());
    key(Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(columnsShown(true, true, true));

    // Ctrl+digit picks a journal by its place; a place with no journal changes nothing.
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(library->activeJournalName(), QStringLiteral("长线仓位"));
    EXPECT_TRUE(shownTexts(one(QStringLiteral("journalName"))).contains(QStringLiteral("长线仓位")));
    key(Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(library->activeJournalName(), QStringLiteral("长线仓位"));
    key(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(library->activeJournalName(), QStringLiteral("交易日记"));

    // Ctrl+F, then quick typing: the library hears of it once, after the pause.
    QSignalSpy searches(library.get(), &JournalLibrary::searchTextChanged);
    key(Qt::Key_F, Qt::ControlModifier);
    QQuickItem* field = one(QStringLiteral("searchField"));
    EXPECT_TRUE(field->hasActiveFocus());
    type(QStringLiteral("DOGE"));
    EXPECT_EQ(searches.count(), 0);
    EXPECT_TRUE(waitUntil([&] { return searches.count() == 1; }, 1000));
    runEventsFor(200);
    EXPECT_EQ(searches.count(), 1);
    EXPECT_EQ(library->searchText(), QStringLiteral("DOGE"));
    EXPECT_EQ(visible(QStringLiteral("dayRow")).size(), 1);
    EXPECT_EQ(visible(QStringLiteral("daySheet")).size(), 1);

    // Escape in the field empties it and leaves it; the library follows after the pause.
    key(Qt::Key_Escape);
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_TRUE(field->property("text").toString().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return library->searchText().isEmpty(); }, 1000));
    EXPECT_EQ(visible(QStringLiteral("dayRow")).size(), 3);

    // A tag chip searches at once and fills the field.
    QQuickItem* chip = nullptr;
    for (QQuickItem* c : visible(QStringLiteral("tagChip")))
        if (shownTexts(c).contains(QStringLiteral("ETH")))
            chip = c;
    click(chip);
    EXPECT_EQ(library->searchText(), QStringLiteral("ETH"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("ETH"));
    EXPECT_EQ(visible(QStringLiteral("dayRow")).size(), 2);

    // Ctrl+N opens today, clearing the search and the field.
    click(visible(QStringLiteral("dayRow")).value(1));
    EXPECT_EQ(library->selectedEntryId(), idText(numberedId(1003)));
    key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(library->selectedEntryId(), idText(numberedId(1001)));
    EXPECT_TRUE(library->searchText().isEmpty());
    EXPECT_TRUE(field->property("text").toString().isEmpty());

    // Ctrl+, asks for the settings.
    key(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settingsRequests.count(), 1);

    // Escape closes the journal dialog first, and only then the lightbox under it.
    click(visible(QStringLiteral("thumbnail")).value(0));
    QQuickItem* lightbox = one(QStringLiteral("lightbox"));
    ASSERT_TRUE(shown(lightbox));
    click(one(QStringLiteral("newJournalButton")));
    QQuickItem* dialog = one(QStringLiteral("journalDialog"));
    ASSERT_TRUE(shown(dialog));
    key(Qt::Key_Escape);
    EXPECT_FALSE(shown(dialog));
    EXPECT_TRUE(shown(lightbox));
    key(Qt::Key_Escape);
    EXPECT_FALSE(shown(lightbox));

    // The toolbar's buttons do what their shortcuts do.
    click(one(QStringLiteral("columnModeButton")));
    EXPECT_EQ(library->columnMode(), 1);
    click(one(QStringLiteral("columnModeButton")));
    click(one(QStringLiteral("columnModeButton")));
    click(one(QStringLiteral("inspectorButton")));
    EXPECT_FALSE(library->inspectorVisible());
    click(one(QStringLiteral("inspectorButton")));
    hover(one(QStringLiteral("inspectorButton")));
    settle(450);
    EXPECT_NE(withText(QStringLiteral("检查器 (Ctrl+0)")), nullptr);

    expectNoWarnings();
}

} // namespace
