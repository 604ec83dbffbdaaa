// Two journals whose days and items share their ids, as a copy brought onto the drive (or an
// archive's) has them: words typed in one never reach the other, whatever the trader does after
// switching, and each journal.json holds only its own words.
#include "JournalViewRig.h"

#include "core/JournalStore.h"

namespace {

enum class Field { body, tag, reviewNote };
enum class Switch { journalRow, journalKey };
// What the trader does in the copy right after opening it; the program then ends.
enum class Then { quit, anotherDay, newDay, typeInCopy };

struct Case {
    const char* name;
    Field field;
    Switch way;
    Then then;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

using Items = std::map<norvel::Uuid, norvel::JournalItem>;

class WordsStayInTheirJournal : public JournalViewTest, public ::testing::WithParamInterface<Case> {
  protected:
    QQuickItem* inBlock(int entry, int index, const char* name) const {
        const auto blocks = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1000 + entry)));
        return index < blocks.size() ? one(QString::fromLatin1(name), blocks[index]) : nullptr;
    }

    // The older copy of journal 1, brought in as "主账户（副本）": the same days and items, its own words.
    static std::vector<norvel::JournalEntry> copyEntries() {
        using norvel::JournalReviewVerdict;
        const QDate today = QDate::currentDate();
        return {
            day(1, today, {note(1, "BTC", "副本：只看不做。"), note(2, "ETH", "副本：ETH 观望。")}),
            day(2, today.addDays(-3),
                {reviewed(note(3, "SOL", "副本：SOL 突破。"), JournalReviewVerdict::correct,
                          "副本：规则有效。"),
                 reviewed(note(4, "DOGE", "副本：追高。"), JournalReviewVerdict::wrong, "副本：不追。")}),
            day(3, QDate(2026, 11, 20), {note(5, "BTC", "副本：两笔。"), note(6, "ETH", "副本：底仓。")})};
    }

    void stageJournalAndItsCopy() {
        stageTradingJournal();
        writeCatalog({journal(1, "主账户"), journal(2, "主账户（副本）")});
        writeJournal(2, copyEntries());
    }

    static Items itemsOf(const std::vector<norvel::JournalEntry>& entries) {
        Items items;
        for (const auto& entry : entries)
            for (const auto& item : entry.items)
                items.emplace(item.id, item);
        return items;
    }
    Items itemsOnDisk(int journalNumber) const {
        const auto entries =
            norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(numberedId(journalNumber)));
        return entries ? itemsOf(*entries) : Items{};
    }
};

TEST_P(WordsStayInTheirJournal, EachJournalKeepsOnlyItsOwnWords) {
    const Case& c = GetParam();
    stageJournalAndItsCopy();
    open();
    const Items copyBefore = itemsOf(copyEntries());

    // Today's first item for a body or a tag; the reviewed item three days back for a note.
    const int entry = c.field == Field::reviewNote ? 2 : 1;
    const int item = c.field == Field::reviewNote ? 3 : 1;
    const char* fieldName = c.field == Field::body  ? "bodyArea"
                            : c.field == Field::tag ? "tagField"
                                                    : "reviewNote";
    if (c.field == Field::reviewNote) {
        click(dayRowOf(entry));
        QObject* scroller = view->rootObject()->findChild<QObject*>(QStringLiteral("pageScroller"));
        ASSERT_TRUE(waitUntil(
            [&] {
                QQuickItem* seal = inBlock(entry, 0, "floatingSeal");
                return seal && !scroller->property("running").toBool() &&
                       seal->mapToScene(QPointF(0, 0)).y() > 0 &&
                       seal->mapToScene(QPointF(0, 0)).y() < view->height() - 200;
            },
            5000));
        click(inBlock(entry, 0, "floatingSeal"));
    }
    QQuickItem* field = inBlock(entry, 0, fieldName);
    ASSERT_NE(field, nullptr);
    click(field);
    ASSERT_TRUE(field->hasActiveFocus());
    if (c.field == Field::tag) {
        key(Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("breakout"));
    } else {
        key(Qt::Key_End, Qt::ControlModifier);
        type(QStringLiteral(" held at the open"));
    }
    const auto typedIn = [&](const norvel::JournalItem& written) {
        switch (c.field) {
        case Field::body:
            return written.body.ends_with(" held at the open");
        case Field::tag:
            return written.tag == "breakout";
        case Field::reviewNote:
            return written.review && written.review->note.ends_with(" held at the open");
        }
        return false;
    };
    ASSERT_TRUE(itemInMemory(item) && typedIn(*itemInMemory(item)));

    if (c.way == Switch::journalRow)
        click(visible(QStringLiteral("journalRow")).value(1));
    else
        key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == idText(numberedId(2)); }, 5000));
    // The copy's item shows the copy's words, in the field typed in too.
    const norvel::JournalItem& shownCopy = copyBefore.at(numberedId(5000 + item));
    const QString copyText = QString::fromStdString(c.field == Field::body  ? shownCopy.body
                                                    : c.field == Field::tag ? shownCopy.tag
                                                                            : shownCopy.review->note);
    const auto fieldShows = [&](const QString& text) {
        return waitUntil(
            [&] {
                QQuickItem* now = inBlock(entry, 0, fieldName);
                // A closed review box shows the note below the item instead.
                if (!now && c.field == Field::reviewNote)
                    return shownTexts(
                               all(QStringLiteral("itemBlock"), sheetOf(numberedId(1000 + entry))).value(0))
                        .contains(text);
                return now && now->property("text").toString() == text;
            },
            5000);
    };
    EXPECT_TRUE(fieldShows(copyText));
    if (c.field == Field::body && c.then == Then::quit) {
        screenshot(QStringLiteral("journal-copy-after-switch-zh"));
        settings->setLanguage(QStringLiteral("en"));
        screenshot(QStringLiteral("journal-copy-after-switch-en"));
    }

    switch (c.then) {
    case Then::quit:
        break; // what every quit (the tray's, a signal) calls first follows below
    case Then::anotherDay:
        click(dayRowOf(3));
        break;
    case Then::newDay:
        key(Qt::Key_N, Qt::ControlModifier);
        break;
    case Then::typeInCopy:
        type(QStringLiteral("!"));
        break;
    }
    settle(100);
    library->flushNow();
    view.reset();

    // The original holds the words typed in it.
    const Items original = itemsOnDisk(1);
    ASSERT_TRUE(original.count(numberedId(5000 + item)));
    EXPECT_TRUE(typedIn(original.at(numberedId(5000 + item))));
    // The copy holds its own words, and only those (but for a key typed into it).
    const Items copy = itemsOnDisk(2);
    ASSERT_EQ(copy.size(), copyBefore.size());
    for (const auto& [id, before] : copyBefore) {
        ASSERT_TRUE(copy.count(id));
        norvel::JournalItem after = copy.at(id);
        EXPECT_FALSE(typedIn(after)) << id.toString();
        if (c.then == Then::typeInCopy) {
            for (std::string* text : {&after.body, &after.tag})
                std::erase(*text, '!');
            if (after.review) {
                std::erase(after.review->note, '!');
            }
        }
        EXPECT_EQ(after.body, before.body) << id.toString();
        EXPECT_EQ(after.tag, before.tag) << id.toString();
        ASSERT_EQ(bool(after.review), bool(before.review)) << id.toString();
        if (after.review) {
            EXPECT_EQ(after.review->note, before.review->note) << id.toString();
        }
    }
    expectNoWarnings();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordsStayInTheirJournal,
    ::testing::Values(Case{"BodyByRowThenQuit", Field::body, Switch::journalRow, Then::quit},
                      Case{"BodyByRowThenTyping", Field::body, Switch::journalRow, Then::typeInCopy},
                      Case{"BodyByKeyThenAnotherDay", Field::body, Switch::journalKey, Then::anotherDay},
                      Case{"BodyByKeyThenNewDay", Field::body, Switch::journalKey, Then::newDay},
                      Case{"TagByRowThenQuit", Field::tag, Switch::journalRow, Then::quit},
                      Case{"TagByRowThenAnotherDay", Field::tag, Switch::journalRow, Then::anotherDay},
                      Case{"TagByKeyThenNewDay", Field::tag, Switch::journalKey, Then::newDay},
                      Case{"TagByKeyThenTyping", Field::tag, Switch::journalKey, Then::typeInCopy},
                      Case{"NoteByRowThenTyping", Field::reviewNote, Switch::journalRow, Then::typeInCopy},
                      Case{"NoteByKeyThenNewDay", Field::reviewNote, Switch::journalKey, Then::newDay}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A copy as it was brought in, word for word the same as the journal: the words typed once it is
// open are the copy's.
TEST_F(WordsStayInTheirJournal, AnIdenticalCopyTakesItsOwnWords) {
    writeCatalog({journal(1, "主账户"), journal(2, "主账户（副本）")});
    writeJournal(1, copyEntries());
    writeJournal(2, copyEntries());
    const std::string before = *norvel::readFileBytes(journalFile(1));
    open();
    key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == idText(numberedId(2)); }, 5000));
    settle(100);
    QQuickItem* body = inBlock(1, 0, "bodyArea");
    ASSERT_NE(body, nullptr);
    click(body);
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral(" in the copy"));
    library->flushNow();
    view.reset();
    EXPECT_TRUE(itemsOnDisk(2).at(numberedId(5001)).body.ends_with(" in the copy"));
    EXPECT_EQ(*norvel::readFileBytes(journalFile(1)), before);
    expectNoWarnings();
}

// A deletion asked for in the journal and confirmed once its copy is open (the journal key works
// while the question is shown): neither journal loses the day or the item.
TEST_F(WordsStayInTheirJournal, ADeletionConfirmedAfterTheSwitchTakesNothing) {
    struct Deletion {
        const char* button;
        const char* confirmation;
        bool wholeDay;
    };
    for (const Deletion& d : {Deletion{"deleteDayButton", "dayConfirmation", true},
                              Deletion{"deleteItemButton", "itemConfirmation", false}}) {
        SCOPED_TRACE(d.button);
        stageJournalAndItsCopy();
        open();
        const Items originalBefore = itemsOnDisk(1);
        const Items copyBefore = itemsOnDisk(2);
        QQuickItem* sheet = sheetOf(numberedId(1001));
        click(d.wholeDay ? one(QString::fromLatin1(d.button), sheet) : inBlock(1, 0, d.button));
        QQuickItem* confirmation = one(QString::fromLatin1(d.confirmation));
        ASSERT_TRUE(shown(confirmation));
        key(Qt::Key_2, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == idText(numberedId(2)); }, 5000));
        ASSERT_TRUE(shown(confirmation));
        click(one(QStringLiteral("confirmDelete"), confirmation));
        settle(100);
        library->flushNow();
        EXPECT_EQ(library->days().size(), 3);
        view.reset();
        EXPECT_EQ(itemsOnDisk(1).size(), originalBefore.size());
        EXPECT_EQ(itemsOnDisk(2).size(), copyBefore.size());
        expectNoWarnings();
        library.reset();
    }
}

} // namespace
