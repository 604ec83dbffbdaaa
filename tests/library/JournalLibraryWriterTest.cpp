// The journal is written on the writer's thread: what happens while a write is under way.
#include "LibraryTestRig.h"
#include "support/HeldFile.h"
#include "sync/transport/LocalSourceProxy.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using norvel::JournalSyncMutation;
using norvel::Uuid;

namespace {

class WriterOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "old")})});
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 1, 3), {itemWith(2, "SOL", "second journal")})});
        library.bootstrap();
        ASSERT_EQ(library.activeJournalId(), idOf(1));
        ASSERT_FALSE(library.isDirty());
    }
    fs::path temporaryOf(int journal) const { return root.paths.journalDirectory(fixedId(journal)) / "journal.json.tmp"; }
    std::string onDisk(int journal) const { return readText(root.paths.journalJSON(fixedId(journal))); }
    std::vector<norvel::JournalEntry> entriesOnDisk(int journal) const {
        return norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(journal))).value();
    }
    std::size_t itemsOnDisk() const { return entriesOnDisk(1).front().items.size(); }

    LibraryRoot root;
    TestLibrary library{root.paths};
};

// Words typed after a write was handed over are not in it: its outcome leaves them pending, and the
// delay writes them.
TEST_F(WriterOrder, AnEditWhileAWriteIsUnderWayStaysPending) {
    library.addItem();
    EXPECT_TRUE(library.isDirty());
    library.setItemBody(idOf(5001), QStringLiteral("typed while it was written"));
    library.waitForWrites();
    EXPECT_EQ(itemsOnDisk(), 2u) << "the new item is written";
    EXPECT_EQ(entriesOnDisk(1).front().items[0].body, "old");
    EXPECT_TRUE(library.isDirty()) << "the words typed meanwhile are not on disk";
    EXPECT_EQ(library.lastSaveError(), QString());

    EXPECT_TRUE(QTest::qWaitFor([&] { return !library.isDirty(); }, 20000));
    EXPECT_EQ(entriesOnDisk(1).front().items[0].body, "typed while it was written");
    EXPECT_EQ(itemsOnDisk(), 2u);
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
}

// A write that failed stays shown and pending through the edits after it, until one succeeds; what
// the failed one held is written with it.
TEST_F(WriterOrder, AFailedWriteFollowedByAnEdit) {
    LanguageScope english(QStringLiteral("en")); // the system's own words
    fs::create_directories(temporaryOf(1));
    library.addItem();
    library.waitForWrites();
    EXPECT_TRUE(library.isDirty());
    EXPECT_EQ(library.lastSaveError(), QStringLiteral("Is a directory"));
    EXPECT_TRUE(library.holdsUnwritableEdits());

    library.setItemBody(idOf(5001), QStringLiteral("after the failure"));
    EXPECT_EQ(library.lastSaveError(), QStringLiteral("Is a directory")) << "an edit does not hide the failure";
    library.flushNow();
    EXPECT_TRUE(library.isDirty()) << "the flush failed as well";
    EXPECT_EQ(library.lastSaveError(), QStringLiteral("Is a directory"));
    fs::remove_all(temporaryOf(1));
    library.setItemBody(idOf(5001), QStringLiteral("after the failure, written"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !library.isDirty(); }, 20000));
    EXPECT_EQ(library.lastSaveError(), QString());
    EXPECT_EQ(itemsOnDisk(), 2u) << "the item whose write failed is written with the edit after it";
    EXPECT_EQ(entriesOnDisk(1).front().items[0].body, "after the failure, written");
}

// A flush returns once the writer has written, and a journal switch writes the old journal before
// the other is bound: nothing of the first write's outcome reaches the second journal.
TEST_F(WriterOrder, FlushAndSwitchWaitForTheWriter) {
    library.addItem();
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    EXPECT_EQ(itemsOnDisk(), 2u);

    const std::string second = onDisk(2);
    library.addItem();
    library.setItemBody(idOf(5001), QStringLiteral("typed before the switch"));
    library.selectJournal(idOf(2));
    ASSERT_EQ(library.activeJournalId(), idOf(2));
    EXPECT_EQ(itemsOnDisk(), 3u);
    EXPECT_EQ(entriesOnDisk(1).front().items[0].body, "typed before the switch");
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_FALSE(library.isDirty());
    EXPECT_EQ(library.lastSaveError(), QString());
    EXPECT_EQ(onDisk(2), second);
}

// A write held in flight that then fails: the switch waiting for it is refused, the edits stay.
TEST_F(WriterOrder, ASwitchWaitingForAWriteThatFailsIsRefused) {
    ASSERT_EQ(::mkfifo(temporaryOf(1).c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGo(temporaryOf(1));
    library.addItem(); // the writer now waits at the pipe
    // Whoever reads the pipe lets the write go on; a pipe takes no flush, so the write fails.
    std::jthread reader = norvel::test::drainPipe(temporaryOf(1));
    library.selectJournal(idOf(2));
    reader.join();
    EXPECT_EQ(library.activeJournalId(), idOf(1));
    EXPECT_TRUE(library.isDirty());
    EXPECT_FALSE(library.lastSaveError().isEmpty());
    EXPECT_EQ(library.activeStore()->entries.front().items.size(), 2u);
    EXPECT_EQ(itemsOnDisk(), 1u);

    fs::remove(temporaryOf(1));
    library.selectJournal(idOf(2));
    EXPECT_EQ(library.activeJournalId(), idOf(2));
    EXPECT_EQ(itemsOnDisk(), 2u);
}


// The engine's thread, not the window's, waits for the write of synced changes: the window answers and
// takes edits meanwhile. When the write fails the engine hears of it and the changes are taken back,
// but not from a day the trader edited since: those words are written with the next write.
TEST_F(WriterOrder, TheSyncWaitsForItsWriteOnItsOwnThread) {
    ASSERT_EQ(::mkfifo(temporaryOf(1).c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGo(temporaryOf(1));
    LocalSourceProxy proxy(&library);
    std::vector<JournalSyncMutation> incoming(2);
    for (int i = 0; i < 2; ++i) {
        incoming[i].entry = entryOn(7 + i, QDate(2026, 1, 2 - i), {itemWith(7 + i, "DOGE", "from the laptop")});
        incoming[i].entryID = incoming[i].entry.id;
    }
    std::atomic<int> outcome{0}; // 1: applied, 2: refused
    std::thread engine([&] {
        try {
            proxy.applySyncedChanges(incoming, fixedId(1));
            outcome = 1;
        } catch (const std::exception&) {
            outcome = 2;
        }
    });
    const auto held = [&](int n) { return library.activeStore() && library.entrySnapshotFor(fixedId(1), fixedId(1000 + n)); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return held(7) && held(8); }, 20000)) << "the window took the changes";
    library.setItemBody(idOf(5007), QStringLiteral("typed while the sync waited"));
    EXPECT_EQ(outcome.load(), 0) << "the engine waits for the write that holds its changes";

    std::jthread reader = norvel::test::drainPipe(temporaryOf(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.load() != 0; }, 20000));
    engine.join();
    reader.join();
    EXPECT_EQ(outcome.load(), 2) << "the engine must not record what is not on disk";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !held(8); }, 20000)) << "the untouched day is taken back";
    ASSERT_TRUE(held(7)) << "the day the trader typed into stays";
    EXPECT_EQ(library.entrySnapshotFor(fixedId(1), fixedId(1007))->items[0].body, "typed while the sync waited");

    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    const auto disk = entriesOnDisk(1);
    const auto day7 = std::find_if(disk.begin(), disk.end(), [](const auto& e) { return e.id == fixedId(1007); });
    ASSERT_NE(day7, disk.end());
    EXPECT_EQ(day7->items[0].body, "typed while the sync waited");
    EXPECT_TRUE(std::none_of(disk.begin(), disk.end(), [](const auto& e) { return e.id == fixedId(1008); }));
}

// Pictures and the writer's order: an attached picture is named in journal.json only once the write
// that flushed it succeeded, and a dropped one's file outlives every write that still names it.
TEST_F(WriterOrder, PicturesOutliveEveryWriteThatNamesThem) {
    QTemporaryDir drop;
    const QString dropped = drop.filePath(QStringLiteral("chart.png"));
    writeText(dropped.toStdString(), "png bytes");
    const fs::path images = root.paths.imagesDirectory(fixedId(1));
    const QString item = idOf(5001);

    // Attached while an earlier write is held at the disk and then fails: the picture's own write waits
    // behind it, the window does not, and the picture is named once it is on disk.
    ASSERT_EQ(::mkfifo(temporaryOf(1).c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGo(temporaryOf(1));
    const fs::path backup = root.paths.journalBackup(fixedId(1));
    fs::remove(backup);
    library.addItem(); // held at the pipe
    // The writer backs journal.json up before it opens the pipe: then the write is under way.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(backup); }, 20000));
    library.setAnswerWithin(std::chrono::milliseconds(50));
    const QString attached = library.addImageFromUrl(item, QUrl::fromLocalFile(dropped));
    ASSERT_FALSE(attached.isEmpty());
    EXPECT_FALSE(fs::exists(images / attached.toStdString())) << "written before the write it waits behind";
    std::jthread reader = norvel::test::drainPipe(temporaryOf(1));
    reader.join();
    // The flush waits for the picture and takes it in.
    library.flushNow();
    library.setAnswerWithin(std::chrono::milliseconds(-1));
    EXPECT_FALSE(library.isDirty());
    EXPECT_NE(onDisk(1).find(attached.toStdString()), std::string::npos);
    EXPECT_EQ(readText(images / attached.toStdString()), "png bytes");

    // Dropped while an earlier write that names it is held: that write failing or not, the file stays
    // until a write without the name is on disk.
    ASSERT_EQ(::mkfifo(temporaryOf(1).c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGoAgain(temporaryOf(1));
    library.addItem(); // held, and still names the picture
    library.removeImage(item, attached);
    reader = norvel::test::drainPipe(temporaryOf(1));
    reader.join();
    library.waitForWrites();
    EXPECT_EQ(fs::exists(images / attached.toStdString()), onDisk(1).find(attached.toStdString()) != std::string::npos);
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    EXPECT_EQ(onDisk(1).find(attached.toStdString()), std::string::npos);
    EXPECT_FALSE(fs::exists(images / attached.toStdString()));

    // Dropped while no write can be done: the file stays as long as journal.json names it.
    const QString second = library.addImageFromUrl(item, QUrl::fromLocalFile(dropped));
    library.waitForWrites();
    ASSERT_NE(onDisk(1).find(second.toStdString()), std::string::npos);
    fs::create_directories(temporaryOf(1));
    library.removeImage(item, second);
    library.flushNow();
    EXPECT_TRUE(library.isDirty());
    EXPECT_TRUE(fs::exists(images / second.toStdString()));
    fs::remove_all(temporaryOf(1));
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    EXPECT_EQ(onDisk(1).find(second.toStdString()), std::string::npos);
    EXPECT_FALSE(fs::exists(images / second.toStdString()));
}

// A write the disk does not answer, as on a hung network or USB drive: a named pipe where the writer
// puts its temporary file, whose opening waits for a reader. The page says the words are being saved
// once the write has waited two seconds, and says saved only once an outcome is in and the words are
// on disk; a flush gives up on the write and holds its edits as ones that cannot be written, and
// journal.json keeps what it held.
TEST_F(WriterOrder, AWriteTheDiskDoesNotAnswerIsNeverShownAsSaved) {
    const std::string before = onDisk(1);
    const std::string words = "typed onto a drive that hangs";
    // Every state the page is told of, with whether the words were on disk then.
    std::vector<std::pair<QString, bool>> told;
    QObject::connect(&library, &JournalLibrary::savedStateChanged, &library, [&] {
        told.emplace_back(library.pageSavedState(), readText(root.paths.journalJSON(fixedId(1))).find(words) != std::string::npos);
    });
    ASSERT_EQ(::mkfifo(temporaryOf(1).c_str(), 0600), 0);
    const norvel::test::PipeLetGoAtTheEnd letGo(temporaryOf(1));
    QElapsedTimer sinceTyped;
    sinceTyped.start();
    library.setItemBody(idOf(5001), QString::fromStdString(words));
    ASSERT_TRUE(waitUntil([&] { return library.isWriteUnanswered(); }, 20000));
    // The write began after the save delay; the page waited two seconds of it.
    EXPECT_GE(sinceTyped.elapsed(), 2000);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back().first, QStringLiteral("正在保存…"));
    {
        LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library.pageSavedState(), QStringLiteral("Saving…"));
    }

    // A flush (a quit, a switch) gives up on it: the edits cannot be written, for this reason.
    library.flushNow();
    EXPECT_TRUE(library.holdsUnwritableEdits());
    EXPECT_EQ(library.lastSaveError(), QStringLiteral("磁盘没有响应"));
    EXPECT_EQ(library.lastSaveSystemError(), QStringLiteral("the disk does not answer"));
    {
        LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library.lastSaveError(), QStringLiteral("the disk does not answer"));
    }
    EXPECT_FALSE(library.letWriterFinish());
    library.selectJournal(idOf(2));
    EXPECT_EQ(library.activeJournalId(), idOf(1)) << "another journal while the words wait";
    EXPECT_FALSE(library.deleteJournal(idOf(1))) << "its folder moved aside under the write";
    EXPECT_TRUE(fs::exists(root.paths.journalJSON(fixedId(1))));
    EXPECT_EQ(readText(root.paths.journalJSON(fixedId(1))), before);

    // The drive answers (a pipe takes no flush, so that write fails); the words are written by the
    // next try.
    std::jthread reader = norvel::test::drainPipe(temporaryOf(1));
    EXPECT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));
    reader.join();
    EXPECT_TRUE(library.letWriterFinish());
    EXPECT_FALSE(library.isWriteUnanswered());
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
    EXPECT_EQ(entriesOnDisk(1).front().items[0].body, words);
    for (const auto& [state, written] : told)
        EXPECT_TRUE(state != QStringLiteral("已自动保存") || written) << "said saved before the words were on disk";
    EXPECT_EQ(told.back(), std::make_pair(QStringLiteral("已自动保存"), true));
}

// The library going away writes what it handed to the writer.
TEST_F(WriterOrder, WhatWasHandedOverIsWrittenBeforeTheLibraryGoes) {
    {
        TestLibrary other(root.paths);
        other.bootstrap();
        other.addItem();
        other.setItemReview(idOf(5001), QStringLiteral("wrong"), QStringLiteral("held too long"));
    }
    const auto day = entriesOnDisk(1).front();
    ASSERT_EQ(day.items.size(), 2u);
    ASSERT_TRUE(day.items[0].review);
    EXPECT_EQ(day.items[0].review->note, "held too long");
}

} // namespace
