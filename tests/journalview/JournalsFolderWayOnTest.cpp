// What the window says when the record of kept journals cannot be written, and the ways on from a
// journals' folder that will not come back, clicked through as a trader does.
#include "JournalViewRig.h"
#include "core/JournalsFolder.h"
#include "support/SealedFolder.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class JournalsFolderWayOn : public JournalViewTest {
  protected:
    fs::path recordFile() const {
        return fs::path(home.path(QStringLiteral("config/norvel/journals-kept")).toStdString());
    }
    QString folder() const { return QString::fromStdString(paths.root.string()); }

    // A folder beside the journals' folder in the home directory.
    fs::path aside(const char* name) const { return home.path(QString::fromLatin1(name)).toStdString(); }
    // Words typed into a new item of today's page, and written (or left waiting).
    void typeToday(const QString& words) {
        click(one(QStringLiteral("todayButton")));
        library->addItem();
        const QVariantList items = library->items();
        library->setItemBody(items.value(items.size() - 1).toMap().value(QStringLiteral("itemId")).toString(), words);
        library->flushNow();
    }
    // The texts that speak of a drive.
    static std::string driveWords(const QStringList& texts) {
        return texts.filter(QRegularExpression(QStringLiteral("磁盘|drive"), QRegularExpression::CaseInsensitiveOption))
            .join(u'|')
            .toStdString();
    }
    // Other journals than the trader's, "Kept notes", in `folder`: words of their own, so that no file
    // of theirs is one Norvel wrote.
    static void otherSetIn(const fs::path& folder) {
        const norvel::JournalPaths there = norvel::JournalPaths::inRoot(folder);
        fs::create_directories(there.journalDirectory(numberedId(7)));
        norvel::JournalCatalogSnapshot catalog;
        catalog.version = 1;
        catalog.activeJournalID = numberedId(7);
        catalog.journals = {journal(7, "Kept notes")};
        ASSERT_TRUE(norvel::atomicWriteFile(there.catalogURL(), norvel::JournalSyncEncoding::encode(catalog)));
        norvel::JournalSnapshot days;
        days.entries = {day(70, QDate(2026, 3, 2), {note(70, "BTC", "kept in another set")})};
        ASSERT_TRUE(norvel::atomicWriteFile(there.journalJSON(numberedId(7)), norvel::JournalSyncEncoding::encode(days)));
    }
    // A refusal said in a language.
    struct Refused {
        const char* language;
        const char* said;
    };

    // From the missing-folder page: a start afresh in the folder, words kept there, then that folder moved
    // away by hand and a folder of other journals put back at the path.
    void startAfreshThenOtherJournalsBack() {
        click(one(QStringLiteral("startAfreshButton")));
        click(one(QStringLiteral("wayOnConfirmButton")));
        ASSERT_FALSE(library->isJournalsFolderMissing());
        settle();
        typeToday(QStringLiteral("kept while the folder was away"));
        ASSERT_TRUE(waitUntil([&] { return !library->isDirty(); }, 20000));
        fs::rename(paths.root, aside("afresh"));
        otherSetIn(aside("back"));
        fs::rename(aside("back"), paths.root);
    }

    // In each language: the banner's button (`<question>Open`) opens its question, naming no drive; the
    // folder moved aside before the confirm is refused in a folder's words; Escape closes it, the folder is
    // put back, and `afterPutBack` waits for what follows.
    void askedAndRefusedWhileAway(QQuickItem* banner, const char* question, const char* asideName,
                                  const std::vector<Refused>& refusals, const QString& shot,
                                  const std::function<void()>& afterPutBack) {
        const auto named = [&](const char* part) { return QString::fromLatin1(question) + QString::fromLatin1(part); };
        QQuickItem* dialog = one(named("Dialog"));
        for (const Refused& r : refusals) {
            SCOPED_TRACE(r.language);
            settings->setLanguage(QString::fromLatin1(r.language));
            settle();
            EXPECT_EQ(driveWords(shownTexts(banner)), "");
            click(one(named("Open")));
            ASSERT_TRUE(shown(dialog));
            EXPECT_EQ(driveWords(shownTexts(dialog)), "");
            screenshot(shot + QStringLiteral("question-") + QString::fromLatin1(r.language));
            fs::rename(paths.root, aside(asideName));
            click(one(named("Confirm")));
            ASSERT_TRUE(waitUntil([&] { settle(); return shown(one(named("Error"))); }, 20000));
            EXPECT_TRUE(shownTexts(dialog).contains(QString::fromUtf8(r.said))) << shownTexts(dialog).join(u'|').toStdString();
            EXPECT_EQ(driveWords(shownTexts(dialog)), "");
            screenshot(shot + QStringLiteral("refused-") + QString::fromLatin1(r.language));
            key(Qt::Key_Escape);
            fs::rename(aside(asideName), paths.root);
            afterPutBack();
        }
    }

    // A recorded journals' folder gone: the window waits for it.
    void openAway() {
        keptRecord.emplace(recordFile());
        ASSERT_TRUE(keptRecord->add(paths.root));
        open();
        ASSERT_TRUE(library->isJournalsFolderMissing());
        ASSERT_TRUE(shown(one(QStringLiteral("missingFolderPage"))));
    }
};

// The config folder read-only: the banner names the folder and the reason in the trader's language,
// and goes once the record could be written.
TEST_F(JournalsFolderWayOn, ARecordThatCannotBeWrittenIsSaid) {
    keptRecord.emplace(recordFile());
    fs::create_directories(recordFile().parent_path());
    norvel::test::SealedFolder sealed(recordFile().parent_path());
    ASSERT_TRUE(sealed.sealed());
    stageTradingJournal();
    open();
    QQuickItem* banner = one(QStringLiteral("keptRecordNotice"));
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        ASSERT_TRUE(shown(banner));
        EXPECT_TRUE(shownTexts(banner).contains(library->keptRecordNotice()));
        EXPECT_TRUE(library->keptRecordNotice().contains(
            QString::fromStdString(recordFile().parent_path().string())));
        screenshot(QStringLiteral("journal-kept-record-unwritable-") + QString::fromLatin1(language));
    }
    sealed.unseal();
    ASSERT_TRUE(waitUntil([&] { return !shown(banner); }, 20000));
    EXPECT_TRUE(keptRecord->lists(paths.root));
    // The same, for the log, once; the window itself warns of nothing. The record of what was written
    // in the journals lies in the same folder: it is said once too, not at every write.
    const QStringList warnings = log.warnings();
    const auto saying = [&](const QString& start) {
        return std::count_if(warnings.begin(), warnings.end(), [&](const QString& w) { return w.startsWith(start); });
    };
    EXPECT_EQ(saying(QStringLiteral("norvel: could not note where the journals are kept")), 1)
        << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(saying(QStringLiteral("norvel: could not note what was written in the journals")), 1)
        << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(saying(QStringLiteral("norvel: could not begin the record of the journals")), 1)
        << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(saying(QStringLiteral("norvel: could not")), warnings.size()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Start afresh there: the confirm says where the journals were kept, Cancel makes nothing, the
// confirm makes the folder and a first journal the trader can write in.
TEST_F(JournalsFolderWayOn, StartAfreshThere) {
    openAway();
    QQuickItem* confirm = one(QStringLiteral("wayOnConfirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(shown(confirm));
    for (const auto& [language, text] :
         {std::tuple{"zh-Hans", "原来的日记本保存在 "
                                "%1，现在找不到了。\n\n将在这个文件夹里新建一本空的日记本。若原来的磁盘以后又"
                                "连接在这里，那时写下的日记会被它遮住。"},
          std::tuple{
              "en",
              "Your journals were kept in %1, which cannot be found now.\n\nA new, empty journal will be "
              "made in that folder. If their drive is connected there again later, what you write until "
              "then is hidden under it."}}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        screenshot(QStringLiteral("journal-folder-gone-") + QString::fromLatin1(language));
        click(one(QStringLiteral("startAfreshButton")));
        ASSERT_TRUE(shown(confirm));
        EXPECT_TRUE(shownTexts(confirm).contains(QString::fromUtf8(text).arg(folder())));
        screenshot(QStringLiteral("journal-start-afresh-confirm-") + QString::fromLatin1(language));
        click(one(QStringLiteral("wayOnCancel")));
        EXPECT_FALSE(shown(confirm));
        EXPECT_TRUE(library->isJournalsFolderMissing());
        EXPECT_FALSE(fs::exists(paths.root));
    }
    click(one(QStringLiteral("startAfreshButton")));
    click(one(QStringLiteral("wayOnConfirmButton")));
    ASSERT_FALSE(library->isJournalsFolderMissing());
    settle();
    EXPECT_TRUE(all(QStringLiteral("missingFolderPage")).isEmpty());
    EXPECT_FALSE(shown(one(QStringLiteral("errorBanner"))));
    EXPECT_TRUE(shownTexts(one(QStringLiteral("toolbar"))).contains(QStringLiteral("日记")));
    click(one(QStringLiteral("todayButton")));
    EXPECT_EQ(library->dayCount(), 1);
    EXPECT_TRUE(fs::exists(paths.catalogURL()));
    expectNoWarnings();
}

// Choose another folder: the folder dialog opens, in the trader's language; a folder without
// journals is refused with its reason; the folder holding the journals is confirmed (both folders
// named, Cancel making nothing) and its journals shown.
class ChooseAnotherFolder : public JournalsFolderWayOn {
  protected:
    // The dialog opened from the page in `path`, as if the trader had gone there (its first folder
    // chosen, or the folder itself), and accepted.
    void choose(const QString& path, const QString& chooseLabel) {
        QObject* dialog = root()->findChild<QObject*>(QStringLiteral("journalsFolderDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->property("visible").toBool());
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(path));
        click(one(QStringLiteral("chooseFolderButton")));
        ASSERT_TRUE(dialog->property("visible").toBool());
        ASSERT_TRUE(waitUntil(
            [&] { return dialog->property("selectedFolder").toUrl().toLocalFile().startsWith(path); }, 5000));
        QQuickItem* accept = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (accept = withText(chooseLabel)) != nullptr; }, 3000));
        click(accept);
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }, 5000));
        settle();
    }
};

TEST_F(ChooseAnotherFolder, AFolderWithoutJournalsIsRefused) {
    QTemporaryDir other; // only a folder of pictures
    fs::create_directories(fs::path(other.path().toStdString()) / "pictures");
    openAway();
    settings->setLanguage(QStringLiteral("en"));
    settle();
    choose(other.path(), QStringLiteral("Choose"));
    EXPECT_FALSE(shown(one(QStringLiteral("wayOnConfirm"))));
    QQuickItem* failure = one(QStringLiteral("wayOnFailure"));
    ASSERT_TRUE(shown(failure));
    EXPECT_EQ(failure->property("text").toString(), QStringLiteral("This folder holds no journals"));
    EXPECT_FALSE(fs::exists(paths.root));
    expectNoWarnings();
}

TEST_F(ChooseAnotherFolder, TheJournalsThereAreCopiedInAndShown) {
    QTemporaryDir other;
    const auto elsewhere = norvel::JournalPaths::inRoot(fs::path(other.path().toStdString()) / "Journals");
    norvel::JournalCatalogSnapshot catalog;
    catalog.journals = {journal(1, "交易日记"), journal(2, "Scalping")};
    catalog.activeJournalID = numberedId(1);
    ASSERT_TRUE(
        norvel::test::stageFile(elsewhere.catalogURL(), norvel::JournalSyncEncoding::encode(catalog)));
    norvel::JournalSnapshot days;
    days.entries = {day(1, QDate(2026, 3, 2), {note(1, "BTC", "moved with the data folder")})};
    ASSERT_TRUE(norvel::test::stageFile(elsewhere.journalJSON(numberedId(1)),
                                        norvel::JournalSyncEncoding::encode(days)));
    ASSERT_TRUE(norvel::test::stageFile(elsewhere.journalJSON(numberedId(2)),
                                        norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{})));
    openAway();
    screenshot(QStringLiteral("journal-folder-gone-zh-Hans"));
    choose(other.path(), QStringLiteral("选择"));
    QQuickItem* confirm = one(QStringLiteral("wayOnConfirm"));
    const QString source = QString::fromStdString(elsewhere.root.string());
    for (const auto& [language, text] :
         {std::tuple{
              "zh-Hans",
              "原来的日记本保存在 %1，现在找不到了。\n\n将把 %2 中的日记本复制到 %1 并打开；%2 保持不变。"},
          std::tuple{"en", "Your journals were kept in %1, which cannot be found now.\n\nThe journals in %2 "
                           "will be copied to %1 and opened; %2 is left as it is."}}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        ASSERT_TRUE(shown(confirm));
        EXPECT_TRUE(shownTexts(confirm).contains(QString::fromUtf8(text).arg(folder(), source)));
        screenshot(QStringLiteral("journal-choose-folder-confirm-") + QString::fromLatin1(language));
    }
    click(one(QStringLiteral("wayOnCancel")));
    EXPECT_FALSE(shown(confirm));
    EXPECT_FALSE(fs::exists(paths.root));

    choose(other.path(), QStringLiteral("Choose"));
    ASSERT_TRUE(shown(confirm));
    click(one(QStringLiteral("wayOnConfirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !library->isJournalsFolderMissing(); }, 20000));
    settle();
    EXPECT_TRUE(shownTexts(one(QStringLiteral("toolbar"))).contains(QStringLiteral("交易日记")));
    EXPECT_EQ(library->dayCount(), 1);
    EXPECT_EQ(norvel::readFileBytes(elsewhere.catalogURL()), norvel::readFileBytes(paths.catalogURL()));
    screenshot(QStringLiteral("journal-chosen-folder-open-en"));
    expectNoWarnings();
}

// What the copy left out of the chosen folder (a picture linking out of it, a pipe as the catalog's
// backup) is named in the banner over the copied journals, in the trader's language.
TEST_F(ChooseAnotherFolder, WhatWasNotCopiedIsNamed) {
    QTemporaryDir other;
    const auto elsewhere = norvel::JournalPaths::inRoot(fs::path(other.path().toStdString()) / "Journals");
    norvel::JournalCatalogSnapshot catalog;
    catalog.journals = {journal(1, "交易日记")};
    catalog.activeJournalID = numberedId(1);
    ASSERT_TRUE(
        norvel::test::stageFile(elsewhere.catalogURL(), norvel::JournalSyncEncoding::encode(catalog)));
    norvel::JournalSnapshot days;
    days.entries = {day(1, QDate(2026, 3, 2), {note(1, "BTC", "copied all the same")})};
    ASSERT_TRUE(norvel::test::stageFile(elsewhere.journalJSON(numberedId(1)),
                                        norvel::JournalSyncEncoding::encode(days)));
    ASSERT_TRUE(norvel::test::stageFile(fs::path(other.path().toStdString()) / "secret.png", "outside"));
    fs::create_directories(elsewhere.imagesDirectory(numberedId(1)));
    fs::create_symlink("../../../secret.png", elsewhere.imagesDirectory(numberedId(1)) / "chart.png");
    ASSERT_EQ(::mkfifo(elsewhere.catalogBackupURL().c_str(), 0644), 0);
    openAway();
    choose(other.path(), QStringLiteral("选择"));
    ASSERT_TRUE(shown(one(QStringLiteral("wayOnConfirm"))));
    click(one(QStringLiteral("wayOnConfirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !library->isJournalsFolderMissing(); }, 20000));
    settle();
    EXPECT_EQ(library->dayCount(), 1);
    QQuickItem* banner = one(QStringLiteral("restoreBanner"));
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        ASSERT_TRUE(shown(banner));
        EXPECT_TRUE(shownTexts(banner).contains(library->restoreBanner()));
        EXPECT_TRUE(library->restoreBanner().contains(QStringLiteral("catalog.json.bak")));
        screenshot(QStringLiteral("journal-copy-left-out-") + QString::fromLatin1(language));
    }
    expectNoWarnings();
}

// Journals' folders without their catalog: listed apart, with a banner that says so, in both languages.
TEST_F(JournalsFolderWayOn, JournalsWithoutACatalogAreListed) {
    writeJournal(1, {day(1, QDate(2025, 1, 6), {note(1, "BTC", "one")}),
                     day(2, QDate(2025, 4, 1), {note(2, "ETH", "two")})});
    writeJournal(2, {day(3, QDate(2026, 2, 2), {note(3, "SOL", "three")})});
    writeJournal(3, {});
    open();
    ASSERT_EQ(library->catalogSnapshot().journals.size(), 3u);
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        QQuickItem* banner = one(QStringLiteral("restoreBanner"));
        ASSERT_TRUE(shown(banner));
        EXPECT_TRUE(shownTexts(banner).contains(library->restoreBanner()));
        screenshot(QStringLiteral("journal-listed-without-catalog-") + QString::fromLatin1(language));
    }
    const QStringList shown = shownTexts(one(QStringLiteral("navColumn")));
    EXPECT_TRUE(shown.contains(QStringLiteral("日记 2025-01 至 2025-04")));
    expectNoWarnings();
}

} // namespace

namespace {

// After a start afresh the drive is mounted again over the folder: the window says so naming both
// sets, in either language; the confirm opens from the banner, "Not now" leaves everything as it is,
// and the confirm brings the journal kept onto the drive, whose journals are then shown.
TEST_F(JournalsFolderWayOn, ADriveBackIsMetAndConfirmed) {
    QTemporaryDir driveFolder;
    const auto drive = norvel::JournalPaths::inRoot(fs::path(driveFolder.path().toStdString()));
    norvel::JournalCatalogSnapshot driveCatalog;
    norvel::JournalInfo swing;
    swing.id = norvel::Uuid::generate();
    swing.name = "Drive swing";
    driveCatalog.activeJournalID = swing.id;
    driveCatalog.journals = {swing};
    ASSERT_TRUE(norvel::atomicWriteFile(drive.catalogURL(), norvel::JournalSyncEncoding::encode(driveCatalog)));
    fs::create_directories(drive.journalDirectory(swing.id));
    ASSERT_TRUE(norvel::atomicWriteFile(drive.journalJSON(swing.id), norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{})));
    const std::string driveJournal = *norvel::readFileBytes(drive.journalJSON(swing.id));

    openAway();
    fs::create_directories(paths.root);
    click(one(QStringLiteral("startAfreshButton")));
    click(one(QStringLiteral("wayOnConfirmButton")));
    ASSERT_FALSE(library->isJournalsFolderMissing());
    const QString kept = library->activeJournalId();
    click(one(QStringLiteral("todayButton")));
    library->addItem();
    library->setItemBody(library->items().value(0).toMap().value(QStringLiteral("itemId")).toString(),
                         QStringLiteral("kept while away"));
    library->flushNow();

    if (::mount(drive.root.c_str(), paths.root.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(paths.root.c_str(), MNT_DETACH); });
    QQuickItem* banner = one(QStringLiteral("driveBackBanner"));
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(banner); }, 20000));
    QQuickItem* dialog = one(QStringLiteral("driveBackDialog"));
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        EXPECT_TRUE(shownTexts(banner).contains(library->driveBackNotice()));
        EXPECT_TRUE(library->driveBackNotice().contains(QStringLiteral("Drive swing")));
        EXPECT_TRUE(library->driveBackNotice().contains(QStringLiteral("日记")));
        screenshot(QStringLiteral("journal-drive-back-") + QString::fromLatin1(language));
        EXPECT_FALSE(shown(dialog));
        click(one(QStringLiteral("driveBackOpen")));
        ASSERT_TRUE(shown(dialog));
        EXPECT_TRUE(shownTexts(dialog).join(QLatin1Char(' ')).contains(QStringLiteral("Drive swing")));
        screenshot(QStringLiteral("journal-drive-back-confirm-") + QString::fromLatin1(language));
        click(one(QStringLiteral("driveBackCancel")));
        EXPECT_FALSE(shown(dialog));
        EXPECT_TRUE(shown(banner));
    }
    EXPECT_EQ(*norvel::readFileBytes(drive.journalJSON(swing.id)), driveJournal);
    EXPECT_FALSE(fs::exists(drive.root / kept.toStdString()));

    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    click(one(QStringLiteral("driveBackOpen")));
    click(one(QStringLiteral("driveBackConfirm")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    settle();
    EXPECT_FALSE(shown(dialog));
    EXPECT_FALSE(shown(banner));
    EXPECT_TRUE(shownTexts(one(QStringLiteral("toolbar"))).contains(QStringLiteral("Drive swing")));
    EXPECT_EQ(*norvel::readFileBytes(drive.journalJSON(swing.id)), driveJournal);
    EXPECT_NE(norvel::readFileBytes(drive.root / kept.toStdString() / "journal.json")
                  .value_or("")
                  .find("kept while away"),
              std::string::npos);
    screenshot(QStringLiteral("journal-drive-back-brought"));
    expectNoWarnings();
}

} // namespace

namespace {

// A drive's journals' folder of one journal, "Drive swing", in a folder of its own.
norvel::JournalPaths stageDrive(const QTemporaryDir& folder) {
    const auto drive = norvel::JournalPaths::inRoot(fs::path(folder.path().toStdString()));
    norvel::JournalInfo swing;
    swing.id = numberedId(70);
    swing.name = "Drive swing";
    norvel::JournalCatalogSnapshot catalog;
    catalog.activeJournalID = swing.id;
    catalog.journals = {swing};
    fs::create_directories(drive.journalDirectory(swing.id));
    norvel::atomicWriteFile(drive.catalogURL(), norvel::JournalSyncEncoding::encode(catalog));
    norvel::atomicWriteFile(drive.journalJSON(swing.id), norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{}));
    return drive;
}

// The bring asked for with the drive pulled out since the banner came: the dialog says why nothing
// was copied, in the trader's language, and never that it is copying; Escape closes it, and opened
// again it asks afresh. With the drive back the confirm brings the journal kept onto it.
TEST_F(JournalsFolderWayOn, ARefusedBringIsSaidInTheDialogAndTriedAgain) {
    QTemporaryDir driveFolder;
    const auto drive = stageDrive(driveFolder);
    openAway();
    fs::create_directories(paths.root);
    click(one(QStringLiteral("startAfreshButton")));
    click(one(QStringLiteral("wayOnConfirmButton")));
    ASSERT_FALSE(library->isJournalsFolderMissing());
    const QString kept = library->activeJournalId();
    click(one(QStringLiteral("todayButton")));
    library->addItem();
    library->setItemBody(library->items().value(0).toMap().value(QStringLiteral("itemId")).toString(),
                         QStringLiteral("kept while away"));
    library->flushNow();

    if (::mount(drive.root.c_str(), paths.root.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(paths.root.c_str(), MNT_DETACH); });
    QQuickItem* banner = one(QStringLiteral("driveBackBanner"));
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(banner); }, 20000));
    // Pulled out: the banner stays until the trader has asked.
    ASSERT_EQ(::umount2(paths.root.c_str(), 0), 0) << std::strerror(errno);

    QQuickItem* dialog = one(QStringLiteral("driveBackDialog"));
    QQuickItem* error = one(QStringLiteral("driveBackError"));
    for (const auto& [language, said, copying] :
         {std::tuple{"zh-Hans", "无法把日记本复制到磁盘上：磁盘现在没有连接。请重新连接磁盘后再试。", "正在复制…"},
          std::tuple{"en", "The journals cannot be copied onto the drive: The drive is not connected now. Connect it "
                           "and try again.",
                     "Copying…"}}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        click(one(QStringLiteral("driveBackOpen")));
        ASSERT_TRUE(shown(dialog));
        EXPECT_FALSE(shown(error));
        click(one(QStringLiteral("driveBackConfirm")));
        settle();
        ASSERT_TRUE(shown(error));
        EXPECT_TRUE(shownTexts(dialog).contains(QString::fromUtf8(said))) << shownTexts(dialog).join(u'|').toStdString();
        EXPECT_FALSE(shownTexts(dialog).contains(QString::fromUtf8(copying)));
        screenshot(QStringLiteral("journal-drive-back-refused-") + QString::fromLatin1(language));
        // Asked again while it says so: said again, and still not copying.
        click(one(QStringLiteral("driveBackConfirm")));
        settle();
        EXPECT_TRUE(shownTexts(dialog).contains(QString::fromUtf8(said)));
        key(Qt::Key_Escape);
        EXPECT_FALSE(shown(dialog)) << "Escape left the dialog open";
        EXPECT_TRUE(shown(banner));
        click(one(QStringLiteral("driveBackOpen")));
        ASSERT_TRUE(shown(dialog));
        EXPECT_FALSE(shown(error)) << "opened again, the dialog still says the last refusal";
        screenshot(QStringLiteral("journal-drive-back-asked-again-") + QString::fromLatin1(language));
        click(one(QStringLiteral("driveBackCancel")));
        EXPECT_FALSE(shown(dialog));
    }
    EXPECT_TRUE(fs::exists(paths.catalogURL())) << "the refusal touched the journals kept";

    ASSERT_EQ(::mount(drive.root.c_str(), paths.root.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    click(one(QStringLiteral("driveBackOpen")));
    click(one(QStringLiteral("driveBackConfirm")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    settle();
    EXPECT_FALSE(shown(dialog));
    EXPECT_FALSE(shown(banner));
    EXPECT_NE(norvel::readFileBytes(drive.root / kept.toStdString() / "journal.json").value_or("").find("kept while away"),
              std::string::npos);
    expectNoWarnings();
}

// An older copy of the journals mounted over the folder read, with words waiting for it: the banner
// offers to write them into the set found; its button opens the confirm naming that set and the journal
// whose edits wait, in either language, and Escape closes it. Confirmed with the set gone, it says why;
// confirmed with it back, the set found holds the words and the banner goes.
TEST_F(JournalsFolderWayOn, WordsWaitingAreBroughtIntoTheSetFoundOnConfirm) {
    stageTradingJournal();
    QTemporaryDir backupFolder;
    const fs::path backup = fs::path(backupFolder.path().toStdString()) / "Journals";
    fs::copy(paths.root, backup, fs::copy_options::recursive);
    open();
    click(one(QStringLiteral("todayButton")));
    const auto typeItem = [&](const QString& words) {
        library->addItem();
        const QVariantList items = library->items();
        library->setItemBody(items.value(items.size() - 1).toMap().value(QStringLiteral("itemId")).toString(), words);
        library->flushNow();
    };
    typeItem(QStringLiteral("written before the copy came"));
    if (::mount(backup.c_str(), paths.root.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(paths.root.c_str(), MNT_DETACH); });
    typeItem(QStringLiteral("waiting over the copy"));
    QQuickItem* banner = one(QStringLiteral("driveBackBanner"));
    QQuickItem* open = one(QStringLiteral("otherSetOpen"));
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(banner) && shown(open); }, 20000));
    EXPECT_FALSE(shown(one(QStringLiteral("driveBackOpen"))));
    QQuickItem* dialog = one(QStringLiteral("otherSetDialog"));
    for (const auto& [language, found, waiting] :
         {std::tuple{"zh-Hans", "路径上的日记本：交易日记、长线仓位、Scalping", "有编辑等待写入的日记本：交易日记"},
          std::tuple{"en", "Found at the path: 交易日记, 长线仓位, Scalping", "Edits waiting in: 交易日记"}}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        screenshot(QStringLiteral("journal-other-set-") + QString::fromLatin1(language));
        EXPECT_FALSE(shown(dialog));
        click(open);
        ASSERT_TRUE(shown(dialog));
        const QString asked = shownTexts(dialog).join(QLatin1Char('|'));
        EXPECT_TRUE(asked.contains(QString::fromUtf8(found))) << asked.toStdString();
        EXPECT_TRUE(asked.contains(QString::fromUtf8(waiting))) << asked.toStdString();
        screenshot(QStringLiteral("journal-other-set-confirm-") + QString::fromLatin1(language));
        key(Qt::Key_Escape);
        EXPECT_FALSE(shown(dialog)) << "Escape left the dialog open";
        EXPECT_TRUE(shown(banner));
    }
    EXPECT_TRUE(library->isDirty());

    // Gone before the confirm: the dialog says why, never that it is writing, and closes with Escape;
    // the copy back, it is asked again.
    QQuickItem* error = one(QStringLiteral("otherSetError"));
    click(open);
    ASSERT_TRUE(shown(dialog));
    EXPECT_FALSE(shown(error));
    // The path left bare, as a drive's mount point is.
    QTemporaryDir bare;
    ASSERT_EQ(::mount(bare.path().toUtf8().constData(), paths.root.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    click(one(QStringLiteral("otherSetConfirm")));
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(error); }, 20000));
    EXPECT_TRUE(shownTexts(dialog).contains(QStringLiteral("These journals cannot be taken up: The drive is not "
                                                           "connected now. Connect it and try again.")))
        << shownTexts(dialog).join(u'|').toStdString();
    EXPECT_FALSE(shownTexts(dialog).contains(QStringLiteral("Writing…")));
    screenshot(QStringLiteral("journal-other-set-refused-en"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(shown(dialog)) << "Escape left the dialog open";
    ASSERT_EQ(::umount2(paths.root.c_str(), 0), 0) << std::strerror(errno);
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(open); }, 20000));
    EXPECT_TRUE(library->isDirty());

    QSignalSpy finished(library.get(), &JournalLibrary::otherSetBroughtFinished);
    click(open);
    EXPECT_FALSE(shown(error)) << "opened again, the dialog still says the last refusal";
    click(one(QStringLiteral("otherSetConfirm")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    settle();
    EXPECT_FALSE(shown(dialog));
    EXPECT_FALSE(shown(banner));
    EXPECT_TRUE(shown(one(QStringLiteral("journalNotice"))));
    EXPECT_FALSE(library->isDirty());
    const std::string written = norvel::readFileBytes(backup / library->activeJournalId().toStdString() / "journal.json")
                                    .value_or("");
    for (const char* words : {"written before the copy came", "waiting over the copy", "开盘前计划"})
        EXPECT_NE(written.find(words), std::string::npos) << words;
    screenshot(QStringLiteral("journal-other-set-brought-en"));
    expectNoWarnings();
}

// A start that finds the journals kept there before instead of the drive's set the record names: the
// page says so, naming them, in either language; taken on the trader's confirm, they are opened.
TEST_F(JournalsFolderWayOn, AnotherSetInTheFolderIsSaidAndCanBeTaken) {
    QTemporaryDir driveFolder;
    const auto drive = stageDrive(driveFolder);
    const auto identity = norvel::JournalsFolder::know(drive.root);
    ASSERT_TRUE(identity);
    keptRecord.emplace(recordFile());
    ASSERT_TRUE(keptRecord->noteDriveSet(
        {paths.root, identity->inode(), identity->born(), {numberedId(70).toString(), numberedId(1).toString()}}));
    writeCatalog({journal(1, "Kept notes")});
    writeJournal(1, {});
    const std::string catalogBefore = *norvel::readFileBytes(paths.catalogURL());
    open();
    ASSERT_TRUE(library->isJournalsFolderMissing());
    QQuickItem* page = one(QStringLiteral("missingFolderPage"));
    ASSERT_TRUE(shown(page));
    QQuickItem* confirm = one(QStringLiteral("wayOnConfirm"));
    for (const auto& [language, pageText, button, confirmText] :
         {std::tuple{"zh-Hans",
                     "日记本的文件夹里是另一套日记本\n\n%1 里现在是「Kept notes」，不是磁盘上的日记本；没有打开它。\n"
                     "磁盘是否已连接？连接后，日记本会自动出现在这里。",
                     "改用这里的日记本…",
                     "磁盘上的日记本保存在 %1，现在那里是另一套日记本（Kept notes）。\n\n将打开这套日记本，今后在其中记日记。"
                     "若磁盘以后又连接在这里，会问你是否把这套日记本复制到磁盘上。"},
          std::tuple{"en",
                     "The journals' folder holds other journals\n\n%1 now holds Kept notes, not the journals on the "
                     "drive; they were not opened.\nIs the drive connected? Once it is, its journals appear here by "
                     "themselves.",
                     "Use the journals there…",
                     "The drive's journals were kept in %1, which now holds other journals (Kept notes).\n\nThese "
                     "will be opened and written in from now on. If the drive is connected there again later, you "
                     "are asked whether to bring them onto it."}}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        EXPECT_TRUE(shownTexts(page).contains(QString::fromUtf8(pageText).arg(folder())))
            << shownTexts(page).join(u'|').toStdString();
        EXPECT_TRUE(shownTexts(one(QStringLiteral("errorBanner"))).join(u' ').contains(QStringLiteral("Kept notes")));
        screenshot(QStringLiteral("journal-folder-other-set-") + QString::fromLatin1(language));
        EXPECT_TRUE(shownTexts(one(QStringLiteral("startAfreshButton"))).contains(QString::fromUtf8(button)));
        click(one(QStringLiteral("startAfreshButton")));
        ASSERT_TRUE(shown(confirm));
        EXPECT_TRUE(shownTexts(confirm).contains(QString::fromUtf8(confirmText).arg(folder())))
            << shownTexts(confirm).join(u'|').toStdString();
        screenshot(QStringLiteral("journal-folder-other-set-confirm-") + QString::fromLatin1(language));
        click(one(QStringLiteral("wayOnCancel")));
        EXPECT_FALSE(shown(confirm));
    }
    EXPECT_EQ(*norvel::readFileBytes(paths.catalogURL()), catalogBefore);
    click(one(QStringLiteral("startAfreshButton")));
    click(one(QStringLiteral("wayOnConfirmButton")));
    ASSERT_FALSE(library->isJournalsFolderMissing());
    settle();
    EXPECT_TRUE(shownTexts(one(QStringLiteral("toolbar"))).contains(QStringLiteral("Kept notes")));
    EXPECT_FALSE(keptRecord->driveSetAt(paths.root).has_value());
    expectNoWarnings();
}

// The missing-folder page, the banners and the questions their buttons open ask after a drive only
// where the journals' folder lies on a mount of its own. The folder in the home directory, holding
// other journals or gone, is called a folder in either language, nothing on the page, in a banner's
// question or in its refusal speaking of a drive; the same path with a drive mounted at it is asked
// after as a drive, word for word as ever.
TEST_F(JournalsFolderWayOn, TheMissingFolderPageNamesADriveOnlyWhereThereIsOne) {
    qputenv("HOME", home.path(QStringLiteral("data")).toLocal8Bit());
    keptRecord.emplace(recordFile());
    ASSERT_TRUE(keptRecord->add(paths.root));
    stageTradingJournal();
    open();
    ASSERT_FALSE(library->isJournalsFolderMissing());
    const auto reopen = [&] {
        view.reset();
        library.reset();
        open();
        ASSERT_TRUE(library->isJournalsFolderMissing());
    };
    struct Said {
        const char* language;
        const char* page;
        const char* banner;
    };
    // Each language's page text and banner, shown; a screenshot of each.
    const auto expectSaid = [&](const std::vector<Said>& said, const QString& shot, bool onADrive) {
        QQuickItem* page = one(QStringLiteral("missingFolderPage"));
        ASSERT_TRUE(shown(page));
        for (const Said& s : said) {
            SCOPED_TRACE(s.language);
            settings->setLanguage(QString::fromLatin1(s.language));
            settle();
            EXPECT_EQ(library->journalsFolderOnADrive(), onADrive);
            EXPECT_TRUE(shownTexts(page).contains(QString::fromUtf8(s.page).arg(folder())))
                << shownTexts(page).join(u'|').toStdString();
            EXPECT_EQ(library->errorBanner(), QString::fromUtf8(s.banner));
            EXPECT_TRUE(shownTexts(one(QStringLiteral("errorBanner"))).contains(library->errorBanner()));
            click(one(QStringLiteral("startAfreshButton")));
            QQuickItem* confirm = one(QStringLiteral("wayOnConfirm"));
            ASSERT_TRUE(shown(confirm));
            // The page with its confirm open, and the banner.
            const QStringList texts = shownTexts(page) + shownTexts(one(QStringLiteral("errorBanner")));
            if (!onADrive) {
                EXPECT_TRUE(texts.filter(QRegularExpression(QStringLiteral("磁盘|drive"))).isEmpty())
                    << texts.join(u'|').toStdString();
            }
            screenshot(shot + QStringLiteral("-confirm-") + QString::fromLatin1(s.language));
            click(one(QStringLiteral("wayOnCancel")));
            settle();
            screenshot(shot + QLatin1Char('-') + QString::fromLatin1(s.language));
        }
    };

    // Another set in the folder in the home directory.
    view.reset();
    library.reset();
    fs::remove_all(paths.root);
    otherSetIn(paths.root);
    reopen();
    expectSaid({{"zh-Hans",
                 "日记本的文件夹里是另一套日记本\n\n%1 里现在是「Kept notes」，不是诺维日记在这里记下的日记本；没有打开它。\n"
                 "是从别处放进来的吗？你的日记本放回这个文件夹后，会自动出现在这里。",
                 "日记本的文件夹里是另一套日记本（Kept notes），不是诺维日记在那里记下的那一套，没有打开它（是从别处放进来的吗？）"},
                {"en",
                 "The journals' folder holds other journals\n\n%1 now holds Kept notes, not the journals Norvel kept "
                 "there; they were not opened.\nWere they put there from elsewhere? Once your journals are back in "
                 "this folder, they appear here by themselves.",
                 "The journals' folder holds other journals (Kept notes), not those Norvel kept there; they were "
                 "not opened (were they put there from elsewhere?)"}},
               QStringLiteral("journal-home-folder-other-set"), false);

    // The folder gone.
    view.reset();
    library.reset();
    fs::remove_all(paths.root);
    reopen();
    expectSaid({{"zh-Hans",
                 "找不到日记本的文件夹\n\n日记本保存在 %1\n它是否被移动或删除了？放回原处后，日记本会自动出现在这里。",
                 "找不到日记本的文件夹（是否被移动或删除了？）"},
                {"en",
                 "The journals' folder cannot be found\n\nYour journals are kept in %1\nWas it moved or deleted? Once it "
                 "is back, they appear here by themselves.",
                 "The journals' folder cannot be found (was it moved or deleted?)"}},
               QStringLiteral("journal-home-folder-gone"), false);

    // A start afresh there, and a folder of other journals put back at the path: the banner's button
    // opens the question of bringing the journals kept meanwhile into it, and that folder gone before
    // the confirm is said as a folder.
    ASSERT_NO_FATAL_FAILURE(startAfreshThenOtherJournalsBack());
    QQuickItem* banner = one(QStringLiteral("driveBackBanner"));
    QQuickItem* driveBackOpen = one(QStringLiteral("driveBackOpen"));
    QQuickItem* driveBackDialog = one(QStringLiteral("driveBackDialog"));
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(driveBackOpen); }, 20000))
        << library->driveBackNotice().toStdString() << "|" << library->errorBanner().toStdString() << "|"
        << library->otherSetPending() << library->isJournalsFolderMissing();
    ASSERT_FALSE(library->driveBackIsSetUsed());
    askedAndRefusedWhileAway(banner, "driveBack", "back",
                             {Refused{"zh-Hans", "无法把日记本复制到文件夹里：日记本的文件夹现在不在原处。请放回原处后再试。"},
                              Refused{"en", "The journals cannot be copied into the folder: The journals' folder is not "
                                            "in its place now. Put it back and try again."}},
                             QStringLiteral("journal-home-folder-back-"), [&] {
                                 EXPECT_FALSE(shown(driveBackDialog));
                                 // A write the folder's absence failed is written again before the next confirm.
                                 ASSERT_TRUE(waitUntil([&] { return !library->isDirty(); }, 20000));
                             });
    settings->setLanguage(QStringLiteral("zh-Hans"));

    // A drive with other journals mounted at the same path.
    view.reset();
    library.reset();
    fs::remove_all(paths.root);
    QTemporaryDir driveFolder;
    otherSetIn(fs::path(driveFolder.path().toStdString()));
    fs::create_directories(paths.root);
    if (::mount(driveFolder.path().toUtf8().constData(), paths.root.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(paths.root.c_str(), MNT_DETACH); });
    reopen();
    expectSaid({{"zh-Hans",
                 "日记本的文件夹里是另一套日记本\n\n%1 里现在是「Kept notes」，不是磁盘上的日记本；没有打开它。\n"
                 "磁盘是否已连接？连接后，日记本会自动出现在这里。",
                 "日记本的文件夹里是另一套日记本（Kept notes），不是磁盘上的那一套，没有打开它（磁盘是否已连接？）"},
                {"en",
                 "The journals' folder holds other journals\n\n%1 now holds Kept notes, not the journals on the "
                 "drive; they were not opened.\nIs the drive connected? Once it is, its journals appear here by "
                 "themselves.",
                 "The journals' folder holds other journals (Kept notes), not those on the drive; they were not "
                 "opened (is the drive connected?)"}},
               QStringLiteral("journal-drive-other-set"), true);
    view.reset();
    library.reset();
}

// Other journals put in the folder in the home directory while the window runs, words waiting for the
// trader's own: the banner's button opens the question of writing them there, and the folder gone
// before the confirm is said as a folder, neither naming a drive, in either language.
TEST_F(JournalsFolderWayOn, TheQuestionsOfTheBannersForAFolderInTheHomeNameNoDrive) {
    qputenv("HOME", home.path(QStringLiteral("data")).toLocal8Bit());
    keptRecord.emplace(recordFile());
    ASSERT_TRUE(keptRecord->add(paths.root));
    rescueFolder = home.path(QStringLiteral("state/norvel")).toStdString();
    stageTradingJournal();
    open();
    ASSERT_FALSE(library->isJournalsFolderMissing());
    QQuickItem* banner = one(QStringLiteral("driveBackBanner"));

    // Other journals put in the folder while the window runs, words waiting for the trader's own: the
    // banner's button opens the question, and the folder gone before the confirm is said as a folder.
    typeToday(QStringLiteral("written in the own journals"));
    fs::rename(paths.root, aside("own"));
    otherSetIn(paths.root);
    typeToday(QStringLiteral("waiting for the own journals"));
    QQuickItem* otherSetOpen = one(QStringLiteral("otherSetOpen"));
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(banner) && shown(otherSetOpen); }, 20000));
    askedAndRefusedWhileAway(banner, "otherSet", "other",
                             {Refused{"zh-Hans", "无法改用这套日记本：日记本的文件夹现在不在原处。请放回原处后再试。"},
                              Refused{"en", "These journals cannot be taken up: The journals' folder is not in its "
                                            "place now. Put it back and try again."}},
                             QStringLiteral("journal-home-folder-other-set-"), [&] {
                                 ASSERT_TRUE(waitUntil([&] { settle(); return shown(otherSetOpen); }, 20000));
                             });

    // With the words still waiting, the next start meets the other journals; "Use the journals
    // there…", words typed in them, and the trader's own journals put back while the window runs: the
    // banner's button opens the question of bringing those words here.
    view.reset();
    library.reset();
    open();
    ASSERT_TRUE(library->isJournalsFolderMissing());
    click(one(QStringLiteral("startAfreshButton")));
    click(one(QStringLiteral("wayOnConfirmButton")));
    ASSERT_FALSE(library->isJournalsFolderMissing());
    settle();
    typeToday(QStringLiteral("typed in the journals used"));
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty(); }, 20000));
    fs::rename(paths.root, aside("used"));
    fs::rename(aside("own"), paths.root);
    banner = one(QStringLiteral("driveBackBanner"));
    QQuickItem* driveBackOpen = one(QStringLiteral("driveBackOpen"));
    ASSERT_TRUE(waitUntil([&] { settle(); return library->driveBackIsSetUsed() && shown(driveBackOpen); }, 20000))
        << library->driveBackNotice().toStdString();
    QQuickItem* driveBackDialog = one(QStringLiteral("driveBackDialog"));
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        EXPECT_EQ(driveWords(shownTexts(banner)), "");
        click(driveBackOpen);
        ASSERT_TRUE(shown(driveBackDialog));
        EXPECT_EQ(driveWords(shownTexts(driveBackDialog)), "");
        screenshot(QStringLiteral("journal-home-folder-own-back-question-") + QString::fromLatin1(language));
        click(one(QStringLiteral("driveBackCancel")));
        EXPECT_FALSE(shown(driveBackDialog));
    }
    expectNoWarnings();
}

// The journals kept while a folder in the home directory was away, brought into the folder of other
// journals put back there, make it the journals' folder from now on; that folder gone later, at a
// start, is still called a folder, in the page, its banner and the question of its way on.
TEST_F(JournalsFolderWayOn, AFolderInTheHomeBroughtIntoStaysAFolder) {
    qputenv("HOME", home.path(QStringLiteral("data")).toLocal8Bit());
    openAway();
    ASSERT_NO_FATAL_FAILURE(startAfreshThenOtherJournalsBack());
    QQuickItem* driveBackOpen = one(QStringLiteral("driveBackOpen"));
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(driveBackOpen); }, 20000));
    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    click(driveBackOpen);
    QQuickItem* driveBackDialog = one(QStringLiteral("driveBackDialog"));
    ASSERT_TRUE(waitUntil([&] { settle(); return shown(driveBackDialog); }, 20000));
    click(one(QStringLiteral("driveBackConfirm")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    ASSERT_EQ(finished.at(0).at(0).toString(), QString());
    const auto noted = keptRecord->driveSetAt(paths.root);
    ASSERT_TRUE(noted.has_value()) << "the folder brought into is not the journals' folder from now on";
    EXPECT_FALSE(noted->onADrive);
    EXPECT_FALSE(library->journalsFolderOnADrive());
    bool kept = false;
    for (const auto& file : fs::recursive_directory_iterator(paths.root))
        if (file.path().filename() == "journal.json")
            kept = kept || norvel::readFileBytes(file.path()).value_or("").find("kept while the folder was away") !=
                               std::string::npos;
    EXPECT_TRUE(kept) << "the words kept meanwhile are in no journal.json of the folder";

    view.reset();
    library.reset();
    fs::rename(paths.root, aside("brought"));
    open();
    ASSERT_TRUE(library->isJournalsFolderMissing());
    QQuickItem* page = one(QStringLiteral("missingFolderPage"));
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        ASSERT_TRUE(shown(page));
        EXPECT_FALSE(library->journalsFolderOnADrive());
        EXPECT_EQ(driveWords(shownTexts(page)), "");
        EXPECT_EQ(driveWords(shownTexts(one(QStringLiteral("errorBanner")))), "");
        click(one(QStringLiteral("startAfreshButton")));
        QQuickItem* confirm = one(QStringLiteral("wayOnConfirm"));
        ASSERT_TRUE(shown(confirm));
        EXPECT_EQ(driveWords(shownTexts(confirm)), "");
        screenshot(QStringLiteral("journal-home-folder-brought-gone-") + QString::fromLatin1(language));
        click(one(QStringLiteral("wayOnCancel")));
    }
    // The folder the journals were kept in was moved away by hand: it cannot be moved aside, and says so.
    EXPECT_TRUE(log.warnings().filter(QRegularExpression(QStringLiteral("^(?!norvel: could not move the journals kept in)")))
                    .isEmpty())
        << log.warnings().join(u'\n').toStdString();
}

} // namespace
