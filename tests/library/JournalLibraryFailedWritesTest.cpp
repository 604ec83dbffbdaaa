// Writes of a journal that fail: nothing is shown as saved and nothing pending is dropped.
#include "LibraryTestRig.h"
#include "support/HeldFile.h"
#include "support/SealedFolder.h"

#include <QSignalSpy>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;
using norvel::JournalEntry;
using norvel::JournalSyncMutation;
using norvel::Uuid;
using norvel::test::SealedFolder;

namespace {

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FailedWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "old")}),
                                       entryOn(3, QDate(2026, 1, 4), {itemWith(3, "ETH", "other day")})});
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 1, 3), {itemWith(2, "SOL", "second journal")})});
        library.bootstrap();
    }
    void editBody(const std::string& body) {
        library.mutableStore()->entries[0].items[0].body = body;
        library.schedulePersist();
    }
    // Nothing can be written where the atomic writer puts its temporary file, even as root.
    void blockWrites(int journal) { fs::create_directories(root.paths.journalDirectory(fixedId(journal)) / "journal.json.tmp"); }
    void unblockWrites(int journal) { fs::remove_all(root.paths.journalDirectory(fixedId(journal)) / "journal.json.tmp"); }
    std::string onDisk(int journal) { return readText(root.paths.journalJSON(fixedId(journal))); }
    // The day page and the quit prompt give the system's reason in the window's language.
    void expectFailureShown() {
        EXPECT_EQ(library.pageSavedState(), QStringLiteral("保存失败：同名的文件夹挡住了写入"));
        EXPECT_EQ(library.lastSaveError(), QStringLiteral("同名的文件夹挡住了写入"));
        LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library.pageSavedState(), QStringLiteral("Save failed: Is a directory"));
        EXPECT_EQ(library.lastSaveError(), QStringLiteral("Is a directory"));
        EXPECT_EQ(library.lastSaveSystemError(), QStringLiteral("Is a directory"));
    }

    LibraryRoot root;
    TestLibrary library{root.paths};
};

// A picture attached or dropped while journal.json cannot be written is kept like any other edit:
// pending, shown as failed, and written with the rest once the disk takes it. The attached picture's
// file is on disk all along; a dropped one's file stays until journal.json no longer names it.
TEST_F(FailedWrites, AnImageChangeThatCannotBeWrittenKeepsEveryPendingEdit) {
    QTemporaryDir drop;
    const QString dropped = drop.filePath(QStringLiteral("chart.png"));
    writeText(dropped.toStdString(), "png bytes");
    const QString item = idOf(5001);
    const QString kept = library.addImageFromUrl(item, QUrl::fromLocalFile(dropped));
    ASSERT_FALSE(kept.isEmpty());
    library.waitForWrites();
    ASSERT_NE(onDisk(1).find(kept.toStdString()), std::string::npos);
    const fs::path images = root.paths.imagesDirectory(fixedId(1));

    editBody("precious");
    blockWrites(1);
    library.addItem(); // a new item of the selected day, not yet written
    const QString added = library.addImageFromUrl(item, QUrl::fromLocalFile(dropped));
    ASSERT_FALSE(added.isEmpty());
    library.waitForWrites();
    EXPECT_TRUE(library.isDirty());
    expectFailureShown();
    auto both = std::vector<std::string>{kept.toStdString(), added.toStdString()};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(folderNames(images), both) << "the new picture is on disk, waiting for journal.json";
    EXPECT_EQ(readText(images / added.toStdString()), "png bytes");
    EXPECT_EQ(onDisk(1).find(added.toStdString()), std::string::npos);

    library.removeImage(item, kept);
    library.waitForWrites();
    EXPECT_TRUE(library.isDirty());
    expectFailureShown();
    EXPECT_TRUE(fs::exists(images / kept.toStdString())) << "journal.json still names it";
    EXPECT_NE(onDisk(1).find(kept.toStdString()), std::string::npos);
    EXPECT_EQ(library.items()[0].toMap()[QStringLiteral("images")].toStringList(), QStringList{added});

    unblockWrites(1);
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
    const auto written = norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(1)));
    ASSERT_TRUE(written);
    const auto& day = written->front();
    ASSERT_EQ(day.items.size(), 2u) << "the new item was dropped";
    EXPECT_EQ(day.items[0].body, "precious");
    EXPECT_EQ(day.items[0].imageFilenames, std::vector<std::string>{added.toStdString()});
    EXPECT_EQ(folderNames(images), std::vector<std::string>{added.toStdString()}) << "the dropped picture's file went";
}

// A folder that takes writes again (a full disk cleared, a drive back) gets the waiting words without
// another key: a failed write is tried again on its own, one write at a time, until one succeeds.
TEST_F(FailedWrites, AFailedWriteIsTriedAgainWithoutAKey) {
    blockWrites(1);
    editBody("typed while the disk was full");
    library.flushNow();
    ASSERT_TRUE(library.holdsUnwritableEdits());
    expectFailureShown();

    // Still blocked: the retries fail in turn and the page keeps saying so.
    QSignalSpy outcomes(&library, &JournalLibrary::savedStateChanged);
    ASSERT_TRUE(waitUntil([&] { return outcomes.count() >= 2; }, 20000));
    EXPECT_TRUE(library.holdsUnwritableEdits());
    expectFailureShown();
    EXPECT_EQ(onDisk(1).find("typed while the disk was full"), std::string::npos);

    unblockWrites(1);
    ASSERT_TRUE(waitUntil([&] { return onDisk(1).find("typed while the disk was full") != std::string::npos; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));
    EXPECT_FALSE(library.holdsUnwritableEdits());
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
}

TEST_F(FailedWrites, NoOtherJournalWhileTheActiveOnesEditsCannotBeWritten) {
    editBody("precious");
    blockWrites(1);
    library.selectJournal(idOf(2));
    library.selectJournalByIndex(1);
    EXPECT_EQ(library.activeJournalId(), idOf(1));
    EXPECT_TRUE(library.isDirty());
    expectFailureShown();
    EXPECT_EQ(library.mutableStore()->entries[0].items[0].body, "precious");

    EXPECT_EQ(library.addJournal(QStringLiteral("Fresh")), QStringLiteral("保存失败：同名的文件夹挡住了写入"));
    EXPECT_EQ(library.catalogSnapshot().journals.size(), 2u);
    EXPECT_EQ(library.activeJournalId(), idOf(1));

    unblockWrites(1);
    library.selectJournal(idOf(2));
    EXPECT_EQ(library.activeJournalId(), idOf(2));
    EXPECT_FALSE(library.isDirty()) << "the flag must not follow to the other journal";
    EXPECT_NE(onDisk(1).find("\"precious\""), std::string::npos);
}

// A change from another computer that journal.json cannot hold must fail for the engine, so that
// it records nothing and fetches the change again; the journal stays as it was.
TEST_F(FailedWrites, SyncedChangesThatCannotBeWrittenAreRefused) {
    JournalEntry incoming = entryOn(7, QDate(2026, 1, 2), {itemWith(7, "DOGE", "from the laptop")});
    struct Operation {
        const char* name;
        std::function<void(TestLibrary&, const Uuid&)> run;
    };
    const Operation operations[] = {
        {"applySyncedChanges",
         [&](TestLibrary& l, const Uuid& journal) {
             JournalSyncMutation insert;
             insert.entry = incoming;
             insert.entryID = incoming.id;
             l.applySyncedChanges({insert}, journal);
         }},
        {"applySyncedEntry", [&](TestLibrary& l, const Uuid& journal) { l.applySyncedEntry(incoming, journal); }},
        {"removeSyncedEntry",
         [&](TestLibrary& l, const Uuid& journal) {
             const auto entries = l.entrySnapshotsFor(journal);
             l.removeSyncedEntry(entries.rbegin()->first, journal);
         }},
    };
    for (const int journal : {1, 2}) {
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + (journal == 1 ? " (active)" : " (other journal)"));
            if (journal == 1)
                editBody("precious");
            const auto before = library.entrySnapshotsFor(fixedId(journal));
            const std::string file = onDisk(journal);
            blockWrites(journal);
            EXPECT_THROW(operation.run(library, fixedId(journal)), std::runtime_error);
            EXPECT_EQ(library.entrySnapshotsFor(fixedId(journal)), before);
            EXPECT_EQ(onDisk(journal), file);
            if (journal == 1) {
                EXPECT_TRUE(library.isDirty());
                expectFailureShown();
            }
            unblockWrites(journal);
        }
    }
    library.flushNow();
    EXPECT_NE(onDisk(1).find("\"precious\""), std::string::npos);
}

// Position items whose write fails are taken back without a copy of the journal: the days the import
// made go, the items it appended go and the blank items it cleared come back, except on a day the
// trader changed while the write was under way, which keeps the trader's words and its items.
TEST_F(FailedWrites, AFailedImportWriteTakesBackOnlyWhatTheTraderDidNotTouch) {
    const QDate blankDay(2026, 1, 6), madeDay(2026, 2, 1), typedDay(2026, 2, 2);
    library.mutableStore()->entries.push_back(entryOn(4, blankDay, {itemWith(4, "")}));
    library.schedulePersist();
    library.flushNow();
    ASSERT_FALSE(library.isDirty());
    const std::string file = onDisk(1);
    const auto before = library.entrySnapshotsFor(fixedId(1));

    using Days = std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>>;
    const Days days = {{QDate(2026, 1, 5), {itemWith(10, "ADA")}},
                       {blankDay, {itemWith(11, "SOL")}},
                       {madeDay, {itemWith(12, "LINK")}},
                       {typedDay, {itemWith(13, "DOGE")}}};
    struct Case {
        const char* name;
        bool typed;
    };
    for (const Case c : {Case{"nothing typed meanwhile", false}, Case{"a word typed into a made day", true}}) {
        SCOPED_TRACE(c.name);
        QSignalSpy outcomes(&library, &JournalLibrary::positionEntriesWritten);
        blockWrites(1);
        const auto queued = library.queuePositionEntries(fixedId(1), days);
        EXPECT_EQ(queued.filled, 4);
        ASSERT_NE(queued.write, 0u);
        if (c.typed)
            library.setItemBody(idOf(5013), QStringLiteral("typed while it was written"));
        library.waitForWrites();
        ASSERT_EQ(outcomes.count(), 1);
        EXPECT_EQ(outcomes[0][0].toULongLong(), queued.write);
        EXPECT_FALSE(outcomes[0][1].toBool());
        EXPECT_EQ(onDisk(1), file);
        expectFailureShown();

        auto after = library.entrySnapshotsFor(fixedId(1));
        if (!c.typed) {
            EXPECT_EQ(after, before);
            EXPECT_FALSE(library.isDirty()) << "the journal is as on disk: nothing is pending";
            EXPECT_FALSE(library.holdsUnwritableEdits());
            unblockWrites(1);
            continue;
        }
        EXPECT_TRUE(library.isDirty());
        const auto typed = std::find_if(after.begin(), after.end(), [&](const auto& held) {
            return JournalLibrary::dateOf(held.second) == typedDay;
        });
        ASSERT_NE(typed, after.end()) << "the day the trader typed into stays";
        ASSERT_EQ(typed->second.items.size(), 1u);
        EXPECT_EQ(typed->second.items[0].body, "typed while it was written");
        after.erase(typed);
        EXPECT_EQ(after, before) << "every other day is as it was, the blank item back in its place";

        unblockWrites(1);
        library.flushNow();
        EXPECT_FALSE(library.isDirty());
        const auto written = norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(1)));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->size(), before.size() + 1);
        EXPECT_NE(onDisk(1).find("typed while it was written"), std::string::npos);
        for (const char* tag : {"\"ADA\"", "\"SOL\"", "\"LINK\""})
            EXPECT_EQ(onDisk(1).find(tag), std::string::npos) << tag << " of an untouched day reached the disk";
    }
}

// An import's items go to the writer behind the trader's edits and the call does not wait for it: a
// write held at the disk leaves the import queued, and its outcome is the write's that holds it.
TEST_F(FailedWrites, AnImportIsWrittenInOrderWithTheTradersEdits) {
    const fs::path pipe = root.paths.journalDirectory(fixedId(1)) / "journal.json.tmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGo(pipe);
    // The writer backs journal.json up before it opens the pipe: then the edit's write is under way
    // and no later one can take its place.
    const fs::path backup = root.paths.journalBackup(fixedId(1));
    fs::remove(backup);
    library.addItem(); // held at the pipe
    ASSERT_TRUE(waitUntil([&] { return fs::exists(backup); }, 20000));
    QSignalSpy outcomes(&library, &JournalLibrary::positionEntriesWritten);
    const std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>> days = {{QDate(2026, 2, 1), {itemWith(12, "LINK")}}};
    const auto queued = library.queuePositionEntries(fixedId(1), days);
    EXPECT_EQ(queued.filled, 1);
    EXPECT_NE(queued.write, 0u);
    EXPECT_EQ(outcomes.count(), 0);
    EXPECT_TRUE(library.isDirty());

    // The held write fails (a pipe takes no flush); the one behind it, with the import, lands.
    std::jthread reader = norvel::test::drainPipe(pipe);
    reader.join();
    library.waitForWrites();
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcomes[0][0].toULongLong(), queued.write);
    EXPECT_TRUE(outcomes[0][1].toBool());
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    const auto written = norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(1)));
    ASSERT_TRUE(written);
    EXPECT_NE(onDisk(1).find("\"LINK\""), std::string::npos);
    EXPECT_EQ(written->size(), 3u);
}

TEST_F(FailedWrites, AJournalThatCannotBeMadeOnDiskIsNotMade) {
    const std::string catalog = readText(root.paths.catalogURL());
    const auto folders = folderNames(root.paths.root);
    const std::pair<QString, QString> languages[] = {
        {QStringLiteral("zh"), QStringLiteral("无法创建日记本：")},
        {QStringLiteral("en"), QStringLiteral("Could not create the journal: ")},
    };
    for (const auto& [language, prefix] : languages) {
        LanguageScope scope(language);
        SealedFolder sealed(root.paths.root);
        if (!sealed.sealed())
            GTEST_SKIP() << "the journals folder cannot be made read-only here";
        QSignalSpy switched(&library, &JournalLibrary::activeJournalChanged);
        const QString error = library.addJournal(QStringLiteral("Fresh"));
        sealed.unseal();
        EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
        const QString reason = error.mid(prefix.size());
        EXPECT_TRUE(reason == QString::fromUtf8(std::strerror(EPERM)) ||
                    reason == QString::fromUtf8(std::strerror(EACCES)))
            << error.toStdString();
        EXPECT_EQ(switched.count(), 0);
        EXPECT_EQ(library.catalogSnapshot().journals.size(), 2u);
        EXPECT_EQ(library.activeJournalId(), idOf(1));
        EXPECT_EQ(readText(root.paths.catalogURL()), catalog);
        EXPECT_EQ(folderNames(root.paths.root), folders);
    }
    EXPECT_EQ(library.addJournal(QStringLiteral("Fresh")), QString());
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("Fresh"));
}

// The drive holding the journals goes away while the trader types, leaving its mount point bare: the
// page says the words are not saved and why, in the window's language, the write is tried again, and
// nothing is made where the journals were; a picture dropped meanwhile is refused the same way. Once
// the drive is back the waiting words reach its own journal.json without another key.
TEST_F(FailedWrites, WordsTypedWhileTheDriveIsAwayReachItWhenItIsBack) {
    editBody("before the drive went");
    library.flushNow();
    ASSERT_NE(onDisk(1).find("before the drive went"), std::string::npos);
    const fs::path drive = root.paths.root;
    const fs::path away = drive.parent_path() / "elsewhere";
    fs::rename(drive, away);

    editBody("typed while the drive was away");
    library.flushNow();
    ASSERT_TRUE(library.holdsUnwritableEdits());
    const auto expectReasonShown = [&] {
        EXPECT_EQ(library.pageSavedState(),
                  QStringLiteral("保存失败：找不到日记的文件夹（所在的磁盘是否已连接？）"));
        LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library.pageSavedState(),
                  QStringLiteral("Save failed: the journal's folder cannot be found (is its drive connected?)"));
    };
    expectReasonShown();
    QTemporaryDir drop;
    const QString dropped = drop.filePath(QStringLiteral("chart.png"));
    writeText(dropped.toStdString(), "png bytes");
    EXPECT_TRUE(library.addImageFromUrl(idOf(5001), QUrl::fromLocalFile(dropped)).isEmpty());
    expectReasonShown();

    QSignalSpy outcomes(&library, &JournalLibrary::savedStateChanged);
    ASSERT_TRUE(waitUntil([&] { return outcomes.count() >= 2; }, 20000));
    EXPECT_TRUE(library.holdsUnwritableEdits());
    expectReasonShown();
    EXPECT_FALSE(fs::exists(drive)) << "the journals' folder was made where the drive was";

    fs::rename(away, drive);
    ASSERT_TRUE(waitUntil([&] { return onDisk(1).find("typed while the drive was away") != std::string::npos; },
                          20000));
    ASSERT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
    const auto written = norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(1)));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 2u) << "a day was lost";
}

// The journals' folder in the home directory, where no drive is, gone while the trader types: the
// reasons the page and the banners give speak of the folder, in either language, and ask after no drive.
TEST_F(FailedWrites, AFolderInTheHomeDirectoryGoneIsCalledAFolder) {
    const QByteArray home = qgetenv("HOME");
    const std::shared_ptr<void> restore(nullptr, [&](void*) { qputenv("HOME", home); });
    qputenv("HOME", QByteArray::fromStdString(root.paths.root.parent_path().string()));
    const fs::path folder = root.paths.root;
    const fs::path away = folder.parent_path() / "elsewhere";
    fs::rename(folder, away);
    editBody("typed while the folder was gone");
    library.flushNow();
    ASSERT_TRUE(library.holdsUnwritableEdits());
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("保存失败：找不到日记的文件夹（是否被移动或删除了？）"));
    {
        LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library.pageSavedState(),
                  QStringLiteral("Save failed: the journal's folder cannot be found (was it moved or deleted?)"));
    }
    fs::rename(away, folder);
    ASSERT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));

    fs::rename(folder, away);
    library.selectJournal(idOf(2));
    ASSERT_TRUE(library.isReadOnly());
    EXPECT_EQ(library.errorBanner(), QStringLiteral("日记只读：找不到日记的文件夹（是否被移动或删除了？）"));
    EXPECT_EQ(library.addJournal(QStringLiteral("Fresh")),
              QStringLiteral("无法创建日记本：找不到日记本的文件夹（是否被移动或删除了？）"));
    LanguageScope english(QStringLiteral("en"));
    EXPECT_EQ(library.addJournal(QStringLiteral("Fresh")),
              QStringLiteral("Could not create the journal: the journals' folder cannot be found (was it moved or deleted?)"));
    fs::rename(away, folder);
}

// A journal opened while its drive is away cannot be read: it is read-only and says why, rather than
// empty and writable, which would replace its days once the drive is back. No journal is made.
TEST_F(FailedWrites, AJournalOpenedWhileItsDriveIsAwayIsReadOnly) {
    const std::string second = onDisk(2);
    const fs::path drive = root.paths.root;
    const fs::path away = drive.parent_path() / "elsewhere";
    fs::rename(drive, away);
    library.selectJournal(idOf(2));
    ASSERT_EQ(library.activeJournalId(), idOf(2));
    EXPECT_TRUE(library.isReadOnly());
    EXPECT_EQ(library.errorBanner(), QStringLiteral("日记只读：找不到日记的文件夹（所在的磁盘是否已连接？）"));
    library.openOrCreateToday();
    library.addItem();
    library.flushNow();
    // Nor is anything new made in its place: a journal the trader adds, or one from another computer.
    EXPECT_EQ(library.addJournal(QStringLiteral("Fresh")),
              QStringLiteral("无法创建日记本：找不到日记本的文件夹（所在的磁盘是否已连接？）"));
    EXPECT_FALSE(library.registerRemoteJournal(fixedId(9), QStringLiteral("From the laptop")));
    EXPECT_EQ(library.catalogSnapshot().journals.size(), 2u);
    EXPECT_FALSE(fs::exists(drive)) << "something was made where the drive was";

    // The drive back: the journal is read from it of itself, writable, with nothing written over it.
    fs::rename(away, drive);
    const auto daysOnDrive = norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(2)));
    EXPECT_TRUE(waitUntil([&] { return !library.isReadOnly(); }, 10000)) << "still read-only";
    EXPECT_EQ(library.errorBanner(), QString());
    ASSERT_TRUE(daysOnDrive);
    EXPECT_EQ(library.activeStore()->entries.size(), daysOnDrive->size());
    EXPECT_EQ(library.days().size(), qsizetype(daysOnDrive->size()));
    library.waitForWrites();
    EXPECT_EQ(onDisk(2), second);
}

// The first start on a disk that cannot take catalog.json: the journal it starts is still there at
// the next start, once its words could be written.
TEST(FirstStart, ACatalogThatCouldNotBeWrittenIsWrittenWithTheFirstWords) {
    LibraryRoot root;
    const fs::path blocked = root.paths.root / "catalog.json.tmp";
    fs::create_directories(blocked);
    QString journal;
    {
        TestLibrary library(root.paths);
        library.bootstrap();
        ASSERT_FALSE(fs::exists(root.paths.catalogURL()));
        journal = library.activeJournalId();
        fs::remove_all(blocked);
        library.openOrCreateToday();
        library.addItem();
        library.mutableStore()->entries[0].items[0].body = "first words";
        library.schedulePersist();
        library.flushNow();
        EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
    }
    TestLibrary restarted(root.paths);
    restarted.bootstrap();
    EXPECT_EQ(restarted.activeJournalId(), journal);
    ASSERT_FALSE(restarted.activeStore()->entries.empty());
    EXPECT_EQ(restarted.activeStore()->entries[0].items.at(0).body, "first words");
}

} // namespace
