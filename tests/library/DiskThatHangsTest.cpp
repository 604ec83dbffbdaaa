// What the window does while a write it asked for has not answered: a picture, catalog.json of a
// switch, a rename or a new journal, an archive import. Each write is held by a named pipe where the
// writer puts its temporary file (opening it waits for a reader), or waits behind one so held; the
// window's calls return meanwhile, and nothing is shown as done before the disk has answered.
#include "LibraryTestRig.h"
#include "support/HeldFile.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace fs = std::filesystem;

namespace {

class DiskThatHangs : public ::testing::Test {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two"), journalInfo(3, "Three")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "old")})});
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 1, 3), {itemWith(2, "SOL", "second")})});
        root.writeJournal(fixedId(3), {});
        library.bootstrap();
        ASSERT_EQ(library.activeJournalId(), idOf(1));
        // The window's own limit, small: every call below returns long before the disk answers.
        library.setAnswerWithin(std::chrono::milliseconds(50));
    }
    void TearDown() override {
        // Nothing may be left waiting at a pipe when the library goes.
        for (const fs::path& pipe : {journalTemporary(), catalogTemporary()}) {
            struct stat status {};
            if (::lstat(pipe.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
                std::jthread reader = norvel::test::drainPipe(pipe);
                library.letWriterFinish();
            }
            std::error_code ignored;
            fs::remove(pipe, ignored);
        }
    }
    fs::path journalTemporary() const { return root.paths.journalDirectory(fixedId(1)) / "journal.json.tmp"; }
    fs::path catalogTemporary() const { return root.paths.root / "catalog.json.tmp"; }
    void hold(const fs::path& temporary) { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }
    // The held write fails (a pipe takes no flush); the pipe goes, so the next write succeeds.
    void answer(const fs::path& temporary) {
        {
            std::jthread reader = norvel::test::drainPipe(temporary);
        }
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    // As answer(), for a write the window hands to the writer from its events (a new journal's
    // catalog.json, once its folder is made): they run while the pipe waits for it.
    void answerWhileTheWindowRuns(const fs::path& temporary) {
        std::atomic<bool> drained = false;
        {
            std::jthread reader([&] {
                norvel::test::emptyPipe(temporary, std::chrono::seconds(60));
                drained = true;
            });
            waitUntil([&] { return drained.load(); }, 70000);
        }
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    std::string journalOnDisk(int journal) const { return readText(root.paths.journalJSON(fixedId(journal))); }
    std::string catalogOnDisk() const { return readText(root.paths.catalogURL()); }
    QStringList imagesShown() const {
        return library.items()[0].toMap()[QStringLiteral("images")].toStringList();
    }
    QStringList journalNames() const {
        QStringList names;
        for (const QVariant& journal : library.journals())
            names << journal.toMap()[QStringLiteral("name")].toString();
        return names;
    }

    LibraryRoot root;
    TestLibrary library{root.paths};
};

// A picture pasted or added while the writer waits for the disk: the call returns, the page says the
// words are being saved and shows no picture yet; once the disk answers, the picture is written and
// named, or the reason it could not be is shown at the item, and it can be offered again. A refused
// picture leaves nothing unwritten: the page says saved, and a quit has nothing to ask about.
TEST_F(DiskThatHangs, APictureIsShownOnceItIsOnDisk) {
    QTemporaryDir drop;
    const QString dropped = drop.filePath(QStringLiteral("chart.png"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(dropped));
    const fs::path images = root.paths.imagesDirectory(fixedId(1));
    const QString item = idOf(5001);

    struct Case {
        const char* name;
        bool pasted;
        bool writable;
    };
    const auto offer = [&](bool pasted) {
        if (!pasted)
            return !library.addImageFromUrl(item, QUrl::fromLocalFile(dropped)).isEmpty();
        QGuiApplication::clipboard()->setImage(image);
        return library.pasteClipboardImage(item);
    };
    for (const Case& c : {Case{"pasted", true, true}, Case{"added", false, true}, Case{"pasted, refused", true, false},
                          Case{"added, refused", false, false}}) {
        SCOPED_TRACE(c.name);
        const QStringList before = imagesShown();
        if (c.writable) {
            // Words typed first: their write holds the writer, and the picture's waits behind it.
            library.setItemBody(item, QStringLiteral("typed before the picture ") + QString::fromLatin1(c.name));
            hold(journalTemporary());
            library.flushNow();
            ASSERT_TRUE(library.isWriteUnanswered());
            EXPECT_TRUE(offer(c.pasted)) << "taken, to be written";
            EXPECT_EQ(library.pageSavedState(), QStringLiteral("正在保存…"));
            EXPECT_EQ(imagesShown(), before) << "shown before it is on disk";
            answer(journalTemporary());
            ASSERT_TRUE(waitUntil([&] { return imagesShown().size() == before.size() + 1 && !library.isDirty(); }, 20000))
                << library.pageSavedState().toStdString();
            const std::string name = imagesShown().back().toStdString();
            EXPECT_TRUE(fs::exists(images / name));
            EXPECT_NE(journalOnDisk(1).find(name), std::string::npos);
            EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
            EXPECT_TRUE(library.imageNotice().isEmpty());
            continue;
        }
        // A file where the pictures go: the write fails, whenever it answers.
        fs::remove_all(images);
        writeText(images, "a file where the pictures go");
        const QString refused = c.pasted ? QStringLiteral("无法粘贴图片：") : QStringLiteral("无法添加图片：");
        offer(c.pasted);
        ASSERT_TRUE(waitUntil([&] { return library.imageNotice()[QStringLiteral("text")].toString().startsWith(refused); }, 20000))
            << library.imageNotice()[QStringLiteral("text")].toString().toStdString();
        EXPECT_EQ(library.imageNotice()[QStringLiteral("itemId")].toString(), item);
        EXPECT_EQ(imagesShown(), before);
        EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
        EXPECT_FALSE(library.holdsUnwritableEdits());
        // The folder takes pictures again: the same offer goes through.
        fs::remove(images);
        fs::create_directory(images);
        EXPECT_TRUE(offer(c.pasted));
        ASSERT_TRUE(waitUntil([&] { return imagesShown().size() == before.size() + 1 && !library.isDirty(); }, 20000));
        EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
    }
}

// A journal switch whose catalog.json does not answer: the window stays on the open journal, says it
// is saving, refuses another change with the reason, and shows the other journal once catalog.json
// has answered.
// A picture whose write answered after the window went on, and a quit before the window took the
// answer in: the flush of the quit names it in journal.json.
TEST_F(DiskThatHangs, AFlushNamesAPictureWrittenSinceThePaste) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QGuiApplication::clipboard()->setImage(image);
    const QString item = idOf(5001);
    library.setItemBody(item, QStringLiteral("typed before the picture"));
    hold(journalTemporary());
    library.flushNow();
    ASSERT_TRUE(library.isWriteUnanswered());
    ASSERT_TRUE(library.pasteClipboardImage(item));
    answer(journalTemporary());
    // No event is run between the paste and the quit's flush.
    library.flushNow();
    ASSERT_EQ(imagesShown().size(), 1);
    const std::string name = imagesShown().back().toStdString();
    EXPECT_TRUE(fs::exists(root.paths.imagesDirectory(fixedId(1)) / name));
    EXPECT_NE(journalOnDisk(1).find(name), std::string::npos) << "the picture is not named in journal.json";
    EXPECT_NE(journalOnDisk(1).find("typed before the picture"), std::string::npos);
}

TEST_F(DiskThatHangs, ASwitchIsShownOnceCatalogJsonHasAnswered) {
    hold(catalogTemporary());
    QSignalSpy switched(&library, &JournalLibrary::activeJournalChanged);
    library.selectJournal(idOf(2));
    EXPECT_TRUE(library.journalChangeUnderWay());
    EXPECT_EQ(library.activeJournalId(), idOf(1));
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("正在保存…"));
    EXPECT_EQ(switched.count(), 0);

    // Asked meanwhile: refused with the reason, not queued.
    struct Refused {
        const char* name;
        std::function<bool()> ask;
    };
    for (const Refused& r : {Refused{"another switch", [&] { library.selectJournal(idOf(3)); return true; }},
                             Refused{"a rename", [&] { return !library.renameJournal(idOf(3), QStringLiteral("Renamed")); }},
                             Refused{"a new journal", [&] { return !library.addJournal(QStringLiteral("New")).isEmpty(); }}}) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.ask());
        EXPECT_TRUE(library.journalNotice().contains(QStringLiteral("正在保存…"))) << library.journalNotice().toStdString();
        EXPECT_EQ(library.journalFailure(), library.journalNotice());
    }
    EXPECT_EQ(journalNames(), (QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));

    answer(catalogTemporary());
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    EXPECT_EQ(library.activeJournalId(), idOf(2));
    EXPECT_EQ(switched.count(), 1);
    EXPECT_TRUE(library.journalNotice().isEmpty());
    EXPECT_NE(library.pageSavedState(), QStringLiteral("正在保存…"));
    // The disk answers again: the next switch goes through, at once or, on a loaded machine, once its
    // catalog write has taken longer than the window waits for.
    library.selectJournal(idOf(3));
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    EXPECT_EQ(library.activeJournalId(), idOf(3)) << "the disk answers again";
    EXPECT_NE(catalogOnDisk().find(fixedId(3).toString()), std::string::npos);
}

// A switch while the open journal's words wait for the disk: refused once that write fails, with its
// reason; the words stay and are written by the next try.
TEST_F(DiskThatHangs, ASwitchWaitsForTheOpenJournalsWords) {
    library.setItemBody(idOf(5001), QStringLiteral("typed before the switch"));
    hold(journalTemporary());
    library.selectJournal(idOf(2));
    EXPECT_TRUE(library.journalChangeUnderWay());
    EXPECT_EQ(library.activeJournalId(), idOf(1));

    answer(journalTemporary());
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    EXPECT_EQ(library.activeJournalId(), idOf(1));
    EXPECT_TRUE(library.journalFailure().startsWith(QStringLiteral("保存失败："))) << library.journalFailure().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !library.isDirty(); }, 20000));
    EXPECT_NE(journalOnDisk(1).find("typed before the switch"), std::string::npos);
    library.selectJournal(idOf(2));
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    EXPECT_EQ(library.activeJournalId(), idOf(2));
}

// A rename or a new journal is listed once catalog.json holds it; a catalog.json that cannot be
// written says why, lists nothing new and leaves no folder behind; the next try goes through.
TEST_F(DiskThatHangs, ARenameOrANewJournalIsListedOnceWritten) {
    struct Case {
        const char* name;
        std::function<bool()> ask;
        QStringList listed;
        const char* failure;
    };
    const QStringList before{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")};
    for (const Case& c :
         {Case{"rename", [&] { return library.renameJournal(idOf(2), QStringLiteral("Swing")); },
               {QStringLiteral("One"), QStringLiteral("Swing"), QStringLiteral("Three")}, "无法重命名日记本："},
          Case{"new journal", [&] { return library.addJournal(QStringLiteral("Scalps")).isEmpty(); },
               {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Scalps")},
               "无法创建日记本："}}) {
        SCOPED_TRACE(c.name);
        const std::string catalogBefore = catalogOnDisk();
        const auto folders = [&] {
            return std::count_if(fs::directory_iterator(root.paths.root), fs::directory_iterator(),
                                 [](const fs::directory_entry& entry) { return entry.is_directory(); });
        };
        const auto foldersBefore = folders();
        hold(catalogTemporary());
        QSignalSpy finished(&library, &JournalLibrary::journalChangeFinished);
        EXPECT_TRUE(c.ask()) << "taken, to be written";
        EXPECT_TRUE(library.journalChangeUnderWay());
        EXPECT_EQ(journalNames(), before);
        answerWhileTheWindowRuns(catalogTemporary());
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
        EXPECT_TRUE(library.journalFailure().startsWith(QString::fromUtf8(c.failure))) << library.journalFailure().toStdString();
        EXPECT_EQ(journalNames(), before);
        EXPECT_EQ(library.activeJournalId(), idOf(1));
        EXPECT_EQ(catalogOnDisk(), catalogBefore);
        ASSERT_TRUE(waitUntil([&] { return library.activeStore() && !library.journalChangeUnderWay(); }));
        // The new journal's folder goes on the writer's thread, after the window was told: counted
        // once the writer has done all it was handed.
        ASSERT_TRUE(library.letWriterFinish());
        EXPECT_EQ(folders(), foldersBefore)
            << "a journal not listed has no folder";

        EXPECT_TRUE(c.ask());
        ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
        EXPECT_EQ(library.journalFailure(), QString());
        EXPECT_EQ(journalNames(), c.listed);
        // Back as it was for the next case.
        if (c.listed.size() > before.size()) {
            EXPECT_NE(library.activeJournalId(), idOf(1)) << "a new journal is opened";
            // The switch is a change of its own: a deletion asked for before it ends is refused.
            library.selectJournal(idOf(1));
            ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
            ASSERT_TRUE(library.deleteJournal(library.journals().last().toMap()[QStringLiteral("id")].toString()));
        } else {
            ASSERT_TRUE(library.renameJournal(idOf(2), QStringLiteral("Two")));
        }
        ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
        ASSERT_EQ(journalNames(), before);
    }
}

// The looks at the journals' path the window makes every few seconds by themselves wait for no catalog
// write the disk does not answer: they are made again at the next tick, and the window goes on.
TEST_F(DiskThatHangs, TheLooksAtThePathWaitForNoCatalogWriteHeldByTheDisk) {
    hold(catalogTemporary());
    ASSERT_TRUE(library.deleteJournal(idOf(2)));
    ASSERT_TRUE(waitUntil([&] { return library.catalogWriteHoldsItsLock(); }, 20000));
    // Held for ever, this call would never return.
    library.lookAtThePathNow();
    EXPECT_TRUE(library.journalChangeUnderWay());
    answerWhileTheWindowRuns(catalogTemporary());
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    library.lookAtThePathNow();
    EXPECT_EQ(journalNames(), (QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}))
        << "a deletion whose catalog.json was refused leaves the list as it was";
}

// A journal arriving from sync while the writer waits for the disk: its folder is made on the
// writer's thread, and it is listed only once that folder is there, at the pass after.
TEST_F(DiskThatHangs, AJournalFromSyncIsListedOnceItsFolderIsWritten) {
    const QStringList before{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")};
    hold(catalogTemporary());
    ASSERT_TRUE(library.renameJournal(idOf(2), QStringLiteral("Swing")));
    EXPECT_FALSE(library.registerRemoteJournal(fixedId(9), QStringLiteral("From the laptop")))
        << "the window went on without the folder";
    EXPECT_EQ(journalNames(), before);

    answer(catalogTemporary());
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(root.paths.journalJSON(fixedId(9))); }, 20000));
    ASSERT_TRUE(library.registerRemoteJournal(fixedId(9), QStringLiteral("From the laptop")));
    EXPECT_EQ(journalNames(), (QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"),
                                           QStringLiteral("From the laptop")}));
}

// An archive import whose writes wait: the journal takes no edits and says it is saving; a failed
// import tells why and leaves the journal as it was; the next one lands.
TEST_F(DiskThatHangs, AnImportIsShownOnceItHasLanded) {
    // An archive of journal 2, made by the library itself.
    QTemporaryDir out;
    const QString archive = out.filePath(QStringLiteral("two.zip"));
    library.selectJournal(idOf(2));
    ASSERT_EQ(library.exportArchiveTo(QUrl::fromLocalFile(archive)), QString());
    library.selectJournal(idOf(1));
    ASSERT_EQ(library.activeJournalId(), idOf(1));
    const std::string before = journalOnDisk(1);

    QSignalSpy finished(&library, &JournalLibrary::archiveImportFinished);
    hold(journalTemporary());
    EXPECT_EQ(library.importArchiveFrom(QUrl::fromLocalFile(archive)), QString());
    EXPECT_TRUE(library.journalChangeUnderWay());
    EXPECT_TRUE(library.isReadOnly()) << "words typed now would be replaced by the import";
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("正在保存…"));
    answer(journalTemporary());
    ASSERT_TRUE(finished.wait(20000) || finished.count() == 1);
    EXPECT_FALSE(finished.first().first().toString().isEmpty()) << "the import's write failed";
    EXPECT_FALSE(library.isReadOnly());
    EXPECT_EQ(journalOnDisk(1), before);
    EXPECT_EQ(library.items()[0].toMap()[QStringLiteral("body")].toString(), QStringLiteral("old"));

    finished.clear();
    EXPECT_EQ(library.importArchiveFrom(QUrl::fromLocalFile(archive)), QString());
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toString(), QString());
    EXPECT_NE(journalOnDisk(1).find("second"), std::string::npos);
    EXPECT_EQ(library.items()[0].toMap()[QStringLiteral("body")].toString(), QStringLiteral("second"));
    EXPECT_EQ(library.pageSavedState(), QStringLiteral("已自动保存"));
}

// Deleting a journal while catalog.json waits for the disk: the call returns, the journal is still
// listed with its folder in place (a program ended now starts with it as it was), and nothing else
// changes meanwhile; once the disk answers, a refused write leaves it listed with its days, and a
// written one leaves it unlisted, its folder gone and nothing aside. By the trader (the journal on
// screen or another) and by the sync.
struct DeletionCase {
    const char* name;
    int journal;
    bool remote;
};

class DeletionOnAHungDisk : public DiskThatHangs, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(DeletionOnAHungDisk, GoesOnWithoutTheWindowAndLeavesTheListBeforeOrAfter) {
    using R = JournalLibrary::RemoteDeletionResult;
    const DeletionCase& c = GetParam();
    {
        const QStringList before = journalNames();
        const std::string catalogBefore = catalogOnDisk();
        const fs::path folder = root.paths.journalDirectory(fixedId(c.journal));
        const auto remove = [&] {
            if (c.remote)
                return library.deleteJournalFromRemote(fixedId(c.journal));
            return library.deleteJournal(idOf(c.journal)) ? int(R::deleted) : int(R::failed);
        };
        const auto quarantined = [&] {
            return std::count_if(fs::directory_iterator(root.paths.root), fs::directory_iterator(), [](const fs::directory_entry& entry) {
                return entry.path().filename().string().rfind(".NorvelJournalQuarantine-", 0) == 0;
            });
        };
        // A window held by the disk is let go after a long while, so that the test fails rather than hangs.
        std::atomic<bool> returned{false};
        std::atomic<bool> letGoByTheGuard{false};
        hold(catalogTemporary());
        std::jthread guard([&](std::stop_token stop) {
            for (int i = 0; i < 3000 && !stop.stop_requested() && !returned; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!returned) {
                letGoByTheGuard = true;
                norvel::test::emptyPipe(catalogTemporary(), std::chrono::seconds(5));
            }
        });
        QSignalSpy finished(&library, &JournalLibrary::journalChangeFinished);
        const int asked = remove();
        returned = true;
        guard = {};
        ASSERT_FALSE(letGoByTheGuard) << "the window waited for the disk";
        EXPECT_EQ(asked, c.remote ? int(R::failed) : int(R::deleted)) << "taken, to be written";
        EXPECT_TRUE(library.journalChangeUnderWay());
        EXPECT_EQ(journalNames(), before);
        EXPECT_TRUE(fs::exists(folder / "journal.json")) << "its folder went before the list was written";
        EXPECT_EQ(library.isReadOnly(), c.journal == 1) << "only the journal going takes no words";
        EXPECT_TRUE(library.changeWaitingForDisk().contains(journalNames()[c.journal - 1]))
            << library.changeWaitingForDisk().toStdString();
        EXPECT_FALSE(library.renameJournal(idOf(3), QStringLiteral("Meanwhile")));
        if (c.remote) {
            EXPECT_EQ(library.deleteJournalFromRemote(fixedId(c.journal)), int(R::failed)) << "still under way";
        }
        {
            // A start now, as after a program ended while it waits: the journal as it was.
            TestLibrary next{root.paths};
            next.bootstrap();
            ASSERT_EQ(next.journals().size(), before.size());
            EXPECT_EQ(next.entrySnapshotsFor(fixedId(c.journal)).size(), 1u) << "listed without its days";
        }

        // The held write fails: nothing changed.
        answer(catalogTemporary());
        ASSERT_TRUE(finished.wait(20000) || finished.count() == 1);
        EXPECT_FALSE(library.journalChangeUnderWay());
        if (!c.remote) {
            EXPECT_TRUE(library.journalFailure().startsWith(QStringLiteral("无法删除日记本："))) << library.journalFailure().toStdString();
        }
        EXPECT_EQ(journalNames(), before);
        EXPECT_EQ(catalogOnDisk(), catalogBefore);
        EXPECT_TRUE(fs::exists(folder / "journal.json"));
        EXPECT_FALSE(library.isReadOnly());
        EXPECT_EQ(library.activeJournalId(), idOf(1));

        // The disk answers: deleted.
        QSignalSpy deletedHere(&library, &JournalLibrary::journalDeletedLocally);
        remove();
        ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
        if (!c.remote) {
            EXPECT_EQ(library.journalFailure(), QString());
        }
        EXPECT_EQ(journalNames().size(), before.size() - 1);
        EXPECT_FALSE(journalNames().contains(before[c.journal - 1]));
        EXPECT_EQ(catalogOnDisk().find(fixedId(c.journal).toString()), std::string::npos);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(quarantined(), 0);
        EXPECT_EQ(deletedHere.count(), c.remote ? 0 : 1);
        if (c.remote) {
            EXPECT_EQ(library.deleteJournalFromRemote(fixedId(c.journal)), int(R::notFound)) << "the sync's next try";
        }
        EXPECT_NE(library.activeJournalId(), idOf(c.journal));
        EXPECT_FALSE(library.isReadOnly());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeletionOnAHungDisk,
                         ::testing::Values(DeletionCase{"TheJournalOnScreen", 1, false},
                                           DeletionCase{"AnotherJournal", 2, false}, DeletionCase{"BySync", 2, true}),
                         [](const ::testing::TestParamInfo<DeletionCase>& info) { return std::string(info.param.name); });

// A catalog.json handed over while a deletion waits (a reorder) and written after it does not list
// the journal again: its folder is gone by then.
TEST_F(DiskThatHangs, ACatalogWrittenAfterADeletionLeavesTheJournalOut) {
    // A write held at the disk; the deletion, then the reorder, wait behind it.
    library.setItemBody(idOf(5001), QStringLiteral("typed before the deletion"));
    hold(journalTemporary());
    library.flushNow();
    ASSERT_TRUE(library.isWriteUnanswered());
    ASSERT_TRUE(library.deleteJournal(idOf(2)));
    EXPECT_TRUE(library.journalChangeUnderWay());
    library.moveJournal(0, 2);
    answer(journalTemporary());
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay() && !library.isDirty(); }, 20000));
    library.waitForWrites();
    EXPECT_EQ(library.journalFailure(), QString());
    EXPECT_EQ(journalNames(), (QStringList{QStringLiteral("Three"), QStringLiteral("One")}));
    EXPECT_EQ(catalogOnDisk().find(fixedId(2).toString()), std::string::npos) << catalogOnDisk();
    EXPECT_FALSE(fs::exists(root.paths.journalDirectory(fixedId(2))));
    TestLibrary next{root.paths};
    next.bootstrap();
    EXPECT_EQ(next.journals().size(), 2);
}

// An archive export while the writer waits for the disk: the call returns, the settings page hears
// the outcome once the disk has answered, and the archive holds what was typed.
TEST_F(DiskThatHangs, AnExportGoesOnWhileTheDiskHangs) {
    QTemporaryDir out;
    const QString archive = out.filePath(QStringLiteral("one.zip"));
    library.setItemBody(idOf(5001), QStringLiteral("typed before the export"));
    hold(journalTemporary());
    library.flushNow();
    ASSERT_TRUE(library.isWriteUnanswered());
    QSignalSpy exported(&library, &JournalLibrary::archiveExportFinished);
    EXPECT_EQ(library.exportArchiveTo(QUrl::fromLocalFile(archive)), QString());
    EXPECT_TRUE(library.archiveExportUnderWay());
    EXPECT_FALSE(fs::exists(archive.toStdString()));
    EXPECT_EQ(library.changeWaitingForDisk(), QStringLiteral("导出归档"));
    answer(journalTemporary());
    ASSERT_TRUE(exported.wait(20000) || exported.count() == 1);
    EXPECT_EQ(exported.first().first().toString(), QString());
    EXPECT_FALSE(library.archiveExportUnderWay());
    EXPECT_TRUE(library.changeWaitingForDisk().isEmpty());
    ASSERT_TRUE(fs::exists(archive.toStdString()));
    // Imported into another journal, it brings the words typed.
    library.selectJournal(idOf(3));
    ASSERT_TRUE(waitUntil([&] { return library.activeJournalId() == idOf(3) && !library.journalChangeUnderWay(); }, 20000));
    EXPECT_EQ(library.importArchiveFrom(QUrl::fromLocalFile(archive)), QString());
    ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }, 20000));
    EXPECT_NE(journalOnDisk(3).find("typed before the export"), std::string::npos);
}

} // namespace
