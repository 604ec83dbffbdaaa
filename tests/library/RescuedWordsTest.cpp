// Words the journal's folder refuses when Norvel ends: kept in the rescue file, and put back into their
// days by the next start once the journal can be written.
#include "LibraryTestRig.h"

#include "core/RescuedWords.h"
#include "sync/JournalSyncRecords.h"

#include <memory>

namespace fs = std::filesystem;
using norvel::JournalEntry;
using norvel::Uuid;

namespace {

class RescuedWords : public ::testing::Test {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "主账户"), journalInfo(2, "Swing")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "old"), itemWith(2, "ETH", "kept")}),
                                       entryOn(3, QDate(2026, 1, 4), {itemWith(3, "SOL", "other day")})});
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 1, 3), {itemWith(4, "SOL", "second journal")})});
    }

    std::unique_ptr<TestLibrary> start() {
        auto library = std::make_unique<TestLibrary>(root.paths);
        library->setRescueFolder(rescueFolder());
        library->bootstrap();
        return library;
    }
    // The words typed and refused, then the end: what is kept, and where.
    QString typeRefusedAndEnd() {
        auto library = start();
        blockWrites();
        library->setItemBody(idOf(5001), QStringLiteral("typed while refused"));
        library->flushNow();
        EXPECT_TRUE(library->holdsUnwritableEdits());
        QString file;
        QString failure;
        EXPECT_TRUE(library->keepUnwrittenWords(&file, &failure)) << failure.toStdString();
        return file;
    }

    fs::path rescueFolder() const { return root.paths.root.parent_path() / "state" / "norvel"; }
    fs::path rescueFile() const { return norvel::RescuedWords::fileIn(rescueFolder()); }
    void blockWrites() { fs::create_directories(root.paths.journalDirectory(fixedId(1)) / "journal.json.tmp"); }
    void unblockWrites() { fs::remove_all(root.paths.journalDirectory(fixedId(1)) / "journal.json.tmp"); }
    JournalEntry dayOnDisk(int n) {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(1)));
        if (entries)
            for (const JournalEntry& entry : *entries)
                if (entry.id == fixedId(1000 + n))
                    return entry;
        return {};
    }
    static std::vector<std::string> bodiesOf(const JournalEntry& day) {
        std::vector<std::string> bodies;
        for (const auto& item : day.items)
            bodies.push_back(item.body);
        return bodies;
    }

    LibraryRoot root;
};

// Only the day with words not on disk is kept, with the day as journal.json last held it.
TEST_F(RescuedWords, TheEndKeepsTheDaysNotWritten) {
    EXPECT_EQ(typeRefusedAndEnd().toStdString(), rescueFile().string());
    const auto files = norvel::RescuedWords::readAll(rescueFolder());
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].journals.size(), 1u);
    const norvel::RescuedJournal& kept = files[0].journals[0];
    EXPECT_EQ(kept.journalID, fixedId(1));
    EXPECT_EQ(kept.journalName, "主账户");
    EXPECT_EQ(kept.journalsFolder, root.paths.root);
    ASSERT_EQ(kept.days.size(), 1u);
    EXPECT_EQ(bodiesOf(kept.days[0].day), (std::vector<std::string>{"typed while refused", "kept"}));
    ASSERT_TRUE(kept.days[0].before);
    EXPECT_EQ(bodiesOf(*kept.days[0].before), (std::vector<std::string>{"old", "kept"}));
}

// Nothing refused: nothing kept, no file.
TEST_F(RescuedWords, WrittenWordsLeaveNoFile) {
    auto library = start();
    library->setItemBody(idOf(5001), QStringLiteral("written"));
    library->flushNow();
    EXPECT_TRUE(library->keepUnwrittenWords());
    EXPECT_FALSE(fs::exists(rescueFolder()));
}

// The next start with the folder writable: the words go back into their day, on disk, and the window
// says so in the trader's language; the file is gone.
TEST_F(RescuedWords, TheNextStartPutsThemBack) {
    typeRefusedAndEnd();
    unblockWrites();
    LanguageScope chinese(QStringLiteral("zh-Hans"));
    auto library = start();
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 20000)) << library->rescueNotice().toStdString();
    EXPECT_EQ(bodiesOf(dayOnDisk(1)), (std::vector<std::string>{"typed while refused", "kept"}));
    EXPECT_EQ(bodiesOf(dayOnDisk(3)), std::vector<std::string>{"other day"});
    EXPECT_FALSE(library->isDirty());
    EXPECT_EQ(library->rescueNotice(), QStringLiteral("诺维日记上次退出时未能写入的 1 天文字已放回原来的日子。"));
    LanguageScope english(QStringLiteral("en"));
    EXPECT_EQ(library->rescueNotice(),
              QStringLiteral("The words of 1 day that could not be written when Norvel last ended are back in their days."));
}

// A start while the folder still refuses keeps the file and says where the words wait; they are in the
// journal on screen meanwhile, and reach the disk once it takes writes, without a key.
TEST_F(RescuedWords, AStartWhileTheFolderStillRefusesWaits) {
    typeRefusedAndEnd();
    LanguageScope chinese(QStringLiteral("zh-Hans"));
    auto library = start();
    ASSERT_TRUE(waitUntil([&] { return library->holdsUnwritableEdits(); }, 20000));
    EXPECT_TRUE(fs::exists(rescueFile()));
    const QString waiting = library->rescueNotice();
    EXPECT_TRUE(waiting.contains(QStringLiteral("日记本「主账户」里有 1 天的文字未能写入"))) << waiting.toStdString();
    EXPECT_TRUE(waiting.contains(QString::fromStdString(rescueFile().string()))) << waiting.toStdString();
    {
        LanguageScope english(QStringLiteral("en"));
        EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("the words of 1 day in the journal “主账户”")))
            << library->rescueNotice().toStdString();
    }
    EXPECT_EQ(library->items().value(0).toMap().value(QStringLiteral("body")).toString(),
              QStringLiteral("typed while refused"));

    unblockWrites();
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 20000));
    EXPECT_EQ(bodiesOf(dayOnDisk(1)), (std::vector<std::string>{"typed while refused", "kept"}));
    EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("已放回原来的日子"))) << library->rescueNotice().toStdString();
}

// The day changed on disk meanwhile (another hand, another computer's sync): each side's change of its
// own item stands, and the item both changed is there in both versions.
TEST_F(RescuedWords, ADayChangedMeanwhileKeepsBothVersions) {
    typeRefusedAndEnd();
    unblockWrites();
    JournalEntry changed = entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "changed elsewhere"), itemWith(2, "ETH", "kept, and added to")});
    changed.updatedAt = norvel::timeFromUnix(1767900000);
    root.writeJournal(fixedId(1), {changed, entryOn(3, QDate(2026, 1, 4), {itemWith(3, "SOL", "other day")})});
    auto library = start();
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 20000));
    std::vector<std::string> bodies = bodiesOf(dayOnDisk(1));
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"changed elsewhere", "kept, and added to", "typed while refused"}));
    LanguageScope english(QStringLiteral("en"));
    EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("1 item had changed meanwhile: both versions are kept")))
        << library->rescueNotice().toStdString();
}

// The words of a journal not on screen go into its file all the same, once it takes writes; the one
// on screen is left as it is.
TEST_F(RescuedWords, WordsOfAJournalNotShownGoIntoItsFile) {
    typeRefusedAndEnd();
    auto library = start();
    library->selectJournal(idOf(2));
    ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == idOf(2) && !library->journalChangeUnderWay(); }));
    EXPECT_TRUE(fs::exists(rescueFile()));
    EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("主账户"))) << library->rescueNotice().toStdString();
    unblockWrites();
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 20000));
    EXPECT_EQ(bodiesOf(dayOnDisk(1)), (std::vector<std::string>{"typed while refused", "kept"}));
    EXPECT_EQ(library->activeJournalId(), idOf(2));
    EXPECT_FALSE(library->isDirty());
    EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("已放回原来的日子"))) << library->rescueNotice().toStdString();
}

// A rescue file that does not read is left as it is and said; the words of the next end go beside it.
TEST_F(RescuedWords, AnUnreadableRescueFileIsSaidAndLeft) {
    writeText(rescueFile(), "{\"format\": 1, \"jour");
    LanguageScope english(QStringLiteral("en"));
    auto library = start();
    EXPECT_EQ(library->rescueNotice(),
              QString::fromStdString(rescueFile().string()) +
                  QStringLiteral(", where Norvel keeps words it could not write when it ended, cannot be read; it is "
                                 "left as it is."));
    blockWrites();
    library->setItemBody(idOf(5001), QStringLiteral("typed while refused"));
    library->flushNow();
    QString file;
    ASSERT_TRUE(library->keepUnwrittenWords(&file));
    EXPECT_EQ(fs::path(file.toStdString()).filename(), "rescued-words-2.json");
    EXPECT_EQ(readText(rescueFile()), "{\"format\": 1, \"jour");
}

// The rescue file cannot be written: the end says why, and nothing is left half made.
TEST_F(RescuedWords, ABlockedRescueFileIsAFailure) {
    fs::create_directories(rescueFile().string() + ".tmp");
    auto library = start();
    blockWrites();
    library->setItemBody(idOf(5001), QStringLiteral("typed while refused"));
    library->flushNow();
    QString failure;
    EXPECT_FALSE(library->keepUnwrittenWords(nullptr, &failure));
    EXPECT_EQ(failure, QStringLiteral("Is a directory"));
    EXPECT_FALSE(fs::exists(rescueFile()));
}

} // namespace

namespace {

// The journal of the rescued words deleted on another computer meanwhile (its line in the catalog and
// its folder gone): the words go into a journal of their own named after it, the one a sync keeps
// such words in, and the window says so; nothing waits for a journal that is no more. Where that journal
// is listed already, they go into it.
TEST_F(RescuedWords, WordsOfAJournalDeletedMeanwhileGoIntoAJournalOfTheirOwn) {
    for (const bool keptAlready : {false, true}) {
        SCOPED_TRACE(keptAlready ? "the kept journal listed already" : "no kept journal yet");
        fs::remove_all(root.paths.root);
        SetUp();
        typeRefusedAndEnd();
        unblockWrites();
        const Uuid kept = norvel::journalKeptAfterDeletion(fixedId(1));
        std::vector<norvel::JournalInfo> listed = {journalInfo(2, "Swing")};
        if (keptAlready) {
            norvel::JournalInfo info = journalInfo(9, "主账户（已在其他电脑删除）");
            info.id = kept;
            listed.push_back(info);
            root.writeJournal(kept, {entryOn(9, QDate(2025, 12, 1), {itemWith(9, "BNB", "kept by the sync")})});
        }
        root.writeCatalog(listed, fixedId(2));
        fs::remove_all(root.paths.journalDirectory(fixedId(1)));

        const LanguageScope chinese(QStringLiteral("zh-Hans"));
        auto library = start();
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 20000)) << library->rescueNotice().toStdString();
        EXPECT_EQ(library->activeJournalId(), idOf(2));
        EXPECT_TRUE(library->hasJournal(kept));
        EXPECT_FALSE(library->hasJournal(fixedId(1)));
        const std::string text = readText(root.paths.journalJSON(kept));
        EXPECT_NE(text.find("typed while refused"), std::string::npos) << text;
        EXPECT_EQ(text.find("kept by the sync") != std::string::npos, keptAlready);
        const auto catalog = norvel::JournalSyncEncoding::decodeCatalogObject(readText(root.paths.catalogURL()));
        EXPECT_EQ(std::count_if(catalog.journals.begin(), catalog.journals.end(),
                                [&](const norvel::JournalInfo& info) { return info.id == kept; }),
                  1);
        if (!keptAlready) {
            EXPECT_TRUE(library->restoreBanner().contains(QStringLiteral("「主账户（已在其他电脑删除）」")))
                << library->restoreBanner().toStdString();
            const LanguageScope english(QStringLiteral("en"));
            EXPECT_TRUE(library->restoreBanner().contains(QStringLiteral("“主账户（已在其他电脑删除）”")))
                << library->restoreBanner().toStdString();
        }
        // Not back in their days: in the journal of their own, named.
        EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("其日记本已在其他电脑删除，已放进日记本「")))
            << library->rescueNotice().toStdString();
        EXPECT_FALSE(library->rescueNotice().contains(QStringLiteral("已放回原来的日子")))
            << library->rescueNotice().toStdString();
        {
            const LanguageScope english(QStringLiteral("en"));
            EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("belong to a journal deleted on another "
                                                                        "computer; they are in the journal “")))
                << library->rescueNotice().toStdString();
        }
    }
}

} // namespace
