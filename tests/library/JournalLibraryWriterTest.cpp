// The journal is written on the writer's thread: what happens while a write is under way.
#include "LibraryTestRig.h"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace fs = std::filesystem;
using norvel::Uuid;

namespace {

QString idOf(int n) {
    return QString::fromStdString(fixedId(n).toString());
}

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
    library.addItem(); // the writer now waits at the pipe
    // Whoever reads the pipe lets the write go on; a pipe takes no flush, so the write fails.
    std::thread reader([path = temporaryOf(1)] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    });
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
