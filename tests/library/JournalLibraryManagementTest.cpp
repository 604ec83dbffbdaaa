/*
 * Drives a JournalLibrary over real folders and checks both what it reports and what lands on
 * disk. Most tests write a catalog and journal files into a LibraryRoot, call bootstrap to load
 * them, act, and then compare signals, return values and file contents. Managing journals comes
 * first, then images and zip archives, then the calls a sync engine makes on the library. The last
 * fixture joins two libraries through their engines and one fake remote store. Edits wait for a
 * timer, so a test that reads the files or syncs has to flush or wait for writes first.
 */
#include "LibraryTestRig.h"

#include "core/JournalLibraryZip.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncEngine.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/FakeSyncBackend.h"
#include "trading/TradingModels.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>

#include <latch>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using norvel::JournalSyncMutation;
using norvel::Uuid;

namespace {

// Keeps the catalog's own order, so comparing the whole vector checks position as well as
// spelling.
std::vector<std::string> namesOf(const JournalLibrary& library) {
    std::vector<std::string> names;
    for (const auto& info : library.catalogSnapshot().journals)
        names.push_back(info.name);
    return names;
}

// Makes every catalog write fail: nothing can be written where its temporary file should go.
void blockCatalogWrites(const LibraryRoot& root) {
    // A directory under that name cannot be opened as a file. The existing catalog.json is left
    // alone, so a test can still read the last text that was written.
    fs::create_directories(root.paths.root / "catalog.json.tmp");
}

void unblockCatalogWrites(const LibraryRoot& root) {
    // Has to run before a later step in the same test expects a catalog write to succeed.
    fs::remove_all(root.paths.root / "catalog.json.tmp");
}

// Three journals with the first one active. Only the first gets a journal file, holding one day
// and one item; in these tests they go by the ids 1001 and 5001.
class JournalManagement : public ::testing::Test {
  protected:
    void SetUp() override {
        auto one = journalInfo(1, "Alpha");
        auto two = journalInfo(2, "日记");
        auto three = journalInfo(3, "Trades");
        // The test that deletes the active journal depends on this time: it decides which journal
        // becomes active next.
        two.updatedAt = norvel::timeFromUnix(1700000100); // the most recently changed
        root.writeCatalog({one, two, three}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC")})});
        // Loads what was just written, so it comes after the files. A test that adds files later
        // shows what the library finds without a fresh start.
        library.bootstrap();
    }
    // Declared before the library, which is built from its paths. Members are destroyed in reverse
    // order, so the library goes while its root still exists.
    LibraryRoot root;
    TestLibrary library{root.paths};
};

TEST_F(JournalManagement, NamesStayUniqueWithoutRegardToCase) {
    struct Case {
        const char* name;
        // Number of the journal whose own name does not count as taken, as in a rename; 0 stands
        // for none and is passed as a null Uuid.
        int excluded;
        const char* expected;
    };
    // A blank name falls back to the default 日记, which journal 2 holds, so it becomes "日记 2".
    // "TRADES" meets "Trades" and gets a number but keeps its typed case. "alpha" is free once
    // journal 1 is excluded, while "trades" with journal 1 excluded still meets journal 3. Outer
    // spaces are trimmed.
    const Case cases[] = {
        {"  ", 0, "日记 2"},        {"TRADES", 0, "TRADES 2"}, {"alpha", 1, "alpha"},
        {"trades", 1, "trades 2"}, {" Fresh ", 0, "Fresh"},   {"日记", 2, "日记"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library.uniquifyName(QString::fromUtf8(c.name), c.excluded ? fixedId(c.excluded) : Uuid()),
                  QString::fromUtf8(c.expected))
            << c.name;
    // The calls above only computed names, so the catalog still holds three journals. The first
    // blank name becomes "日记 2" and the second, finding that taken, "日记 3".
    library.addJournal(QStringLiteral(" "));
    library.addJournal(QString());
    EXPECT_EQ(namesOf(library).back(), "日记 3");
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("日记 3"));
    // A new journal becomes active and has its file at once, holding exactly the encoding of an
    // empty snapshot.
    EXPECT_EQ(readText(root.paths.journalJSON(library.catalogSnapshot().activeJournalID)),
              norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{}));
}

TEST_F(JournalManagement, RenameAndReorder) {
    const std::string before = readText(root.paths.catalogURL());
    EXPECT_TRUE(library.renameJournal(idOf(1), QStringLiteral("Alpha")));
    EXPECT_EQ(readText(root.paths.catalogURL()), before); // unchanged: nothing written
    // A change of case alone is a real change. The journal's own name is left out of the
    // uniqueness check, so "alpha" gets no number, whereas "ALPHA" for journal 3 then meets it and
    // becomes "ALPHA 2".
    EXPECT_TRUE(library.renameJournal(idOf(1), QStringLiteral("alpha")));
    EXPECT_TRUE(library.renameJournal(idOf(3), QStringLiteral("ALPHA")));
    EXPECT_EQ(namesOf(library), (std::vector<std::string>{"alpha", "日记", "ALPHA 2"}));
    // Unlike adding a journal, renaming to a blank name does not fall back to the default: it is
    // refused. So is an id that names no journal.
    EXPECT_FALSE(library.renameJournal(idOf(3), QStringLiteral("   ")));
    EXPECT_FALSE(library.renameJournal(QStringLiteral("nope"), QStringLiteral("x")));

    // The second index is the place the journal ends up in: moving 0 to 2 puts "alpha" last, and
    // moving 2 to 0 brings it back. With three journals 2 is the highest index, so 3 is refused,
    // while a move onto itself counts as done.
    EXPECT_TRUE(library.moveJournal(0, 2));
    EXPECT_EQ(namesOf(library), (std::vector<std::string>{"日记", "ALPHA 2", "alpha"}));
    EXPECT_TRUE(library.moveJournal(2, 0));
    EXPECT_EQ(namesOf(library), (std::vector<std::string>{"alpha", "日记", "ALPHA 2"}));
    EXPECT_TRUE(library.moveJournal(1, 1));
    EXPECT_FALSE(library.moveJournal(0, 3));

    // A change that cannot be written is undone, so no later write carries it.
    blockCatalogWrites(root);
    // Both calls change the list before the write can fail, so the order and names checked next
    // have to be the ones from before.
    EXPECT_FALSE(library.renameJournal(idOf(1), QStringLiteral("Lost")));
    EXPECT_FALSE(library.moveJournal(0, 1));
    EXPECT_EQ(namesOf(library), (std::vector<std::string>{"alpha", "日记", "ALPHA 2"}));
    unblockCatalogWrites(root);
    // Index 9 is out of range and changes nothing. Selecting index 1 does write the catalog, and
    // that is the write which would carry "Lost" to disk had the failed rename stayed in memory.
    library.selectJournalByIndex(9);
    library.selectJournalByIndex(1);
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("日记"));
    const auto onDisk = norvel::JournalSyncEncoding::decodeCatalogObject(readText(root.paths.catalogURL()));
    EXPECT_EQ(onDisk.journals[0].name, "alpha");
    EXPECT_EQ(onDisk.activeJournalID, fixedId(2));
}

// Both spies are set up before the failing attempt, so the counts of one further down also prove
// that the undone deletion sent no signal.
TEST_F(JournalManagement, DeletingTheActiveJournalPicksTheLatestAndRestoresOnFailure) {
    QSignalSpy deleted(&library, &JournalLibrary::journalDeletedLocally);
    QSignalSpy active(&library, &JournalLibrary::activeJournalChanged);

    // The journal's folder is moved aside before the catalog is written. When that write fails,
    // the folder, the list and the active journal all have to return to what they were.
    blockCatalogWrites(root);
    EXPECT_FALSE(library.deleteJournal(idOf(1)));
    EXPECT_TRUE(fs::exists(root.paths.journalJSON(fixedId(1)))); // back from quarantine
    EXPECT_EQ(namesOf(library).size(), 3u);
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("Alpha"));
    unblockCatalogWrites(root);

    EXPECT_TRUE(library.deleteJournal(idOf(1)));
    EXPECT_FALSE(fs::exists(root.paths.journalDirectory(fixedId(1))));
    // Journals 2 and 3 are left, and 2 has the later updatedAt from SetUp.
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("日记"));
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted[0][0].value<Uuid>(), fixedId(1));
    EXPECT_EQ(active.count(), 1);
    // After a deletion that succeeded, the folder moved aside must be gone too, not left behind in
    // the root under its quarantine name.
    for (const auto& file : fs::directory_iterator(root.paths.root))
        EXPECT_FALSE(file.path().filename().string().starts_with(".NorvelJournalQuarantine-"));

    // Leaves journal 2 alone, which makes the next call the one that would empty the catalog.
    EXPECT_TRUE(library.deleteJournal(idOf(3)));
    EXPECT_FALSE(library.deleteJournal(idOf(2))); // the last journal stays
}

// A deletion that comes from the remote reports one of several results instead of true or false,
// because the caller has to tell an unknown journal from a failed write.
TEST_F(JournalManagement, RemoteDeletionResults) {
    QSignalSpy deleted(&library, &JournalLibrary::journalDeletedLocally);
    using R = JournalLibrary::RemoteDeletionResult;
    EXPECT_EQ(library.deleteJournalFromRemote(fixedId(9)), int(R::notFound));
    blockCatalogWrites(root);
    EXPECT_EQ(library.deleteJournalFromRemote(fixedId(3)), int(R::failed));
    EXPECT_TRUE(library.hasJournal(fixedId(3)));
    unblockCatalogWrites(root);
    // The same call that failed above succeeds now, so the failure left the journal fully in
    // place.
    EXPECT_EQ(library.deleteJournalFromRemote(fixedId(3)), int(R::deleted));
    EXPECT_EQ(library.deleteJournalFromRemote(fixedId(1)), int(R::deleted));
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("日记"));
    {
        // Deleting the last journal is refused locally but allowed from the remote, and a fresh
        // journal takes its place. The default name is chosen during the call, so the language has
        // to be set around it: "My Journal" here instead of 日记.
        LanguageScope english(QStringLiteral("en"));
        EXPECT_EQ(library.deleteJournalFromRemote(fixedId(2)), int(R::deleted));
    }
    EXPECT_EQ(namesOf(library), (std::vector<std::string>{"My Journal"}));
    // Four deletions were attempted on known journals and three went through, yet none may be
    // announced as local: the signal is for deletions made on this computer.
    EXPECT_EQ(deleted.count(), 0);

    // A catalog that does not parse makes the library read-only. Id 9 is unknown here as well, but
    // the answer is catalogReadOnly and not notFound, so the state of the catalog is looked at
    // first.
    LibraryRoot broken;
    writeText(broken.paths.catalogURL(), "not json");
    JournalLibrary readOnly(broken.paths);
    readOnly.bootstrap();
    EXPECT_EQ(readOnly.deleteJournalFromRemote(fixedId(9)), int(R::catalogReadOnly));
}

TEST_F(JournalManagement, RegisteringARemoteJournalAdoptsWhatItsFolderHolds) {
    const std::string before = readText(root.paths.catalogURL());
    // An id the catalog already holds keeps its local name. The offered "Other" is ignored and
    // nothing is written.
    const auto same = library.registerRemoteJournal(fixedId(2), QStringLiteral("Other"));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->name, "日记");
    EXPECT_EQ(readText(root.paths.catalogURL()), before);

    // A folder the catalog lost keeps its entries.
    root.writeJournal(fixedId(7), {entryOn(7, QDate(2026, 1, 1), {itemWith(7, "KEEP")})});
    const auto adopted = library.registerRemoteJournal(fixedId(7), QStringLiteral("trades"));
    ASSERT_TRUE(adopted);
    // The offered name goes through the same uniqueness rule as local names: "trades" meets
    // "Trades".
    EXPECT_EQ(adopted->name, "trades 2");
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(7))).find("KEEP"), std::string::npos);
    // Registering does not switch journals. The adopted one goes to the end of the list, index 3,
    // and its count of one entry comes from the file found in the folder.
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("Alpha"));
    EXPECT_EQ(library.journals()[3].toMap()["entryCount"].toInt(), 1);
}

// ---------------------------------------------------------------------------------------------
// Images and archives

TEST_F(JournalManagement, ImagesFromFilesAndTheClipboard) {
    QTemporaryDir drop;
    // Each file's content is its own name, which lets the stored copy be matched to its source.
    const auto dropFile = [&](const char* name, const std::string& bytes) {
        const QString path = drop.filePath(QString::fromLatin1(name));
        writeText(path.toStdString(), bytes);
        return QUrl::fromLocalFile(path);
    };
    const QString item = idOf(5001);
    QSignalSpy content(&library, &JournalLibrary::journalContentChanged);
    struct Case {
        const char* file;
        const char* extension;
    };
    // The stored extension is normalized from the file name: lower case, JPEG to .jpg, tif to
    // .tiff, and .png when the name has none or an unfamiliar one. The bytes are copied unchanged,
    // even when they are no picture.
    const Case cases[] = {{"shot.JPEG", ".jpg"}, {"scan.tif", ".tiff"}, {"notes.txt", ".png"}, {"raw", ".png"}};
    for (const auto& c : cases) {
        const QString stored = library.addImageFromUrl(item, dropFile(c.file, c.file));
        ASSERT_TRUE(stored.endsWith(QLatin1String(c.extension))) << c.file << " " << stored.toStdString();
        EXPECT_EQ(readText(root.paths.imagesDirectory(fixedId(1)) / stored.toStdString()), c.file);
        EXPECT_EQ(library.imageFileUrl(stored).toLocalFile().toStdString(),
                  (root.paths.imagesDirectory(fixedId(1)) / stored.toStdString()).string());
    }
    // One signal for each added image, and all four are listed on the item in the journal.
    EXPECT_EQ(content.count(), 4);
    EXPECT_EQ(library.items()[0].toMap()["images"].toStringList().size(), 4);
    // Only local files are taken; an address on the web gives an empty name and adds nothing.
    EXPECT_TRUE(library.addImageFromUrl(item, QUrl(QStringLiteral("https://example.com/a.png"))).isEmpty());
    // A stored name is a bare file name. One with a path separator, or an empty one, gives no URL,
    // so the lookup stays inside the images folder.
    for (const char* bad : {"../journal.json", "a/b.png", ""})
        EXPECT_TRUE(library.imageFileUrl(QString::fromLatin1(bad)).isEmpty()) << bad;

    QGuiApplication::clipboard()->setText(QStringLiteral("just text"));
    EXPECT_FALSE(library.pasteClipboardImage(item));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    // setImage offers a decoded picture with no file behind it, so the library has to encode it
    // itself.
    QGuiApplication::clipboard()->setImage(image);
    ASSERT_TRUE(library.pasteClipboardImage(item));
    const QStringList images = library.items()[0].toMap()["images"].toStringList();
    ASSERT_EQ(images.size(), 5);
    const std::string png = readText(root.paths.imagesDirectory(fixedId(1)) / images.last().toStdString());
    // A PNG file starts with one byte outside ASCII followed by the letters PNG, hence position 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");

    library.removeImage(item, images.first());
    // Four files, one pasted picture and one removal make six. The refused web address and the
    // clipboard text added none.
    EXPECT_EQ(content.count(), 6);
    // The file goes once journal.json no longer names it.
    library.waitForWrites();
    EXPECT_FALSE(fs::exists(root.paths.imagesDirectory(fixedId(1)) / images.first().toStdString()));
}

// An empty string from export or import means success; otherwise the string is the message to
// show.
TEST_F(JournalManagement, ExportThenImportRoundTripsTheJournalAndItsImages) {
    QTemporaryDir out;
    const QString item = idOf(5001);
    QTemporaryDir drop;
    writeText(drop.filePath("a.png").toStdString(), "image bytes");
    const QString image = library.addImageFromUrl(item, QUrl::fromLocalFile(drop.filePath("a.png")));
    library.setItemBody(item, QStringLiteral("typed just now")); // still waiting for the timer
    const QUrl archive = QUrl::fromLocalFile(out.filePath("export.zip"));
    EXPECT_EQ(library.exportArchiveTo(archive), QString());
    EXPECT_EQ(library.exportArchiveTo(QUrl(QStringLiteral("https://example.com/x.zip"))), QStringLiteral("无效的导出路径"));

    // Adding a journal makes it active, so the import starts from an empty active journal. The
    // body and image found there afterwards can only have come from the archive.
    library.addJournal(QStringLiteral("Copy"));
    EXPECT_EQ(library.importArchiveFrom(QUrl()), QStringLiteral("无效的导入路径"));
    EXPECT_EQ(library.importArchiveFrom(archive), QString());
    const Uuid copy = library.catalogSnapshot().activeJournalID;
    ASSERT_EQ(library.activeStore()->entries.size(), 1u);
    // This text was set just before the export and never flushed by the test, so the export itself
    // must have taken in the pending edit.
    EXPECT_EQ(library.activeStore()->entries[0].items[0].body, "typed just now");
    EXPECT_EQ(readText(root.paths.imagesDirectory(copy) / image.toStdString()), "image bytes");
    // The imported day keeps its id and is selected.
    EXPECT_EQ(library.selectedEntryId(), idOf(1001));
}

TEST(JournalArchives, ImportIsTheWayOutOfADamagedCatalogButNeverOverANewerOne) {
    LibraryRoot source;
    source.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    source.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC")})});
    QTemporaryDir out;
    // Used for the good export, for the refused one and for the import at the end.
    const QUrl archive = QUrl::fromLocalFile(out.filePath("one.zip"));
    {
        // Confined to a block so that the exporting library is gone before the archive is used
        // elsewhere.
        JournalLibrary library(source.paths);
        library.bootstrap();
        ASSERT_EQ(library.exportArchiveTo(archive), QString());
    }

    LibraryRoot damaged;
    writeText(damaged.paths.catalogURL(), "{ damaged");
    JournalLibrary library(damaged.paths);
    library.bootstrap();
    // Aimed at the good archive's own path: a refused export must not replace that file, or the
    // import further down would have nothing to read.
    EXPECT_EQ(library.exportArchiveTo(archive), QStringLiteral("日记只读保护中，无法导出。"));
    // A bad path or archive is refused before the catalog is touched.
    EXPECT_EQ(library.importArchiveFrom(QUrl()), QStringLiteral("无效的导入路径"));
    EXPECT_FALSE(library.importArchiveFrom(QUrl::fromLocalFile(out.filePath("missing.zip"))).isEmpty());
    // After the refused attempts the damaged text is still in place byte for byte, and the library
    // is still read-only.
    EXPECT_EQ(readText(damaged.paths.catalogURL()), "{ damaged");
    EXPECT_TRUE(library.isCatalogReadOnly());

    EXPECT_EQ(library.importArchiveFrom(archive), QString());
    EXPECT_FALSE(library.isCatalogReadOnly());
    EXPECT_TRUE(library.errorBanner().isEmpty());
    // The archive came from a journal called "One", but the journal here carries the default name:
    // the import brings the entries, not the name.
    EXPECT_EQ(library.activeJournalName(), QStringLiteral("日记"));
    EXPECT_EQ(library.activeStore()->entries.size(), 1u);
    // The damaged catalog is not thrown away. It stays in the root under a name starting with
    // catalog.corrupt-, so what was in it can still be looked at.
    bool movedAside = false;
    for (const auto& file : fs::directory_iterator(damaged.paths.root))
        movedAside |= file.path().filename().string().starts_with("catalog.corrupt-");
    EXPECT_TRUE(movedAside);

    // A catalog that is valid but of version 2 counts as newer, not damaged. Replacing it would
    // lose what a later program wrote, so the import is refused and the text must stay identical.
    LibraryRoot newer;
    norvel::JournalCatalogSnapshot v2;
    v2.version = 2;
    v2.activeJournalID = fixedId(1);
    v2.journals = {journalInfo(1, "Later")};
    const std::string newerText = norvel::JournalSyncEncoding::encode(v2);
    writeText(newer.paths.catalogURL(), newerText);
    JournalLibrary protectedLibrary(newer.paths);
    protectedLibrary.bootstrap();
    EXPECT_FALSE(protectedLibrary.importArchiveFrom(archive).isEmpty());
    EXPECT_EQ(readText(newer.paths.catalogURL()), newerText);
    EXPECT_TRUE(protectedLibrary.isCatalogReadOnly());
}

// A rename or delete that does not happen says why, for the dialog to keep showing; so does an empty name.
TEST_F(JournalManagement, RefusedRenamesAndDeletesSayWhyInTheTradersLanguage) {
    // The first two messages are beginnings that a reason follows; the last is the complete
    // message.
    struct Language {
        const char* code;
        const char* cannotRename;
        const char* cannotDelete;
        const char* emptyName;
    };
    const Language languages[] = {
        {"zh-Hans", "无法重命名日记本：", "无法删除日记本：", "请输入日记本名称"},
        {"en", "Could not rename the journal: ", "Could not delete the journal: ", "Enter a name for the journal"}};
    for (const Language& language : languages) {
        SCOPED_TRACE(language.code);
        LanguageScope scope(QString::fromLatin1(language.code));
        // Writes still work at this point, so the refusal comes from the empty name alone.
        EXPECT_FALSE(library.renameJournal(idOf(2), QStringLiteral("  ")));
        EXPECT_EQ(library.journalFailure(), QString::fromUtf8(language.emptyName));

        blockCatalogWrites(root);
        EXPECT_FALSE(library.renameJournal(idOf(2), QStringLiteral("Lost")));
        // Kept in a local because the failing deletion below replaces journalFailure with its own
        // text.
        const QString renameReason = library.journalFailure();
        EXPECT_TRUE(renameReason.startsWith(QString::fromUtf8(language.cannotRename))) << renameReason.toStdString();
        // The beginning alone would pass the check above; the greater length shows that a reason
        // really follows it.
        EXPECT_GT(renameReason.size(), QString::fromUtf8(language.cannotRename).size()) << "no reason given";
        EXPECT_FALSE(library.deleteJournal(idOf(3)));
        const QString deleteReason = library.journalFailure();
        EXPECT_TRUE(deleteReason.startsWith(QString::fromUtf8(language.cannotDelete))) << deleteReason.toStdString();
        EXPECT_GT(deleteReason.size(), QString::fromUtf8(language.cannotDelete).size()) << "no reason given";
        if (std::string_view(language.code) == "zh-Hans") {
            // The system's reason in Chinese too.
            EXPECT_FALSE(renameReason.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << renameReason.toStdString();
            EXPECT_FALSE(deleteReason.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << deleteReason.toStdString();
        }
        // An id that names no journal is told as a failed deletion too, not passed over in
        // silence.
        EXPECT_FALSE(library.deleteJournal(QStringLiteral("nope")));
        EXPECT_TRUE(library.journalFailure().startsWith(QString::fromUtf8(language.cannotDelete)));
        unblockCatalogWrites(root);
        // Nothing may have changed in this round, and the second language relies on that: it
        // starts from the same three journals.
        EXPECT_EQ(namesOf(library), (std::vector<std::string>{"Alpha", "日记", "Trades"}));
        EXPECT_TRUE(fs::exists(root.paths.journalDirectory(fixedId(3))));
    }
    // One that works leaves no reason behind.
    EXPECT_TRUE(library.renameJournal(idOf(2), QStringLiteral("Kept")));
    // Clears the message the last refusal in the loop left, so a dialog does not go on showing an
    // old reason.
    EXPECT_TRUE(library.journalFailure().isEmpty());
    EXPECT_TRUE(library.deleteJournal(idOf(3)));
    EXPECT_TRUE(library.journalFailure().isEmpty());
}

namespace {

// Bytes of a PNG whose pixels would take more memory than Qt lets one decoded picture have.
QByteArray hugePng(int side) {
    // Three bytes a pixel: a side of 8000 gives 8000 × 8000 × 3 = 192,000,000 bytes of pixels. The
    // single flat colour lets the encoded file be far smaller than that.
    QImage image(side, side, QImage::Format_RGB888);
    image.fill(QColor(0x1B, 0x1F, 0x27));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 80); // light compression: the test is about size, not compression
    return png;
}

} // namespace

// A picture from another program comes as its own encoded bytes: they are kept as they are, at any size,
// and a picture that cannot be read is refused with a word, never silently.
TEST_F(JournalManagement, ClipboardPicturesAreKeptAsOfferedAndUnreadableOnesAreRefused) {
    const QString item = idOf(5001);
    QSignalSpy notices(&library, &JournalLibrary::imageNoticeChanged);
    const QByteArray png = hugePng(8000);
    {
        // Only encoded bytes are offered, with no decoded picture beside them. The clipboard takes
        // ownership of the object, so it is not deleted here.
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(mime);
    }
    ASSERT_TRUE(library.pasteClipboardImage(item));
    QStringList images = library.items()[0].toMap()["images"].toStringList();
    ASSERT_EQ(images.size(), 1);
    EXPECT_TRUE(images[0].endsWith(QLatin1String(".png")));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole image files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(readText(root.paths.imagesDirectory(fixedId(1)) / images[0].toStdString()) == png.toStdString());
    // The journal file is written after the paste returns, so the test has to wait before looking
    // for the image's name in it.
    library.waitForWrites();
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(1))).find(images[0].toStdString()), std::string::npos);

    // JPEG bytes keep their kind too.
    QByteArray jpeg;
    {
        QImage small(40, 30, QImage::Format_RGB32);
        small.fill(Qt::darkCyan);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "JPEG"));
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/jpeg"), jpeg);
        // Text is offered along with the picture, and the picture has to win: the paste must
        // neither be refused nor treated as text.
        mime->setText(QStringLiteral("photo.jpg"));
        QGuiApplication::clipboard()->setMimeData(mime);
    }
    ASSERT_TRUE(library.pasteClipboardImage(item));
    images = library.items()[0].toMap()["images"].toStringList();
    ASSERT_EQ(images.size(), 2);
    EXPECT_TRUE(images[1].endsWith(QLatin1String(".jpg")));
    EXPECT_TRUE(readText(root.paths.imagesDirectory(fixedId(1)) / images[1].toStdString()) == jpeg.toStdString());
    // Neither of the two successful pastes may have touched the notice.
    EXPECT_EQ(notices.count(), 0);

    // Bytes that only claim to be a picture.
    const std::pair<const char*, const char*> languages[] = {{"zh-Hans", "无法粘贴图片："},
                                                             {"en", "Could not paste the image: "}};
    for (const auto& [language, prefix] : languages) {
        SCOPED_TRACE(language);
        LanguageScope scope(QString::fromLatin1(language));
        auto* mime = new QMimeData;
        // Bytes like these pass for a picture with a reader left to guess the kind.
        mime->setData(QStringLiteral("image/png"), QByteArray("half a download of ") + language);
        QGuiApplication::clipboard()->setMimeData(mime);
        EXPECT_FALSE(library.pasteClipboardImage(item));
        // The notice names the item it belongs to, so it can be shown beside the right one, and
        // carries the message in the current language.
        const QVariantMap notice = library.imageNotice();
        EXPECT_EQ(notice.value(QStringLiteral("itemId")).toString(), item);
        EXPECT_TRUE(notice.value(QStringLiteral("text")).toString().startsWith(QString::fromUtf8(prefix)))
            << notice.value(QStringLiteral("text")).toString().toStdString();
    }
    // Still the PNG and the JPEG from above: a refused picture leaves no name on the item.
    EXPECT_EQ(library.items()[0].toMap()["images"].toStringList().size(), 2);

    // Text is for the field to paste: no picture, and no word about one.
    const int before = notices.count();
    QGuiApplication::clipboard()->setText(QStringLiteral("just text"));
    EXPECT_FALSE(library.pasteClipboardImage(item));
    // Pasting text neither raises a new notice nor clears the one left by the loop, so the last
    // refusal is still standing when the next paste begins.
    EXPECT_EQ(notices.count(), before);
    // A picture that lands clears the last refusal.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    ASSERT_TRUE(library.pasteClipboardImage(item));
    EXPECT_TRUE(library.imageNotice().isEmpty());
}

namespace {

// A zip holding the given members, written by the same code that writes exports.
fs::path zipOf(const QTemporaryDir& dir, const char* name, const std::vector<norvel::ZipEntry>& members) {
    // writeZipFile returns a value only on failure. The check is an EXPECT because an ASSERT
    // returns nothing, which a function with a result cannot do.
    const fs::path path = fs::path(dir.path().toStdString()) / name;
    EXPECT_FALSE(norvel::writeZipFile(path, members).has_value());
    return path;
}

// The same zip with each copy of its first member's checksum changed: it opens, but its data does not check.
void spoilChecksum(const fs::path& path) {
    std::string bytes = readText(path);
    // A zip stores a member's CRC-32 twice: 14 bytes into its local header and 16 bytes into its
    // central directory record. The two signatures find the first of each.
    const std::pair<std::string, std::size_t> headers[] = {{std::string("PK\x03\x04", 4), 14},
                                                           {std::string("PK\x01\x02", 4), 16}};
    for (const auto& [signature, offset] : headers) {
        const std::size_t at = bytes.find(signature);
        ASSERT_NE(at, std::string::npos);
        // XOR with a nonzero value is certain to change the byte. Both copies held the same
        // checksum and get the same change, so they still agree with each other and only the data
        // fails to match.
        bytes[at + offset] = char(bytes[at + offset] ^ 0x5A);
    }
    writeText(path, bytes);
}

} // namespace

// What went wrong with an archive is told in the window's language, each with its detail after it.
TEST_F(JournalManagement, RefusedImportsSayWhatWentWrongInTheTradersLanguage) {
    QTemporaryDir dir;
    const std::string journal = norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{});
    const fs::path noJournal = zipOf(dir, "notes.zip", {{"Norvel-Journal/notes.txt", "plan"}});
    const fs::path notZip = fs::path(dir.path().toStdString()) / "plain.zip";
    writeText(notZip, "this is no zip at all");
    // Holds a valid journal, so once the checksum is changed that is the only thing wrong with it.
    const fs::path spoiled = zipOf(dir, "spoiled.zip", {{"Norvel-Journal/journal.json", journal}});
    spoilChecksum(spoiled);
    // Well-formed JSON without a version, to tell a missing field apart from text that does not
    // parse.
    const fs::path noVersion = zipOf(dir, "old.zip", {{"Norvel-Journal/journal.json", R"({"entries": []})"}});
    const fs::path notJson = fs::path(dir.path().toStdString()) / "broken.json";
    writeText(notJson, "{ not json");
    const fs::path newer = fs::path(dir.path().toStdString()) / "newer.json";
    writeText(newer, R"({"version": 3, "entries": []})");

    // An expected text ending in a colon and a space is matched as a beginning, the others in
    // full.
    struct Case {
        fs::path source;
        const char* zh;
        const char* en;
    };
    // The sources fail at successive stages: no journal in the zip, no zip at all, data that fails
    // its checksum, a missing field, text that is not JSON, and a version too new. A bare .json
    // file is accepted as a source too, which is how the last two reach the parser.
    const Case cases[] = {
        {noJournal, "不是日记归档：压缩包里没有 journal.json", "Not a journal archive: the zip holds no journal.json"},
        {notZip, "压缩包已损坏或不是 zip 文件：不是 zip 文件", "The zip archive is damaged or not a zip: Not a zip archive"},
        {spoiled, "压缩包已损坏或不是 zip 文件：校验和不符，内容已损坏", "The zip archive is damaged or not a zip: CRC error"},
        {noVersion, "journal.json 不是有效的日记：缺少字段 version", "journal.json is not a valid journal: missing key: version"},
        {notJson, "journal.json 不是有效的日记：不是有效的 JSON", "journal.json is not a valid journal: corrupt JSON: "},
        {newer, "日记版本过新：版本 3，请使用更新版本的 Norvel", "The journal is of a newer format: version 3; use a newer Norvel"},
    };
    const std::string before = readText(root.paths.journalJSON(fixedId(1)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.filename().string());
        for (const char* language : {"zh-Hans", "en"}) {
            LanguageScope scope(QString::fromLatin1(language));
            const QString text = library.importArchiveFrom(QUrl::fromLocalFile(QString::fromStdString(c.source.string())));
            const QString expected = QString::fromUtf8(std::string_view(language) == "en" ? c.en : c.zh);
            // The parser's account of where JSON broke is its own; only its start is fixed.
            if (expected.endsWith(QLatin1String(": ")))
                EXPECT_TRUE(text.startsWith(expected)) << text.toStdString();
            else
                EXPECT_EQ(text, expected);
            // The permitted names are cut from a copy of the message first; a Latin letter left
            // after that belongs to an untranslated word.
            if (std::string_view(language) == "zh-Hans") {
                // Nothing English in a Chinese window but file and format names.
                QString rest = text;
                for (const char* name : {"journal.json", "zip", "JSON", "Norvel", "version"})
                    rest.remove(QLatin1String(name));
                EXPECT_FALSE(rest.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << text.toStdString();
            }
        }
    }
    // Twelve refused imports, six sources in two languages, must leave the journal's file exactly
    // as it was.
    EXPECT_EQ(readText(root.paths.journalJSON(fixedId(1))), before);
    LanguageScope english(QStringLiteral("en"));
    EXPECT_EQ(library.importArchiveFrom(QUrl()), QStringLiteral("Invalid import path"));
}

// ---------------------------------------------------------------------------------------------
// Local source

TEST(JournalLocalSourceLibrary, MutationsApplyOnlyWhileTheirHashHolds) {
    // Each row: does the entry exist, is an expected hash given and does it match, the kind,
    // and whether it applies.
    struct Row {
        const char* name;
        bool exists;
        // With none, the sender expects no such entry here; matching is the hash of the entry on
        // disk; other is a hash that differs from it.
        enum { none, matching, other } hash;
        JournalSyncMutation::Kind kind;
        bool applies;
    };
    using K = JournalSyncMutation::Kind;
    // A given hash has to equal that of the entry as it is now. Without one, an upsert applies
    // only if the entry is missing, and a removal never does. So an edit made here since the
    // sender last looked is not overwritten or deleted.
    const Row rows[] = {
        {"upsert, hash equal", true, Row::matching, K::upsert, true},
        {"upsert, hash differs", true, Row::other, K::upsert, false},
        {"upsert, hash, entry gone", false, Row::other, K::upsert, false},
        {"upsert, no hash, entry present", true, Row::none, K::upsert, false},
        {"upsert, no hash, entry missing", false, Row::none, K::upsert, true},
        {"remove, hash equal", true, Row::matching, K::remove, true},
        {"remove, hash differs", true, Row::other, K::remove, false},
        {"remove, no hash", true, Row::none, K::remove, false},
        {"remove, no hash, missing", false, Row::none, K::remove, false},
    };
    // Each row runs twice, with the changed journal active and with another one active, because
    // only the active journal is held as the open store. The outcome has to be the same.
    for (const bool active : {true, false}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (active ? " (active)" : " (other journal)"));
            // A new root for each run keeps one row's changes from reaching the next.
            LibraryRoot root;
            const auto local = entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "local")});
            root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(active ? 1 : 2));
            root.writeJournal(fixedId(1), row.exists ? std::vector{local} : std::vector<norvel::JournalEntry>{});
            TestLibrary library(root.paths);
            library.bootstrap();

            JournalSyncMutation mutation;
            mutation.kind = row.kind;
            mutation.entryID = local.id;
            mutation.entry = local;
            // Stands for a remote day without items. The checks below expect the library to fill
            // in one empty item, so that the day still has a row to type in.
            mutation.entry.items.clear(); // arrives with one blank item
            mutation.entry.title = "remote";
            if (row.hash == Row::matching)
                mutation.expectedLocalHash = norvel::JournalSyncEncoding::contentHash(local);
            else if (row.hash == Row::other)
                mutation.expectedLocalHash = std::string(64, '0');
            QSignalSpy journals(&library, &JournalLibrary::journalsChanged);
            QSignalSpy content(&library, &JournalLibrary::journalContentChanged);
            const std::string before = readText(root.paths.journalJSON(fixedId(1)));

            // Returns the ids that were applied. The entry's absence from the result is how a
            // refused change is reported.
            const auto applied = library.applySyncedChanges({mutation}, fixedId(1));
            EXPECT_EQ(applied.count(local.id), row.applies ? 1u : 0u);
            const auto after = library.entrySnapshotsFor(fixedId(1));
            if (!row.applies) {
                // A refused change must not rewrite the file even with equal content, nor announce
                // that the journals changed.
                EXPECT_EQ(readText(root.paths.journalJSON(fixedId(1))), before);
                EXPECT_EQ(journals.count(), 0);
            } else if (row.kind == K::upsert) {
                ASSERT_EQ(after.count(local.id), 1u);
                EXPECT_EQ(after.at(local.id).title, "remote");
                EXPECT_EQ(after.at(local.id).items.size(), 1u);
                EXPECT_TRUE(JournalLibrary::itemIsEmpty(after.at(local.id).items[0]));
                EXPECT_EQ(journals.count(), 1);
            } else {
                EXPECT_EQ(after.count(local.id), 0u);
            }
            EXPECT_EQ(content.count(), 0); // remote changes start no sync of their own
        }
    }
}

TEST(JournalLocalSourceLibrary, ReadOnlyJournalsAndOtherOperations) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC")}),
                                   entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH")})});
    // Version 9 is newer than this library writes, which makes journal 2 one it must not change.
    writeText(root.paths.journalJSON(fixedId(2)), R"({"version": 9, "entries": []})");
    TestLibrary library(root.paths);
    library.bootstrap();

    // Journal 2 holds no entry with this id, so there is no conflict to refuse the change: only
    // the journal's format stands in the way.
    JournalSyncMutation insert;
    insert.entry = entryOn(5, QDate(2026, 1, 1), {itemWith(5, "X")});
    insert.entryID = insert.entry.id;
    EXPECT_TRUE(library.applySyncedChanges({insert}, fixedId(2)).empty()); // newer format: left alone
    EXPECT_FALSE(library.journalWritable(fixedId(1)) == false);

    // Removing the selected day moves the selection to a day that exists.
    EXPECT_EQ(library.selectedEntryId(), idOf(1001));
    library.removeSyncedEntry(fixedId(1001), fixedId(1));
    EXPECT_EQ(library.selectedEntryId(), idOf(1002));

    // The synced name is trimmed and made unique like a typed one: "  two " meets journal 2's
    // "Two" and becomes "two 2". A blank name or an unknown journal changes nothing, and the calls
    // return the name still in force.
    EXPECT_EQ(library.applySyncedJournalName("  two ", fixedId(1)), "two 2");
    EXPECT_EQ(library.applySyncedJournalName("   ", fixedId(1)), "two 2");
    EXPECT_EQ(library.applySyncedJournalName("x", fixedId(9)), "two 2");

    // The first name leads out of the images folder and is dropped without an error; the second is
    // stored. The last check looks in the folder above, where the first would have landed.
    library.storeSyncedImage("../escape.png", "bytes", fixedId(1));
    library.storeSyncedImage("A.png", "bytes", fixedId(1));
    EXPECT_TRUE(library.hasSyncedImage("A.png"));
    EXPECT_FALSE(library.hasSyncedImage("a/b.png"));
    EXPECT_EQ(library.syncedImageData("A.png"), "bytes");
    // An unacceptable name gives no data at all, which is different from an empty image.
    EXPECT_FALSE(library.syncedImageData("../escape.png"));
    EXPECT_FALSE(fs::exists(root.paths.imagesDirectory(fixedId(1)).parent_path() / "escape.png"));
}

TEST(JournalLocalSourceLibrary, TradingSnapshotsFollowTheSettingAndRefuseWhatDoesNotDecode) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    TestLibrary library(root.paths);
    library.bootstrap();
    EXPECT_FALSE(library.syncTradingSnapshotEnabled());
    // The library follows the setting at once, without a new bootstrap. The settings object is
    // shared by the whole process, so the test ends with it off again.
    AppSettings::instance()->setSyncTradingSnapshots(true);
    EXPECT_TRUE(library.syncTradingSnapshotEnabled());
    AppSettings::instance()->setSyncTradingSnapshots(false);
    EXPECT_FALSE(library.syncTradingSnapshotEnabled());

    EXPECT_FALSE(library.syncedTradingSnapshot(fixedId(1)));
    norvel::JournalTradingSnapshotDocument document = tradingDocumentOf(fixedId(1));
    // Kept because document.payload is spoiled further down, and the file must still hold this
    // text then.
    const std::string written = document.payload;
    QSignalSpy calendar(&library, &JournalLibrary::calendarChanged);
    library.applySyncedTradingSnapshot(document, fixedId(1));
    EXPECT_EQ(library.tradingPositions().size(), 1u);
    EXPECT_EQ(calendar.count(), 1);
    const auto read = library.syncedTradingSnapshot(fixedId(1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->venue, "unknown");
    // The time is compared with what the payload itself decodes to, not with the field of the
    // incoming document.
    EXPECT_EQ(read->fetchedAtMilliseconds, norvel::TradingPositionSnapshot::decode(written)->fetchedAt);
    EXPECT_EQ(read->payload, document.payload);

    document.payload = "{ not a snapshot";
    // The payload is decoded before the file is replaced, so the exception leaves the earlier
    // snapshot whole.
    EXPECT_ANY_THROW(library.applySyncedTradingSnapshot(document, fixedId(1)));
    EXPECT_EQ(readText(root.paths.tradingJSON(fixedId(1))), written);

    library.removeSyncedTradingSnapshot(fixedId(1));
    EXPECT_TRUE(library.tradingPositions().empty());
    EXPECT_FALSE(fs::exists(root.paths.tradingJSON(fixedId(1))));
}

// A synced snapshot is written, or trading.json removed, only while the file is the one the engine
// decided from (its content hash; none for no file or one that does not decode), and never while
// another writer has the file: then nothing is done, and the next pass decides again.
TEST(JournalLocalSourceLibrary, SyncedSnapshotsChangeTradingJsonOnlyWhileItIsTheOneDecidedFrom) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    TestLibrary library(root.paths);
    library.bootstrap();
    const fs::path file = root.paths.tradingJSON(fixedId(1));
    // Snapshots that differ only in their time encode to different texts, and so to different
    // hashes. The times 1, 2 and 3 stand for the file decided from, the incoming one and a later
    // local one.
    const auto snapshotText = [](std::int64_t fetchedAt) {
        norvel::TradingPositionSnapshot snapshot;
        snapshot.fetchedAt = fetchedAt;
        return snapshot.encode();
    };
    const auto hashOf = [](const std::string& text) {
        return std::optional<std::string>(norvel::JournalSyncEncoding::contentHash(text));
    };
    const std::string read = snapshotText(1);
    norvel::JournalTradingSnapshotDocument incoming;
    incoming.journalID = fixedId(1);
    incoming.payload = snapshotText(2);
    // No onDisk means there is no file, and no decidedFrom means the engine saw none. Text that
    // does not decode counts as no file: it may be replaced when decidedFrom is empty.
    const struct {
        const char* name;
        std::optional<std::string> onDisk;
        std::optional<std::string> decidedFrom;
        bool anotherWriter;
        bool acts;
    } cases[] = {
        {"the file decided from", read, hashOf(read), false, true},
        {"another file since", snapshotText(3), hashOf(read), false, false},
        {"a file where there was none", read, std::nullopt, false, false},
        {"still none", std::nullopt, std::nullopt, false, true},
        {"gone since", std::nullopt, hashOf(read), false, false},
        {"one that does not decode is none", std::string("{ not a snapshot"), std::nullopt, false, true},
        {"another writer has the file", read, hashOf(read), true, false},
    };
    for (const auto& c : cases) {
        for (const bool removal : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (removal ? ", removed" : ", applied"));
            // The previous run may have left or written a file, so each one starts from none.
            fs::remove(file);
            if (c.onDisk)
                writeText(file, *c.onDisk);
            // taken tells this thread that the writer holds the lock, and done tells the writer to
            // let go. Without the first, the call under test could run before the lock was held.
            std::latch taken(1);
            std::latch done(1);
            // Declared after the latches, so it is joined before they are destroyed. The join also
            // means the lock is free again when the next run starts.
            std::jthread writer;
            if (c.anotherWriter) {
                writer = std::jthread([&] {
                    const std::lock_guard lock(norvel::tradingFilesLock());
                    taken.count_down();
                    done.wait();
                });
                taken.wait();
            }
            // The writer releases the lock only after done is counted down, which happens once
            // this call has returned. A call that waited for the lock would therefore hang here;
            // it has to give up and return false.
            const bool acted = removal ? library.removeSyncedTradingSnapshotIfUnchanged(fixedId(1), c.decidedFrom)
                                       : library.applySyncedTradingSnapshotIfUnchanged(incoming, fixedId(1),
                                                                                       c.decidedFrom);
            done.count_down();
            EXPECT_EQ(acted, c.acts);
            const std::string after = removal ? std::string("<missing>") : incoming.payload;
            // When the call does not act, the file must be exactly what the case put there, or
            // still missing. readText gives "<missing>" for a file that does not exist.
            EXPECT_EQ(readText(file), c.acts ? after : c.onDisk.value_or("<missing>"));
        }
    }
}

// Two computers, each with its own library and engine, meet in one remote store.
class TwoComputers : public ::testing::Test {
  protected:
    // The engine works on the library, so it is declared last and destroyed first.
    struct Computer {
        LibraryRoot root;
        QTemporaryDir stateDir;
        TestLibrary library{root.paths};
        std::unique_ptr<norvel::JournalSyncEngine> engine;

        void start(norvel::FakeSyncBackend& remote, const char* device) {
            library.bootstrap();
            engine = std::make_unique<norvel::JournalSyncEngine>(
                remote, library, device, norvel::JournalSyncStateStore(stateDir.path().toStdString()));
        }
        void sync() {
            // One complete pass, which has to end idle. The ASSERT leaves only this function: a
            // failed pass is recorded, but the calling test goes on.
            engine->syncOnce();
            ASSERT_EQ(engine->status(), norvel::JournalSyncEngine::Status::idle) << engine->lastError();
        }
        // Looks in the active journal only. The pointer leads into the store's own list, which a
        // sync or an edit may change, so look the entry up again after each.
        const norvel::JournalEntry* entry(const Uuid& id) const {
            for (const auto& e : library.activeStore()->entries)
                if (e.id == id)
                    return &e;
            return nullptr;
        }
    };

    // Both computers know the same journal id, but only the first has a day in it. The closing
    // round carries that day over, and each test starts with the two alike.
    void SetUp() override {
        a.root.writeCatalog({journalInfo(1, "Shared")}, fixedId(1));
        a.root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "first")})});
        b.root.writeCatalog({journalInfo(1, "Shared")}, fixedId(1));
        b.root.writeJournal(fixedId(1), {});
        a.start(remote, "AAAAAAAA-laptop");
        b.start(remote, "BBBBBBBB-desktop");
        both();
    }
    // The first pass sends a's changes, the second brings them to b and sends b's own, and the
    // third brings those to a. With only two passes, a would miss what b changed.
    void both() {
        a.sync();
        b.sync();
        a.sync();
    }

    // Both engines use this store, so it is declared before the computers and outlives them.
    norvel::FakeSyncBackend remote;
    Computer a;
    Computer b;
};

TEST_F(TwoComputers, EditsDaysNamesAndImagesTravel) {
    ASSERT_NE(b.entry(fixedId(1001)), nullptr);
    EXPECT_EQ(b.library.days().size(), 1);

    QTemporaryDir drop;
    writeText(drop.filePath("shot.png").toStdString(), "png bytes");
    a.library.setItemBody(idOf(5001), QStringLiteral("edited on the laptop"));
    const QString image = a.library.addImageFromUrl(idOf(5001), QUrl::fromLocalFile(drop.filePath("shot.png")));
    a.library.openOrCreateToday();
    // Puts the typed text on disk before the sync, instead of leaving it to the timer.
    a.library.flushNow();
    EXPECT_TRUE(a.library.renameJournal(idOf(1), QStringLiteral("Renamed")));
    both();

    ASSERT_NE(b.entry(fixedId(1001)), nullptr);
    EXPECT_EQ(b.entry(fixedId(1001))->items[0].body, "edited on the laptop");
    EXPECT_EQ(b.library.activeStore()->entries.size(), 2u);
    EXPECT_EQ(b.library.activeJournalName(), QStringLiteral("Renamed"));
    EXPECT_EQ(readText(b.root.paths.imagesDirectory(fixedId(1)) / image.toStdString()), "png bytes");
    // The edit must have reached b's file as well as its open store.
    EXPECT_NE(readText(b.root.paths.journalJSON(fixedId(1))).find("edited on the laptop"), std::string::npos);

    b.library.deleteDay(idOf(1001));
    // The first pass has nothing new to send, the second sends b's deletion, and the third removes
    // the day from a. The day created by openOrCreateToday remains.
    both();
    EXPECT_EQ(a.entry(fixedId(1001)), nullptr);
    EXPECT_EQ(a.library.days().size(), 1);
}

TEST_F(TwoComputers, ConcurrentEditsOfOneItemAreNeverLost) {
    a.library.setItemBody(idOf(5001), QStringLiteral("laptop words"));
    a.library.flushNow();
    // No sync lies between this and the edit on a, so both start from the same "first" and neither
    // knows of the other.
    b.library.setItemBody(idOf(5001), QStringLiteral("desktop words"));
    b.library.addItemTo(idOf(1001));
    // items() lists the selected day, so the day has to be selected before the new item can be
    // found as the last one.
    b.library.selectDay(idOf(1001));
    b.library.setItemTag(b.library.items().last().toMap()["itemId"].toString(), QStringLiteral("ETH"));
    b.library.flushNow();
    both();
    // Another pass for b, so that it also has whatever a sent in its last pass before the two are
    // compared.
    b.sync();

    // Both versions survive in the day, the losing one also archived as a conflict.
    const auto bodies = [](const Computer& c) {
        // Joined in order with a mark after each body, so the comparison also catches items that
        // are doubled or in another order.
        std::string all;
        for (const auto& item : c.entry(fixedId(1001))->items)
            all += item.body + "|";
        return all;
    };
    EXPECT_EQ(bodies(a), bodies(b));
    const std::string remoteFiles = [&] {
        std::string names;
        for (const auto& meta : remote.listChanges(std::nullopt).changes)
            names += meta.path + "\n";
        return names;
    }();
    const bool laptopKept = bodies(a).find("laptop words") != std::string::npos;
    const bool desktopKept = bodies(a).find("desktop words") != std::string::npos;
    EXPECT_TRUE(laptopKept && desktopKept && remoteFiles.find("conflict") != std::string::npos)
        << bodies(a) << "\n" << remoteFiles;
    // Three items: the laptop's and the desktop's versions of the shared one, and the item tagged
    // ETH that only the desktop added.
    EXPECT_EQ(a.entry(fixedId(1001))->items.size(), 3u) << bodies(a) << "\n" << remoteFiles;
}

} // namespace
