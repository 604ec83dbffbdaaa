#include "JournalViewRig.h"
#include "support/SealedFolder.h"

namespace {

using norvel::test::SealedFolder;

class JournalDialogFailure : public JournalViewTest {};

// A journal that cannot be made on disk: the dialog stays open and says why, in either language.
TEST_F(JournalDialogFailure, TheDialogShowsWhyAJournalWasNotCreated) {
    writeCatalog({journal(1, "Alpha"), journal(2, "Bravo")});
    open();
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
            SealedFolder sealed(paths.root);
            if (!sealed.sealed())
                GTEST_SKIP() << "the journals folder cannot be made read-only here";
            click(one(QStringLiteral("dialogConfirm")));
        }
        EXPECT_TRUE(shown(dialog));
        QQuickItem* error = one(QStringLiteral("journalDialogError"));
        ASSERT_TRUE(shown(error));
        const QString text = error->property("text").toString();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(prefix))) << text.toStdString();
        EXPECT_GT(text.size(), QString::fromUtf8(prefix).size()) << "no reason given";
        EXPECT_EQ(library->journals().size(), 2);
        screenshot(QStringLiteral("journal-dialog-not-created-") + QString::fromLatin1(language));

        // Cancelled, the dialog opens clean next time.
        click(one(QStringLiteral("dialogCancel")));
        EXPECT_FALSE(shown(dialog));
        click(one(QStringLiteral("newJournalButton")));
        EXPECT_FALSE(shown(one(QStringLiteral("journalDialogError"))));
        click(one(QStringLiteral("dialogCancel")));
    }

    click(one(QStringLiteral("newJournalButton")));
    type(QStringLiteral("Echo"));
    click(one(QStringLiteral("dialogConfirm")));
    EXPECT_FALSE(shown(dialog));
    EXPECT_EQ(library->activeJournalName(), QStringLiteral("Echo"));
    expectNoWarnings();
}

} // namespace
