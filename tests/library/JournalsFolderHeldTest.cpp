// The journals' folder as it was read or made is the only one written: a drive mounted over it since is
// never written over nor emptied, and after a way on it is met and, on confirm, given the journals kept.
#include "LibraryTestRig.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalsFolder.h"
#include "support/SealedFolder.h"

#include <QDateTime>
#include <QProcess>
#include <QSignalSpy>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using norvel::Uuid;

namespace {

// A folder bind-mounted over another for a test, taken away with it however the test ends.
class Mounted {
  public:
    Mounted(const fs::path& what, const fs::path& at) : at(at) {
        mounted = ::mount(what.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted)
            why = std::strerror(errno);
    }
    ~Mounted() { unmount(); }
    void unmount() {
        if (mounted)
            ::umount2(at.c_str(), MNT_DETACH);
        mounted = false;
    }
    fs::path at;
    bool mounted = false;
    std::string why;
};

// Every file under a folder with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator entry(root, ec), end; !ec && entry != end; entry.increment(ec))
        if (entry->is_regular_file())
            files[entry->path().lexically_relative(root).string()] = readText(entry->path());
    return files;
}

// The same files in a new folder, as a drive plugged in anew from another device shows them: a new mount
// of the folder, its files of the same identity and times.
void putBack(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

class HeldFolder : public ::testing::Test {
  protected:
    HeldFolder() : record(fs::path(scratch.path().toStdString()) / "config" / "norvel" / "journals-kept") {}

    std::unique_ptr<JournalLibrary> start() {
        auto library = std::make_unique<JournalLibrary>(root.paths);
        library->setJournalsKeptRecord(record);
        library->bootstrap();
        return library;
    }

    // Types `words` as a new item of today's page and waits for the write's outcome.
    static void type(JournalLibrary& library, const QString& words) {
        library.openOrCreateToday();
        library.addItem();
        const QVariantList items = library.items();
        library.setItemBody(items.value(items.size() - 1).toMap().value(QStringLiteral("itemId")).toString(), words);
        library.flushNow();
        library.waitForWrites();
    }

    void olderBackupAtTheDrivesPlace(
        const std::function<void(const norvel::JournalPaths& drive, const norvel::JournalPaths& backup)>& backUp);

    QTemporaryDir scratch;
    LibraryRoot root;
    // The drive as it is on its own: another journals' folder, with a journal of the same id.
    LibraryRoot drive;
    norvel::JournalsKeptRecord record;
};

// A drive of other journals mounted over the folder read: nothing is written onto it nor removed from
// it; the words typed wait, said as what they are, and a rename and a deletion fail with the reason.
// Unmounted, the words reach the folder read. A bare folder mounted there instead (the drive away)
// takes nothing either: the words wait, said as ever, and reach the folder once it is back.
TEST_F(HeldFolder, NothingIsWrittenOrRemovedOnAFolderMountedSince) {
    root.writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Scalping")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 1))});
    root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 1, 2))});
    drive.writeCatalog({journalInfo(1, "Drive swing"), journalInfo(3, "Drive only")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1)), entryOn(6, QDate(2026, 2, 2))});
    drive.writeJournal(fixedId(2), {entryOn(7, QDate(2026, 2, 3))});
    drive.writeJournal(fixedId(3), {entryOn(8, QDate(2026, 2, 4))});
    const auto driveBefore = filesUnder(drive.paths.root);

    auto library = start();
    ASSERT_EQ(library->activeJournalName(), QStringLiteral("Swing"));
    Mounted over(drive.paths.root, root.paths.root);
    if (!over.mounted)
        GTEST_SKIP() << "no bind mount here: " << over.why;

    const LanguageScope chinese(QStringLiteral("zh-Hans"));
    const QString covered = QStringLiteral("日记本文件夹的路径上现在是另一个磁盘上的另一套日记本，没有写到那里");
    type(*library, QStringLiteral("typed under the drive"));
    EXPECT_TRUE(library->isDirty());
    EXPECT_EQ(library->lastSaveError(), covered);
    library->renameJournal(idOf(1), QStringLiteral("Swing renamed"));
    ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
    EXPECT_TRUE(library->journalFailure().contains(covered)) << library->journalFailure().toStdString();
    library->deleteJournal(idOf(2));
    ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
    EXPECT_TRUE(library->journalFailure().contains(covered)) << library->journalFailure().toStdString();
    EXPECT_EQ(filesUnder(root.paths.root), driveBefore);

    over.unmount();
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty(); }, 20000));
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(1))).find("typed under the drive"), std::string::npos);
    EXPECT_TRUE(library->renameJournal(idOf(1), QStringLiteral("Swing renamed")));
    ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
    EXPECT_TRUE(library->deleteJournal(idOf(2)));
    ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
    EXPECT_EQ(library->journalFailure(), QString());
    library->waitForWrites();
    EXPECT_NE(readText(root.paths.catalogURL()).find("Swing renamed"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.paths.journalDirectory(fixedId(2))));
    EXPECT_EQ(filesUnder(drive.paths.root), driveBefore);

    // The drive away, its mount point bare.
    QTemporaryDir bare;
    Mounted away(bare.path().toStdString(), root.paths.root);
    ASSERT_TRUE(away.mounted) << away.why;
    type(*library, QStringLiteral("typed while away"));
    EXPECT_TRUE(library->isDirty());
    EXPECT_EQ(library->lastSaveError(), QStringLiteral("找不到日记的文件夹（所在的磁盘是否已连接？）"));
    EXPECT_TRUE(fs::is_empty(bare.path().toStdString()));
    away.unmount();
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty(); }, 20000));
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(1))).find("typed while away"), std::string::npos);
}

// The drive the journals were read from can be unmounted while Norvel runs with a journal open (it
// holds nothing open on it between writes); mounted again, it takes the words typed meanwhile.
TEST_F(HeldFolder, TheDriveOfTheJournalsReadCanBeUnmounted) {
    drive.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 1))});
    fs::create_directories(root.paths.root);
    auto on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    if (!on->mounted)
        GTEST_SKIP() << "no bind mount here: " << on->why;
    auto library = start();
    ASSERT_EQ(library->activeJournalName(), QStringLiteral("Swing"));
    type(*library, QStringLiteral("typed on the drive"));
    ASSERT_FALSE(library->isDirty());

    // A plain unmount, as a file manager's eject does: it fails while anything is open on the drive.
    ASSERT_EQ(::umount2(root.paths.root.c_str(), 0), 0) << std::strerror(errno);
    on->mounted = false;
    type(*library, QStringLiteral("typed while it was away"));
    EXPECT_TRUE(library->isDirty());
    on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    ASSERT_TRUE(on->mounted) << on->why;
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty(); }, 20000));
    const std::string written = readText(drive.paths.journalJSON(fixedId(1)));
    EXPECT_NE(written.find("typed on the drive"), std::string::npos);
    EXPECT_NE(written.find("typed while it was away"), std::string::npos);
    ASSERT_EQ(::umount2(root.paths.root.c_str(), 0), 0) << std::strerror(errno);
    on->mounted = false;
}

// After a start afresh, the drive mounted again over the folder: met and said, naming both sets,
// nothing written onto it meanwhile; on confirm the journals kept come onto it as journals of their
// own (the one whose id the drive holds as a copy), every word with them, and the drive's are shown.
TEST_F(HeldFolder, ADriveBackAfterAWayOnGetsTheJournalsKeptOnConfirm) {
    drive.writeCatalog({journalInfo(1, "Drive swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1))});
    const auto driveJournal = readText(drive.paths.journalJSON(fixedId(1)));
    ASSERT_TRUE(record.add(root.paths.root));
    fs::create_directories(root.paths.root);

    auto library = start();
    ASSERT_TRUE(library->isJournalsFolderMissing());
    ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
    ASSERT_FALSE(library->isJournalsFolderMissing());
    ASSERT_TRUE(record.wayOnAt(root.paths.root).has_value());
    const QString madeId = library->activeJournalId();
    type(*library, QStringLiteral("before the drive"));

    Mounted over(drive.paths.root, root.paths.root);
    if (!over.mounted)
        GTEST_SKIP() << "no bind mount here: " << over.why;
    ASSERT_TRUE(waitUntil([&] { return library->driveBackPending(); }, 20000));
    const LanguageScope english(QStringLiteral("en"));
    EXPECT_NE(library->driveBackNotice().indexOf(QStringLiteral("Drive swing")), -1);
    EXPECT_NE(library->driveBackNotice().indexOf(QStringLiteral("日记")), -1);
    type(*library, QStringLiteral("while the confirm waits"));
    EXPECT_FALSE(library->isDirty());
    EXPECT_EQ(readText(drive.paths.journalJSON(fixedId(1))), driveJournal);
    EXPECT_FALSE(fs::exists(drive.paths.root / madeId.toStdString()));

    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    EXPECT_EQ(library->bringKeptJournalsOntoDrive(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_FALSE(library->driveBackPending());
    EXPECT_EQ(library->driveBackNotice(), QString());
    EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Drive swing", "日记"}));
    EXPECT_EQ(readText(drive.paths.journalJSON(fixedId(1))), driveJournal);
    const std::string brought = readText(drive.paths.root / madeId.toStdString() / "journal.json");
    EXPECT_NE(brought.find("before the drive"), std::string::npos);
    EXPECT_NE(brought.find("while the confirm waits"), std::string::npos);
    EXPECT_FALSE(record.wayOnAt(root.paths.root).has_value());

    // Words typed now go onto the drive.
    library->selectJournal(madeId);
    ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == madeId && !library->journalChangeUnderWay(); }, 20000));
    type(*library, QStringLiteral("after the confirm"));
    EXPECT_NE(readText(drive.paths.root / madeId.toStdString() / "journal.json").find("after the confirm"),
              std::string::npos);
}

// A journal whose id the drive holds too comes in under a new id, named as a copy; the drive's own
// folder of that id stays byte for byte.
TEST_F(HeldFolder, AJournalTheDriveAlsoHoldsComesInAsACopy) {
    LibraryRoot elsewhere;
    elsewhere.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
    elsewhere.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 1))});
    drive.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1))});
    const auto driveBefore = filesUnder(drive.paths.journalDirectory(fixedId(1)));
    ASSERT_TRUE(record.add(root.paths.root));
    fs::create_directories(root.paths.root);

    auto library = start();
    QSignalSpy copied(library.get(), &JournalLibrary::wayOnFinished);
    ASSERT_EQ(library->takeJournalsFrom(QUrl::fromLocalFile(QString::fromStdString(elsewhere.paths.root.string()))),
              QString());
    ASSERT_TRUE(waitUntil([&] { return copied.count() == 1; }, 20000));
    ASSERT_EQ(copied.at(0).at(0).toString(), QString());
    type(*library, QStringLiteral("kept words"));

    Mounted over(drive.paths.root, root.paths.root);
    if (!over.mounted)
        GTEST_SKIP() << "no bind mount here: " << over.why;
    ASSERT_TRUE(waitUntil([&] { return library->driveBackPending(); }, 20000));
    const LanguageScope chinese(QStringLiteral("zh-Hans"));
    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    EXPECT_EQ(library->bringKeptJournalsOntoDrive(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Swing", "Swing（副本）"}));
    EXPECT_EQ(filesUnder(drive.paths.journalDirectory(fixedId(1))), driveBefore);
    const Uuid copyId = library->catalogSnapshot().journals.at(1).id;
    EXPECT_NE(copyId, fixedId(1));
    EXPECT_NE(readText(drive.paths.journalJSON(copyId)).find("kept words"), std::string::npos);
}

// A start with the drive mounted over the folder a way on made says where its journals lie hidden; a
// start that finds the way on's own folder (the drive still away) says nothing and looks for the drive.
TEST_F(HeldFolder, AStartOverAHiddenWayOnSaysWhereItIs) {
    ASSERT_TRUE(record.add(root.paths.root));
    fs::create_directories(root.paths.root);
    {
        auto library = start();
        ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
        type(*library, QStringLiteral("made while away"));
    }
    {
        auto library = start();
        EXPECT_EQ(library->driveBackNotice(), QString());
    }
    drive.writeCatalog({journalInfo(1, "Drive swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1))});
    Mounted over(drive.paths.root, root.paths.root);
    if (!over.mounted)
        GTEST_SKIP() << "no bind mount here: " << over.why;
    auto library = start();
    EXPECT_EQ(listedNames(*library), std::vector<std::string>{"Drive swing"});
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    {
        const LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library->driveBackNotice(),
                  QStringLiteral("The journals made on %1 in %2 while its drive was away lie hidden under the drive "
                                 "mounted at %2; unmount the drive to reach them.")
                      .arg(today, QString::fromStdString(root.paths.root.string())));
    }
    const LanguageScope chinese(QStringLiteral("zh-Hans"));
    EXPECT_NE(library->driveBackNotice().indexOf(QStringLiteral("卸载该磁盘即可看到它们")), -1);
}

// A way on noted by an earlier build, whose line says not where its folder was mounted, is said to lie
// hidden only where the drive at the path covers the file system that folder is on: the bare folder the
// drive is mounted over, not a set used on a drive of its own that has left the path.
TEST_F(HeldFolder, AnEarlierBuildsWayOnIsSaidHiddenOnlyWhereItIs) {
    struct Case {
        const char* name;
        bool onADriveOfItsOwn;
        bool hidden;
    };
    const Case cases[] = {
        {"made in the bare folder the drive now covers", false, true},
        {"on a drive of its own, gone from the path", true, false},
    };
    drive.writeCatalog({journalInfo(1, "Drive swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1))});
    ASSERT_TRUE(record.add(root.paths.root));
    fs::create_directories(root.paths.root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onADriveOfItsOwn &&
            ::mount("norvel-test", root.paths.root.c_str(), "tmpfs", 0, nullptr) != 0)
            GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
        struct stat there {};
        ASSERT_EQ(::stat(root.paths.root.c_str(), &there), 0);
        if (c.onADriveOfItsOwn) {
            ASSERT_EQ(::umount2(root.paths.root.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
        // Its line as the earlier build wrote it: the folder's device and inode, and no mount.
        norvel::JournalsKeptRecord::WayOn wayOn;
        wayOn.root = root.paths.root;
        wayOn.at = QDateTime::currentSecsSinceEpoch();
        wayOn.device = std::uint64_t(there.st_dev);
        wayOn.inode = std::uint64_t(there.st_ino);
        ASSERT_TRUE(record.noteWayOn(wayOn));
        ASSERT_FALSE(record.wayOnAt(root.paths.root)->mountedAt.has_value()) << "a mount point in the line";

        Mounted over(drive.paths.root, root.paths.root);
        if (!over.mounted)
            GTEST_SKIP() << "no bind mount here: " << over.why;
        auto library = start();
        EXPECT_EQ(listedNames(*library), std::vector<std::string>{"Drive swing"});
        const LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library->driveBackNotice().contains(QStringLiteral("lie hidden under the drive")), c.hidden)
            << library->driveBackNotice().toStdString();
    }
}

// A drive put back from a new device while the folder held is its old mount, which no longer takes a
// write: the path leads to a folder listing exactly the journals shown, and the words go there once the
// held one refuses them, without a key.
TEST_F(HeldFolder, TheSameJournalsPutBackElsewhereTakeTheWordsTheHeldFolderRefuses) {
    root.writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Scalping")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "on the drive")})});
    root.writeJournal(fixedId(2), {});
    const auto library = start();
    // Scalping opened and written meanwhile: known by what was written there, not as it was at the start.
    for (const int journal : {2, 1}) {
        library->selectJournal(idOf(journal));
        ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
        ASSERT_EQ(library->activeJournalId(), idOf(journal));
        if (journal == 2)
            type(*library, QStringLiteral("typed in Scalping"));
    }

    // The old mount refuses every write; the drive as mounted anew stands at the path.
    const fs::path old = fs::path(scratch.path().toStdString()) / "old-mount";
    fs::rename(root.paths.root, old);
    putBack(old, root.paths.root);
    norvel::test::SealedFolder refusing(old / fixedId(1).toString());
    if (!refusing.sealed())
        GTEST_SKIP() << "no folder can be sealed here";

    library->setItemBody(idOf(5001), QStringLiteral("typed with the drive back"));
    library->flushNow();
    library->waitForWrites();
    ASSERT_TRUE(waitUntil([&] {
        const std::string onDrive = readText(root.paths.journalJSON(fixedId(1)));
        return onDrive.find("typed with the drive back") != std::string::npos;
    }, 30000)) << "the words never reached the drive";
    EXPECT_TRUE(waitUntil([&] { return !library->isDirty(); }));
    // A change of the list after it is written in the folder now held, from the catalog found there.
    EXPECT_TRUE(library->renameJournal(idOf(2), QStringLiteral("Scalps")));
    EXPECT_TRUE(
        waitUntil([&] { return readText(root.paths.catalogURL()).find("Scalps") != std::string::npos; }));
    EXPECT_NE(readText(root.paths.catalogURL()).find("Swing"), std::string::npos);
}

// The same put back while nothing waits to be typed: a synced write to a journal not on screen, refused
// at the old folder, looks for the journals itself, and its next try lands in the folder found.
TEST_F(HeldFolder, TheSameJournalsPutBackTakeASyncedWriteWithNothingTyped) {
    root.writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Scalping")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2))});
    root.writeJournal(fixedId(2), {});
    const auto library = start();

    const fs::path old = fs::path(scratch.path().toStdString()) / "old-mount";
    fs::rename(root.paths.root, old);
    putBack(old, root.paths.root);

    const norvel::JournalTradingSnapshotDocument document = tradingDocumentOf(fixedId(2));
    // As the sync engine tries a failed phase again at its next pass.
    int tries = 0;
    ASSERT_TRUE(waitUntil([&] {
        ++tries;
        try {
            library->applySyncedTradingSnapshot(document, fixedId(2));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }, 30000));
    EXPECT_GT(tries, 1) << "the old folder took the write";
    EXPECT_FALSE(library->isDirty());
    EXPECT_EQ(readText(root.paths.tradingJSON(fixedId(2))), document.payload);
    EXPECT_FALSE(fs::exists(old / fixedId(2).toString() / "trading.json"));
}

// An older backup of the drive put in its place, same journals and ids, older words: another set. Nothing
// is read from it or written onto it while the words typed wait, and the window names both sets; the
// drive back (its files reached anew, as from another device) takes every word, its own kept, also when
// a quit comes before the next try. `backUp` makes the backup from the drive as it is at the eject.
void HeldFolder::olderBackupAtTheDrivesPlace(
    const std::function<void(const norvel::JournalPaths& drive, const norvel::JournalPaths& backup)>& backUp) {
    drive.writeCatalog({journalInfo(1, "Main"), journalInfo(2, "Swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "main as backed up")})});
    // Since the backup: Swing's newer words, on the drive alone.
    drive.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH", "swing only on the drive")})});
    fs::create_directories(root.paths.root);

    auto on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    if (!on->mounted)
        GTEST_SKIP() << "no bind mount here: " << on->why;
    auto library = start();
    ASSERT_EQ(library->activeJournalName(), QStringLiteral("Main"));
    type(*library, QStringLiteral("typed before the eject"));
    ASSERT_FALSE(library->isDirty());
    ASSERT_EQ(::umount2(root.paths.root.c_str(), 0), 0) << std::strerror(errno);
    on->mounted = false;
    LibraryRoot backup;
    fs::remove_all(backup.paths.root);
    backUp(drive.paths, backup.paths);
    const auto backupBefore = filesUnder(backup.paths.root);
    type(*library, QStringLiteral("typed while away"));
    EXPECT_TRUE(library->isDirty());

    Mounted older(backup.paths.root, root.paths.root);
    ASSERT_TRUE(older.mounted) << older.why;
    type(*library, QStringLiteral("typed over the backup"));
    ASSERT_TRUE(waitUntil([&] { return !library->driveBackNotice().isEmpty(); }, 20000));
    {
        const LanguageScope english(QStringLiteral("en"));
        const QString notice = library->driveBackNotice();
        EXPECT_TRUE(notice.contains(QStringLiteral("another set of journals (Main, Swing)"))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("The journals in use (Main, Swing)"))) << notice.toStdString();
    }
    EXPECT_FALSE(library->driveBackPending());
    EXPECT_TRUE(library->isDirty());
    // Swing asked for meanwhile: the words waiting stay with their journal, and nothing of the
    // backup's is read.
    library->selectJournal(idOf(2));
    ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
    EXPECT_EQ(library->activeJournalId(), idOf(1));
    EXPECT_FALSE(library->journalFailure().isEmpty());
    library->waitForWrites();
    EXPECT_EQ(filesUnder(backup.paths.root), backupBefore);

    // The drive back, from another device: the same files, reached anew.
    older.unmount();
    LibraryRoot again;
    fs::remove_all(again.paths.root);
    putBack(drive.paths.root, again.paths.root);
    Mounted back(again.paths.root, root.paths.root);
    ASSERT_TRUE(back.mounted) << back.why;
    // A quit at once, before the next try: it looks for the journals itself.
    library->flushForQuit();
    EXPECT_FALSE(library->isDirty());
    ASSERT_TRUE(waitUntil([&] { return library->driveBackNotice().isEmpty() && !library->isDirty(); }, 30000));
    type(*library, QStringLiteral("typed with the drive back"));
    EXPECT_FALSE(library->isDirty());
    library->selectJournal(idOf(2));
    ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
    ASSERT_EQ(library->activeJournalId(), idOf(2));
    type(*library, QStringLiteral("typed in Swing with the drive back"));
    EXPECT_FALSE(library->isDirty());
    library->waitForWrites();
    const std::string main = readText(again.paths.journalJSON(fixedId(1))) + readText(again.paths.journalJSON(fixedId(2)));
    for (const char* words : {"main as backed up", "swing only on the drive", "typed before the eject", "typed while away",
                              "typed over the backup", "typed with the drive back", "typed in Swing with the drive back"})
        EXPECT_NE(main.find(words), std::string::npos) << words;
    EXPECT_EQ(main.find("swing as backed up"), std::string::npos);
    EXPECT_EQ(filesUnder(backup.paths.root), backupBefore);
}

TEST_F(HeldFolder, AnOlderBackupAtTheDrivesPlaceIsAnotherSetUntilTheDriveIsBack) {
    olderBackupAtTheDrivesPlace([](const norvel::JournalPaths& drive, const norvel::JournalPaths& backup) {
        fs::copy(drive.root, backup.root, fs::copy_options::recursive);
        writeText(backup.journalJSON(fixedId(1)),
                  norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{
                      2, {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "main as backed up")})}}));
        writeText(backup.journalJSON(fixedId(2)),
                  norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{
                      2, {entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH", "swing as backed up")})}}));
    });
}

// The same with the backup's catalog and open journal the very files Norvel last knew: only Swing, which
// Norvel never opened before the eject, is older there.
TEST_F(HeldFolder, AnOlderBackupDifferingOnlyInAJournalNeverOpenedIsAnotherSet) {
    olderBackupAtTheDrivesPlace([](const norvel::JournalPaths& drive, const norvel::JournalPaths& backup) {
        putBack(drive.root, backup.root);
        writeText(backup.journalJSON(fixedId(2)),
                  norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{
                      2, {entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH", "swing as backed up")})}}));
    });
}

// The trader's own drive ejected and an older backup of it mounted in its place, with words typed
// before, while away and over the backup: the backup is another set until the trader brings the words
// in. Main on the drive was changed since the backup, so its one item is in both versions.
class OlderBackupAtThePath : public HeldFolder {
  protected:
    // False when no bind mount can be made here.
    bool setUp() {
        drive.writeCatalog({journalInfo(1, "Main"), journalInfo(2, "Swing")}, fixedId(1));
        drive.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "main as backed up")})});
        drive.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH", "swing as backed up")})});
        fs::remove_all(backup.paths.root);
        fs::copy(drive.paths.root, backup.paths.root, fs::copy_options::recursive);
        drive.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "main newer on the drive")})});
        fs::create_directories(root.paths.root);
        on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
        if (!on->mounted)
            return false;
        library = start();
        library->setRescueFolder(fs::path(scratch.path().toStdString()) / "state");
        type(*library, QStringLiteral("typed before the eject"));
        EXPECT_FALSE(library->isDirty());
        EXPECT_EQ(::umount2(root.paths.root.c_str(), 0), 0) << std::strerror(errno);
        on->mounted = false;
        driveBefore = filesUnder(drive.paths.root);
        type(*library, QStringLiteral("typed while away"));
        on = std::make_unique<Mounted>(backup.paths.root, root.paths.root);
        EXPECT_TRUE(on->mounted) << on->why;
        type(*library, QStringLiteral("typed over the backup"));
        EXPECT_TRUE(waitUntil([&] { return library->otherSetPending(); }, 20000));
        EXPECT_TRUE(library->isDirty());
        return true;
    }

    // A later start, with the words of the set taken up kept where this run keeps them.
    std::unique_ptr<JournalLibrary> startKeeping() {
        return startKeptLibrary(root.paths, record, fs::path(scratch.path().toStdString()) / "state", false);
    }

    LibraryRoot backup;
    std::unique_ptr<Mounted> on;
    std::unique_ptr<JournalLibrary> library;
    std::map<std::string, std::string> driveBefore;
    static constexpr const char* typed[] = {"typed before the eject", "typed while away", "typed over the backup"};
};

// The bring looks at the path as it is at the confirm: with the backup gone, or its Main unreadable, it
// is refused in the trader's language, touching nothing, and the words still wait; with the backup
// back as it was, confirmed again, the backup is the journals: Main holds every word typed and every
// word it held, Swing is as it was, and the trader's own drive, plugged in later, is asked whether to
// take the words written in the backup, nothing written onto it before the confirm.
TEST_F(OlderBackupAtThePath, TheBringIsRefusedWhileTheSetIsGoneAndTakesItOnceBack) {
    if (!setUp())
        GTEST_SKIP() << "no bind mount here: " << on->why;
    const auto backupBefore = filesUnder(backup.paths.root);
    EXPECT_EQ(library->waitingEditsJournal(), QStringLiteral("Main"));
    QSignalSpy finished(library.get(), &JournalLibrary::otherSetBroughtFinished);
    on.reset();
    for (const auto& [language, said] :
         {std::pair{QStringLiteral("en"), QStringLiteral("These journals cannot be taken up: The drive is not "
                                                         "connected now. Connect it and try again.")},
          std::pair{QStringLiteral("zh-Hans"), QStringLiteral("无法改用这套日记本：磁盘现在没有连接。请重新连接磁盘后再试。")}}) {
        const LanguageScope scope(language);
        const int before = finished.count();
        EXPECT_EQ(library->bringWordsIntoOtherSet(), QString());
        ASSERT_TRUE(waitUntil([&] { return finished.count() == before + 1; }, 20000));
        EXPECT_EQ(finished.last().at(0).toString(), said);
        EXPECT_FALSE(library->isBringingIntoOtherSet());
    }
    EXPECT_TRUE(library->isDirty());
    EXPECT_EQ(filesUnder(backup.paths.root), backupBefore);

    on = std::make_unique<Mounted>(backup.paths.root, root.paths.root);
    ASSERT_TRUE(on->mounted) << on->why;
    ASSERT_TRUE(waitUntil([&] { return library->otherSetPending(); }, 20000));
    // Main there not readable as a journal: not written over.
    const fs::path mainThere = backup.paths.journalJSON(fixedId(1));
    ASSERT_TRUE(norvel::atomicWriteFile(mainThere, "{ not a journal"));
    finished.clear();
    {
        const LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library->bringWordsIntoOtherSet(), QString());
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
        EXPECT_EQ(finished.at(0).at(0).toString(),
                  QStringLiteral("These journals cannot be taken up: “Main” there cannot be read (journal.json); "
                                 "nothing was changed."));
    }
    EXPECT_EQ(readText(mainThere), "{ not a journal");
    EXPECT_TRUE(library->otherSetPending());
    ASSERT_TRUE(norvel::atomicWriteFile(mainThere, backupBefore.at(fixedId(1).toString() + "/journal.json")));
    EXPECT_EQ(filesUnder(backup.paths.root), backupBefore);

    finished.clear();
    EXPECT_EQ(library->bringWordsIntoOtherSet(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_FALSE(library->isDirty());
    EXPECT_FALSE(library->otherSetPending());
    EXPECT_EQ(library->driveBackNotice(), QString());
    EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Main", "Swing"}));
    type(*library, QStringLiteral("typed after the bring"));
    EXPECT_FALSE(library->isDirty());
    library->waitForWrites();
    const std::string main = readText(backup.paths.journalJSON(fixedId(1)));
    for (const char* words : typed)
        EXPECT_NE(main.find(words), std::string::npos) << words;
    for (const char* words : {"main as backed up", "main newer on the drive", "typed after the bring"})
        EXPECT_NE(main.find(words), std::string::npos) << words;
    EXPECT_EQ(readText(backup.paths.journalJSON(fixedId(2))), backupBefore.at(fixedId(2).toString() + "/journal.json"));
    EXPECT_EQ(filesUnder(drive.paths.root), driveBefore);

    // The set taken up gone, words typed meanwhile, and the trader's own drive plugged in again: the
    // trader's own set, shown, and asked at once whether the words of the set taken up come onto it;
    // nothing is written onto it unasked.
    on.reset();
    type(*library, QStringLiteral("typed while the set was gone"));
    EXPECT_TRUE(library->isDirty());
    on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    ASSERT_TRUE(on->mounted) << on->why;
    ASSERT_TRUE(waitUntil([&] { return library->driveBackIsSetUsed(); }, 20000)) << library->driveBackNotice().toStdString();
    EXPECT_FALSE(library->otherSetPending());
    EXPECT_FALSE(library->isDirty());
    library->flushNow();
    library->waitForWrites();
    EXPECT_EQ(filesUnder(drive.paths.root), driveBefore) << "written in the own drive unasked";

    // The next start with the own drive asks again, writing nothing; with the set taken up, it opens
    // that set.
    library.reset();
    {
        auto next = startKeeping();
        EXPECT_FALSE(next->isJournalsFolderMissing());
        EXPECT_TRUE(next->driveBackIsSetUsed());
        const LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(next->setUsedJournalNames(), QStringLiteral("Main"));
        next->flushNow();
        next->waitForWrites();
        EXPECT_EQ(filesUnder(drive.paths.root), driveBefore) << "written in the own drive unasked";
    }
    on.reset();
    on = std::make_unique<Mounted>(backup.paths.root, root.paths.root);
    ASSERT_TRUE(on->mounted) << on->why;
    {
        auto next = startKeeping();
        EXPECT_FALSE(next->isJournalsFolderMissing());
        EXPECT_FALSE(next->driveBackPending());
        EXPECT_EQ(listedNames(*next), (std::vector<std::string>{"Main", "Swing"}));
    }

    // Confirmed with the own drive back, every word typed since the eject reaches it, and the drive's
    // own newer words stay.
    on.reset();
    on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    ASSERT_TRUE(on->mounted) << on->why;
    auto next = startKeeping();
    ASSERT_TRUE(next->driveBackIsSetUsed());
    QSignalSpy brought(next.get(), &JournalLibrary::driveBackFinished);
    ASSERT_EQ(next->bringKeptJournalsOntoDrive(), QString());
    ASSERT_TRUE(waitUntil([&] { return brought.count() > 0; }, 20000));
    EXPECT_EQ(brought.at(0).at(0).toString(), QString());
    next->waitForWrites();
    const std::string onDrive = readText(drive.paths.journalJSON(fixedId(1)));
    for (const char* words : typed)
        EXPECT_NE(onDrive.find(words), std::string::npos) << words;
    for (const char* words : {"main newer on the drive", "typed after the bring", "typed while the set was gone"})
        EXPECT_NE(onDrive.find(words), std::string::npos) << words;
    EXPECT_EQ(readText(drive.paths.journalJSON(fixedId(2))), driveBefore.at(fixedId(2).toString() + "/journal.json"));
}

// The trader's own drive back in the backup's place when the bring is confirmed: not another set, so
// nothing is taken up; said so, and the words reach the drive.
TEST_F(OlderBackupAtThePath, TheOwnDriveBackAtTheConfirmTakesTheWords) {
    // The drive comes back at the confirm, before a look at the path meets it.
    const ProgramsLookPace pace;
    if (!setUp())
        GTEST_SKIP() << "no bind mount here: " << on->why;
    const auto backupBefore = filesUnder(backup.paths.root);
    on.reset();
    on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    ASSERT_TRUE(on->mounted) << on->why;
    const LanguageScope english(QStringLiteral("en"));
    QSignalSpy finished(library.get(), &JournalLibrary::otherSetBroughtFinished);
    EXPECT_EQ(library->bringWordsIntoOtherSet(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(),
              QStringLiteral("Your own journals are back at the path; the waiting edits go there."));
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty() && !library->otherSetPending(); }, 20000));
    library->waitForWrites();
    const std::string main = readText(drive.paths.journalJSON(fixedId(1)));
    for (const char* words : typed)
        EXPECT_NE(main.find(words), std::string::npos) << words;
    EXPECT_EQ(main.find("main as backed up"), std::string::npos);
    EXPECT_EQ(filesUnder(backup.paths.root), backupBefore);
}

// A write the set found refuses (its journal's folder takes no new file): the set is in use, the
// dialog says why, the words wait and a quit keeps them in the rescue file; once it takes writes
// again, they are written there on their own.
TEST_F(OlderBackupAtThePath, AWriteTheSetRefusesKeepsTheWordsWaiting) {
    if (!setUp())
        GTEST_SKIP() << "no bind mount here: " << on->why;
    norvel::test::SealedFolder sealed(backup.paths.journalDirectory(fixedId(1)));
    if (!sealed.sealed())
        GTEST_SKIP() << "no folder can be sealed here";
    const LanguageScope english(QStringLiteral("en"));
    QSignalSpy finished(library.get(), &JournalLibrary::otherSetBroughtFinished);
    EXPECT_EQ(library->bringWordsIntoOtherSet(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    const QString said = finished.at(0).at(0).toString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("These journals are in use now, but the edits could not be written: ")))
        << said.toStdString();
    EXPECT_TRUE(library->holdsUnwritableEdits());
    EXPECT_FALSE(library->otherSetPending());
    QString file;
    ASSERT_TRUE(library->keepUnwrittenWords(&file));
    const std::string rescued = readText(file.toStdString());
    for (const char* words : typed)
        EXPECT_NE(rescued.find(words), std::string::npos) << words;
    EXPECT_EQ(readText(backup.paths.journalJSON(fixedId(1))).find("typed"), std::string::npos);

    sealed.unseal();
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty(); }, 20000));
    library->waitForWrites();
    const std::string main = readText(backup.paths.journalJSON(fixedId(1)));
    for (const char* words : typed)
        EXPECT_NE(main.find(words), std::string::npos) << words;
    EXPECT_NE(main.find("main as backed up"), std::string::npos);
}

// Another drive's journals at the path, without the journal the words wait in: brought in, that journal
// comes into the set, listed in its catalog beside its own journals, with every word. While the set
// takes no new folder, the bring is refused with the reason and nothing of it changes; once it does,
// the bring is confirmed again.
TEST_F(HeldFolder, AnotherSetWithoutTheJournalGetsItOnTheBring) {
    root.writeCatalog({journalInfo(1, "Main")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "main's own words")})});
    drive.writeCatalog({journalInfo(3, "Other notes")}, fixedId(3));
    drive.writeJournal(fixedId(3), {entryOn(3, QDate(2026, 2, 1), {itemWith(3, "SOL", "the other drive's words")})});
    const auto driveBefore = filesUnder(drive.paths.root);
    auto library = start();
    type(*library, QStringLiteral("typed before"));
    Mounted over(drive.paths.root, root.paths.root);
    if (!over.mounted)
        GTEST_SKIP() << "no bind mount here: " << over.why;
    type(*library, QStringLiteral("typed over the other drive"));
    ASSERT_TRUE(waitUntil([&] { return library->otherSetPending(); }, 20000));

    norvel::test::SealedFolder sealed(drive.paths.root);
    if (!sealed.sealed())
        GTEST_SKIP() << "no folder can be sealed here";
    const LanguageScope english(QStringLiteral("en"));
    QSignalSpy finished(library.get(), &JournalLibrary::otherSetBroughtFinished);
    EXPECT_EQ(library->bringWordsIntoOtherSet(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_TRUE(finished.at(0).at(0).toString().startsWith(QStringLiteral("These journals cannot be taken up: ")))
        << finished.at(0).at(0).toString().toStdString();
    EXPECT_EQ(filesUnder(drive.paths.root), driveBefore);
    EXPECT_TRUE(library->otherSetPending());
    EXPECT_TRUE(library->isDirty());

    sealed.unseal();
    EXPECT_EQ(library->bringWordsIntoOtherSet(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, 20000));
    EXPECT_EQ(finished.at(1).at(0).toString(), QString());
    EXPECT_FALSE(library->isDirty());
    EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Other notes", "Main"}));
    library->waitForWrites();
    const auto read = norvel::JournalCatalogLoader::load(drive.paths.catalogURL(), drive.paths.catalogBackupURL(), 1);
    ASSERT_NE(read.snapshot(), nullptr);
    std::vector<std::string> listed;
    for (const auto& info : read.snapshot()->journals)
        listed.push_back(info.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"Other notes", "Main"}));
    const std::string main = readText(drive.paths.journalJSON(fixedId(1)));
    for (const char* words : {"main's own words", "typed before", "typed over the other drive"})
        EXPECT_NE(main.find(words), std::string::npos) << words;
    const std::string otherFile = fixedId(3).toString() + "/journal.json";
    EXPECT_EQ(readText(drive.paths.journalJSON(fixedId(3))), driveBefore.at(otherFile));
}

// A drive of other journals mounted over the folder a first start made: met as after a way on, the
// first start's words kept in their folder and nothing written onto the drive; noted once met, so that
// a start with the drive still there says where they lie. A first start the drive never covers notes
// nothing.
TEST_F(HeldFolder, ADriveOverAFirstStartsFolderIsMetAndTheNextStartSaysWhereItsJournalsLie) {
    drive.writeCatalog({journalInfo(1, "Drive swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1))});
    const auto driveBefore = filesUnder(drive.paths.root);
    auto library = start();
    ASSERT_EQ(library->journals().size(), 1u);
    const QString madeId = library->activeJournalId();
    type(*library, QStringLiteral("typed at the first start"));
    EXPECT_FALSE(record.wayOnAt(root.paths.root).has_value());

    Mounted over(drive.paths.root, root.paths.root);
    if (!over.mounted)
        GTEST_SKIP() << "no bind mount here: " << over.why;
    ASSERT_TRUE(waitUntil([&] { return library->driveBackPending(); }, 20000));
    EXPECT_TRUE(record.wayOnAt(root.paths.root).has_value());
    {
        const LanguageScope english(QStringLiteral("en"));
        EXPECT_NE(library->driveBackNotice().indexOf(QStringLiteral("Drive swing")), -1);
    }
    type(*library, QStringLiteral("typed with the drive over it"));
    EXPECT_FALSE(library->isDirty());
    EXPECT_EQ(filesUnder(drive.paths.root), driveBefore);
    library.reset();

    library = start();
    EXPECT_EQ(listedNames(*library), std::vector<std::string>{"Drive swing"});
    const LanguageScope english(QStringLiteral("en"));
    EXPECT_NE(library->driveBackNotice().indexOf(QStringLiteral("lie hidden under the drive")), -1)
        << library->driveBackNotice().toStdString();
    library.reset();

    over.unmount();
    const std::string kept = readText(root.paths.root / madeId.toStdString() / "journal.json");
    EXPECT_NE(kept.find("typed at the first start"), std::string::npos);
    EXPECT_NE(kept.find("typed with the drive over it"), std::string::npos);
}

// A drive as an ext4 image made from a folder, attached to a loop device of its own at each plug: the
// same drive from another device each time, as one pulled out and plugged in again.
class LoopDrive {
  public:
    LoopDrive(const fs::path& from, const fs::path& image) : image(image) {
        QProcess make;
        make.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("truncate -s 16M \"$1\" && mkfs.ext4 -q -d \"$0\" \"$1\""),
                    QString::fromStdString(from.string()), QString::fromStdString(image.string())});
        made = make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
    }
    // An image made already (a clone of another drive).
    explicit LoopDrive(const fs::path& image) : made(fs::exists(image)), image(image) {}
    ~LoopDrive() {
        if (!at.empty())
            ::umount2(at.c_str(), MNT_DETACH);
        for (const QString& device : devices)
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    }
    bool plugIn(const fs::path& where) {
        QProcess attach;
        attach.start(QStringLiteral("losetup"),
                     {QStringLiteral("-f"), QStringLiteral("--show"), QString::fromStdString(image.string())});
        if (!attach.waitForFinished(30000) || attach.exitCode() != 0)
            return false;
        devices << QString::fromLocal8Bit(attach.readAllStandardOutput()).trimmed();
        if (::mount(devices.last().toLocal8Bit().constData(), where.c_str(), "ext4", 0, nullptr) != 0)
            return false;
        at = where;
        return true;
    }
    // As a file manager's eject: a plain unmount, which fails while anything is open on the drive.
    bool eject() {
        if (::umount2(at.c_str(), 0) != 0)
            return false;
        at.clear();
        return true;
    }
    bool made = false;
    QStringList devices;

  private:
    fs::path image;
    fs::path at;
};

std::uint64_t deviceOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_dev) : 0;
}

// A file system frozen for as long as it is about: its image then holds all that was written.
class Frozen {
  public:
    explicit Frozen(const fs::path& at) : at(QString::fromStdString(at.string())) {
        frozen = QProcess::execute(QStringLiteral("fsfreeze"), {QStringLiteral("-f"), this->at}) == 0;
    }
    ~Frozen() {
        if (frozen)
            QProcess::execute(QStringLiteral("fsfreeze"), {QStringLiteral("-u"), at});
    }
    QString at;
    bool frozen = false;
};

// A first start on a drive, the drive pulled while Norvel holds its folder, and a clone of it made
// before the last words plugged in at its place: the clone lists the same journals in a folder of the
// same inode, yet holds older words. It is met as a drive come back, named beside the journals shown,
// and nothing is written onto it.
TEST_F(HeldFolder, AnOlderCloneOfTheDriveAFirstStartWroteOnIsMetAsADriveBack) {
    const fs::path empty = fs::path(scratch.path().toStdString()) / "empty";
    fs::create_directories(empty);
    const fs::path image = fs::path(scratch.path().toStdString()) / "drive.img";
    LoopDrive loop(empty, image);
    if (!loop.made)
        GTEST_SKIP() << "no ext4 image here (needs mkfs.ext4)";
    fs::create_directories(root.paths.root);
    if (!loop.plugIn(root.paths.root))
        GTEST_SKIP() << "no loop device here (needs root)";
    auto library = start();
    ASSERT_EQ(listedNames(*library), std::vector<std::string>{"日记"});
    type(*library, QStringLiteral("typed before the clone"));
    const fs::path cloneImage = fs::path(scratch.path().toStdString()) / "clone.img";
    {
        const Frozen still(root.paths.root);
        ASSERT_TRUE(still.frozen) << "the drive could not be frozen";
        ASSERT_TRUE(fs::copy_file(image, cloneImage));
    }
    type(*library, QStringLiteral("typed after the clone"));
    ASSERT_FALSE(library->isDirty());
    // Pulled out: its folder held open, the drive cannot be unmounted plainly.
    ASSERT_EQ(::umount2(root.paths.root.c_str(), MNT_DETACH), 0) << std::strerror(errno);

    LoopDrive clone(cloneImage);
    ASSERT_TRUE(clone.plugIn(root.paths.root));
    const auto cloneBefore = filesUnder(root.paths.root);
    ASSERT_NE(cloneBefore.size(), 0u);
    ASSERT_TRUE(waitUntil([&] { return library->driveBackPending(); }, 20000)) << "the clone was not met";
    EXPECT_NE(library->driveBackNotice().indexOf(QStringLiteral("日记")), -1) << library->driveBackNotice().toStdString();
    type(*library, QStringLiteral("typed with the clone in"));
    EXPECT_FALSE(library->isDirty());
    library->waitForWrites();
    EXPECT_EQ(filesUnder(root.paths.root), cloneBefore);
    library.reset();
}

// The drive back after a way on, then pulled out before the confirm: the bring says in the trader's
// language that the drive is not connected, within the call, and waits for nothing. The drive plugged
// in again from another device is the drive: the bring then copies the kept journal onto it. The
// folder the journal was kept in is emptied into one beside it (nothing deleted), the record names
// the drive's set, and each later start shows the drive's journals when it is in, and the missing
// folder, with nothing else taken for the journals, when it is out.
TEST_F(HeldFolder, TheBringLooksAtTheDriveAsItIsAndLeavesTheMountPointBare) {
    drive.writeCatalog({journalInfo(1, "Drive swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1))});
    LoopDrive loop(drive.paths.root, fs::path(scratch.path().toStdString()) / "drive.img");
    if (!loop.made)
        GTEST_SKIP() << "no ext4 image here (needs mkfs.ext4)";
    ASSERT_TRUE(record.add(root.paths.root));
    fs::create_directories(root.paths.root);
    auto library = start();
    ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
    const QString madeId = library->activeJournalId();
    type(*library, QStringLiteral("kept words"));
    if (!loop.plugIn(root.paths.root))
        GTEST_SKIP() << "no loop device here (needs root)";
    ASSERT_TRUE(waitUntil([&] { return library->driveBackPending(); }, 20000));
    const std::uint64_t firstDevice = deviceOf(root.paths.root);

    ASSERT_TRUE(loop.eject()) << std::strerror(errno);
    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    for (const auto& [language, said] :
         {std::pair{QStringLiteral("en"), QStringLiteral("The journals cannot be copied onto the drive: The drive is "
                                                         "not connected now. Connect it and try again.")},
          std::pair{QStringLiteral("zh-Hans"), QStringLiteral("无法把日记本复制到磁盘上：磁盘现在没有连接。请重新连接磁盘后再试。")}}) {
        const LanguageScope scope(language);
        finished.clear();
        EXPECT_EQ(library->bringKeptJournalsOntoDrive(), QString());
        ASSERT_EQ(finished.count(), 1) << "the refusal did not end within the call";
        EXPECT_EQ(finished.at(0).at(0).toString(), said);
        EXPECT_FALSE(library->isBringingOntoDrive());
        EXPECT_TRUE(library->driveBackPending());
    }
    EXPECT_TRUE(fs::exists(root.paths.catalogURL())) << "the refusal touched the kept journals";

    ASSERT_TRUE(loop.plugIn(root.paths.root));
    ASSERT_NE(deviceOf(root.paths.root), firstDevice) << "not another device";
    finished.clear();
    EXPECT_EQ(library->bringKeptJournalsOntoDrive(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Drive swing", "日记"}));
    EXPECT_NE(readText(root.paths.root / madeId.toStdString() / "journal.json").find("kept words"), std::string::npos);
    const auto set = record.driveSetAt(root.paths.root);
    ASSERT_TRUE(set.has_value());
    EXPECT_FALSE(record.wayOnAt(root.paths.root).has_value());
    library->waitForWrites();
    library.reset();

    // The drive out: the mount point stands bare, its journals beside it, every word with them.
    ASSERT_TRUE(loop.eject()) << std::strerror(errno);
    EXPECT_TRUE(fs::is_empty(root.paths.root));
    const fs::path aside = root.paths.root.parent_path() /
                           ("Journals-kept-" + QDate::currentDate().toString(Qt::ISODate).toStdString());
    EXPECT_TRUE(fs::exists(aside / "catalog.json"));
    EXPECT_NE(readText(aside / madeId.toStdString() / "journal.json").find("kept words"), std::string::npos);
    const LanguageScope english(QStringLiteral("en"));
    for (int startNumber : {1, 2}) {
        SCOPED_TRACE(startNumber);
        library = start();
        EXPECT_TRUE(library->isJournalsFolderMissing());
        EXPECT_TRUE(library->journals().isEmpty());
        EXPECT_EQ(library->otherJournalsInFolder(), QString());
        library.reset();
        ASSERT_TRUE(loop.plugIn(root.paths.root));
        library = start();
        EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Drive swing", "日记"}));
        EXPECT_FALSE(library->isJournalsFolderMissing());
        EXPECT_EQ(library->driveBackNotice(), QString());
        library.reset();
        ASSERT_TRUE(loop.eject()) << std::strerror(errno);
    }
}

// A drive of other journals at the path when the bring is confirmed: nothing is copied, the confirm
// says which journals are there now and names them from then on; confirmed again, they get the
// journals kept.
TEST_F(HeldFolder, AnotherDriveAtTheConfirmIsNamedAndConfirmedAgain) {
    drive.writeCatalog({journalInfo(1, "Drive swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1))});
    LibraryRoot other;
    other.writeCatalog({journalInfo(3, "Other notes")}, fixedId(3));
    other.writeJournal(fixedId(3), {});
    const auto otherBefore = filesUnder(other.paths.root);
    ASSERT_TRUE(record.add(root.paths.root));
    fs::create_directories(root.paths.root);
    auto library = start();
    ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
    type(*library, QStringLiteral("kept words"));
    auto over = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    if (!over->mounted)
        GTEST_SKIP() << "no bind mount here: " << over->why;
    ASSERT_TRUE(waitUntil([&] { return library->driveBackPending(); }, 20000));
    EXPECT_EQ(library->driveJournalNames(), QStringLiteral("Drive swing"));
    over.reset();
    over = std::make_unique<Mounted>(other.paths.root, root.paths.root);
    ASSERT_TRUE(over->mounted) << over->why;

    const LanguageScope english(QStringLiteral("en"));
    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    EXPECT_EQ(library->bringKeptJournalsOntoDrive(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(),
              QStringLiteral("The journals cannot be copied onto the drive: The drive there now holds other journals "
                             "(Other notes). Look, then confirm again."));
    EXPECT_EQ(library->driveJournalNames(), QStringLiteral("Other notes"));
    EXPECT_EQ(filesUnder(other.paths.root), otherBefore);

    EXPECT_EQ(library->bringKeptJournalsOntoDrive(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, 20000));
    EXPECT_EQ(finished.at(1).at(0).toString(), QString());
    EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Other notes", "日记"}));
}

// A start that finds at the journals' path a set other than the drive's the record names (the journals
// kept there before they were brought onto the drive, the drive away) says so, in the trader's
// language, opens nothing and writes nothing there; once the drive is mounted its journals show. The
// drive's journals copied into another folder are the drive's set. Asked to, the trader takes the set
// found for the journals, and the next start opens it.
TEST_F(HeldFolder, AStartFindingAnotherSetThanTheDrivesSaysSo) {
    drive.writeCatalog({journalInfo(1, "Drive swing"), journalInfo(2, "Kept")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(5, QDate(2026, 2, 1))});
    drive.writeJournal(fixedId(2), {entryOn(6, QDate(2026, 2, 2))});
    const auto identity = norvel::JournalsFolder::know(drive.paths.root);
    ASSERT_TRUE(identity);
    ASSERT_TRUE(record.noteDriveSet(
        {root.paths.root, identity->inode(), identity->born(), {fixedId(1).toString(), fixedId(2).toString()}}));

    // What stands at the path: the journals kept there before, or a copy of the drive's.
    struct Case {
        const char* name;
        std::vector<norvel::JournalInfo> journals;
        bool opened;
    };
    for (const Case& c : {Case{"the kept set", {journalInfo(2, "Kept")}, false},
                          Case{"a copy of the drive's", {journalInfo(1, "Drive swing"), journalInfo(2, "Kept")}, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.paths.root);
        root.writeCatalog(c.journals, c.journals.front().id);
        for (std::size_t i = 0; i < c.journals.size(); ++i)
            root.writeJournal(c.journals[i].id, {entryOn(20 + int(i), QDate(2026, 3, 1))});
        const auto before = filesUnder(root.paths.root);
        auto library = start();
        EXPECT_EQ(library->isJournalsFolderMissing(), !c.opened);
        EXPECT_EQ(library->journals().isEmpty(), !c.opened);
        if (!c.opened) {
            {
                const LanguageScope english(QStringLiteral("en"));
                EXPECT_EQ(library->otherJournalsInFolder(), QStringLiteral("Kept"));
                EXPECT_EQ(library->errorBanner(),
                          QStringLiteral("The journals' folder holds other journals (Kept), not those on the drive; "
                                         "they were not opened (is the drive connected?)"));
            }
            const LanguageScope chinese(QStringLiteral("zh-Hans"));
            EXPECT_EQ(library->errorBanner(),
                      QStringLiteral("日记本的文件夹里是另一套日记本（Kept），不是磁盘上的那一套，没有打开它（磁盘是否已连接？）"));
            library->openOrCreateToday();
            library->flushNow();
            library->waitForWrites();
            EXPECT_EQ(filesUnder(root.paths.root), before) << "written in the other set";

            // The drive mounted: its journals show without a restart.
            Mounted over(drive.paths.root, root.paths.root);
            if (!over.mounted)
                GTEST_SKIP() << "no bind mount here: " << over.why;
            ASSERT_TRUE(waitUntil([&] { return !library->isJournalsFolderMissing(); }, 20000));
            EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Drive swing", "Kept"}));
            EXPECT_EQ(library->otherJournalsInFolder(), QString());
        }
    }

    // The kept set again, taken for the journals by the trader: opened, and opened at the next start.
    fs::remove_all(root.paths.root);
    root.writeCatalog({journalInfo(2, "Kept")}, fixedId(2));
    root.writeJournal(fixedId(2), {});
    {
        auto library = start();
        ASSERT_TRUE(library->isJournalsFolderMissing());
        EXPECT_EQ(library->startAfreshInJournalsFolder(), QString());
        EXPECT_FALSE(library->isJournalsFolderMissing());
        EXPECT_EQ(listedNames(*library), std::vector<std::string>{"Kept"});
        type(*library, QStringLiteral("typed in the kept set"));
    }
    EXPECT_FALSE(record.driveSetAt(root.paths.root).has_value());
    auto library = start();
    EXPECT_EQ(listedNames(*library), std::vector<std::string>{"Kept"});
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(2))).find("typed in the kept set"), std::string::npos);
}

// The journals' folder mounted anew where it was (the drive replugged, remounted, or bound read-only
// for a spell): the same folder, holding what Norvel last wrote, takes the words at once, with no spell
// of refusals in between. A read-only spell fails with the system's own reason, and the words reach the
// folder as soon as it takes writes again.
TEST_F(HeldFolder, TheSameFolderMountedAnewTakesTheWordsAtOnce) {
    const LanguageScope english(QStringLiteral("en"));
    root.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "on the drive")})});
    const auto library = start();
    const auto typeInto = [&](const QString& words) {
        library->setItemBody(idOf(5001), words);
        library->flushNow();
        library->waitForWrites();
    };
    typeInto(QStringLiteral("before the remount"));
    ASSERT_FALSE(library->isDirty());

    Mounted anew(root.paths.root, root.paths.root);
    if (!anew.mounted)
        GTEST_SKIP() << "no bind mount here: " << anew.why;
    typeInto(QStringLiteral("typed after the remount"));
    EXPECT_FALSE(library->isDirty()) << library->lastSaveError().toStdString();
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(1))).find("typed after the remount"), std::string::npos);

    ASSERT_EQ(::mount(nullptr, root.paths.root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    typeInto(QStringLiteral("typed while read-only"));
    EXPECT_TRUE(library->isDirty());
    EXPECT_TRUE(library->lastSaveError().contains(QStringLiteral("Read-only file system")))
        << library->lastSaveError().toStdString();

    ASSERT_EQ(::mount(nullptr, root.paths.root.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0)
        << std::strerror(errno);
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty(); }, 20000)) << library->lastSaveError().toStdString();
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(1))).find("typed while read-only"), std::string::npos);
}

// The trader's own drive changed on another computer (text added to one item, another item removed)
// and plugged in again while words typed here wait: it is named as the trader's own drive changed
// elsewhere, not as a backup or another drive, and the bring merges from what Norvel last wrote there:
// each item once, the words typed here and there both in, the removal standing.
TEST_F(HeldFolder, TheBringIntoTheOwnDriveChangedElsewhereStartsFromWhatWasLastWrittenThere) {
    drive.writeCatalog({journalInfo(1, "Main")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "one"), itemWith(2, "ETH", "two"),
                                                                   itemWith(3, "SOL", "three")})});
    fs::create_directories(root.paths.root);
    auto on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    if (!on->mounted)
        GTEST_SKIP() << "no bind mount here: " << on->why;
    const auto library = start();
    library->setItemBody(idOf(5001), QStringLiteral("one typed here"));
    library->flushNow();
    library->waitForWrites();
    ASSERT_FALSE(library->isDirty());
    on.reset();
    library->setItemBody(idOf(5001), QStringLiteral("one typed here, and while away"));
    library->flushNow();
    library->waitForWrites();
    ASSERT_TRUE(library->isDirty());

    // On another computer: from the file Norvel last wrote, item two gets words and item three goes.
    auto days = norvel::JournalFileStore::loadEntriesReadOnly(drive.paths.journalDirectory(fixedId(1))).value();
    ASSERT_EQ(days.size(), 1u);
    ASSERT_EQ(days[0].items.size(), 3u);
    days[0].items[1].body += " and words from elsewhere";
    days[0].items.erase(days[0].items.begin() + 2);
    drive.writeJournal(fixedId(1), days);

    // What the page shows is read again on each change it is told of; it must be told once the drive is
    // known as the trader's own.
    QString shown = library->pageSavedState();
    bool toldOfOwnDrive = false;
    QObject::connect(library.get(), &JournalLibrary::savedStateChanged, [&] {
        shown = library->pageSavedState();
        toldOfOwnDrive |= library->otherSetIsOwnChanged();
    });
    on = std::make_unique<Mounted>(drive.paths.root, root.paths.root);
    ASSERT_TRUE(on->mounted) << on->why;
    ASSERT_TRUE(waitUntil([&] { return library->otherSetPending(); }, 20000));
    EXPECT_TRUE(library->otherSetIsOwnChanged());
    EXPECT_TRUE(toldOfOwnDrive) << "the page was not told the drive is the trader's own";
    EXPECT_EQ(shown, library->pageSavedState());
    // The page's failure names the drive as the trader's own too.
    library->setItemBody(idOf(5001), QStringLiteral("one typed here, and while away, and back"));
    library->flushNow();
    library->waitForWrites();
    for (const auto& [language, said] :
         {std::pair{QStringLiteral("en"), QStringLiteral("your drive's journals were changed elsewhere")},
          std::pair{QStringLiteral("zh-Hans"), QStringLiteral("你磁盘上的日记本在别处被改过")}}) {
        const LanguageScope scope(language);
        EXPECT_TRUE(library->lastSaveError().startsWith(said)) << library->lastSaveError().toStdString();
    }
    for (const auto& [language, said, unsaid] :
         {std::tuple{QStringLiteral("en"), QStringLiteral("Your drive is connected, but its journals (Main) were changed elsewhere"),
                     QStringLiteral("older backup")},
          std::tuple{QStringLiteral("zh-Hans"), QStringLiteral("你的磁盘已连接，但其上的日记本（Main）"), QStringLiteral("备份")}}) {
        const LanguageScope scope(language);
        EXPECT_TRUE(library->driveBackNotice().startsWith(said)) << library->driveBackNotice().toStdString();
        EXPECT_FALSE(library->driveBackNotice().contains(unsaid)) << library->driveBackNotice().toStdString();
    }

    QSignalSpy finished(library.get(), &JournalLibrary::otherSetBroughtFinished);
    QStringList notices;
    QObject::connect(library.get(), &JournalLibrary::journalNoticeChanged,
                     [&] { notices << library->journalNotice(); });
    const LanguageScope english(QStringLiteral("en"));
    EXPECT_EQ(library->bringWordsIntoOtherSet(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_FALSE(library->isDirty());
    // It says what it took from there, and nothing of both versions kept: none were.
    EXPECT_TRUE(notices.contains(QStringLiteral(
        "Your drive's journals changed elsewhere (Main) are in use again; the waiting edits are merged with those "
        "changes and written: 1 change made there is taken in; 1 item removed there is removed here too.")))
        << notices.join(QLatin1Char('|')).toStdString();
    const auto merged = norvel::JournalFileStore::loadEntriesReadOnly(drive.paths.journalDirectory(fixedId(1))).value();
    ASSERT_EQ(merged.size(), 1u);
    std::vector<std::string> bodies;
    for (const auto& item : merged[0].items)
        bodies.push_back(item.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{"one typed here, and while away, and back", "two and words from elsewhere"}));
}

// The folder mounted anew where a journal never read since the start is no longer the very file it was
// (a clone of the drive, older in that journal): not the same folder, so nothing is written there and
// the words wait, said as another set.
TEST_F(HeldFolder, TheFolderMountedAnewWithAJournalNeverReadReplacedTakesNothing) {
    root.writeCatalog({journalInfo(1, "Main"), journalInfo(2, "Swing")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "main")})});
    root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH", "swing, newer")})});
    const auto library = start();
    library->setItemBody(idOf(5001), QStringLiteral("typed before"));
    library->flushNow();
    library->waitForWrites();
    ASSERT_FALSE(library->isDirty());

    root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH", "swing, older")})});
    Mounted anew(root.paths.root, root.paths.root);
    if (!anew.mounted)
        GTEST_SKIP() << "no bind mount here: " << anew.why;
    const auto before = filesUnder(root.paths.root);
    library->setItemBody(idOf(5001), QStringLiteral("typed over the clone"));
    library->flushNow();
    library->waitForWrites();
    EXPECT_TRUE(waitUntil([&] { return library->otherSetPending(); }, 20000));
    EXPECT_TRUE(library->isDirty());
    EXPECT_EQ(filesUnder(root.paths.root), before);
}

// The trader's own drive away, an older copy of it on a drive of its own is used in its place ("Use the
// journals there…"): that drive is held no more than the own one. It is ejected plainly while Norvel
// runs, right after it was taken up and at a later start on it, and the own drive put in afterwards
// is asked for every word typed in the set used, the words typed once it was out among them.
TEST_F(HeldFolder, ASetUsedCanBeEjectedPlainlyWhileNorvelRuns) {
    const fs::path rescue = fs::path(scratch.path().toStdString()) / "state" / "norvel";
    const auto startWithRescue = [&] { return startKeptLibrary(root.paths, record, rescue, false); };
    drive.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
    drive.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 1))});
    const fs::path ownImage = fs::path(scratch.path().toStdString()) / "own.img";
    const fs::path copyImage = fs::path(scratch.path().toStdString()) / "copy.img";
    LoopDrive own(drive.paths.root, ownImage);
    if (!own.made)
        GTEST_SKIP() << "no ext4 image here (needs mkfs.ext4)";
    ASSERT_TRUE(record.add(root.paths.root));
    fs::create_directories(root.paths.root);
    if (!own.plugIn(root.paths.root))
        GTEST_SKIP() << "no loop device here (needs root)";
    auto library = startWithRescue();
    type(*library, QStringLiteral("typed before the copy"));
    library.reset();
    ASSERT_TRUE(own.eject()) << std::strerror(errno);
    ASSERT_TRUE(fs::copy_file(ownImage, copyImage));
    LoopDrive copy(copyImage);
    ASSERT_TRUE(own.plugIn(root.paths.root));
    library = startWithRescue();
    type(*library, QStringLiteral("last word"));
    library.reset();
    ASSERT_TRUE(own.eject()) << std::strerror(errno);

    ASSERT_TRUE(copy.plugIn(root.paths.root));
    library = startWithRescue();
    ASSERT_TRUE(library->otherJournalsAreOlder());
    ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
    ASSERT_FALSE(library->isJournalsFolderMissing());
    type(*library, QStringLiteral("typed in the set used"));
    EXPECT_TRUE(copy.eject()) << "the set used taken up could not be ejected: " << std::strerror(errno);
    library.reset();
    ASSERT_TRUE(copy.plugIn(root.paths.root));

    library = startWithRescue();
    ASSERT_FALSE(library->isJournalsFolderMissing()) << "the set used is not the journals at a start";
    type(*library, QStringLiteral("typed at a start on it"));
    ASSERT_TRUE(copy.eject()) << "the set used at a start could not be ejected: " << std::strerror(errno);
    type(*library, QStringLiteral("typed with it out"));
    EXPECT_TRUE(library->isDirty());

    ASSERT_TRUE(own.plugIn(root.paths.root));
    ASSERT_TRUE(waitUntil([&] { return library->driveBackIsSetUsed(); }, 20000)) << library->driveBackNotice().toStdString();
    const std::string ownBefore = readText(root.paths.journalJSON(fixedId(1)));
    EXPECT_EQ(ownBefore.find("typed in the set used"), std::string::npos) << "written onto the own drive unasked";
    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    ASSERT_EQ(library->bringKeptJournalsOntoDrive(), QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    library->waitForWrites();
    const std::string written = readText(root.paths.journalJSON(fixedId(1)));
    for (const char* words : {"last word", "typed in the set used", "typed at a start on it", "typed with it out"}) {
        std::size_t n = 0;
        for (auto at = written.find(words); at != std::string::npos; at = written.find(words, at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << words << " in " << written;
    }
    library.reset();
    EXPECT_TRUE(own.eject()) << std::strerror(errno);
}

} // namespace
