#include "JournalViewRig.h"
#include "support/HeldFile.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <tuple>

namespace {

class EmptyAndProtected : public JournalViewTest {};

// A new journal, in both languages, then its first day made from the toolbar.
TEST_F(EmptyAndProtected, EmptyJournalInvitesToWriteToday) {
    open();
    ASSERT_TRUE(library->days().isEmpty());
    EXPECT_TRUE(
        shownTexts(one(QStringLiteral("dayList"))).contains(QStringLiteral("还没有日记\n点 ＋ 写下今天")));
    EXPECT_TRUE(
        shownTexts(one(QStringLiteral("dayPage"))).contains(QStringLiteral("选择一日，或点 ＋ 写下今天")));
    screenshot(QStringLiteral("journal-empty-zh"));
    settings->setLanguage(QStringLiteral("en"));
    settle();
    EXPECT_TRUE(shownTexts(one(QStringLiteral("dayList")))
                    .contains(QStringLiteral("No journals yet\nClick + to write today")));
    EXPECT_TRUE(shownTexts(one(QStringLiteral("dayPage")))
                    .contains(QStringLiteral("Select a day, or click + to write today")));

    click(one(QStringLiteral("todayButton")));
    ASSERT_EQ(library->days().size(), 1);
    EXPECT_EQ(visible(QStringLiteral("daySheet")).size(), 1);
    EXPECT_EQ(visible(QStringLiteral("itemBlock")).size(), 1);
    // The new day's saved state is the library's own, and it follows every save.
    QQuickItem* saved = one(QStringLiteral("savedState"));
    ASSERT_TRUE(shown(saved));
    EXPECT_EQ(saved->property("text").toString(), library->pageSavedState());

    library->setSearchText(QStringLiteral("nothing like this"));
    settle();
    EXPECT_TRUE(shownTexts(one(QStringLiteral("dayList"))).contains(QStringLiteral("No matching entries")));
    expectNoWarnings();
}

// A journal of a newer format: its banner, and nothing offered that would write.
TEST_F(EmptyAndProtected, ReadOnlyJournal) {
    writeCatalog({journal(1, "交易日记")});
    ASSERT_TRUE(norvel::test::stageFile(journalFile(1), R"({"version": 3, "entries": []})"));
    open();
    ASSERT_TRUE(library->isReadOnly());
    QQuickItem* banner = one(QStringLiteral("errorBanner"));
    ASSERT_TRUE(shown(banner));
    EXPECT_TRUE(shownTexts(banner).contains(library->errorBanner()));
    QQuickItem* today = one(QStringLiteral("todayButton"));
    EXPECT_DOUBLE_EQ(today->opacity(), 0.4);
    click(today);
    key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(library->days().isEmpty());
    expectNoWarnings();
}

// A protected catalog: no journals to show, and nothing that would change the catalog.
TEST_F(EmptyAndProtected, ReadOnlyCatalog) {
    ASSERT_TRUE(norvel::test::stageFile(paths.catalogURL(), "{ damaged"));
    open();
    ASSERT_TRUE(library->isCatalogReadOnly());
    EXPECT_TRUE(shown(one(QStringLiteral("errorBanner"))));
    EXPECT_TRUE(shownTexts(one(QStringLiteral("dayPage"))).contains(QStringLiteral("目录不可用")));
    EXPECT_FALSE(shown(one(QStringLiteral("newJournalButton"))));
    EXPECT_TRUE(one(QStringLiteral("searchField"))->property("readOnly").toBool());
    EXPECT_TRUE(shownTexts(one(QStringLiteral("toolbar"))).contains(QStringLiteral("主日记本")));
    screenshot(QStringLiteral("journal-catalog-read-only-zh"));
    expectNoWarnings();
}

// The journals' folder missing where journals were kept before (their drive not connected yet): the
// window says so and where they are kept, in the trader's language, takes nothing, and shows the
// journals once their folder is there.
TEST_F(EmptyAndProtected, JournalsFolderMissing) {
    keptRecord.emplace(std::filesystem::path(home.path(QStringLiteral("config/norvel/journals-kept")).toStdString()));
    ASSERT_TRUE(keptRecord->add(paths.root));
    open();
    ASSERT_TRUE(library->isJournalsFolderMissing());
    const QString folder = QString::fromStdString(paths.root.string());
    for (const auto& [language, banner, page] :
         {std::tuple{"zh-Hans", "找不到日记本的文件夹（所在的磁盘是否已连接？）",
                     "找不到日记本的文件夹\n\n日记本保存在 %1\n它所在的磁盘是否已连接？连接后，日记本会自动出现在这里。"},
          std::tuple{"en", "The journals' folder cannot be found (is its drive connected?)",
                     "The journals' folder cannot be found\n\nYour journals are kept in %1\nIs its drive connected? "
                     "Once it is, they appear here by themselves."}}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        QQuickItem* errorBanner = one(QStringLiteral("errorBanner"));
        EXPECT_TRUE(shown(errorBanner));
        EXPECT_TRUE(shownTexts(errorBanner).contains(QString::fromUtf8(banner)));
        EXPECT_TRUE(shownTexts(one(QStringLiteral("dayPage"))).contains(QString::fromUtf8(page).arg(folder)));
        EXPECT_FALSE(shown(one(QStringLiteral("newJournalButton"))));
        EXPECT_TRUE(one(QStringLiteral("searchField"))->property("readOnly").toBool());
        // Nothing invites the trader to write.
        EXPECT_TRUE(shownTexts(one(QStringLiteral("dayList"))).filter(QStringLiteral("＋")).isEmpty());
        EXPECT_TRUE(shownTexts(one(QStringLiteral("dayList"))).filter(QStringLiteral("+")).isEmpty());
        screenshot(QStringLiteral("journal-folder-missing-") + QString::fromLatin1(language));
    }
    key(Qt::Key_N, Qt::ControlModifier);
    click(one(QStringLiteral("todayButton")));
    EXPECT_EQ(library->dayCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(paths.root));

    stageTradingJournal();
    ASSERT_TRUE(waitUntil([&] { return library->dayCount() == 3; }, 20000));
    settle();
    EXPECT_FALSE(shown(one(QStringLiteral("errorBanner"))));
    EXPECT_TRUE(shownTexts(one(QStringLiteral("toolbar"))).contains(QStringLiteral("交易日记")));
    expectNoWarnings();
}

// A write the disk refuses: the day's saved state says so in the trader's language, beside the
// day's title and buttons, without crowding them.
TEST_F(EmptyAndProtected, AFailedSaveIsSaidInTheTradersLanguage) {
    stageTradingJournal();
    open();
    // A folder where the writer puts its temporary file: every write fails.
    std::filesystem::create_directories(journalFile(1).string() + ".tmp");
    QQuickItem* body = one(QStringLiteral("bodyArea"));
    ASSERT_NE(body, nullptr);
    click(body);
    type(QStringLiteral(" x"));
    library->flushNow();
    settle();
    QQuickItem* saved = one(QStringLiteral("savedState"));
    ASSERT_TRUE(shown(saved));
    EXPECT_EQ(saved->property("text").toString(), QStringLiteral("保存失败：同名的文件夹挡住了写入"));
    screenshot(QStringLiteral("journal-save-failed-zh"));
    settings->setLanguage(QStringLiteral("en"));
    settle();
    EXPECT_EQ(saved->property("text").toString(), QStringLiteral("Save failed: Is a directory"));
    screenshot(QStringLiteral("journal-save-failed-en"));

    // The longest reason, the journal's folder gone with its drive, wraps beside the day's delete
    // button, which stays on the sheet.
    std::filesystem::remove(journalFile(1).string() + ".tmp");
    const std::filesystem::path folder = journalFile(1).parent_path();
    const std::filesystem::path away = folder.string() + ".away";
    std::filesystem::rename(folder, away);
    click(body);
    type(QStringLiteral(" y"));
    library->flushNow();
    const auto inScene = [](QQuickItem* item) { return item->mapRectToScene(item->boundingRect()); };
    QQuickItem* header = saved->parentItem();
    QQuickItem* deleteButton = nullptr;
    for (QQuickItem* item : header->childItems())
        if (item->objectName() == QStringLiteral("deleteDayButton"))
            deleteButton = item;
    ASSERT_NE(deleteButton, nullptr);
    const auto saidBesideDeleteButton = [&](const char* language, const char* text, const QString& shot) {
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        EXPECT_EQ(saved->property("text").toString(), QString::fromUtf8(text));
        EXPECT_LE(inScene(saved).right(), inScene(deleteButton).left() + 0.5) << language;
        EXPECT_LE(inScene(deleteButton).right(), inScene(header).right() + 0.5) << language;
        EXPECT_GE(inScene(saved).left(), inScene(header).left()) << language;
        screenshot(shot + QString::fromLatin1(language));
    };
    for (const auto& [language, text] :
         {std::pair{"en", "Save failed: the journal's folder cannot be found (is its drive connected?)"},
          std::pair{"zh-Hans", "保存失败：找不到日记的文件夹（所在的磁盘是否已连接？）"}})
        saidBesideDeleteButton(language, text, QStringLiteral("journal-save-failed-drive-"));
    std::filesystem::rename(away, folder);

    // Longer still: another drive's journals at the journals' folder's path (where a bind mount can
    // be made here).
    const std::filesystem::path journals = folder.parent_path();
    QTemporaryDir otherDrive;
    std::ofstream(otherDrive.filePath(QStringLiteral("catalog.json")).toStdString()) << "{}";
    if (::mount(otherDrive.path().toLocal8Bit().constData(), journals.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        click(body);
        type(QStringLiteral(" z"));
        library->flushNow();
        for (const auto& [language, text] :
             {std::pair{"en", "Save failed: the journals' folder's path now leads to another drive's journals; "
                              "nothing was written there"},
              std::pair{"zh-Hans", "保存失败：日记本文件夹的路径上现在是另一个磁盘上的另一套日记本，没有写到那里"}})
            saidBesideDeleteButton(language, text, QStringLiteral("journal-save-failed-covered-"));
        ::umount2(journals.c_str(), MNT_DETACH);
    }
    expectNoWarnings();
}

// A write the disk does not answer (a hung drive; here a named pipe where the writer puts its
// temporary file): after a short while the day says its words are being saved, in the trader's
// language, and says saved again once the write's outcome is in and a later try wrote them.
TEST_F(EmptyAndProtected, AWriteTheDiskDoesNotAnswerIsSaidAsBeingSaved) {
    stageTradingJournal();
    open();
    const std::filesystem::path pipe = journalFile(1).string() + ".tmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGo(pipe);
    QQuickItem* body = one(QStringLiteral("bodyArea"));
    ASSERT_NE(body, nullptr);
    click(body);
    type(QStringLiteral(" x"));
    QQuickItem* saved = one(QStringLiteral("savedState"));
    ASSERT_NE(saved, nullptr);
    const auto says = [&] { return saved->property("text").toString(); };
    ASSERT_TRUE(waitUntil([&] { return says() == QStringLiteral("正在保存…"); })) << says().toStdString();
    EXPECT_TRUE(shown(saved));
    screenshot(QStringLiteral("journal-saving-zh"));
    settings->setLanguage(QStringLiteral("en"));
    settle();
    EXPECT_EQ(says(), QStringLiteral("Saving…"));
    screenshot(QStringLiteral("journal-saving-en"));

    // The drive answers; a pipe takes no flush, so this write fails and the next one writes the words.
    std::jthread reader = norvel::test::drainPipe(pipe);
    EXPECT_TRUE(waitUntil([&] { return !library->isDirty(); }));
    reader.join();
    settle();
    EXPECT_EQ(says(), QStringLiteral("Saved"));
    EXPECT_NE(onDisk().find(" x"), std::string::npos);
    expectNoWarnings();
}

} // namespace
