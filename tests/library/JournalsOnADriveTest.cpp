// The journals' folder on a drive that is not there when the library starts, that is mounted over a
// folder the library already wrote in, or that goes away while another journal is opened. Here the
// drive's arrival and departure are folders renamed into and out of place; the program's own tests
// mount real ones.
#include "LibraryTestRig.h"

#include "core/JournalCatalog.h"
#include "core/JournalsFolder.h"

#include <QProcess>
#include <QSignalSpy>

#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using norvel::Uuid;

namespace {


std::vector<std::string> namesIn(const fs::path& catalog) {
    std::vector<std::string> names;
    if (const auto bytes = norvel::readFileBytes(catalog))
        for (const auto& info : norvel::JournalSyncEncoding::decodeCatalogObject(*bytes).journals)
            names.push_back(info.name);
    return names;
}

// The drive's journals: "Swing" with sixty days, active, and "Scalping" with two.
void stageDrive(LibraryRoot& root) {
    root.writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Scalping")}, fixedId(1));
    std::vector<norvel::JournalEntry> days;
    for (int d = 0; d < 60; ++d)
        days.push_back(entryOn(d, QDate(2026, 1, 1).addDays(d), {itemWith(d, "BTC", "day " + std::to_string(d))}));
    root.writeJournal(fixedId(1), days);
    root.writeJournal(fixedId(2), {entryOn(100, QDate(2026, 2, 1)), entryOn(101, QDate(2026, 2, 2))});
}

class DriveRoot : public ::testing::Test {
  protected:
    DriveRoot() : record(fs::path(scratch.path().toStdString()) / "config" / "norvel" / "journals-kept") {}

    // The drive's folder taken out of place; `bare`: an empty mount point stays behind.
    void unplug(bool bare) {
        fs::rename(root->paths.root, away());
        if (bare)
            fs::create_directory(root->paths.root);
    }
    void plugIn() {
        std::error_code ignored;
        fs::remove(root->paths.root, ignored); // an empty mount point only
        fs::rename(away(), root->paths.root);
    }
    fs::path away() const { return root->paths.root.string() + ".away"; }

    QTemporaryDir scratch;
    std::unique_ptr<LibraryRoot> root = std::make_unique<LibraryRoot>();
    norvel::JournalsKeptRecord record;
};

// A start that finds no catalog where this computer kept journals waits for them, whether the
// journals' folder is missing (the data folder a mount point) or bare (the journals' folder one):
// nothing is shown or taken, nothing is made, and the window says why in the trader's language. Once
// the drive is there its journals are shown without a restart, and words typed reach its files.
TEST_F(DriveRoot, AStartBeforeTheDriveWaitsForItsJournals) {
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare ? "the journals' folder a bare mount point" : "the journals' folder missing");
        root = std::make_unique<LibraryRoot>();
        stageDrive(*root);
        ASSERT_TRUE(record.add(root->paths.root));
        unplug(bare);

        JournalLibrary library(root->paths);
        library.setJournalsKeptRecord(record);
        QSignalSpy bootstrapped(&library, &JournalLibrary::bootstrapped);
        library.bootstrapInBackground();
        ASSERT_TRUE(waitUntil([&] { return bootstrapped.count() > 0; }));
        EXPECT_TRUE(library.isJournalsFolderMissing());
        EXPECT_TRUE(library.isCatalogReadOnly());
        EXPECT_TRUE(library.isReadOnly());
        EXPECT_TRUE(library.journals().isEmpty());
        {
            const LanguageScope chinese(QStringLiteral("zh-Hans"));
            EXPECT_EQ(library.errorBanner(), QStringLiteral("找不到日记本的文件夹（所在的磁盘是否已连接？）"));
            EXPECT_EQ(library.pageSavedState(), QStringLiteral("只读"));
        }
        {
            const LanguageScope english(QStringLiteral("en"));
            EXPECT_EQ(library.errorBanner(),
                      QStringLiteral("The journals' folder cannot be found (is its drive connected?)"));
        }
        // Nothing the trader does is taken: no day, no journal, no import into a new set of journals.
        library.openOrCreateToday();
        EXPECT_EQ(library.addJournal(QStringLiteral("New")), QString());
        EXPECT_EQ(library.importArchiveFrom(QUrl::fromLocalFile(QStringLiteral("/nonexistent.zip"))),
                  library.errorBanner());
        EXPECT_EQ(library.dayCount(), 0);
        EXPECT_TRUE(library.catalogSnapshot().journals.empty());
        EXPECT_EQ(fs::exists(root->paths.root), bare);
        EXPECT_TRUE(tree(root->paths.root).empty());

        QSignalSpy activeChanged(&library, &JournalLibrary::activeJournalChanged);
        plugIn();
        ASSERT_TRUE(waitUntil([&] { return !library.isJournalsFolderMissing(); }, 20000));
        EXPECT_EQ(listedNames(library), (std::vector<std::string>{"Swing", "Scalping"}));
        EXPECT_EQ(library.activeJournalName(), QStringLiteral("Swing"));
        EXPECT_EQ(library.dayCount(), 60);
        EXPECT_FALSE(library.isReadOnly());
        EXPECT_TRUE(library.errorBanner().isEmpty());
        EXPECT_EQ(activeChanged.count(), 1);
        EXPECT_EQ(countShown(library, fixedId(2)), 2);

        library.openOrCreateToday();
        const QString item = library.items().value(0).toMap().value(QStringLiteral("itemId")).toString();
        ASSERT_FALSE(item.isEmpty());
        library.setItemBody(item, QStringLiteral("typed once the drive was back"));
        library.flushNow();
        library.waitForWrites();
        EXPECT_NE(readText(root->paths.journalJSON(fixedId(1))).find("typed once the drive was back"),
                  std::string::npos);
        EXPECT_EQ(namesIn(root->paths.catalogURL()), (std::vector<std::string>{"Swing", "Scalping"}));
    }
}

// A real first start (the record does not name the folder) makes the first journal as ever, and the
// record names the folder from then on; a record that cannot be written costs the start nothing.
TEST_F(DriveRoot, AFirstStartIsRecorded) {
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "the record's write blocked" : "the record written");
        root = std::make_unique<LibraryRoot>();
        fs::create_directories(record.file.parent_path());
        ASSERT_TRUE(record.add("/elsewhere/norvel/Journals"));
        const fs::path temporary = record.file.string() + ".tmp";
        if (blocked)
            fs::create_directory(temporary);

        JournalLibrary library(root->paths);
        library.setJournalsKeptRecord(record);
        library.bootstrap();
        EXPECT_FALSE(library.isJournalsFolderMissing());
        ASSERT_EQ(listedNames(library), std::vector<std::string>{"日记"});
        EXPECT_FALSE(library.isReadOnly());
        EXPECT_EQ(namesIn(root->paths.catalogURL()), std::vector<std::string>{"日记"});
        EXPECT_EQ(record.lists(root->paths.root), !blocked);
        EXPECT_TRUE(record.lists("/elsewhere/norvel/Journals"));
        if (blocked)
            fs::remove(temporary);
    }
}

// A drive put over a folder the library already wrote its catalog in (it started before the drive and
// was not told of it): the library goes on writing in the folder it made, wherever that now lies, and
// the drive's catalog, its backup and its journals are not touched.
TEST_F(DriveRoot, ADriveOverTheFolderMadeIsNeverWrittenOver) {
    const LanguageScope english(QStringLiteral("en"));
    fs::create_directories(root->paths.root);
    TestLibrary library(root->paths);
    library.bootstrap();
    ASSERT_EQ(listedNames(library), std::vector<std::string>{"日记"});

    // The drive: its own catalog and backup, in the folder's place.
    LibraryRoot drive;
    stageDrive(drive);
    writeText(drive.paths.catalogBackupURL(), readText(drive.paths.catalogURL()));
    fs::rename(root->paths.root, away());
    fs::rename(drive.paths.root, root->paths.root);
    const auto before = tree(root->paths.root);

    EXPECT_TRUE(library.renameJournal(library.activeJournalId(), QStringLiteral("Mine")));
    EXPECT_EQ(library.addJournal(QStringLiteral("Breakouts")), QString());
    library.openOrCreateToday();
    const QString item = library.items().value(0).toMap().value(QStringLiteral("itemId")).toString();
    ASSERT_FALSE(item.isEmpty());
    library.setItemBody(item, QStringLiteral("typed after the drive came"));
    library.flushNow();
    library.waitForWrites();

    EXPECT_EQ(tree(root->paths.root), before) << "the drive changed";
    const auto made = norvel::JournalPaths::inRoot(away());
    EXPECT_EQ(namesIn(made.catalogURL()), (std::vector<std::string>{"Mine", "Breakouts"}));
    EXPECT_NE(readText(made.journalJSON(*norvel::Uuid::parse(library.activeJournalId().toStdString())))
                  .find("typed after the drive came"),
              std::string::npos);
}

// The journals' folder a mount point whose drive goes away: a switch meanwhile writes nothing on the
// bare mount point, and a new journal is refused with the reason. Once the drive is back, the list's
// counts are read afresh from its files (sixty days, not the nothing read while it was away), the
// catalog is written again, and the journal switched to is shown from the drive.
TEST_F(DriveRoot, ASwitchWhileTheDriveIsAwayMakesNothingAndTheCountsComeBack) {
    stageDrive(*root);
    TestLibrary library(root->paths);
    library.bootstrap();
    // Each journal's count has been read from its file once.
    library.selectJournal(idOf(2));
    EXPECT_EQ(countShown(library, fixedId(1)), 60);
    library.selectJournal(idOf(1));
    EXPECT_EQ(countShown(library, fixedId(2)), 2);

    const LanguageScope chinese(QStringLiteral("zh-Hans"));
    unplug(true);
    library.selectJournal(idOf(2));
    EXPECT_EQ(countShown(library, fixedId(1)), 0);
    EXPECT_EQ(library.addJournal(QStringLiteral("New")),
              QStringLiteral("无法创建日记本：找不到日记本的文件夹（所在的磁盘是否已连接？）"));
    EXPECT_TRUE(tree(root->paths.root).empty()) << "made on the bare mount point";

    QSignalSpy listChanged(&library, &JournalLibrary::journalsChanged);
    plugIn();
    // The list is told, and reads the count from the drive.
    ASSERT_TRUE(waitUntil([&] { return listChanged.count() > 0; }, 20000));
    EXPECT_EQ(countShown(library, fixedId(1)), 60);
    EXPECT_TRUE(waitUntil([&] { return !library.isReadOnly() && library.dayCount() == 2; }, 20000));
    EXPECT_EQ(library.addJournal(QStringLiteral("New")), QString());
    EXPECT_EQ(namesIn(root->paths.catalogURL()), (std::vector<std::string>{"Swing", "Scalping", "New"}));
}

std::set<std::string> topLevelNames(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

bool immutable(const fs::path& path, bool on) {
    return QProcess::execute(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"),
                                                        QString::fromStdString(path.string())}) == 0;
}

// The disk refuses the catalog's write (catalog.json, or the whole journals' folder, made immutable):
// a rename and a new journal fail with the system's reason, catalog.json and its backup stay as they
// were and nothing is left beside them. Once the disk takes writes the same catalog is written:
// a refused write leaves the library knowing the file in place.
TEST_F(DriveRoot, ACatalogWriteTheDiskRefusesChangesNothing) {
    const LanguageScope chinese(QStringLiteral("zh-Hans"));
    struct Case {
        const char* name;
        bool wholeFolder;
    };
    for (const Case c : {Case{"catalog.json immutable", false}, Case{"the journals' folder immutable", true}}) {
        SCOPED_TRACE(c.name);
        root = std::make_unique<LibraryRoot>();
        stageDrive(*root);
        TestLibrary library(root->paths);
        library.bootstrap();
        ASSERT_TRUE(library.renameJournal(idOf(2), QStringLiteral("Scalps"))); // a backup to keep
        const fs::path locked = c.wholeFolder ? root->paths.root : root->paths.catalogURL();
        if (!immutable(locked, true))
            GTEST_SKIP() << "chattr +i is not available here";
        struct Unlock {
            fs::path path;
            ~Unlock() { immutable(path, false); }
        } unlock{locked};
        const std::string catalogBefore = readText(root->paths.catalogURL());
        const auto namesBefore = topLevelNames(root->paths.root);

        EXPECT_FALSE(library.renameJournal(idOf(1), QStringLiteral("Swings")));
        EXPECT_EQ(library.journalFailure(), QStringLiteral("无法重命名日记本：没有写入权限"));
        EXPECT_NE(library.addJournal(QStringLiteral("New")), QString());
        EXPECT_EQ(readText(root->paths.catalogURL()), catalogBefore);
        // The backup is the catalog as it stands, whether or not it was refreshed before the refusal.
        EXPECT_EQ(namesIn(root->paths.catalogBackupURL()).size(), 2u);
        EXPECT_EQ(topLevelNames(root->paths.root), namesBefore);
        EXPECT_EQ(listedNames(library), (std::vector<std::string>{"Swing", "Scalps"}));

        immutable(locked, false);
        EXPECT_TRUE(library.renameJournal(idOf(1), QStringLiteral("Swings")));
        EXPECT_EQ(namesIn(root->paths.catalogURL()), (std::vector<std::string>{"Swings", "Scalps"}));
        EXPECT_EQ(namesIn(root->paths.catalogBackupURL()), (std::vector<std::string>{"Swing", "Scalps"}));
    }
}

// The drive's texts, and the folder's, the window gives once the journals' folder is away.
struct AwayTexts {
    const char* banner;
    const char* saveFailed;
};
const AwayTexts kDriveZh{"找不到日记本的文件夹（所在的磁盘是否已连接？）", "保存失败：找不到日记的文件夹（所在的磁盘是否已连接？）"};
const AwayTexts kDriveEn{"The journals' folder cannot be found (is its drive connected?)",
                         "Save failed: the journal's folder cannot be found (is its drive connected?)"};


// The journals' folder in the home directory that is a link to a drive (here /dev/shm, a mount of its
// own), or whose path a drive was last met at: away, it is asked after as a drive, while running and at
// a start, in either language. Met again in the home directory's own file system, it is a folder.
TEST_F(DriveRoot, AFolderMetOnADriveThroughTheHomeDirectoryIsADriveWhileAway) {
    if (norvel::JournalsFolder::mountPointOf("/dev/shm") != fs::path("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm of its own here";
    const QByteArray homeBefore = qgetenv("HOME");
    const std::shared_ptr<void> restore(nullptr, [&](void*) { qputenv("HOME", homeBefore); });
    const fs::path home = fs::path(scratch.path().toStdString()) / "home";
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    const fs::path drive = "/dev/shm/norvel-drive-" + Uuid::generate().toString();
    const std::shared_ptr<void> removeDrive(nullptr, [&](void*) { fs::remove_all(drive); });
    fs::create_directories(drive);
    fs::create_directories(home / ".local" / "share");
    fs::create_directory_symlink(drive, home / ".local" / "share" / "norvel");
    const auto expectTexts = [](JournalLibrary& library, bool saveFailed) {
        for (const auto& [language, texts] : {std::pair{"zh-Hans", kDriveZh}, std::pair{"en", kDriveEn}}) {
            const LanguageScope scope(QString::fromLatin1(language));
            EXPECT_TRUE(library.journalsFolderOnADrive());
            if (saveFailed)
                EXPECT_EQ(library.pageSavedState(), QString::fromUtf8(texts.saveFailed));
            else
                EXPECT_EQ(library.errorBanner(), QString::fromUtf8(texts.banner));
        }
    };
    // The edit is held, unwritten.
    const auto addAnItemWithTheFolderGone = [](JournalLibrary& library) {
        library.openOrCreateToday();
        library.addItem();
        library.flushNow();
        return library.holdsUnwritableEdits();
    };
    const auto startedAway = [&] {
        JournalLibrary library(root->paths);
        library.setJournalsKeptRecord(record);
        library.bootstrap();
        ASSERT_TRUE(library.isJournalsFolderMissing());
        expectTexts(library, false);
    };
    {
        SCOPED_TRACE("a link to a drive");
        root->paths = norvel::JournalPaths::inRoot(home / ".local" / "share" / "norvel" / "Journals");
        stageDrive(*root);
        JournalLibrary library(root->paths);
        library.setJournalsKeptRecord(record);
        library.bootstrap();
        ASSERT_FALSE(library.isReadOnly());
        EXPECT_TRUE(library.journalsFolderOnADrive());
        fs::rename(drive / "Journals", drive / "Journals.away");
        ASSERT_TRUE(addAnItemWithTheFolderGone(library));
        expectTexts(library, true);
    }
    {
        SCOPED_TRACE("a link to a drive, away at a start");
        startedAway();
    }
    {
        SCOPED_TRACE("a drive last met at a path in the home directory, away at a start");
        root->paths = norvel::JournalPaths::inRoot(home / "TradingDrive" / "Journals");
        ASSERT_TRUE(record.add(root->paths.root));
        ASSERT_TRUE(record.noteMetOnADrive(root->paths.root, true));
        fs::create_directories(home / "TradingDrive"); // the bare mount point
        startedAway();
    }
    {
        SCOPED_TRACE("the same path met in the home directory's own file system");
        stageDrive(*root);
        JournalLibrary library(root->paths);
        library.setJournalsKeptRecord(record);
        library.bootstrap();
        ASSERT_FALSE(library.isJournalsFolderMissing());
        EXPECT_FALSE(library.journalsFolderOnADrive());
        EXPECT_FALSE(record.metOnADrive(root->paths.root));
        fs::rename(root->paths.root, home / "Elsewhere");
        ASSERT_TRUE(addAnItemWithTheFolderGone(library));
        EXPECT_FALSE(library.journalsFolderOnADrive());
        const LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library.pageSavedState(),
                  QStringLiteral("Save failed: the journal's folder cannot be found (was it moved or deleted?)"));
    }
}

} // namespace
