#include "JournalViewRig.h"

namespace {

class JournalList : public JournalViewTest {
  protected:
    QStringList names() const {
        QStringList out;
        for (const QVariant& row : library->journals())
            out << row.toMap().value(QStringLiteral("name")).toString();
        return out;
    }
    QQuickItem* row(int index) const { return visible(QStringLiteral("journalRow")).value(index); }

    // Presses on a row, moves the pointer in small steps to a point of the window and lets go.
    void drag(QQuickItem* from, QPoint to) {
        const QPoint start = centre(from);
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, start);
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(view.get(), start + (to - start) * i / steps);
            settle(10);
        }
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, to);
        settle(60);
    }
    QPoint at(QQuickItem* item, double fractionOfHeight) const {
        return item->mapToScene(QPointF(item->width() / 2, item->height() * fractionOfHeight)).toPoint();
    }
};

// Reordering by dragging, and the dialog that creates, renames and deletes journals.
TEST_F(JournalList, DraggingAndTheJournalDialog) {
    writeCatalog({journal(1, "Alpha"), journal(2, "Bravo"), journal(3, "Charlie"), journal(4, "Delta")});
    open();
    ASSERT_EQ(visible(QStringLiteral("journalRow")).size(), 4);

    // The first row into the lower half of the third: it becomes the third.
    drag(row(0), at(row(2), 0.75));
    EXPECT_EQ(names(), (QStringList{"Bravo", "Charlie", "Alpha", "Delta"}));
    EXPECT_EQ(library->activeJournalName(), QStringLiteral("Alpha"));

    // Let go on its own place, or away from every row: nothing moves.
    drag(row(1), at(row(1), 0.7));
    EXPECT_EQ(names(), (QStringList{"Bravo", "Charlie", "Alpha", "Delta"}));
    drag(row(3), at(row(3), 0.5) + QPoint(0, 200));
    EXPECT_EQ(names(), (QStringList{"Bravo", "Charlie", "Alpha", "Delta"}));
    // The upper half of the first row puts the last one on top.
    drag(row(3), at(row(0), 0.25));
    EXPECT_EQ(names(), (QStringList{"Delta", "Bravo", "Charlie", "Alpha"}));
    EXPECT_FALSE(shown(one(QStringLiteral("journalDialog"))));

    // A click selects; the right button offers renaming, with the name ready to be replaced.
    click(row(1));
    EXPECT_EQ(library->activeJournalName(), QStringLiteral("Bravo"));
    click(row(2), Qt::RightButton);
    QQuickItem* rename = withText(QStringLiteral("重命名"));
    ASSERT_NE(rename, nullptr);
    click(rename);
    QQuickItem* dialog = one(QStringLiteral("journalDialog"));
    ASSERT_TRUE(shown(dialog));
    EXPECT_TRUE(shownTexts(dialog).contains(QStringLiteral("重命名日记本")));
    QQuickItem* field = one(QStringLiteral("journalNameField"));
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("selectedText").toString(), QStringLiteral("Charlie"));
    type(QStringLiteral("Carry trades"));
    key(Qt::Key_Return);
    EXPECT_FALSE(shown(dialog));
    EXPECT_EQ(names().value(2), QStringLiteral("Carry trades"));

    // "+" asks for a name and creates the journal.
    click(one(QStringLiteral("newJournalButton")));
    ASSERT_TRUE(shown(dialog));
    EXPECT_TRUE(shownTexts(dialog).contains(QStringLiteral("新建日记本")));
    EXPECT_TRUE(field->property("text").toString().isEmpty());
    type(QStringLiteral("Echo"));
    click(one(QStringLiteral("dialogConfirm")));
    EXPECT_FALSE(shown(dialog));
    EXPECT_EQ(names().size(), 5);
    EXPECT_TRUE(names().contains(QStringLiteral("Echo")));

    // Deleting asks with the journal's name; the veil cancels, the button deletes.
    settings->setLanguage(QStringLiteral("en"));
    settle();
    click(row(0), Qt::RightButton);
    click(withText(QStringLiteral("Delete")));
    ASSERT_TRUE(shown(dialog));
    EXPECT_TRUE(shownTexts(dialog).contains(QStringLiteral(
        "Delete \"Delta\"? This cannot be undone and will remove it from all synced devices.")));
    screenshot(QStringLiteral("journal-dialog-delete-en"));
    click(dialog, Qt::LeftButton, QPointF(20, 20));
    EXPECT_FALSE(shown(dialog));
    EXPECT_EQ(names().size(), 5);
    click(row(0), Qt::RightButton);
    click(withText(QStringLiteral("Delete")));
    click(one(QStringLiteral("dialogConfirm")));
    EXPECT_FALSE(names().contains(QStringLiteral("Delta")));
    EXPECT_FALSE(std::filesystem::exists(paths.journalDirectory(numberedId(4))));

    expectNoWarnings();
}

// A journal alone can be neither dragged nor deleted.
TEST_F(JournalList, OneJournalStaysPut) {
    writeCatalog({journal(1, "Alpha")});
    open();
    drag(row(0), at(row(0), 0.5) + QPoint(0, 60));
    EXPECT_EQ(names(), QStringList{"Alpha"});
    click(row(0), Qt::RightButton);
    QQuickItem* remove = withText(QStringLiteral("删除"));
    ASSERT_NE(remove, nullptr);
    click(remove);
    EXPECT_FALSE(shown(one(QStringLiteral("journalDialog"))));
    key(Qt::Key_Escape);
    EXPECT_EQ(names(), QStringList{"Alpha"});
    expectNoWarnings();
}

} // namespace
