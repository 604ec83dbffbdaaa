// The record of kept journals that cannot be written, journals found without their catalog, and the
// ways on from a journals' folder that will not come back.
#include "LibraryTestRig.h"
#include "support/SealedFolder.h"

#include "core/JournalCatalog.h"

#include <QSignalSpy>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using norvel::Uuid;

namespace {

// Journals' folders: of a few days each (two over the same months), of a single day, empty.
void stageFoldersWithoutCatalog(LibraryRoot& root) {
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2024, 3, 1)), entryOn(2, QDate(2025, 6, 30))});
    root.writeJournal(fixedId(2), {entryOn(3, QDate(2026, 1, 5)), entryOn(4, QDate(2026, 2, 7)),
                                   entryOn(5, QDate(2026, 1, 20))});
    root.writeJournal(fixedId(3), {entryOn(6, QDate(2023, 9, 9))});
    root.writeJournal(fixedId(4), {});
    root.writeJournal(fixedId(5), {entryOn(7, QDate(2026, 2, 1)), entryOn(8, QDate(2026, 1, 10))});
}

// A file system mounted for a test, gone with it however the test ends.
struct Unmount {
    fs::path at;
    ~Unmount() {
        if (!at.empty())
            ::umount2(at.c_str(), MNT_DETACH);
    }
};

// Every file under `folder` with its bytes, every folder, every link with its target.
std::map<std::string, std::string> listingOf(const fs::path& folder) {
    std::map<std::string, std::string> listing;
    std::error_code ec;
    for (auto entry = fs::recursive_directory_iterator(folder, ec);
         !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
        const std::string at = entry->path().lexically_relative(folder).string();
        if (entry->is_symlink())
            listing[at] = "link " + fs::read_symlink(entry->path()).string();
        else if (entry->is_directory())
            listing[at] = "folder";
        else if (!entry->is_regular_file())
            listing[at] = "pipe";
        else
            listing[at] = norvel::readFileBytes(entry->path()).value_or("(unreadable)");
    }
    return listing;
}

class WayOn : public ::testing::Test {
  protected:
    WayOn() : record(fs::path(scratch.path().toStdString()) / "config" / "norvel" / "journals-kept") {}

    std::unique_ptr<JournalLibrary> start() {
        auto library = std::make_unique<JournalLibrary>(root->paths);
        library->setJournalsKeptRecord(record);
        library->bootstrap();
        return library;
    }

    QTemporaryDir scratch;
    std::unique_ptr<LibraryRoot> root = std::make_unique<LibraryRoot>();
    norvel::JournalsKeptRecord record;
};

// A record that cannot be written, its folder read-only or its disk full: the window says so, in the
// trader's language, with the folder and the reason, at the start that could not write it and at the
// next, and the notice goes once the record is written (tried again without a restart).
TEST_F(WayOn, ARecordThatCannotBeWrittenIsSaidUntilItIs) {
    const fs::path folder = record.file.parent_path();
    struct Case {
        const char* name;
        QString chinese, english;
    };
    for (const Case& c :
         {Case{"read-only", QStringLiteral("没有写入权限"), QStringLiteral("Operation not permitted")},
          Case{"full", QStringLiteral("磁盘空间不足"), QStringLiteral("No space left on device")}}) {
        SCOPED_TRACE(c.name);
        root = std::make_unique<LibraryRoot>();
        // The journals' folder in the home directory, wherever the temporary folders are mounted.
        const QByteArray home = qgetenv("HOME");
        const std::shared_ptr<void> restore(nullptr, [&](void*) { qputenv("HOME", home); });
        qputenv("HOME", QByteArray::fromStdString(root->paths.root.parent_path().string()));
        fs::create_directories(folder);
        std::optional<norvel::test::SealedFolder> sealed;
        std::optional<Unmount> mounted;
        if (std::string(c.name) == "read-only") {
            sealed.emplace(folder);
            ASSERT_TRUE(sealed->sealed());
        } else {
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
                ADD_FAILURE() << "no tmpfs here: " << std::strerror(errno);
                continue;
            }
            mounted.emplace();
            mounted->at = folder;
            struct statvfs disk {};
            ASSERT_EQ(::statvfs(folder.c_str(), &disk), 0);
            ASSERT_LE(std::uint64_t(disk.f_blocks) * disk.f_frsize, 64u * 1024u) << "not the small disk";
            const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const std::string block(4096, 'x');
            for (std::size_t size : {block.size(), std::size_t(1)})
                while (fd >= 0 && ::write(fd, block.data(), size) > 0) {
                }
            ::close(fd);
        }
        const QString where = QString::fromStdString(folder.string());
        const QString journals = QString::fromStdString(root->paths.root.string());
        for (int startNumber : {1, 2}) {
            SCOPED_TRACE(startNumber);
            auto library = start();
            ASSERT_FALSE(library->isReadOnly());
            EXPECT_FALSE(record.lists(root->paths.root));
            {
                const LanguageScope chinese(QStringLiteral("zh-Hans"));
                // The journals' folder here is a folder in the home directory, on no drive of its own.
                EXPECT_EQ(library->keptRecordNotice(),
                          QStringLiteral("无法在 %1 记下日记本保存在 "
                                         "%2：%3。修好之前，请让日记本的文件夹留在原处，"
                                         "否则诺维日记会把找不到它当作第一次使用。")
                              .arg(where, journals, c.chinese));
            }
            {
                const LanguageScope english(QStringLiteral("en"));
                EXPECT_EQ(library->keptRecordNotice(),
                          QStringLiteral(
                              "Norvel cannot note in %1 that your journals are kept in %2: %3. Until this is "
                              "mended, keep the journals' folder where it is, or Norvel takes its absence for "
                              "a first start.")
                              .arg(where, journals, c.english));
            }
        }

        auto library = start();
        ASSERT_FALSE(library->keptRecordNotice().isEmpty());
        QSignalSpy banners(library.get(), &JournalLibrary::bannersChanged);
        if (sealed)
            sealed->unseal();
        if (mounted)
            fs::remove(folder / "filler");
        ASSERT_TRUE(waitUntil([&] { return library->keptRecordNotice().isEmpty(); }, 20000));
        EXPECT_GE(banners.count(), 1);
        EXPECT_TRUE(record.lists(root->paths.root));
        mounted.reset();
        fs::remove_all(folder);
    }
}

// A journals' folder holding journals' folders and no catalog, nor its backup: they are listed, each
// named after the span of its months (an empty one after its folder), the last written open; nothing is
// written until a catalog write, which then keeps them all. The same when such a folder comes where a
// drive was awaited.
TEST_F(WayOn, JournalsWithoutACatalogAreListedApart) {
    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited ? "found where a drive was awaited" : "found at the start");
        root = std::make_unique<LibraryRoot>();
        fs::remove_all(record.file.parent_path());
        std::unique_ptr<JournalLibrary> library;
        if (awaited) {
            ASSERT_TRUE(record.add(root->paths.root));
            library = start();
            ASSERT_TRUE(library->isJournalsFolderMissing());
            stageFoldersWithoutCatalog(*root);
            ASSERT_TRUE(waitUntil([&] { return !library->isJournalsFolderMissing(); }, 20000));
        } else {
            stageFoldersWithoutCatalog(*root);
            library = start();
        }
        const LanguageScope chinese(QStringLiteral("zh-Hans"));
        EXPECT_EQ(listedNames(*library),
                  (std::vector<std::string>{"日记 2024-03 至 2025-06", "日记 2026-01 至 2026-02",
                                            "日记 2023-09", "日记 " + fixedId(4).toString().substr(0, 8),
                                            "日记 2026-01 至 2026-02 2"}));
        EXPECT_EQ(library->activeJournalId(), idOf(2));
        EXPECT_EQ(library->dayCount(), 3);
        EXPECT_EQ(countShown(*library, fixedId(1)), 2);
        EXPECT_FALSE(library->isReadOnly());
        EXPECT_TRUE(library->errorBanner().isEmpty());
        // Where journals were kept before, the record of what Norvel read and wrote there begins: said too.
        const QString listedApart = QStringLiteral("日记本的文件夹里没有日记本列表（catalog.json）：已列出在其中找到的 5 "
                                                   "本日记，名称按各自的月份取。");
        EXPECT_EQ(library->restoreBanner().section(QLatin1Char('\n'), 0, 0), listedApart);
        EXPECT_EQ(library->restoreBanner().contains(QStringLiteral("诺维日记从现在起")), awaited)
            << library->restoreBanner().toStdString();
        EXPECT_FALSE(fs::exists(root->paths.catalogURL()));
        EXPECT_TRUE(record.lists(root->paths.root));

        ASSERT_TRUE(library->renameJournal(idOf(3), QStringLiteral("Swing")));
        library->waitForWrites();
        const auto written = norvel::readFileBytes(root->paths.catalogURL());
        ASSERT_TRUE(written);
        const auto catalog = norvel::JournalSyncEncoding::decodeCatalogObject(*written);
        std::set<std::string> names;
        for (const auto& info : catalog.journals)
            names.insert(info.name);
        EXPECT_EQ(names, (std::set<std::string>{"日记 2024-03 至 2025-06", "日记 2026-01 至 2026-02", "Swing",
                                                "日记 " + fixedId(4).toString().substr(0, 8),
                                                "日记 2026-01 至 2026-02 2"}));
    }
}

// A catalog put in place while the listed journals wait for their first catalog write is not written
// over: it is read, and its journals shown.
TEST_F(WayOn, ACatalogComeMeanwhileIsNotWrittenOver) {
    stageFoldersWithoutCatalog(*root);
    auto library = start();
    ASSERT_EQ(library->catalogSnapshot().journals.size(), 5u);
    root->writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Scalping")}, fixedId(2));
    const std::string placed = readText(root->paths.catalogURL());
    EXPECT_FALSE(library->renameJournal(idOf(3), QStringLiteral("Mine")));
    EXPECT_EQ(readText(root->paths.catalogURL()), placed);
    ASSERT_TRUE(waitUntil([&] { return library->catalogSnapshot().journals.size() == 2; }));
    EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Swing", "Scalping"}));
}

// A recorded folder gone for good: a start afresh there makes it and a first journal in it, which
// words reach; nothing was made before the trader asked.
TEST_F(WayOn, AStartAfreshMakesTheFolderAndAFirstJournal) {
    ASSERT_TRUE(record.add(root->paths.root));
    auto library = start();
    ASSERT_TRUE(library->isJournalsFolderMissing());
    EXPECT_FALSE(fs::exists(root->paths.root));
    QSignalSpy found(library.get(), &JournalLibrary::journalsFolderFound);
    EXPECT_EQ(library->startAfreshInJournalsFolder(), QString());
    EXPECT_FALSE(library->isJournalsFolderMissing());
    EXPECT_FALSE(library->isReadOnly());
    EXPECT_EQ(listedNames(*library), std::vector<std::string>{"日记"});
    EXPECT_EQ(found.count(), 1);
    library->openOrCreateToday();
    const QString item = library->items().value(0).toMap().value(QStringLiteral("itemId")).toString();
    library->setItemBody(item, QStringLiteral("a fresh start"));
    library->flushNow();
    library->waitForWrites();
    EXPECT_NE(readText(root->paths.journalJSON(*Uuid::parse(library->activeJournalId().toStdString())))
                  .find("a fresh start"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(root->paths.catalogURL()));
    // Asked again once the folder is there, it does nothing.
    EXPECT_EQ(library->startAfreshInJournalsFolder(), QString());
    EXPECT_EQ(library->catalogSnapshot().journals.size(), 1u);
}

// A recorded folder gone for good, the journals now in another folder: chosen (itself, or the data
// folder holding it), they are copied in and shown, and the other folder stays as it was. A folder
// holding no journals is refused with its reason, and nothing is made.
TEST_F(WayOn, JournalsOfAnotherFolderAreCopiedIn) {
    LibraryRoot elsewhere;
    elsewhere.writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Scalping")}, fixedId(2));
    elsewhere.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 1))});
    elsewhere.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 1, 2)), entryOn(3, QDate(2026, 1, 3))});
    writeText(elsewhere.paths.imagesDirectory(fixedId(2)) / "chart.png", "png bytes");
    const std::string catalogBefore = readText(elsewhere.paths.catalogURL());
    QTemporaryDir empty;

    for (const bool dataFolder : {false, true}) {
        SCOPED_TRACE(dataFolder ? "the data folder chosen" : "the journals' folder chosen");
        root = std::make_unique<LibraryRoot>();
        ASSERT_TRUE(record.add(root->paths.root));
        auto library = start();
        ASSERT_TRUE(library->isJournalsFolderMissing());
        const LanguageScope chinese(QStringLiteral("zh-Hans"));
        EXPECT_EQ(library->journalsFolderIn(QUrl::fromLocalFile(empty.path())), QString());
        EXPECT_EQ(library->takeJournalsFrom(QUrl::fromLocalFile(empty.path())),
                  QStringLiteral("这个文件夹里没有日记本"));
        EXPECT_FALSE(fs::exists(root->paths.root));

        const fs::path chosen = dataFolder ? elsewhere.paths.root.parent_path() : elsewhere.paths.root;
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(chosen.string()));
        EXPECT_EQ(library->journalsFolderIn(url), QString::fromStdString(elsewhere.paths.root.string()));
        QSignalSpy finished(library.get(), &JournalLibrary::wayOnFinished);
        EXPECT_EQ(library->takeJournalsFrom(url), QString());
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
        EXPECT_EQ(finished.at(0).at(0).toString(), QString());
        EXPECT_FALSE(library->isJournalsFolderMissing());
        EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Swing", "Scalping"}));
        EXPECT_EQ(library->activeJournalName(), QStringLiteral("Scalping"));
        EXPECT_EQ(library->dayCount(), 2);
        EXPECT_EQ(readText(root->paths.imagesDirectory(fixedId(2)) / "chart.png"), "png bytes");
        EXPECT_EQ(readText(elsewhere.paths.catalogURL()), catalogBefore);
        EXPECT_EQ(readText(root->paths.catalogURL()), catalogBefore);
    }
}

// A copy that does not fit (the journals' folder a bare mount point of a small disk) says why and
// takes back what it made: the folder is as bare as before, still awaited, and a later copy may go.
TEST_F(WayOn, ACopyThatDoesNotFitTakesBackWhatItMade) {
    LibraryRoot elsewhere;
    elsewhere.writeCatalog({journalInfo(1, "Swing"), journalInfo(2, "Scalping")}, fixedId(1));
    elsewhere.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 1))});
    elsewhere.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 1, 2))});
    writeText(elsewhere.paths.imagesDirectory(fixedId(2)) / "chart.png", std::string(256 * 1024, 'x'));

    fs::create_directories(root->paths.root);
    if (::mount("tmpfs", root->paths.root.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
    const Unmount unmount{root->paths.root};
    ASSERT_TRUE(record.add(root->paths.root));
    auto library = start();
    ASSERT_TRUE(library->isJournalsFolderMissing());

    const LanguageScope chinese(QStringLiteral("zh-Hans"));
    QSignalSpy finished(library.get(), &JournalLibrary::wayOnFinished);
    EXPECT_EQ(
        library->takeJournalsFrom(QUrl::fromLocalFile(QString::fromStdString(elsewhere.paths.root.string()))),
        QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QStringLiteral("无法复制日记本：磁盘空间不足"));
    EXPECT_TRUE(fs::is_empty(root->paths.root));
    EXPECT_TRUE(library->isJournalsFolderMissing());

    fs::remove(elsewhere.paths.imagesDirectory(fixedId(2)) / "chart.png");
    EXPECT_EQ(
        library->takeJournalsFrom(QUrl::fromLocalFile(QString::fromStdString(elsewhere.paths.root.string()))),
        QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, 20000));
    EXPECT_EQ(finished.at(1).at(0).toString(), QString());
    EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Swing", "Scalping"}));
}

// What the copy left out of the chosen folder (a link out of it, a pipe) is named in the banner, in
// the trader's language; what it took is shown.
TEST_F(WayOn, WhatTheCopyLeftOutIsSaid) {
    LibraryRoot elsewhere;
    elsewhere.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
    elsewhere.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 1))});
    writeText(elsewhere.paths.root.parent_path() / "secret.png", "outside");
    fs::create_directories(elsewhere.paths.imagesDirectory(fixedId(1)));
    fs::create_symlink("../../../secret.png", elsewhere.paths.imagesDirectory(fixedId(1)) / "out.png");
    ASSERT_EQ(::mkfifo(elsewhere.paths.catalogBackupURL().c_str(), 0644), 0);
    const auto before = listingOf(elsewhere.paths.root.parent_path());
    ASSERT_TRUE(record.add(root->paths.root));
    auto library = start();
    ASSERT_TRUE(library->isJournalsFolderMissing());
    QSignalSpy finished(library.get(), &JournalLibrary::wayOnFinished);
    EXPECT_EQ(
        library->takeJournalsFrom(QUrl::fromLocalFile(QString::fromStdString(elsewhere.paths.root.string()))),
        QString());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_EQ(listedNames(*library), std::vector<std::string>{"Swing"});
    EXPECT_EQ(library->dayCount(), 1);
    EXPECT_EQ(listingOf(elsewhere.paths.root.parent_path()), before);
    const QString picture = idOf(1) + QStringLiteral("/images/out.png");
    {
        const LanguageScope chinese(QStringLiteral("zh-Hans"));
        EXPECT_EQ(library->restoreBanner(),
                  QStringLiteral("所选文件夹中有 2 项未复制：%1（链接指向所选文件夹之外）；"
                                 "catalog.json.bak（不是普通文件）")
                      .arg(picture));
    }
    {
        const LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(
            library->restoreBanner(),
            QStringLiteral("Not copied from the chosen folder (2): %1 (a link leading out of the chosen "
                           "folder); catalog.json.bak (not an ordinary file)")
                .arg(picture));
    }
}

// A copy that brings no journal says so with what it left out (a link loop under a journal's folder
// name, not "no journals here"); one meeting a journal's folder already there fails with the name,
// in the trader's language, and leaves that folder as it was.
TEST_F(WayOn, ACopyThatCannotBringTheJournalsSaysWhy) {
    LibraryRoot looped;
    fs::create_directories(looped.paths.root);
    fs::create_symlink(fixedId(1).toString(), looped.paths.root / fixedId(1).toString());
    LibraryRoot elsewhere;
    elsewhere.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
    elsewhere.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 1))});
    struct Case {
        const char* name;
        const LibraryRoot& from;
        bool journalThere;
        QString chinese, english;
    };
    const QString id = idOf(1);
    for (const Case& c :
         {Case{"a loop", looped, false,
               QStringLiteral("复制后仍找不到日记本。所选文件夹中有 1 项未复制：%1（链接绕成了圈）").arg(id),
               QStringLiteral(
                   "No journals were found after the copy. Not copied from the chosen folder (1): %1 "
                   "(links leading round in a loop)")
                   .arg(id)},
          Case{
              "a journal there", elsewhere, true,
              QStringLiteral("无法复制日记本：日记本的文件夹里已经有这本日记（%1），没有改动它").arg(id),
              QStringLiteral("The journals cannot be copied: the journals' folder already holds this journal "
                             "(%1); it was left as it is")
                  .arg(id)}}) {
        SCOPED_TRACE(c.name);
        for (const bool english : {false, true}) {
            const LanguageScope language(english ? QStringLiteral("en") : QStringLiteral("zh-Hans"));
            root = std::make_unique<LibraryRoot>();
            if (c.journalThere)
                writeText(root->paths.imagesDirectory(fixedId(1)) / "kept.png", "kept");
            const auto there = listingOf(root->paths.root);
            ASSERT_TRUE(record.add(root->paths.root));
            auto library = start();
            ASSERT_TRUE(library->isJournalsFolderMissing());
            const QUrl url = QUrl::fromLocalFile(QString::fromStdString(c.from.paths.root.string()));
            EXPECT_FALSE(library->journalsFolderIn(url).isEmpty());
            QSignalSpy finished(library.get(), &JournalLibrary::wayOnFinished);
            EXPECT_EQ(library->takeJournalsFrom(url), QString());
            ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
            EXPECT_EQ(finished.at(0).at(0).toString(), english ? c.english : c.chinese);
            EXPECT_TRUE(library->isJournalsFolderMissing());
            if (c.journalThere) {
                EXPECT_EQ(listingOf(root->paths.root), there);
            }
        }
    }
}

} // namespace
