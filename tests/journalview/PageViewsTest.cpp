#include "JournalViewRig.h"

#include "core/JournalStore.h"
#include "support/HeldFile.h"

#include <QDropEvent>
#include <QMimeData>

namespace {

// The library with its store within reach, to protect a journal that has days: no file on disk
// loads both read-only and with days.
class ProtectableLibrary : public JournalLibrary {
  public:
    using JournalLibrary::JournalLibrary;
    void protect() {
        store->readOnly = true;
        store->readOnlyReason = "test";
        m_errorBanner = QStringLiteral("日记只读：test");
        emit readOnlyChanged();
        emit bannersChanged();
        rebuildAfterStructuralChange();
    }
};

class PageViews : public JournalViewTest {
  protected:
    QList<QQuickItem*> blocksOf(int entry) const {
        return all(QStringLiteral("itemBlock"), sheetOf(numberedId(1000 + entry)));
    }
    int imagesOnDisk() const {
        const auto dir = paths.imagesDirectory(numberedId(1));
        return int(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}));
    }
    bool onDiskHas(const std::string& text) const { return onDisk().find(text) != std::string::npos; }
    // A chart saved where a person keeps pictures.
    QUrl pictureFile(int seed) const {
        const QString path = home.path(QStringLiteral("home/chart-%1.png").arg(seed));
        EXPECT_TRUE(chartPicture(seed).save(path, "PNG"));
        return QUrl::fromLocalFile(path);
    }
};

// A protected journal with days: nothing offered that would write, and what only shows still works.
TEST_F(PageViews, ReadOnlyJournalWithDays) {
    stageTradingJournal();
    // An unreviewed item of a past day, for the review button.
    std::vector<norvel::JournalEntry> entries = {
        day(1, QDate::currentDate(), {note(1, "BTC", "plan")}),
        day(2, QDate::currentDate().addDays(-3),
            {[] {
                 auto item = reviewed(note(3, "SOL", "two entries"), norvel::JournalReviewVerdict::correct, "kept");
                 item.imageFilenames = {chartName(1), chartName(2)};
                 return item;
             }(),
             note(4, "DOGE", "no review yet")})};
    writeJournal(1, entries);
    library = nullptr;
    {
        auto protectable = std::make_unique<ProtectableLibrary>(paths);
        protectable->bootstrap();
        protectable->protect();
        ProtectableLibrary* raw = protectable.get();
        library = std::move(protectable);
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->rootContext()->setContextProperty(QStringLiteral("journalLibrary"), raw);
        view->rootContext()->setContextProperty(QStringLiteral("appSettings"), settings);
        view->rootContext()->setContextProperty(QStringLiteral("calendarStore"), &calendar);
        view->resize(1440, 900);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/journal/JournalWindow.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->isExposed(); }));
        settle();
    }
    ASSERT_TRUE(library->isReadOnly());
    ASSERT_EQ(library->days().size(), 2);
    const std::string file = onDisk();
    EXPECT_TRUE(shown(one(QStringLiteral("errorBanner"))));

    click(dayRowOf(2));
    settle(300);
    const auto blocks = blocksOf(2);
    ASSERT_EQ(blocks.size(), 2);
    for (const char* name : {"deleteDayButton", "addItemButton", "addImageButton", "deleteItemButton", "removeImageBadge"})
        EXPECT_TRUE(visible(QString::fromLatin1(name)).isEmpty()) << name;

    // The fields show the day and take no typing.
    QQuickItem* body = one(QStringLiteral("bodyArea"), blocks[0]);
    EXPECT_EQ(body->property("text").toString(), QStringLiteral("two entries"));
    EXPECT_TRUE(body->property("readOnly").toBool());
    EXPECT_TRUE(one(QStringLiteral("tagField"), blocks[0])->property("readOnly").toBool());
    click(body);
    type(QStringLiteral("more"));
    EXPECT_EQ(body->property("text").toString(), QStringLiteral("two entries"));

    // The seal opens nothing; the review button of the unreviewed item opens its box, read-only.
    QQuickItem* seal = one(QStringLiteral("floatingSeal"), blocks[0]);
    ASSERT_TRUE(shown(seal));
    click(seal);
    EXPECT_EQ(one(QStringLiteral("reviewBox"), blocks[0]), nullptr);
    click(one(QStringLiteral("reviewButton"), blocks[1]));
    QQuickItem* box = one(QStringLiteral("reviewBox"), blocks[1]);
    ASSERT_TRUE(shown(box));
    EXPECT_TRUE(one(QStringLiteral("reviewNote"), box)->property("readOnly").toBool());
    click(one(QStringLiteral("verdict-wrong"), box));
    EXPECT_FALSE(library->activeStore()->entries[1].items[1].review.has_value());

    // Thumbnails still open the lightbox.
    const auto thumbs = visible(QStringLiteral("thumbnail"), blocks[0]);
    ASSERT_EQ(thumbs.size(), 2);
    click(thumbs[1]);
    QQuickItem* lightbox = one(QStringLiteral("lightbox"));
    ASSERT_TRUE(shown(lightbox));
    EXPECT_TRUE(shownTexts(lightbox).contains(QStringLiteral("2 / 2")));
    screenshot(QStringLiteral("journal-read-only-days-zh"));
    key(Qt::Key_Escape);

    key(Qt::Key_N, Qt::ControlModifier);
    library->flushNow();
    EXPECT_EQ(library->days().size(), 2);
    EXPECT_EQ(onDisk(), file);
    expectNoWarnings();
}

// Choosing a day far down the list brings its sheet into the page's clipped view, its top showing.
TEST_F(PageViews, ChoosingADayScrollsToIt) {
    writeCatalog({journal(1, "交易日记")});
    std::vector<norvel::JournalEntry> entries;
    for (int i = 0; i < 30; ++i)
        entries.push_back(day(i + 1, QDate::currentDate().addDays(-i),
                              {note(2 * i + 1, "BTC", "day " + std::to_string(i)), note(2 * i + 2, "ETH", "more")}));
    writeJournal(1, entries);
    open();
    QQuickItem* timeline = one(QStringLiteral("timeline"));
    ASSERT_NE(timeline, nullptr);
    const auto inView = [&](int entry) {
        QQuickItem* sheet = sheetOf(numberedId(1000 + entry));
        if (!sheet || !sheet->isVisible())
            return false;
        // The page clips its list: the sheet's top must lie inside what the page shows.
        QQuickItem* page = one(QStringLiteral("dayPage"));
        const QRectF shownArea = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
        const QPointF top = sheet->mapToScene(QPointF(0, 0));
        return top.y() >= shownArea.top() && top.y() + 60 <= shownArea.bottom();
    };
    EXPECT_TRUE(inView(1));
    EXPECT_FALSE(inView(12));
    for (const int entry : {12, 3, 15}) {
        SCOPED_TRACE(entry);
        QQuickItem* row = dayRowOf(entry);
        ASSERT_NE(row, nullptr);
        click(row);
        settle(400);
        EXPECT_EQ(library->selectedEntryId(), idText(numberedId(1000 + entry)));
        EXPECT_TRUE(inView(entry));
    }
    expectNoWarnings();
}

// Deleting a day or making today's takes one row and one sheet away or adds one: the rows and sheets
// of the other days stay the very items they were (with the focus and the scroll inside them), and
// every row shows what the day list says of its day.
TEST_F(PageViews, ADayMadeOrDeletedLeavesTheOtherRowsAndSheetsStanding) {
    writeCatalog({journal(1, "交易日记")});
    const QDate today = QDate::currentDate();
    std::vector<norvel::JournalEntry> entries;
    for (int i = 0; i < 6; ++i)
        entries.push_back(day(i + 1, today.addDays(-1 - 9 * i), {note(i + 1, "BTC", "day " + std::to_string(i))}));
    writeJournal(1, entries);
    open();
    const auto rowsAsListed = [&] {
        QStringList shown;
        QStringList listed;
        for (const QVariant& row : library->days())
            listed << row.toMap().value("entryId").toString() + (row.toMap().value("showMonthHeader").toBool() ? "+" : "") +
                          (row.toMap().value("isSelected").toBool() ? "*" : "");
        QList<QQuickItem*> rows = visible(QStringLiteral("dayRow"));
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        for (QQuickItem* row : rows) {
            const QVariant day = row->parentItem()->property("day");
            shown << field(day, "entryId").toString() + (field(day, "showMonthHeader").toBool() ? "+" : "") +
                         (field(day, "isSelected").toBool() ? "*" : "");
        }
        return std::make_pair(shown, listed);
    };
    // The sheets near the top stay made wherever the page scrolls to; the rows all show.
    const auto itemsOf = [&](std::initializer_list<int> sheets) {
        QList<QQuickItem*> items;
        for (const int n : {1, 3, 4, 5, 6})
            items << dayRowOf(n);
        for (const int n : sheets)
            items << sheetOf(numberedId(1000 + n));
        return items;
    };
    library->selectDay(idText(numberedId(1003)));
    settle();
    const QList<QQuickItem*> before = itemsOf({1, 3});
    ASSERT_FALSE(before.contains(nullptr));

    library->deleteDay(idText(numberedId(1002)));
    settle(200);
    EXPECT_EQ(dayRowOf(2), nullptr);
    EXPECT_EQ(itemsOf({1, 3}), before);
    auto [shown, listed] = rowsAsListed();
    EXPECT_EQ(shown, listed);

    library->openOrCreateToday();
    settle(200);
    EXPECT_EQ(itemsOf({1}), before.mid(0, 6));
    std::tie(shown, listed) = rowsAsListed();
    EXPECT_EQ(shown, listed);
    EXPECT_EQ(library->days().size(), 6);
    EXPECT_TRUE(library->days().at(0).toMap().value("isToday").toBool());
    expectNoWarnings();
}

// Pictures: the badge removes one, the add-image button asks for a file, a file dropped on an item
// joins it; each reaches journal.json and the images folder.
TEST_F(PageViews, RemovingAddingAndDroppingPictures) {
    stageTradingJournal();
    open();
    click(dayRowOf(2));
    settle(300);
    auto blocks = blocksOf(2);
    ASSERT_EQ(blocks.size(), 2);
    ASSERT_EQ(visible(QStringLiteral("thumbnail"), blocks[0]).size(), 3);
    ASSERT_EQ(imagesOnDisk(), 3);

    // The badge of the second picture.
    QQuickItem* badge = one(QStringLiteral("removeImageBadge"), visible(QStringLiteral("thumbnail"), blocks[0])[1]);
    ASSERT_TRUE(shown(badge));
    click(badge);
    // The removal runs after the tap, and the file goes once journal.json no longer names it.
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("thumbnail"), blocks[0]).size() == 2; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return imagesOnDisk() == 2 && !onDiskHas(chartName(2)); }, 5000));
    EXPECT_TRUE(onDiskHas(chartName(3)));
    EXPECT_FALSE(shown(one(QStringLiteral("lightbox")))); // the badge is not the thumbnail

    // The add-image button opens the file dialog; the chosen file joins the item.
    QObject* dialog = root()->findChild<QObject*>(QStringLiteral("imageFileDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->property("visible").toBool());
    click(one(QStringLiteral("addImageButton"), blocks[1]));
    EXPECT_EQ(one(QStringLiteral("dayPage"))->property("pendingImageItemId").toString(), idText(numberedId(5004)));
    EXPECT_TRUE(dialog->property("visible").toBool());
    // Chosen as a person chooses: the file in the dialog's folder, then the accept button, which
    // speaks the trader's language as its cancel button does.
    const QUrl picture = pictureFile(5);
    dialog->setProperty("currentFolder", picture.adjusted(QUrl::RemoveFilename));
    ASSERT_TRUE(waitUntil([&] { return withText(QStringLiteral("chart-5.png")) != nullptr; }, 3000));
    EXPECT_NE(withText(QStringLiteral("取消")), nullptr);
    click(withText(QStringLiteral("chart-5.png")));
    click(withText(QStringLiteral("添加")));
    EXPECT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("thumbnail"), blocks[1]).size() == 1; }, 5000));
    EXPECT_EQ(imagesOnDisk(), 3);
    ASSERT_EQ(library->activeStore()->entries[1].items[1].imageFilenames.size(), 1u);
    EXPECT_TRUE(onDiskHas(library->activeStore()->entries[1].items[1].imageFilenames[0]));

    // A file dropped on the first item.
    QMimeData mime;
    mime.setUrls({pictureFile(6)});
    const QPointF at = blocks[0]->mapToScene(QPointF(blocks[0]->width() / 2, 30));
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &move);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &drop);
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("thumbnail"), blocks[0]).size() == 3; }, 5000));
    EXPECT_EQ(imagesOnDisk(), 4);
    EXPECT_EQ(library->activeStore()->entries[1].items[0].imageFilenames.size(), 3u);
    screenshot(QStringLiteral("day-page-pictures-zh"));
    expectNoWarnings();
}

// A window on a journal whose positions are still being read shows its days at once, then the
// results and receipts where they belong when the read is done, without the trader doing anything.
TEST_F(PageViews, PositionsShowWhenTheyAreRead) {
    stageTradingJournal();
    const auto trading = norvel::readFileBytes(paths.tradingJSON(numberedId(1)));
    ASSERT_TRUE(trading.has_value());
    std::filesystem::remove(paths.tradingJSON(numberedId(1)));
    norvel::test::HeldFile held(paths.tradingJSON(numberedId(1)));
    ASSERT_TRUE(held.made());
    open(1440, 900, /*withPositions=*/false);
    library->selectDay(idText(numberedId(1003))); // the day of the positions
    settle(400);
    QQuickItem* row = dayRowOf(3);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(withText(QStringLiteral("+328.23 USDT")), nullptr);
    EXPECT_TRUE(shownTexts(sheetOf(numberedId(1003))).filter(QStringLiteral("USDT")).isEmpty());
    EXPECT_TRUE(shownTexts(row).contains(QStringLiteral("—")));

    held.give(*trading);
    ASSERT_TRUE(waitUntil([&] { return withText(QStringLiteral("+328.23 USDT"), dayRowOf(3)) != nullptr; }));
    settle(400);
    const QStringList page = shownTexts(sheetOf(numberedId(1003)));
    EXPECT_TRUE(page.contains(QStringLiteral("+328.23 USDT"))); // the day's result
    EXPECT_TRUE(page.contains(QStringLiteral("+391.73 USDT")));  // a receipt under the BTC item
    EXPECT_TRUE(page.contains(QString(QChar(0x2212)) + QStringLiteral("63.50 USDT")));
    EXPECT_EQ(shownTexts(dayRowOf(3)).filter(QStringLiteral("2 笔已平仓")).size(), 1);
    // The chosen day stays where the page put it, though the receipts made the page longer.
    QQuickItem* timeline = one(QStringLiteral("timeline"));
    const qreal top = sheetOf(numberedId(1003))->mapToItem(timeline, QPointF(0, 0)).y();
    EXPECT_NEAR(top, 20, 2);
    screenshot(QStringLiteral("journal-positions-arrived-zh"));
    expectNoWarnings();
}

// The window's first frame makes only the items that show; the items below the page follow just
// after it. A frame with an item missing where the page shows it, or an item that never comes, is
// what this guards against.
TEST_F(PageViews, TheFirstFrameHasEveryItemInViewAndTheRestFollow) {
    writeCatalog({journal(1, "交易日记")});
    const std::string longBody = "开盘前计划：等回踩企稳再考虑做多。\n第二行\n第三行\n第四行\n第五行\n第六行";
    // A short day first, so the next day's sheet starts on the page and ends below it.
    std::vector<norvel::JournalEntry> days{day(1, QDate::currentDate(), {note(1, "BTC", "只看不做。")})};
    for (int d = 1; d < 3; ++d)
        days.push_back(day(d + 1, QDate::currentDate().addDays(-d),
                           {note(10 * d + 1, "BTC", longBody), note(10 * d + 2, "ETH", longBody),
                            note(10 * d + 3, "SOL", longBody)}));
    writeJournal(1, days);
    library = std::make_unique<JournalLibrary>(paths);
    library->setWaitsForPositions(false);
    library->bootstrap();
    prepareView(1200, 700);

    struct Slot {
        bool inView = false;
        bool made = false;
    };
    std::vector<Slot> firstFrame;
    const auto connection = QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] {
        if (!firstFrame.empty())
            return;
        QQuickItem* timeline = one(QStringLiteral("timeline"));
        const qreal bottom = timeline->mapToScene(QPointF(0, timeline->height())).y();
        for (QQuickItem* slot : all(QStringLiteral("itemSlot")))
            firstFrame.push_back({slot->mapToScene(QPointF(0, 0)).y() < bottom,
                                  slot->property("item").value<QQuickItem*>() != nullptr});
    });
    view->setSource(QUrl(QStringLiteral("qrc:/qml/journal/JournalWindow.qml")));
    view->show();
    ASSERT_TRUE(waitUntil([&] { return !firstFrame.empty(); }));
    QObject::disconnect(connection);

    int below = 0;
    for (const Slot& slot : firstFrame) {
        EXPECT_TRUE(slot.made || !slot.inView) << "an item in view was missing from the first frame";
        below += slot.inView ? 0 : 1;
    }
    EXPECT_GT(below, 0) << "the fixture has no item below the page";

    settle();
    const QList<QQuickItem*> itemSlots = all(QStringLiteral("itemSlot"));
    ASSERT_GE(itemSlots.size(), int(firstFrame.size()));
    for (QQuickItem* slot : itemSlots)
        EXPECT_NE(slot->property("item").value<QQuickItem*>(), nullptr);
    EXPECT_EQ(all(QStringLiteral("itemBlock")).size(), itemSlots.size());
    expectNoWarnings();
}

} // namespace
