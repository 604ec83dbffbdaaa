/*
 * Drives the journal page with simulated wheel turns, clicks and pastes, then checks both what the
 * window shows and what the library holds. The tests write a small catalog and journal to disk
 * before opening the view, since the page is filled from those files. One scrolls a long list of
 * tag chips, one pastes and adds pictures that succeed or are refused, and one opens the file
 * dialog. The fixture supplies the wheel and clipboard steps; the rig beneath it supplies the
 * window, library, settings and paths they share.
 */
#include "JournalViewRig.h"

#include "core/JournalFiles.h"
#include "core/JournalStore.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWheelEvent>

#include <filesystem>

namespace {

class PicturesAndTags : public JournalViewTest {
  protected:
    // Turns the wheel over an item, one notch down.
    void wheelDown(QQuickItem* item) {
        // The event carries scene coordinates, so the item's centre is mapped first; the view then
        // delivers the turn to whatever lies at that point.
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // Qt counts wheel angles in eighths of a degree, so -120 is 15 degrees, one ordinary
        // notch, and the minus sign scrolls towards the end.
        QWheelEvent wheel(at, view->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // A hand turns a wheel a notch at a time; the view reads its speed from the times.
        wheelTime += 100;
        wheel.setTimestamp(wheelTime);
        // sendEvent delivers before it returns, which is why the event can live on the stack.
        QCoreApplication::sendEvent(view.get(), &wheel);
        settle(15);
    }

    // In milliseconds, and growing with each turn: the first notch is stamped 1100, the second
    // 1200. googletest builds a new fixture for each test, so the count starts again from 1000.
    quint64 wheelTime = 1000;

    // Puts a picture's bytes on the clipboard, as another program offers them, and waits until the
    // clipboard is ours: until then it still answers with what it held before.
    void offer(const QByteArray& png) {
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        // The clipboard takes ownership of the mime data here, so it must not be deleted or kept
        // for later use.
        QGuiApplication::clipboard()->setMimeData(mime);
        // A failed ASSERT leaves this helper but not the test that called it, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] {
            const QMimeData* now = QGuiApplication::clipboard()->mimeData();
            return now && now->data(QStringLiteral("image/png")) == png;
        }));
    }
};

// Two hundred tags: the chips stay inside the journal column, and the last one is reached by scrolling.
TEST_F(PicturesAndTags, ManyTagChipsScrollInsideTheColumn) {
    writeCatalog({journal(1, "Tags")});
    std::vector<norvel::JournalEntry> days;
    for (int d = 0; d < 20; ++d) {
        std::vector<norvel::JournalItem> items;
        for (int i = 0; i < 10; ++i) {
            // Numbers run from 1 to 200 without repeats: day 0 holds 1 to 10, and day 19 with i =
            // 9 gives 200. Padding to three digits makes 7 into T007, so the tags are all
            // distinct.
            const int n = d * 10 + i + 1;
            items.push_back(note(n, QStringLiteral("T%1").arg(n, 3, 10, QLatin1Char('0')).toStdString(), "note"));
        }
        days.push_back(day(d + 1, QDate::currentDate().addDays(-d), std::move(items)));
    }
    writeJournal(1, days);
    open(1440, 900);
    ASSERT_EQ(library->tags().size(), 200);

    QQuickItem* scroller = one(QStringLiteral("tagScroller"));
    ASSERT_TRUE(shown(scroller));
    // Climbs to the ancestor directly under the root item, the column whose height the chips must
    // stay within.
    QQuickItem* nav = scroller;
    while (nav->parentItem() && nav->parentItem() != root())
        nav = nav->parentItem();
    const auto bottomIn = [&](QQuickItem* item) { return item->mapToItem(nav, QPointF(0, item->height())).y(); };
    EXPECT_GT(scroller->property("contentHeight").toReal(), scroller->height());
    EXPECT_LE(bottomIn(scroller), nav->height());
    EXPECT_TRUE(shown(one(QStringLiteral("tagScrollBar"))));

    QQuickItem* last = nullptr;
    for (QQuickItem* chip : all(QStringLiteral("tagChip")))
        if (chip->property("modelData").toMap().value(QStringLiteral("tag")).toString() == QStringLiteral("T200"))
            last = chip;
    ASSERT_NE(last, nullptr);
    // Both edges must lie inside the scroller, so a chip cut off at the bottom counts as out of
    // view.
    const auto inView = [&](QQuickItem* chip) {
        const QPointF top = chip->mapToItem(scroller, QPointF(0, 0));
        return top.y() >= 0 && top.y() + chip->height() <= scroller->height();
    };
    // The last chip has to start out of view, or finding it in view later would prove nothing
    // about scrolling.
    EXPECT_FALSE(inView(last));
    screenshot(QStringLiteral("journal-many-tags-top-zh"));

    // The bound of 200 turns ends the loop if the list never reaches its end; the assertion after
    // it then reports the position.
    for (int turn = 0; turn < 200 && !scroller->property("atYEnd").toBool(); ++turn)
        wheelDown(scroller);
    ASSERT_TRUE(scroller->property("atYEnd").toBool()) << scroller->property("contentY").toReal() << " "
                                                       << scroller->property("contentHeight").toReal() << " "
                                                       << scroller->height();
    // The list may still be gliding after the last notch, and the chip's position must be settled
    // before it is measured and clicked.
    ASSERT_TRUE(waitUntil([&] { return !scroller->property("moving").toBool(); }, 3000));
    EXPECT_TRUE(inView(last));
    settings->setLanguage(QStringLiteral("en"));
    screenshot(QStringLiteral("journal-many-tags-end-en"));
    click(last);
    EXPECT_EQ(library->searchText(), QStringLiteral("T200"));
    expectNoWarnings();
}

// A stitched screenshot far larger than Qt decodes in one piece is pasted from the clipboard's own
// bytes; bytes that are no picture are refused with a word under the item, in either language.
TEST_F(PicturesAndTags, AHugeClipboardPictureIsPastedAndABrokenOneIsRefused) {
    writeCatalog({journal(1, "Charts")});
    writeJournal(1, {day(1, QDate::currentDate(), {note(1, "BTC", "plan")})});
    open();
    QQuickItem* block = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1001))).value(0);
    ASSERT_NE(block, nullptr);
    QQuickItem* body = one(QStringLiteral("bodyArea"), block);

    QByteArray png;
    {
        // Decoded, this is 8000 × 8000 × 3 = 192,000,000 bytes, while a single colour keeps the
        // PNG itself small.
        QImage image(8000, 8000, QImage::Format_RGB888);
        image.fill(QColor(0x1B, 0x1F, 0x27));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG", 80));
    }
    ASSERT_NO_FATAL_FAILURE(offer(png));
    click(body);
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("thumbnail"), block).size() == 1; }, 5000));
    // Its thumbnail is drawn, however large the picture.
    QQuickItem* thumbnail = visible(QStringLiteral("thumbnail"), block).value(0);
    QQuickItem* picture = nullptr;
    for (QQuickItem* child : thumbnail->childItems())
        if (child->inherits("QQuickImage"))
            picture = child;
    ASSERT_NE(picture, nullptr);
    // Waiting for the end of loading, not for Ready, lets a failed load show up at once in the
    // next check instead of running out the time.
    ASSERT_TRUE(waitUntil([&] { return picture->property("status").toInt() != 2; }, 20000)); // not Loading
    EXPECT_EQ(picture->property("status").toInt(), 1); // Ready
    EXPECT_GT(picture->property("implicitWidth").toReal(), 0);
    EXPECT_EQ(body->property("text").toString(), QStringLiteral("plan"));
    const auto& stored = library->activeStore()->entries[0].items[0].imageFilenames;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(onDisk().find(stored[0]), std::string::npos);
    // The stored file must match the clipboard's PNG byte for byte, so a picture that was decoded
    // and encoded again would fail here.
    EXPECT_TRUE(norvel::readFileBytes(paths.imagesDirectory(numberedId(1)) / stored[0]) == png.toStdString());
    EXPECT_FALSE(shown(one(QStringLiteral("imageNotice"), block)));

    const std::pair<const char*, const char*> languages[] = {{"zh-Hans", "无法粘贴图片："},
                                                             {"en", "Could not paste the image: "}};
    for (const auto& [language, prefix] : languages) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        // The bytes differ by language, so the wait in offer cannot be satisfied by what the
        // previous round left on the clipboard.
        ASSERT_NO_FATAL_FAILURE(offer(QByteArray("half a download of ") + language));
        click(body);
        ASSERT_TRUE(waitUntil([&] { return body->hasActiveFocus(); }));
        key(Qt::Key_V, Qt::ControlModifier);
        QQuickItem* notice = one(QStringLiteral("imageNotice"), block);
        ASSERT_TRUE(notice);
        ASSERT_TRUE(shown(notice));
        EXPECT_TRUE(notice->property("text").toString().startsWith(QString::fromUtf8(prefix)))
            << notice->property("text").toString().toStdString();
        // Still the one picture pasted earlier: a refused paste must not leave a file name in the
        // item.
        EXPECT_EQ(library->activeStore()->entries[0].items[0].imageFilenames.size(), 1u);
        screenshot(QStringLiteral("journal-paste-refused-") + QString::fromLatin1(language));
    }

    // A picture added from a file where pictures cannot be written (a file in the pictures' place):
    // the reason at the item too, and the page still says the journal is saved.
    const std::filesystem::path images = paths.imagesDirectory(numberedId(1));
    const std::filesystem::path aside = images.string() + ".aside";
    // With the directory moved away and a plain file under its name, nothing can be created
    // beneath that path. The pictures stay readable in the moved directory.
    std::filesystem::rename(images, aside);
    ASSERT_TRUE(norvel::atomicWriteFile(images, "a file where the pictures go"));
    // The source is the valid PNG stored earlier, so reading it can succeed and the obstacle is
    // the place it would be written to.
    const QString dropped = QString::fromStdString((aside / stored[0]).string());
    const QString itemId = library->items().value(0).toMap().value(QStringLiteral("itemId")).toString();
    const std::pair<const char*, const char*> added[] = {{"zh-Hans", "无法添加图片："}, {"en", "Could not add the image: "}};
    for (const auto& [language, prefix] : added) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        library->addImageFromUrl(itemId, QUrl::fromLocalFile(dropped));
        QQuickItem* notice = one(QStringLiteral("imageNotice"), block);
        ASSERT_TRUE(notice);
        ASSERT_TRUE(waitUntil([&] { return shown(notice); }));
        EXPECT_TRUE(notice->property("text").toString().startsWith(QString::fromUtf8(prefix)))
            << notice->property("text").toString().toStdString();
        // Comparing with a std::string compares the letters; two char pointers would compare
        // addresses.
        EXPECT_EQ(library->pageSavedState(), QString::fromUtf8(language == std::string("en") ? "Saved" : "已自动保存"));
        screenshot(QStringLiteral("journal-add-refused-") + QString::fromLatin1(language));
    }
    // The plain file has to go first, as a directory cannot be renamed onto an existing file.
    std::filesystem::remove(images);
    std::filesystem::rename(aside, images);
    expectNoWarnings();
}

// The add-image dialog opens over the window in the trader's Pictures folder, or home where there is none.
TEST_F(PicturesAndTags, TheAddImageDialogStartsInPicturesOrHome) {
    writeCatalog({journal(1, "Charts")});
    writeJournal(1, {day(1, QDate::currentDate(), {note(1, "BTC", "plan")})});
    open();
    // Looked up as a QObject because a dialog is not an item in the visual tree.
    QObject* dialog = root()->findChild<QObject*>(QStringLiteral("imageFileDialog"));
    ASSERT_NE(dialog, nullptr);
    QQuickItem* block = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1001))).value(0);
    const QString pictures = home.home() + QStringLiteral("/Pictures");
    // The round without the folder comes first, since the folder made in the second round stays.
    // The same dialog serves both, so its starting folder must be worked out anew at each opening.
    for (const bool withPictures : {false, true}) {
        SCOPED_TRACE(withPictures);
        if (withPictures) {
            ASSERT_TRUE(QDir().mkpath(pictures));
        }
        click(one(QStringLiteral("addImageButton"), block));
        ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
        EXPECT_EQ(dialog->property("parentWindow").value<QWindow*>(), view.get());
        EXPECT_EQ(dialog->property("currentFolder").toUrl(),
                  QUrl::fromLocalFile(withPictures ? pictures : home.home()));
        // Closes the dialog with nothing chosen; the wait after it makes sure the next click opens
        // a closed dialog.
        QMetaObject::invokeMethod(dialog, "reject");
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    }
    expectNoWarnings();
}

} // namespace
