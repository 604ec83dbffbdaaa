/*
 * Drives the journal dialog by clicks and keys while the write behind it is refused or left
 * hanging, and checks that the dialog stays open with a message until the change goes through.
 * Each test stages a catalog before open(), then gets in the way of the disk: a sealed journals
 * folder, a directory at catalog.json.tmp, or a named pipe at that same path. It then compares
 * what the dialog says with what the library lists, in both languages. The obstacle has to be gone
 * before the closing steps, where the same kind of change succeeds.
 */
#include "JournalViewRig.h"
#include "support/HeldFile.h"
#include "support/SealedFolder.h"

#include <sys/stat.h>

namespace {

using norvel::test::SealedFolder;

class JournalDialogFailure : public JournalViewTest {};

// A journal that cannot be made on disk: the dialog stays open and says why, in either language.
TEST_F(JournalDialogFailure, TheDialogShowsWhyAJournalWasNotCreated) {
    writeCatalog({journal(1, "Alpha"), journal(2, "Bravo")});
    open();
    // Found while still closed, and the same pointer serves every round, so closing has to hide
    // the dialog and not destroy it.
    QQuickItem* dialog = one(QStringLiteral("journalDialog"));
    const std::pair<const char*, const char*> languages[] = {{"zh-Hans", "无法创建日记本："},
                                                             {"en", "Could not create the journal: "}};
    for (const auto& [language, prefix] : languages) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        click(one(QStringLiteral("newJournalButton")));
        ASSERT_TRUE(shown(dialog));
        type(QStringLiteral("Echo"));
        {
            // The seal covers just the confirm click, so the attempt to write has to happen before
            // the brace closes; the create after the loop needs the folder writable again.
            SealedFolder sealed(paths.root);
            // Without a working seal the create would succeed and the checks below would fail for
            // no fault of the dialog. GTEST_SKIP returns from the test body, so the other language
            // and the final create are skipped too.
            if (!sealed.sealed())
                GTEST_SKIP() << "the journals folder cannot be made read-only here";
            click(one(QStringLiteral("dialogConfirm")));
        }
        EXPECT_TRUE(shown(dialog));
        QQuickItem* error = one(QStringLiteral("journalDialogError"));
        ASSERT_TRUE(shown(error));
        const QString text = error->property("text").toString();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(prefix))) << text.toStdString();
        // The prefix alone would pass the check above. In English it is 30 characters long, so at
        // least one more has to follow it.
        EXPECT_GT(text.size(), QString::fromUtf8(prefix).size()) << "no reason given";
        // A failed create must leave no Echo in the list, or the second round would start from
        // three journals.
        EXPECT_EQ(library->journals().size(), 2);
        screenshot(QStringLiteral("journal-dialog-not-created-") + QString::fromLatin1(language));

        // Cancelled, the dialog opens clean next time.
        click(one(QStringLiteral("dialogCancel")));
        EXPECT_FALSE(shown(dialog));
        click(one(QStringLiteral("newJournalButton")));
        EXPECT_FALSE(shown(one(QStringLiteral("journalDialogError"))));
        click(one(QStringLiteral("dialogCancel")));
    }

    // The same name again, now with the folder writable: the failed tries must have left nothing
    // behind that keeps the name from being used.
    click(one(QStringLiteral("newJournalButton")));
    type(QStringLiteral("Echo"));
    click(one(QStringLiteral("dialogConfirm")));
    EXPECT_FALSE(shown(dialog));
    EXPECT_EQ(library->activeJournalName(), QStringLiteral("Echo"));
    expectNoWarnings();
}

// A rename or delete that cannot be written, and a rename to no name, keep the dialog open with the
// reason; the journals are as they were.
TEST_F(JournalDialogFailure, RenameAndDeleteThatFailKeepTheDialogOpenWithTheReason) {
    writeCatalog({journal(1, "Alpha"), journal(2, "Bravo")});
    open();
    QQuickItem* dialog = one(QStringLiteral("journalDialog"));
    // Rows are looked up afresh at each use, as the list can change between calls. Indexes start
    // at 0, so row 1 is Bravo.
    const auto rowOf = [&](int index) { return all(QStringLiteral("journalRow")).value(index); };
    // The entry has to be given in the language currently set, since it is found by its shown
    // text. ASSERT_TRUE needs a function returning void, which this lambda is.
    const auto chooseFromMenu = [&](int row, const QString& entry) {
        click(rowOf(row), Qt::RightButton);
        ASSERT_TRUE(waitUntil([&] { return shown(withText(entry)); }, 3000)) << entry.toStdString();
        click(withText(entry));
        ASSERT_TRUE(shown(dialog));
    };
    struct Language {
        const char* code;
        const char* rename;
        const char* remove;
        const char* cannotRename;
        const char* cannotDelete;
        const char* emptyName;
    };
    const Language languages[] = {
        {"zh-Hans", "重命名", "删除", "无法重命名日记本：", "无法删除日记本：", "请输入日记本名称"},
        {"en", "Rename", "Delete", "Could not rename the journal: ", "Could not delete the journal: ",
         "Enter a name for the journal"}};
    const std::filesystem::path blocker = paths.root / "catalog.json.tmp";
    for (const Language& language : languages) {
        SCOPED_TRACE(language.code);
        settings->setLanguage(QString::fromLatin1(language.code));
        settle();
        // Gives an empty string when the error is hidden, so text left over in a hidden item
        // cannot pass for a message.
        const auto errorText = [&] {
            QQuickItem* error = one(QStringLiteral("journalDialogError"));
            return shown(error) ? error->property("text").toString() : QString();
        };

        // No name: a hint, and the dialog stays.
        chooseFromMenu(1, QString::fromUtf8(language.rename));
        // The rename opens with the old name filled in; selecting all and deleting leaves the
        // field empty.
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Backspace);
        click(one(QStringLiteral("dialogConfirm")));
        EXPECT_TRUE(shown(dialog));
        EXPECT_EQ(errorText(), QString::fromUtf8(language.emptyName));

        // catalog.json cannot be written: a directory stands where its new copy would go.
        std::filesystem::create_directories(blocker);
        // The dialog is still open from the refused empty name, so what is typed here is the whole
        // name.
        type(QStringLiteral("Charlie"));
        key(Qt::Key_Return);
        EXPECT_TRUE(shown(dialog));
        QString text = errorText();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(language.cannotRename))) << text.toStdString();
        EXPECT_GT(text.size(), QString::fromUtf8(language.cannotRename).size()) << "no reason given";
        screenshot(QStringLiteral("journal-dialog-not-renamed-") + QString::fromLatin1(language.code));
        click(one(QStringLiteral("dialogCancel")));
        EXPECT_FALSE(shown(dialog));

        chooseFromMenu(1, QString::fromUtf8(language.remove));
        click(one(QStringLiteral("dialogConfirm")));
        EXPECT_TRUE(shown(dialog));
        text = errorText();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(language.cannotDelete))) << text.toStdString();
        EXPECT_GT(text.size(), QString::fromUtf8(language.cannotDelete).size()) << "no reason given";
        // The reason fits inside the card.
        QQuickItem* card = one(QStringLiteral("journalDialogCard"));
        QQuickItem* error = one(QStringLiteral("journalDialogError"));
        // Maps the error's bottom edge into the card's coordinates: an error at y 120 and 40 high
        // ends at 160, so the card must be at least 160 high.
        EXPECT_LE(error->mapToItem(card, QPointF(0, error->height())).y(), card->height());
        screenshot(QStringLiteral("journal-dialog-not-deleted-") + QString::fromLatin1(language.code));
        key(Qt::Key_Escape);
        EXPECT_FALSE(shown(dialog));
        // The blocker stands through both the rename and the delete of a round. After the last
        // round the path must be free, or the changes below would fail as well.
        std::filesystem::remove_all(blocker);

        EXPECT_EQ(library->journals().size(), 2);
        // The refused rename must not linger in the library's list either, and the refused delete
        // must leave Bravo's folder in place.
        EXPECT_EQ(library->journals().value(1).toMap().value(QStringLiteral("name")).toString(),
                  QStringLiteral("Bravo"));
        EXPECT_TRUE(std::filesystem::exists(paths.journalDirectory(numberedId(2))));
    }

    // Once the catalog can be written, both go through and the dialog closes.
    chooseFromMenu(1, QStringLiteral("Rename"));
    // No clearing needed here: the old name opens selected, so typing replaces it.
    type(QStringLiteral("Charlie"));
    key(Qt::Key_Return);
    EXPECT_FALSE(shown(dialog));
    EXPECT_EQ(library->journals().value(1).toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("Charlie"));
    chooseFromMenu(1, QStringLiteral("Delete"));
    click(one(QStringLiteral("dialogConfirm")));
    EXPECT_FALSE(shown(dialog));
    EXPECT_EQ(library->journals().size(), 1);
    expectNoWarnings();
}

} // namespace

namespace {

// A new journal whose catalog.json the disk has not answered: the dialog stays open saying it is
// being saved, a switch meanwhile is refused in a notice that says why, and once the disk answers the
// dialog closes on the new journal. In either language, with nothing clipped.
TEST_F(JournalDialogFailure, ANewJournalWaitingForTheDiskSaysSoAndRefusesASwitch) {
    namespace fs = std::filesystem;
    writeCatalog({journal(1, "Alpha"), journal(2, "Bravo")});
    open();
    // A short limit on waiting for the disk, so the dialog gets to its saving state soon after the
    // click.
    library->setAnswerWithin(std::chrono::milliseconds(50));
    QQuickItem* dialog = one(QStringLiteral("journalDialog"));
    const fs::path held = paths.root / "catalog.json.tmp";
    struct Language {
        const char* code;
        const char* saving;
        const char* refused;
    };
    for (const Language& language :
         {Language{"zh-Hans", "正在保存…", "无法切换日记本：上一项更改仍在等待磁盘（正在保存…）"},
          Language{"en", "Saving…", "Could not switch journals: the last change still waits for the disk (Saving…)"}}) {
        SCOPED_TRACE(language.code);
        settings->setLanguage(QString::fromLatin1(language.code));
        settle();
        // Each round really creates its journal, so the names must differ; otherwise the second
        // round would find the first one's journal in the list and fail the check that it is not
        // there yet.
        const QString name = QStringLiteral("Echo ") + QString::fromLatin1(language.code);
        // Opening a pipe for writing blocks until someone opens it for reading, so the write hangs
        // where a directory would make it fail at once. mkfifo fails on an existing path, so the
        // round before must have cleared it.
        ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
        const norvel::test::PipeLetGoAtTheEnd letGo(held);
        click(one(QStringLiteral("newJournalButton")));
        ASSERT_TRUE(shown(dialog));
        type(name);
        click(one(QStringLiteral("dialogConfirm")));
        settle();
        EXPECT_TRUE(shown(dialog)) << "closed before the disk answered";
        // The progress text and a failure's reason share this item, which is why the later wait
        // watches its text and not whether it is shown.
        QQuickItem* state = one(QStringLiteral("journalDialogError"));
        ASSERT_TRUE(shown(state));
        EXPECT_EQ(state->property("text").toString(), QString::fromUtf8(language.saving));
        QStringList names;
        for (const QVariant& listed : library->journals())
            names << listed.toMap().value(QStringLiteral("name")).toString();
        EXPECT_FALSE(names.contains(name)) << "listed before catalog.json holds it";
        screenshot(QStringLiteral("journal-dialog-saving-") + QString::fromLatin1(language.code));

        // The dialog is left open; a switch asked for from the library meanwhile is refused, and said.
        const QString before = library->activeJournalId();
        library->selectJournal(library->journals().value(1).toMap().value(QStringLiteral("id")).toString());
        settle();
        // Compared with the id read just before the call, because the active journal differs by
        // round: the second starts on the one the first created.
        EXPECT_EQ(library->activeJournalId(), before);
        QQuickItem* notice = one(QStringLiteral("journalNotice"));
        ASSERT_TRUE(shown(notice));
        EXPECT_TRUE(shownTexts(notice).contains(QString::fromUtf8(language.refused)));
        screenshot(QStringLiteral("journal-notice-change-waiting-") + QString::fromLatin1(language.code));

        {
            // The reader lets the blocked write go on. A jthread joins when destroyed, so the
            // block ends after the draining is done.
            std::jthread reader = norvel::test::drainPipe(held);
        }
        std::error_code ignored;
        // The pipe must be gone before the second try, or that write would hang as well. The
        // error_code form reports a failure without throwing.
        fs::remove(held, ignored);
        // The held write failed (a pipe takes no flush): the dialog says why and stays; a second try
        // goes through.
        ASSERT_TRUE(waitUntil([&] { return !state->property("text").toString().startsWith(QString::fromUtf8(language.saving)); }, 20000));
        // The dialog never closed, so the name typed at the start of the round is still there to
        // confirm.
        click(one(QStringLiteral("dialogConfirm")));
        ASSERT_TRUE(waitUntil([&] { return !shown(dialog); }, 20000));
        EXPECT_EQ(library->activeJournalName(), name);
    }
    expectNoWarnings();
}

} // namespace
