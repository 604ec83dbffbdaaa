// A sync pass bringing another computer's change to one day of the journal on screen while the
// trader types into a field of another day: the words typed are kept and written as typed, the field
// is left alone, and a tag being typed stays being typed, the tag list, its day's rows and the
// positions waiting for Return or for the field to be left.
#include "JournalViewRig.h"

#include "core/JournalStore.h"
#include "sync/JournalSyncEngine.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/FakeSyncBackend.h"
#include "sync/transport/LocalSourceProxy.h"

#include <QPointer>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A computer syncing journal 1 with the remote store in memory: its library, the proxy the sync
// thread reaches it through, and its engine.
struct Computer {
    Computer(JournalLibrary& library, norvel::FakeSyncBackend& remote, const std::string& device)
        : proxy(&library),
          engine(remote, proxy, device, norvel::JournalSyncStateStore(state.path().toStdString())) {}

    QTemporaryDir state;
    LocalSourceProxy proxy;
    norvel::JournalSyncEngine engine;
};

enum class Field { tag, body, reviewNote };

struct Typing {
    const char* name;
    Field field;
    // Return after the pass; otherwise the program ends with the words still being typed.
    bool pressReturn;
};

void PrintTo(const Typing& typing, std::ostream* out) {
    *out << typing.name;
}

class SyncWhileTyping : public JournalViewTest, public ::testing::WithParamInterface<Typing> {
  protected:
    QQuickItem* inBlock(int entry, int index, const char* name) const {
        const auto blocks = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1000 + entry)));
        return index < blocks.size() ? one(QString::fromLatin1(name), blocks[index]) : nullptr;
    }
    int receiptsUnder(int entry, int index) const {
        return int(all(QStringLiteral("receipt"),
                       all(QStringLiteral("itemBlock"), sheetOf(numberedId(1000 + entry))).value(index))
                       .size());
    }
    // Item n of journal 1 as its day's row shows it, and as journal.json has it once written.
    QVariantMap itemInRows(int n) const {
        for (const QVariant& day : library->days())
            for (const QVariant& item : day.toMap().value(QStringLiteral("items")).toList())
                if (item.toMap().value(QStringLiteral("itemId")).toString() == idText(numberedId(5000 + n)))
                    return item.toMap();
        return {};
    }
    std::optional<norvel::JournalItem> writtenItem(int n) const {
        if (library)
            library->waitForWrites();
        return itemOnDisk(n);
    }
    bool listsTag(const QString& tag) const {
        const QVariantList tags = library->tags();
        return std::any_of(tags.begin(), tags.end(), [&](const QVariant& row) {
            return row.toMap().value(QStringLiteral("tag")).toString() == tag;
        });
    }
    bool chipShows(const QString& tag) const {
        const auto chips = visible(QStringLiteral("tagChip"));
        return std::any_of(chips.begin(), chips.end(),
                           [&](QQuickItem* chip) { return shownTexts(chip).contains(tag); });
    }

    // One pass of this computer's engine on a thread of its own, as the sync worker runs it, while this
    // thread serves the library's calls.
    void passHere() {
        std::atomic<bool> done = false;
        std::thread pass([&] {
            here->engine.syncOnce();
            done = true;
        });
        const bool finished = waitUntil([&] { return done.load(); }, 20000);
        pass.join();
        ASSERT_TRUE(finished);
        EXPECT_EQ(here->engine.lastError(), "");
    }

    // Journal 1 on both computers, as it was when both last synced; the other computer then changes
    // today's ETH item, and its change waits on the remote store for this one's next pass.
    void stageBothComputers() {
        stageTradingJournal();
        writeCatalog({journal(1, "交易日记")});
        fs::copy(paths.root, otherPaths.root, fs::copy_options::recursive);
        open();
        other.bootstrap();
        here = std::make_unique<Computer>(*library, remote, "LAPTOP-DEVICE");
        there = std::make_unique<Computer>(other, remote, "DESK-DEVICE");
        passHere();
        there->engine.syncOnce();
        ASSERT_EQ(there->engine.lastError(), "");

        other.setItemTag(idText(numberedId(5002)), QStringLiteral("XRP"));
        other.setItemBody(idText(numberedId(5002)), QStringLiteral("ETH/BTC 汇率走弱，换成 XRP 观察。"));
        other.flushNow();
        there->engine.syncOnce();
        ASSERT_EQ(there->engine.lastError(), "");
    }

    void TearDown() override {
        here.reset();
        there.reset();
        other.flushNow();
        JournalViewTest::TearDown();
    }

    norvel::FakeSyncBackend remote;
    QTemporaryDir otherHome;
    norvel::JournalPaths otherPaths =
        norvel::JournalPaths::inRoot(otherHome.filePath(QStringLiteral("Journals")).toStdString());
    JournalLibrary other{otherPaths};
    std::unique_ptr<Computer> here;
    std::unique_ptr<Computer> there;
};

TEST_P(SyncWhileTyping, TheFieldIsLeftAloneAndItsWordsKept) {
    const Typing& typing = GetParam();
    stageBothComputers();
    const bool tag = typing.field == Field::tag;

    // The day the words are typed into: the BTC item under its receipts, or a reviewed item's note.
    const int entry = typing.field == Field::reviewNote ? 2 : 3;
    const int item = typing.field == Field::reviewNote ? 3 : 5;
    click(dayRowOf(entry));
    QObject* scroller = view->rootObject()->findChild<QObject*>(QStringLiteral("pageScroller"));
    ASSERT_TRUE(scroller);
    ASSERT_TRUE(waitUntil(
        [&] {
            QQuickItem* tagField = inBlock(entry, 0, "tagField");
            return tagField && !scroller->property("running").toBool() &&
                   tagField->mapToScene(QPointF(0, 0)).y() > 0 &&
                   tagField->mapToScene(QPointF(0, 0)).y() < view->height() - 200;
        },
        5000));
    const int receipts = receiptsUnder(3, 0);
    if (tag) {
        ASSERT_EQ(receipts, 2);
    }

    // The field as the page has it now.
    const auto findField = [&]() -> QQuickItem* {
        switch (typing.field) {
        case Field::tag:
            return inBlock(entry, 0, "tagField");
        case Field::body:
            return inBlock(entry, 0, "bodyArea");
        case Field::reviewNote:
            return inBlock(entry, 0, "reviewNote");
        }
        return nullptr;
    };
    if (typing.field == Field::reviewNote)
        click(inBlock(entry, 0, "floatingSeal"));
    QQuickItem* typedInto = findField();
    ASSERT_NE(typedInto, nullptr);
    click(typedInto);
    QString typed;
    std::function<std::string()> kept;
    switch (typing.field) {
    case Field::tag:
        key(Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("bre"));
        typed = QStringLiteral("bre");
        kept = [&] { return itemInMemory(item)->tag; };
        break;
    case Field::body:
        key(Qt::Key_End, Qt::ControlModifier);
        type(QStringLiteral(" held"));
        typed = QStringLiteral("美盘开盘前后两笔：先顺势做多，后来逆势空了一笔，止损。 held");
        kept = [&] { return itemInMemory(item)->body; };
        break;
    case Field::reviewNote:
        key(Qt::Key_End, Qt::ControlModifier);
        type(QStringLiteral(" size up"));
        typed = QStringLiteral("等确认的规则有效，继续执行。 size up");
        kept = [&] { return itemInMemory(item)->review->note; };
        break;
    }
    ASSERT_TRUE(typedInto->hasActiveFocus());
    ASSERT_EQ(typedInto->property("text").toString(), typed);
    const int cursor = typedInto->property("cursorPosition").toInt();
    ASSERT_EQ(kept(), typed.toStdString());
    ASSERT_FALSE(listsTag(QStringLiteral("bre")));

    // Whenever the views hear of the synced change, during the pass.
    QPointer<QQuickItem> field = typedInto;
    QStringList during;
    const auto look = [&] {
        if (!field || !field->hasActiveFocus() || field->property("text").toString() != typed ||
            field->property("cursorPosition").toInt() != cursor)
            during << QStringLiteral("the field was disturbed");
        if (listsTag(QStringLiteral("bre")))
            during << QStringLiteral("the half typed tag is listed");
        if (itemInRows(5).value(QStringLiteral("tag")).toString() != QStringLiteral("BTC"))
            during << QStringLiteral("the row shows the half typed tag");
        if (itemInRows(5).value(QStringLiteral("positions")).toList().size() != 2)
            during << QStringLiteral("the positions left the BTC item");
    };
    int heard = 0;
    const auto connection = QObject::connect(library.get(), &JournalLibrary::daysChanged, [&] {
        ++heard;
        look();
    });
    passHere();
    QObject::disconnect(connection);
    settle(100);
    EXPECT_GT(heard, 0);
    EXPECT_TRUE(during.isEmpty()) << during.join(u'\n').toStdString();

    // The other computer's change is in the journal, its row and the tag list.
    EXPECT_EQ(itemInMemory(2)->tag, "XRP");
    EXPECT_EQ(itemInRows(2).value(QStringLiteral("tag")).toString(), QStringLiteral("XRP"));
    EXPECT_TRUE(listsTag(QStringLiteral("XRP")));
    EXPECT_TRUE(chipShows(QStringLiteral("XRP")));
    // The field is as it was, its words in the journal and in journal.json.
    look();
    EXPECT_TRUE(during.isEmpty()) << during.join(u'\n').toStdString();
    EXPECT_EQ(field.data(), findField()) << "the field was made again";
    EXPECT_EQ(kept(), typed.toStdString());
    EXPECT_FALSE(chipShows(QStringLiteral("bre")));
    EXPECT_EQ(receiptsUnder(3, 0), receipts);
    const auto onDisk = writtenItem(item);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(tag                           ? onDisk->tag
              : typing.field == Field::body ? onDisk->body
                                            : onDisk->review->note,
              typed.toStdString());

    if (typing.pressReturn) {
        type(QStringLiteral("akout"));
        key(Qt::Key_Return);
        settle(100);
        // Finished: the tag list, the day's rows and the receipts follow it.
        EXPECT_TRUE(listsTag(QStringLiteral("breakout")));
        EXPECT_FALSE(listsTag(QStringLiteral("bre")));
        EXPECT_EQ(itemInRows(5).value(QStringLiteral("tag")).toString(), QStringLiteral("breakout"));
        EXPECT_EQ(receiptsUnder(3, 0), 0);
        EXPECT_TRUE(waitUntil([&] { return writtenItem(5) && writtenItem(5)->tag == "breakout"; }, 5000));
    } else {
        // The program ends with the words still being typed: they are in journal.json.
        library->flushNow();
        view.reset();
        here.reset();
        library.reset();
        const auto ended = writtenItem(item);
        ASSERT_TRUE(ended);
        EXPECT_EQ(tag                           ? ended->tag
                  : typing.field == Field::body ? ended->body
                                                : ended->review->note,
                  typed.toStdString());
        EXPECT_EQ(writtenItem(2)->tag, "XRP");
    }
    expectNoWarnings();
}

INSTANTIATE_TEST_SUITE_P(Fields, SyncWhileTyping,
                         ::testing::Values(Typing{"TagThenReturn", Field::tag, true},
                                           Typing{"TagThenTheEnd", Field::tag, false},
                                           Typing{"Body", Field::body, false},
                                           Typing{"ReviewNote", Field::reviewNote, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
