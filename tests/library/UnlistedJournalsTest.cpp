// A catalog.json that no longer lists a journal, met at a start or read while Norvel runs, with the
// journal's folder still there: another computer's deletion that a sync client could not carry out
// (the folder came back with words typed here), or an older catalog put back. The words stay in a
// list: a deletion keeps what its deleter cannot have seen in "<name> (deleted on another computer)",
// an older catalog never removes a journal it never had. A journal deleted here, or whose folder is
// gone, stays deleted.
#include "LibraryTestRig.h"

#include "core/JournalsKeptRecord.h"
#include "core/JournalsRecord.h"
#include "core/RescuedWords.h"
#include "sync/JournalSyncRecords.h"

#include <memory>

namespace fs = std::filesystem;
using norvel::Uuid;

namespace {

class UnlistedJournals : public ::testing::Test {
  protected:
    UnlistedJournals() : record(fs::path(scratch.path().toStdString()) / "config" / "norvel" / "journals-kept") {}

    // "Main" (shown), "Swing" and "Notes", none of it noted anywhere yet.
    void ownSetOfThree() {
        library.reset();
        fs::remove_all(root.paths.root);
        fs::remove_all(fs::path(scratch.path().toStdString()) / "config");
        ASSERT_TRUE(record.add(root.paths.root));
        root.writeCatalog({journalInfo(1, "Main"), journalInfo(2, "Swing"), journalInfo(3, "Notes")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "main's own")})});
        root.writeJournal(fixedId(2), {entryOn(3, QDate(2026, 1, 7), {itemWith(3, "ETH", "swing's own")})});
        root.writeJournal(fixedId(3), {entryOn(4, QDate(2026, 1, 8), {itemWith(4, "SOL", "notes' own")})});
    }
    void start() {
        library = std::make_unique<TestLibrary>(root.paths);
        library->setJournalsKeptRecord(record);
        library->setRescueFolder(fs::path(scratch.path().toStdString()) / "state" / "norvel");
        library->bootstrap();
        ASSERT_FALSE(library->isJournalsFolderMissing()) << library->errorBanner().toStdString();
    }
    void stop() {
        library->flushNow();
        library->waitForWrites();
        library.reset();
    }
    void switchTo(int journal) {
        library->selectJournal(idOf(journal));
        ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
        library->waitForWrites();
    }
    void type(int item, const QString& body) {
        library->setItemBody(idOf(5000 + item), body);
        library->flushNow();
        library->waitForWrites();
        ASSERT_FALSE(library->isDirty()) << library->lastSaveError().toStdString();
    }
    // Another hand's catalog.json listing `journals`, "Main" active.
    void catalogOfAnotherHand(const std::vector<norvel::JournalInfo>& journals) {
        library ? library->waitForWrites() : void();
        root.writeCatalog(journals, journals.front().id);
    }
    // A catalog write of Norvel's while it runs, so that it reads the catalog another hand put there.
    // (A switch writes which journal is shown; the catalog in place refuses it until read.)
    void writeTheCatalog() {
        library->selectJournal(idOf(library->activeJournalId() == idOf(3) ? 1 : 3));
        ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
    }
    std::vector<std::string> writtenNames() const {
        std::vector<std::string> names;
        for (const auto& info :
             norvel::JournalSyncEncoding::decodeCatalogObject(readText(root.paths.catalogURL())).journals)
            names.push_back(info.name);
        return names;
    }
    static bool has(const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    std::string keptText(int journal) const {
        return readText(root.paths.journalJSON(norvel::journalKeptAfterDeletion(fixedId(journal))));
    }

    QTemporaryDir scratch;
    LibraryRoot root;
    norvel::JournalsKeptRecord record;
    std::unique_ptr<TestLibrary> library;
};

// On one computer the trader types "xa1" into Swing; on the other, which never saw it, Swing is deleted.
// The sync client keeps the changed journal.json over the deletion, so Swing's folder stays, while the
// other computer's catalog no longer lists it. Met at a start, or read while Norvel runs (at a change
// to the list, or at the next save) with Swing on screen or not, Swing's words stay in a journal both computers list, and the
// window says so; a day the other computer added before deleting it goes with the deletion.
TEST_F(UnlistedJournals, ACatalogDroppingAJournalHoldingWordsWrittenHereKeepsThem) {
    enum class When { atAStart, whileRunning, whileRunningOnScreen, atASave, atASaveOnScreen };
    struct Case {
        const char* name;
        When when;
        const char* language;
        const char* said;
    };
    const Case cases[] = {
        {"met at a start", When::atAStart, "en",
         "The journal “Swing” was deleted on another computer; what it had not seen of 1 day on this computer is "
         "kept in the journal “Swing (deleted on another computer)”."},
        {"read while running, another journal shown", When::whileRunning, "zh",
         "日记本「Swing」已在另一台电脑上删除；这台电脑上有 1 天的内容那台电脑未曾见过，已保留在日记本「Swing（已在其他电脑删除）」中。"},
        {"read while running, the journal on screen", When::whileRunningOnScreen, "en",
         "The journal “Swing” was deleted on another computer"},
        // No change to the list of this computer's own: the save that follows reads the catalog.
        {"read at a save, another journal shown", When::atASave, "zh", "日记本「Swing」已在另一台电脑上删除"},
        {"read at a save, the journal on screen", When::atASaveOnScreen, "en",
         "The journal “Swing” was deleted on another computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope language(QString::fromLatin1(c.language));
        ownSetOfThree();
        start();
        switchTo(2);
        type(3, QStringLiteral("xa1"));
        const bool onScreen = c.when == When::whileRunningOnScreen || c.when == When::atASaveOnScreen;
        if (!onScreen)
            switchTo(1);
        if (c.when == When::atAStart)
            stop();
        // The other computer's last word in Swing before it deleted it, come here with its catalog.
        norvel::JournalSnapshot swing =
            norvel::JournalSyncEncoding::decodeSnapshot(readText(root.paths.journalJSON(fixedId(2))));
        swing.entries.push_back(entryOn(7, QDate(2026, 1, 2), {itemWith(7, "DOGE", "theirs only")}));
        writeText(root.paths.journalJSON(fixedId(2)), norvel::JournalSyncEncoding::encode(swing));
        catalogOfAnotherHand({journalInfo(1, "Main"), journalInfo(3, "Notes")});

        if (c.when == When::atAStart)
            start();
        else if (c.when == When::whileRunning)
            writeTheCatalog();
        else if (c.when == When::whileRunningOnScreen) // Swing stays on screen while Notes is moved up
            library->moveJournal(2, 0); // refused, as the catalog in place is not the one written
        else
            type(onScreen ? 3 : 1, onScreen ? QStringLiteral("xa1 typed on") : QStringLiteral("typed on"));
        const std::string keptName = JournalLibrary::keptAfterDeletionName(QStringLiteral("Swing")).toStdString();
        ASSERT_TRUE(waitUntil([&] { return has(listedNames(*library), keptName) && !library->journalChangeUnderWay(); },
                              20000))
            << library->restoreBanner().toStdString();
        library->waitForWrites();
        EXPECT_FALSE(has(listedNames(*library), "Swing"));
        EXPECT_TRUE(has(listedNames(*library), "Main"));
        EXPECT_TRUE(has(listedNames(*library), "Notes"));
        EXPECT_EQ(writtenNames(), listedNames(*library));
        EXPECT_NE(keptText(2).find("xa1"), std::string::npos) << keptText(2);
        EXPECT_EQ(keptText(2).find("theirs only"), std::string::npos) << keptText(2);
        EXPECT_FALSE(fs::exists(root.paths.journalDirectory(fixedId(2))));
        EXPECT_EQ(library->restoreBanner().count(QString::fromUtf8(c.said)), 1) << library->restoreBanner().toStdString();

        // And so it stays after a restart.
        stop();
        start();
        EXPECT_TRUE(has(listedNames(*library), keptName));
        EXPECT_FALSE(has(listedNames(*library), "Swing"));
    }
}

// What stays deleted: a journal deleted here whose folder a sync client brings back with the other
// computer's words, and a journal deleted on another computer whose folder went with it.
TEST_F(UnlistedJournals, AJournalDeletedHereOrWhoseFolderIsGoneStaysDeleted) {
    struct Case {
        const char* name;
        bool deletedHere;
        bool atAStart;
    };
    const Case cases[] = {
        {"deleted here, its folder back, at a start", true, true},
        {"deleted here, its folder back, while running", true, false},
        {"deleted elsewhere with its folder, at a start", false, true},
        {"deleted elsewhere with its folder, while running", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ownSetOfThree();
        start();
        switchTo(2);
        type(3, QStringLiteral("xa1"));
        switchTo(1);
        const std::string swing = readText(root.paths.journalJSON(fixedId(2)));
        if (c.deletedHere) {
            ASSERT_TRUE(library->deleteJournal(idOf(2)));
            ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
            ASSERT_FALSE(has(listedNames(*library), "Swing")) << library->journalFailure().toStdString();
        }
        if (c.atAStart)
            stop();
        if (c.deletedHere) {
            writeText(root.paths.journalJSON(fixedId(2)), swing);
            // Another hand's change beside it, so the catalog is read as another hand's.
            catalogOfAnotherHand({journalInfo(1, "Main"), journalInfo(3, "Notes 2")});
        } else {
            fs::remove_all(root.paths.journalDirectory(fixedId(2)));
            catalogOfAnotherHand({journalInfo(1, "Main"), journalInfo(3, "Notes")});
        }
        if (c.atAStart)
            start();
        else
            writeTheCatalog();
        // The catalog read, and whatever it handed on done.
        ASSERT_TRUE(waitUntil([&] { return has(listedNames(*library), c.deletedHere ? "Notes 2" : "Notes") &&
                                           !has(listedNames(*library), "Swing"); },
                              20000))
            << ::testing::PrintToString(listedNames(*library));
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
        library->waitForWrites();
        for (const auto& names : {listedNames(*library), writtenNames()}) {
            EXPECT_FALSE(has(names, "Swing")) << ::testing::PrintToString(names);
            EXPECT_FALSE(has(names, JournalLibrary::keptAfterDeletionName(QStringLiteral("Swing")).toStdString()));
            EXPECT_TRUE(has(names, "Main"));
        }
        EXPECT_FALSE(fs::exists(root.paths.journalDirectory(norvel::journalKeptAfterDeletion(fixedId(2)))));
        EXPECT_FALSE(library->restoreBanner().contains(QStringLiteral("Swing")))
            << library->restoreBanner().toStdString();
    }
}

// The trader makes "Fresh" and types "f1"; catalog.json is then put back from a copy made before Fresh
// (a restore, a sync client's older version), which still lists "Notes", deleted here since. At the
// next start, or read while running after a switch, every journal with words stays listed, Notes stays
// deleted, the catalog is written so again, and the window names what the older one did not list.
TEST_F(UnlistedJournals, AnOlderCatalogPutBackDropsNoJournal) {
    struct Case {
        const char* name;
        bool atAStart;
        const char* language;
        const char* said;
    };
    const Case cases[] = {
        {"at a start", true, "en",
         "catalog.json was put back from an older copy: the journals it did not list stay in the list with all "
         "their words: “Fresh”."},
        {"while running", false, "zh", "catalog.json 被换回了较早的版本：其中没有的日记本「Fresh」仍在列表中，内容都在。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope language(QString::fromLatin1(c.language));
        ownSetOfThree();
        start();
        switchTo(2);
        type(3, QStringLiteral("s1"));
        const std::string older = readText(root.paths.catalogURL());
        library->addJournal(QStringLiteral("Fresh"));
        ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
        ASSERT_EQ(library->activeJournalName(), QStringLiteral("Fresh")) << library->journalFailure().toStdString();
        const std::string freshId = library->catalogSnapshot().activeJournalID.toString();
        library->openOrCreateToday();
        const auto& days = library->activeStore()->entries;
        ASSERT_FALSE(days.empty() || days.front().items.empty());
        library->setItemBody(QString::fromStdString(days.front().items.back().id.toString()), QStringLiteral("f1"));
        library->flushNow();
        library->waitForWrites();
        ASSERT_FALSE(library->isDirty());
        ASSERT_TRUE(library->deleteJournal(idOf(3)));
        ASSERT_TRUE(waitUntil([&] { return !library->journalChangeUnderWay(); }, 20000));
        ASSERT_FALSE(has(listedNames(*library), "Notes"));
        if (c.atAStart)
            stop();
        else
            library->waitForWrites();
        writeText(root.paths.catalogURL(), older);

        if (c.atAStart)
            start();
        else
            switchTo(2);
        ASSERT_TRUE(waitUntil([&] { return has(writtenNames(), "Fresh"); }, 20000)) << readText(root.paths.catalogURL());
        for (const auto& names : {listedNames(*library), writtenNames()}) {
            EXPECT_TRUE(has(names, "Fresh"));
            EXPECT_TRUE(has(names, "Main"));
            EXPECT_TRUE(has(names, "Swing"));
            EXPECT_FALSE(has(names, "Notes"));
        }
        EXPECT_NE(readText(root.paths.journalJSON(*Uuid::parse(freshId))).find("f1"), std::string::npos);
        EXPECT_TRUE(library->restoreBanner().contains(QString::fromUtf8(c.said))) << library->restoreBanner().toStdString();
        stop();
        start();
        EXPECT_TRUE(has(listedNames(*library), "Fresh"));
    }
}

} // namespace
