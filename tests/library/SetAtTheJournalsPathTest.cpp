// What a start finds at the journals' path, judged by the record of what Norvel last read or wrote
// there: the trader's own set is opened, while an older copy of it (an older backup of the drive, a
// clone taken before the last write) or another set is neither opened nor written, and words rescued
// at the last end wait for the trader's own set. Here drives are folders renamed into place; the
// program's own tests mount real ones.
#include "LibraryTestRig.h"

#include "core/JournalsKeptRecord.h"
#include "core/JournalsRecord.h"
#include "core/RescuedWords.h"
#include "sync/JournalSyncRecords.h"

#include <QSignalSpy>

#include <map>
#include <memory>

namespace fs = std::filesystem;
using norvel::Uuid;

namespace {


class SetAtThePath : public ::testing::Test {
  protected:
    SetAtThePath() : record(fs::path(scratch.path().toStdString()) / "config" / "norvel" / "journals-kept") {
        root.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "first")})});
        EXPECT_TRUE(record.add(root.paths.root));
    }

    std::unique_ptr<TestLibrary> start(bool background = false) {
        return startKeptLibrary(root.paths, record, rescueFolder(), background);
    }
    void type(JournalLibrary& library, const QString& body) {
        library.setItemBody(idOf(5001), body);
        library.flushNow();
        library.waitForWrites();
        ASSERT_FALSE(library.isDirty());
    }
    // Words an earlier end could not write, waiting in the rescue file.
    void rescue(const std::string& body, const std::string& journalName = "Swing") {
        norvel::RescuedJournal journal;
        journal.journalID = fixedId(1);
        journal.journalName = journalName;
        journal.journalsFolder = root.paths.root;
        journal.days.push_back({entryOn(2, QDate(2026, 1, 6), {itemWith(2, "ETH", body)}), std::nullopt});
        ASSERT_TRUE(norvel::RescuedWords::keep(rescueFolder(), journal));
    }
    fs::path rescueFolder() const { return fs::path(scratch.path().toStdString()) / "state" / "norvel"; }
    fs::path aside(const std::string& name) const { return fs::path(scratch.path().toStdString()) / name; }
    // The trader's own set anew, nothing of an earlier case noted, kept or aside, then "typed before"
    // and "last word" typed and saved in it, with a copy of the folder taken aside as "copy" before the
    // last word or after it.
    void ownSetTypedInto(bool copiedAfterTheLastWord) {
        fs::remove_all(root.paths.root);
        fs::remove_all(rescueFolder());
        fs::remove_all(aside("copy"));
        fs::remove_all(aside("own"));
        fs::remove(norvel::JournalsRecord::besideKept(record.file));
        root.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "first")})});
        auto library = start();
        type(*library, QStringLiteral("typed before"));
        if (!copiedAfterTheLastWord)
            fs::copy(root.paths.root, aside("copy"), fs::copy_options::recursive);
        type(*library, QStringLiteral("last word"));
        if (copiedAfterTheLastWord)
            fs::copy(root.paths.root, aside("copy"), fs::copy_options::recursive);
    }
    std::string journalText() const { return readText(root.paths.journalJSON(fixedId(1))); }
    // The trader's own set anew, nothing of an earlier case noted or kept: "Main" (the one shown) beside
    // "Swing" and "Notes", whose files Norvel does not read.
    void ownSetOfThree() {
        fs::remove_all(root.paths.root);
        fs::remove_all(rescueFolder());
        fs::remove(norvel::JournalsRecord::besideKept(record.file));
        root.writeCatalog({journalInfo(1, "Main"), journalInfo(2, "Swing"), journalInfo(3, "Notes")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "first")})});
        root.writeJournal(fixedId(2), {entryOn(3, QDate(2026, 1, 7), {itemWith(3, "ETH", "swing's own")})});
        root.writeJournal(fixedId(3), {entryOn(4, QDate(2026, 1, 8), {itemWith(4, "SOL", "notes' own")})});
    }
    // "Main" deleted on another computer sharing the folder, as a Norvel there deletes it: its line gone
    // from the catalog, its folder gone; `madeAgain`: a new journal made there under its name.
    void mainDeletedElsewhere(bool madeAgain) {
        std::vector<norvel::JournalInfo> left = {journalInfo(2, "Swing"), journalInfo(3, "Notes")};
        if (madeAgain) {
            left.push_back(journalInfo(9, "Main"));
            root.writeJournal(fixedId(9), {});
        }
        fs::remove_all(root.paths.journalDirectory(fixedId(1)));
        root.writeCatalog(left, madeAgain ? fixedId(9) : fixedId(2));
    }
    // How many times the words stand in the journal's file.
    std::size_t count(const std::string& words) const {
        std::size_t n = 0;
        const std::string text = journalText();
        for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
            ++n;
        return n;
    }

    QTemporaryDir scratch;
    LibraryRoot root;
    norvel::JournalsKeptRecord record;
};

// The trader wrote "last word" into the drive; the next start finds at the path a copy taken before it,
// a copy taken after it, or another set, with words rescued at the last end waiting. Only a set
// holding what Norvel last wrote is opened; the others are said, left byte for byte as they were, and
// the rescued words wait until the trader's own drive is back, then reach it.
TEST_F(SetAtThePath, AStartOpensOnlyTheTradersOwnSet) {
    struct Case {
        const char* name;
        bool copiedAfterTheWord; // else before it
        bool anotherSet;
        bool opened;
        bool older;
    };
    const Case cases[] = {
        {"an older backup of the drive", false, false, false, true},
        {"a clone holding what Norvel last wrote", true, false, true, false},
        {"another set", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope english(QStringLiteral("en"));
        ownSetTypedInto(c.copiedAfterTheWord);
        rescue("rescued at the end");
        if (c.anotherSet) {
            LibraryRoot other;
            other.writeCatalog({journalInfo(7, "Someone else's")}, fixedId(7));
            other.writeJournal(fixedId(7), {entryOn(7, QDate(2025, 3, 1))});
            fs::remove_all(aside("copy"));
            fs::copy(other.paths.root, aside("copy"), fs::copy_options::recursive);
        }
        fs::rename(root.paths.root, aside("own"));
        fs::rename(aside("copy"), root.paths.root);
        const auto copy = tree(root.paths.root);

        for (const bool background : {true, false}) {
            SCOPED_TRACE(background ? "read on the start's worker" : "read on this thread");
            auto library = start(background);
            EXPECT_EQ(library->isJournalsFolderMissing(), !c.opened);
            if (c.opened) {
                EXPECT_EQ(library->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
                EXPECT_NE(journalText().find("last word"), std::string::npos);
                break;
            }
            EXPECT_EQ(library->otherJournalsAreOlder(), c.older);
            EXPECT_EQ(library->otherJournalsInFolder(), c.anotherSet ? QStringLiteral("Someone else's") : QStringLiteral("Swing"));
            EXPECT_TRUE(library->errorBanner().startsWith(c.older ? QStringLiteral("The journals' folder holds an older copy of your journals (Swing)")
                                                                  : QStringLiteral("The journals' folder holds other journals")))
                << library->errorBanner().toStdString();
            library->openOrCreateToday();
            library->flushNow();
            library->waitForWrites();
            QCoreApplication::processEvents();
            EXPECT_EQ(tree(root.paths.root), copy) << "written in a set not the trader's";
            EXPECT_TRUE(fs::exists(norvel::RescuedWords::fileIn(rescueFolder())));
        }
        if (c.opened)
            continue;

        // The trader's own drive, plugged in at the path: opened, and the rescued words go onto it.
        auto library = start(true);
        fs::rename(root.paths.root, aside("copy"));
        fs::rename(aside("own"), root.paths.root);
        ASSERT_TRUE(waitUntil([&] { return !library->isJournalsFolderMissing(); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(norvel::RescuedWords::fileIn(rescueFolder())); }, 20000))
            << library->rescueNotice().toStdString();
        library->waitForWrites();
        EXPECT_NE(journalText().find("last word"), std::string::npos);
        EXPECT_NE(journalText().find("rescued at the end"), std::string::npos);
        EXPECT_EQ(tree(aside("copy")), copy);
    }
}

// "Use the journals there…" over an older copy of the drive keeps its promise: the words typed in the
// copy, over two runs, wait on this computer; the next start with the trader's own drive back at the
// path says nothing lies hidden under it and asks to bring them. "Not now" loses nothing and the next
// start asks again; the confirm brings each word onto the drive once, and no start asks after.
TEST_F(SetAtThePath, UsingTheJournalsThereBringsTheirWordsOntoTheOwnDriveLater) {
    const LanguageScope english(QStringLiteral("en"));
    {
        auto library = start();
        type(*library, QStringLiteral("typed before"));
        fs::copy(root.paths.root, aside("copy"), fs::copy_options::recursive);
        type(*library, QStringLiteral("last word"));
    }
    fs::rename(root.paths.root, aside("own"));
    fs::rename(aside("copy"), root.paths.root);
    const auto swap = [&](const std::string& in, const std::string& out) {
        fs::rename(root.paths.root, aside(out));
        fs::rename(aside(in), root.paths.root);
    };
    std::string todayItem;
    {
        auto library = start();
        ASSERT_TRUE(library->isJournalsFolderMissing());
        ASSERT_TRUE(library->otherJournalsAreOlder());
        ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
        ASSERT_FALSE(library->isJournalsFolderMissing());
        type(*library, QStringLiteral("typed in the copy"));
        EXPECT_FALSE(library->driveBackPending());
    }
    {
        // The copy again, at a start of its own: it is the journals, and the words go on into it.
        auto library = start();
        ASSERT_FALSE(library->isJournalsFolderMissing());
        EXPECT_FALSE(library->driveBackPending());
        library->openOrCreateToday();
        todayItem = library->activeStore()->entries.front().items.at(0).id.toString();
        library->setItemBody(QString::fromStdString(todayItem), QStringLiteral("a day of the copy's own"));
        library->flushNow();
        library->waitForWrites();
        ASSERT_FALSE(library->isDirty());
    }
    const auto copy = tree(root.paths.root);
    swap("own", "copy");
    const auto ownBefore = tree(root.paths.root);

    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "not now");
        auto library = start(true);
        ASSERT_FALSE(library->isJournalsFolderMissing());
        EXPECT_EQ(library->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
        EXPECT_TRUE(library->driveBackPending());
        EXPECT_TRUE(library->driveBackIsSetUsed());
        EXPECT_EQ(library->setUsedJournalNames(), QStringLiteral("Swing"));
        EXPECT_TRUE(library->driveBackNotice().startsWith(QStringLiteral("Your own journals are back at")))
            << library->driveBackNotice().toStdString();
        EXPECT_FALSE(library->driveBackNotice().contains(QStringLiteral("hidden"))) << library->driveBackNotice().toStdString();
        {
            const LanguageScope chinese(QStringLiteral("zh-Hans"));
            EXPECT_TRUE(library->driveBackNotice().startsWith(QStringLiteral("你自己的日记本又在")));
        }
        if (!confirm) {
            EXPECT_EQ(tree(root.paths.root), ownBefore);
            continue;
        }
        QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
        ASSERT_EQ(library->bringKeptJournalsOntoDrive(), QString());
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
        EXPECT_EQ(finished.at(0).at(0).toString(), QString());
        EXPECT_FALSE(library->driveBackPending());
        EXPECT_EQ(library->driveBackNotice(), QString());
        library->waitForWrites();
        // Each word once: the drive's own last word, and both runs' words of the copy.
        EXPECT_EQ(count("last word"), 1u) << journalText();
        EXPECT_EQ(count("typed in the copy"), 1u) << journalText();
        EXPECT_EQ(count("a day of the copy's own"), 1u) << journalText();
        EXPECT_EQ(count("typed before"), 0u) << "the copy's older version came back";
    }
    auto library = start();
    EXPECT_FALSE(library->driveBackPending());
    EXPECT_EQ(count("typed in the copy"), 1u);
    EXPECT_EQ(count("a day of the copy's own"), 1u);
    EXPECT_EQ(tree(aside("copy")), copy) << "the set used was written after it left the path";
}

// The trader's own drive put back at the path while Norvel runs on a set used in its place is the
// trader's own set, taken up as a start takes it: shown, and asked at once whether the words typed in
// the set used come onto it. Nothing reaches it unasked: neither what the set used holds nor the
// words typed while its drive was already gone, which wait on this computer with the rest.
TEST_F(SetAtThePath, TheOwnDriveBackWhileRunningOnASetUsedIsAskedAtOnce) {
    struct Case {
        const char* name;
        // The set used's folder gone, out of reach as a pulled drive's, and words typed meanwhile;
        // else moved aside with every word written in it.
        bool typedWhileAway;
        // Norvel ends with those words unwritten, and starts again with the own drive back.
        bool endsFirst;
    };
    const Case cases[] = {
        {"every word written in the set used", false, false},
        {"words typed after the set used was gone", true, false},
        {"an end with words the set used could not take", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope english(QStringLiteral("en"));
        ownSetTypedInto(false);
        fs::rename(root.paths.root, aside("own"));
        fs::rename(aside("copy"), root.paths.root);

        auto library = start();
        ASSERT_TRUE(library->otherJournalsAreOlder());
        ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
        ASSERT_FALSE(library->isJournalsFolderMissing());
        type(*library, QStringLiteral("typed in the copy"));
        if (c.typedWhileAway) {
            fs::copy(root.paths.root, aside("copy"), fs::copy_options::recursive);
            fs::remove_all(root.paths.root);
        } else {
            fs::rename(root.paths.root, aside("copy"));
        }
        const auto copy = tree(aside("copy"));
        if (c.typedWhileAway) {
            library->openOrCreateToday();
            const QString today = QString::fromStdString(library->activeStore()->entries.front().items.at(0).id.toString());
            library->setItemBody(today, QStringLiteral("typed while away"));
            library->flushNow();
            library->waitForWrites();
            ASSERT_TRUE(library->isDirty()) << "written with no set at the path";
        }
        const auto ownBefore = tree(aside("own"));
        if (c.endsFirst) {
            ASSERT_TRUE(library->keepUnwrittenWords());
            library.reset();
        }
        fs::rename(aside("own"), root.paths.root);
        if (c.endsFirst)
            library = start(true);

        ASSERT_TRUE(waitUntil([&] { return library->driveBackIsSetUsed(); }, 20000)) << library->driveBackNotice().toStdString();
        EXPECT_FALSE(library->isJournalsFolderMissing());
        EXPECT_FALSE(library->otherSetPending()) << "met as another set";
        EXPECT_EQ(library->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
        EXPECT_EQ(library->setUsedJournalNames(), QStringLiteral("Swing"));
        EXPECT_TRUE(library->driveBackNotice().startsWith(QStringLiteral("Your own journals are back at")))
            << library->driveBackNotice().toStdString();
        EXPECT_FALSE(library->isDirty()) << "words of the set used waiting to be written into the own set";
        library->flushNow();
        library->waitForWrites();
        QCoreApplication::processEvents();
        EXPECT_EQ(tree(root.paths.root), ownBefore) << "written onto the own drive unasked";
        EXPECT_EQ(tree(aside("copy")), copy) << "the set used was written after it left the path";
        EXPECT_NE(journalText().find("last word"), std::string::npos);

        QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
        ASSERT_EQ(library->bringKeptJournalsOntoDrive(), QString());
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
        EXPECT_EQ(finished.at(0).at(0).toString(), QString());
        EXPECT_FALSE(library->driveBackPending());
        library->waitForWrites();
        EXPECT_EQ(count("last word"), 1u) << journalText();
        EXPECT_EQ(count("typed in the copy"), 1u) << journalText();
        EXPECT_EQ(count("typed while away"), c.typedWhileAway ? 1u : 0u) << journalText();
        EXPECT_EQ(count("typed before"), 0u) << "the copy's older version came back";
        EXPECT_EQ(tree(aside("copy")), copy);
        if (c.endsFirst) {
            // Put back once brought, they change nothing and leave the rescue file.
            EXPECT_TRUE(waitUntil([&] { return !fs::exists(norvel::RescuedWords::fileIn(rescueFolder())); }, 20000))
                << library->rescueNotice().toStdString();
            library->waitForWrites();
            EXPECT_EQ(count("typed while away"), 1u) << journalText();
        }

        // Written into the own set from now on, and no later start asks again.
        type(*library, QStringLiteral("typed after the bring"));
        EXPECT_EQ(count("typed after the bring"), 1u);
        library.reset();
        auto next = start();
        EXPECT_FALSE(next->driveBackPending());
        EXPECT_EQ(next->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
    }
}

// A journal of the trader's own set deleted on another computer sharing the folder leaves the rest the
// trader's own set: shown and written, the journal gone from the list, and words rescued for it (at an
// end, or typed while it went) kept in a journal of their own there, read back from its file.
TEST_F(SetAtThePath, AJournalDeletedByAnotherHandLeavesTheSetTheTradersOwn) {
    struct Case {
        const char* name;
        bool alsoRead;     // Norvel read "Swing" too, not only the journal deleted
        bool whileRunning; // deleted while Norvel runs, the words typed then kept at its end
        bool madeAgain;    // a new journal made under its name
    };
    const Case cases[] = {
        {"the only journal read", false, false, false},
        {"one of the journals read", true, false, false},
        {"deleted while Norvel runs", false, true, false},
        {"deleted and made again under its name", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope english(QStringLiteral("en"));
        ownSetOfThree();
        const std::string words = c.whileRunning ? "typed after it went" : "rescued at the end";
        {
            auto library = start();
            type(*library, QStringLiteral("typed before"));
            if (c.alsoRead) {
                library->selectJournal(idOf(2));
                library->selectJournal(idOf(1));
            }
            if (c.whileRunning) {
                mainDeletedElsewhere(c.madeAgain);
                library->setItemBody(idOf(5001), QString::fromStdString(words));
                library->flushNow();
                library->waitForWrites();
                ASSERT_TRUE(library->isDirty());
                ASSERT_TRUE(library->keepUnwrittenWords());
            }
        }
        if (!c.whileRunning) {
            rescue(words, "Main");
            mainDeletedElsewhere(c.madeAgain);
        }
        const std::string swing = readText(root.paths.journalJSON(fixedId(2)));

        auto library = start(true);
        ASSERT_FALSE(library->isJournalsFolderMissing()) << library->errorBanner().toStdString();
        EXPECT_EQ(library->journalsVerdict(), norvel::JournalsRecord::Verdict::changed);
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(norvel::RescuedWords::fileIn(rescueFolder())); }, 20000))
            << library->rescueNotice().toStdString();
        library->waitForWrites();
        std::vector<std::string> names = {"Swing", "Notes"};
        if (c.madeAgain)
            names.push_back("Main");
        names.push_back("Main (deleted on another computer)");
        EXPECT_EQ(listedNames(*library), names);
        std::vector<std::string> written;
        for (const auto& info : norvel::JournalSyncEncoding::decodeCatalogObject(readText(root.paths.catalogURL())).journals)
            written.push_back(info.name);
        EXPECT_EQ(written, names);
        const std::string kept = readText(root.paths.journalJSON(norvel::journalKeptAfterDeletion(fixedId(1))));
        EXPECT_NE(kept.find(words), std::string::npos) << kept;
        EXPECT_FALSE(fs::exists(root.paths.journalDirectory(fixedId(1))));
        EXPECT_EQ(readText(root.paths.journalJSON(fixedId(2))), swing);

        // Written into from now on, and the next start meets it as Norvel left it.
        library->selectJournal(idOf(2));
        library->setItemBody(idOf(5003), QStringLiteral("typed after"));
        library->flushNow();
        library->waitForWrites();
        EXPECT_NE(readText(root.paths.journalJSON(fixedId(2))).find("typed after"), std::string::npos);
        library.reset();
        EXPECT_EQ(start()->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
    }
}

// The shown journal deleted by another hand while Norvel runs (another computer sharing the folder, as a
// Norvel there deletes it): the first save that finds its folder gone takes it from the list as a
// deletion on another computer does, and the words journal.json never held go into a journal of their
// own there, shown and written from then on, without a restart or a key. What journal.json held goes
// with the deletion.
TEST_F(SetAtThePath, TheShownJournalDeletedByAnotherHandWhileRunningKeepsItsWordsApart) {
    struct Case {
        const char* name;
        const char* language;
        bool madeAgain; // a new journal made there under its name
        std::vector<std::string> listed;
        const char* said;
    };
    const Case cases[] = {
        {"deleted", "en", false, {"Main (deleted on another computer)", "Swing", "Notes"},
         "The journal “Main” was deleted on another computer; what it had not seen of 1 day on this computer"},
        {"deleted and made again under its name", "zh", true, {"Main（已在其他电脑删除）", "Swing", "Notes", "Main"},
         "日记本「Main」已在另一台电脑上删除"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope language(QString::fromLatin1(c.language));
        ownSetOfThree();
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "first")}),
                                       entryOn(5, QDate(2026, 1, 9), {itemWith(5, "XRP", "held by journal.json")})});
        auto library = start();
        type(*library, QStringLiteral("typed before"));

        mainDeletedElsewhere(c.madeAgain);
        library->setItemBody(idOf(5001), QStringLiteral("typed after it went"));
        library->flushNow();
        const QString kept = QString::fromStdString(norvel::journalKeptAfterDeletion(fixedId(1)).toString());
        ASSERT_TRUE(waitUntil([&] { return library->activeJournalId() == kept && !library->isDirty(); }, 20000))
            << library->lastSaveError().toStdString();
        library->waitForWrites();

        EXPECT_EQ(listedNames(*library), c.listed);
        std::vector<std::string> written;
        for (const auto& info : norvel::JournalSyncEncoding::decodeCatalogObject(readText(root.paths.catalogURL())).journals)
            written.push_back(info.name);
        EXPECT_EQ(written, c.listed);
        EXPECT_TRUE(library->restoreBanner().contains(QString::fromUtf8(c.said))) << library->restoreBanner().toStdString();
        EXPECT_FALSE(fs::exists(root.paths.journalDirectory(fixedId(1))));
        EXPECT_FALSE(fs::exists(norvel::RescuedWords::fileIn(rescueFolder())));
        const fs::path keptFile = root.paths.journalJSON(norvel::journalKeptAfterDeletion(fixedId(1)));
        EXPECT_NE(readText(keptFile).find("typed after it went"), std::string::npos) << readText(keptFile);
        EXPECT_EQ(readText(keptFile).find("held by journal.json"), std::string::npos) << readText(keptFile);

        // Written into from now on, and the next start meets the set as Norvel left it.
        library->setItemBody(idOf(5001), QStringLiteral("typed in the journal of its own"));
        library->flushNow();
        library->waitForWrites();
        EXPECT_FALSE(library->isDirty());
        EXPECT_NE(readText(keptFile).find("typed in the journal of its own"), std::string::npos);
        library.reset();
        auto next = start();
        EXPECT_EQ(next->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
        EXPECT_EQ(listedNames(*next), c.listed);
    }
}

// The journals' folder gone while Norvel runs (its drive pulled, the mount point left bare, another
// set mounted there), or another set put into the very folder in place of the trader's, is no deletion
// of the shown journal: saves fail, the words stay in the window and are kept at the end, and nothing
// is written anywhere.
TEST_F(SetAtThePath, TheDriveGoneWhileRunningDeletesNoJournal) {
    enum class There { nothing, bareFolder, anotherSet, anotherSetInTheFolder };
    for (const There there : {There::nothing, There::bareFolder, There::anotherSet, There::anotherSetInTheFolder}) {
        SCOPED_TRACE(there == There::nothing        ? "nothing at the path"
                     : there == There::bareFolder   ? "a bare folder"
                     : there == There::anotherSet   ? "another set"
                                                    : "another set in the very folder");
        const LanguageScope english(QStringLiteral("en"));
        ownSetOfThree();
        fs::remove_all(aside("own"));
        auto library = start();
        type(*library, QStringLiteral("typed before"));

        if (there == There::anotherSetInTheFolder) {
            fs::copy(root.paths.root, aside("own"), fs::copy_options::recursive);
            for (const auto& entry : fs::directory_iterator(root.paths.root))
                fs::remove_all(entry.path());
        } else {
            fs::rename(root.paths.root, aside("own"));
        }
        if (there == There::bareFolder)
            fs::create_directories(root.paths.root);
        if (there == There::anotherSet || there == There::anotherSetInTheFolder) {
            root.writeCatalog({journalInfo(7, "Elsewhere")}, fixedId(7));
            root.writeJournal(fixedId(7), {});
        }
        const auto own = tree(aside("own"));
        const auto atThePath = tree(root.paths.root);
        library->setItemBody(idOf(5001), QStringLiteral("typed after it went"));
        // Each failed save looks whether the journal was deleted; a few are waited out.
        for (int save = 0; save < 3; ++save) {
            library->flushNow();
            library->waitForWrites();
            QCoreApplication::processEvents();
        }
        library->flushNow();

        EXPECT_TRUE(library->isDirty());
        EXPECT_EQ(library->activeJournalId(), idOf(1));
        EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Main", "Swing", "Notes"}));
        EXPECT_EQ(tree(aside("own")), own);
        EXPECT_EQ(tree(root.paths.root), atThePath);
        ASSERT_TRUE(library->keepUnwrittenWords());
        library.reset();
        EXPECT_NE(readText(norvel::RescuedWords::fileIn(rescueFolder())).find("typed after it went"), std::string::npos);
        fs::remove_all(root.paths.root);
    }
}

// One journal.json put back by a hand while Norvel is not running (journal.json.bak copied over it, an
// older version checked out), the catalog and the rest as Norvel last wrote them: the trader's own set
// changed by another hand, shown and written, not an older copy of it.
TEST_F(SetAtThePath, OneJournalPutBackByAHandIsTheOwnSetChanged) {
    const std::string firstRead = readText(root.paths.journalJSON(fixedId(1)));
    for (const bool fromBackup : {true, false}) {
        SCOPED_TRACE(fromBackup ? "journal.json.bak copied over it" : "an older version checked out");
        const LanguageScope english(QStringLiteral("en"));
        ownSetTypedInto(false);
        const fs::path file = root.paths.journalJSON(fixedId(1));
        if (fromBackup) {
            fs::copy_file(root.paths.journalBackup(fixedId(1)), file, fs::copy_options::overwrite_existing);
        } else {
            fs::remove(file);
            writeText(file, firstRead);
        }

        auto library = start(true);
        ASSERT_FALSE(library->isJournalsFolderMissing()) << library->errorBanner().toStdString();
        EXPECT_FALSE(library->otherJournalsAreOlder());
        // Merged as the start reads it, and written: the set is the trader's own as Norvel left it then.
        const auto verdict = library->journalsVerdict();
        EXPECT_TRUE(verdict == norvel::JournalsRecord::Verdict::changed || verdict == norvel::JournalsRecord::Verdict::own);
        EXPECT_EQ(library->dayCount(), 1);
        // What Norvel saved since the version put back stays, once, over the text it replaced.
        EXPECT_EQ(count("last word"), 1u) << journalText();
        EXPECT_EQ(count("typed before"), 0u) << journalText();
        library->openOrCreateToday();
        const QString today = QString::fromStdString(library->activeStore()->entries.front().items.at(0).id.toString());
        library->setItemBody(today, QStringLiteral("typed after the put back"));
        library->flushNow();
        library->waitForWrites();
        EXPECT_EQ(count("typed after the put back"), 1u) << journalText();
        library.reset();
        EXPECT_EQ(start()->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
    }
}

// The drive away at a start, the trader copies in the journals of a folder holding an older copy of
// them ("Choose another folder…") and types there. The own drive back, while Norvel runs or at the next
// start, is the trader's own set, not another set nor an older copy: the words typed in the copy wait
// to be brought onto it, and nothing reaches it unasked.
TEST_F(SetAtThePath, AWayOnFromAnOlderCopyLeavesTheOwnDriveTheOwnSet) {
    for (const bool whileRunning : {true, false}) {
        SCOPED_TRACE(whileRunning ? "the drive back while Norvel runs" : "the drive back at a start");
        const LanguageScope english(QStringLiteral("en"));
        ownSetTypedInto(false);
        {
            // Saved many times since the copy: it is older than every version whose check is kept.
            auto library = start();
            for (std::size_t n = 0; n <= norvel::JournalsRecord::kVersionsBefore; ++n)
                type(*library, QStringLiteral("last word, saved %1").arg(n));
        }
        fs::rename(root.paths.root, aside("own"));
        auto library = start();
        ASSERT_TRUE(library->isJournalsFolderMissing());
        QSignalSpy finished(library.get(), &JournalLibrary::wayOnFinished);
        ASSERT_EQ(library->takeJournalsFrom(QUrl::fromLocalFile(QString::fromStdString(aside("copy").string()))), QString());
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
        ASSERT_EQ(finished.at(0).at(0).toString(), QString());
        ASSERT_FALSE(library->isJournalsFolderMissing());
        type(*library, QStringLiteral("typed in the copy"));
        const auto ownBefore = tree(aside("own"));

        fs::remove_all(aside("wayon"));
        if (!whileRunning)
            library.reset();
        // The drive mounted over the folder the way on made: that folder lies beneath it.
        fs::rename(root.paths.root, aside("wayon"));
        fs::rename(aside("own"), root.paths.root);
        if (!whileRunning)
            library = start(true);
        else
            ASSERT_TRUE(waitUntil([&] { return library->driveBackPending() || library->otherSetPending(); }, 20000));
        EXPECT_FALSE(library->otherSetPending()) << library->driveBackNotice().toStdString();
        EXPECT_FALSE(library->otherJournalsAreOlder()) << library->errorBanner().toStdString();
        EXPECT_FALSE(library->driveBackNotice().contains(QStringLiteral("other journals")))
            << library->driveBackNotice().toStdString();
        EXPECT_EQ(tree(root.paths.root), ownBefore) << "written onto the own drive unasked";
        library.reset();
        auto next = start();
        EXPECT_FALSE(next->isJournalsFolderMissing()) << next->errorBanner().toStdString();
        EXPECT_EQ(next->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
        EXPECT_NE(journalText().find("last word"), std::string::npos);
        fs::remove_all(aside("wayon"));
    }
}

// Words rescued at an end with an older copy of the drive at the path belong to the trader's own set:
// "Use the journals there…" takes the copy up, and they wait, kept on this computer, until the own
// drive is back (while Norvel runs, or at a start), then go into it once. A rescue file of an earlier
// build, naming no set, waits the same way.
TEST_F(SetAtThePath, RescuedWordsGoBackOnlyIntoTheSetTheyWereTypedIn) {
    struct Case {
        const char* name;
        bool earlierBuildsFile;
        bool ownBackWhileRunning; // else at a start
    };
    const Case cases[] = {
        {"kept at the end, the own drive back while running", false, true},
        {"kept at the end, the own drive back at a start", false, false},
        {"an earlier build's file, the own drive back while running", true, true},
        {"an earlier build's file, the own drive back at a start", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope english(QStringLiteral("en"));
        ownSetTypedInto(false);
        if (c.earlierBuildsFile) {
            fs::rename(root.paths.root, aside("own"));
            fs::rename(aside("copy"), root.paths.root);
            rescue("rescued at the end");
            ASSERT_EQ(readText(norvel::RescuedWords::fileIn(rescueFolder())).find("\"set\""), std::string::npos);
        } else {
            // The drive swapped for its older copy while Norvel runs: the words typed then cannot be
            // written, and the end keeps them.
            auto library = start();
            fs::rename(root.paths.root, aside("own"));
            fs::rename(aside("copy"), root.paths.root);
            library->setItemBody(idOf(5001), QStringLiteral("rescued at the end"));
            library->flushNow();
            library->waitForWrites();
            ASSERT_TRUE(library->holdsUnwritableEdits());
            ASSERT_TRUE(library->keepUnwrittenWords());
            const auto kept = norvel::RescuedWords::readAll(rescueFolder());
            ASSERT_EQ(kept.size(), 1u);
            ASSERT_EQ(kept[0].journals.size(), 1u);
            EXPECT_FALSE(kept[0].journals[0].set.empty());
        }
        ASSERT_EQ(count("rescued at the end"), 0u);

        auto library = start();
        ASSERT_TRUE(library->otherJournalsAreOlder());
        ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
        ASSERT_FALSE(library->isJournalsFolderMissing());
        library->putBackRescuedWordsNow();
        library->flushNow();
        library->waitForWrites();
        QCoreApplication::processEvents();
        EXPECT_EQ(count("rescued at the end"), 0u) << "put into the set used";
        EXPECT_TRUE(fs::exists(norvel::RescuedWords::fileIn(rescueFolder())));
        EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("go back into their days once your own journals are back")))
            << library->rescueNotice().toStdString();
        {
            const LanguageScope chinese(QStringLiteral("zh-Hans"));
            EXPECT_TRUE(library->rescueNotice().contains(QStringLiteral("你自己的日记本回来后，它们会放回原来的日子")))
                << library->rescueNotice().toStdString();
        }
        // The next start on the set used: they wait still.
        library.reset();
        library = start();
        ASSERT_FALSE(library->isJournalsFolderMissing());
        library->putBackRescuedWordsNow();
        library->flushNow();
        library->waitForWrites();
        EXPECT_EQ(count("rescued at the end"), 0u) << "put into the set used";
        ASSERT_TRUE(fs::exists(norvel::RescuedWords::fileIn(rescueFolder())));

        // The trader's own drive back at the path.
        if (!c.ownBackWhileRunning)
            library.reset();
        fs::rename(root.paths.root, aside("copy"));
        fs::rename(aside("own"), root.paths.root);
        const auto copy = tree(aside("copy"));
        if (c.ownBackWhileRunning)
            library->lookAtThePathNow();
        else
            library = start(true);
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(norvel::RescuedWords::fileIn(rescueFolder())); }, 20000))
            << library->rescueNotice().toStdString();
        library->waitForWrites();
        EXPECT_EQ(library->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
        EXPECT_EQ(count("rescued at the end"), 1u) << journalText();
        // Typed over it before the end, else beside it.
        EXPECT_EQ(count("last word"), c.earlierBuildsFile ? 1u : 0u) << journalText();
        EXPECT_EQ(tree(aside("copy")), copy) << "the set used was written after it left the path";
    }
}

// Journals kept at the path before the record knew them (a build before it, a record lost or
// damaged): taken as the trader's own, as ever, said once, and the record begins there.
TEST_F(SetAtThePath, WithoutTheRecordTheSetIsTakenAsOwnAndSaidOnce) {
    const fs::path file = norvel::JournalsRecord::besideKept(record.file);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "the record damaged" : "no record");
        const LanguageScope english(QStringLiteral("en"));
        fs::remove(file);
        if (damaged)
            writeText(file, "{ \"format\": 1, \"sets\": [");
        {
            auto library = start();
            EXPECT_FALSE(library->isJournalsFolderMissing());
            EXPECT_EQ(library->journalsVerdict(), norvel::JournalsRecord::Verdict::unrecorded);
            EXPECT_TRUE(library->restoreBanner().contains(QStringLiteral("From now on Norvel notes in")))
                << library->restoreBanner().toStdString();
            type(*library, QStringLiteral("typed with the record"));
        }
        const auto sets = norvel::JournalsRecord(file).setsAt(root.paths.root);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].files.at("catalog.json").last, norvel::JournalsRecord::checkOf(readText(root.paths.catalogURL())));
        EXPECT_EQ(sets[0].files.at(fixedId(1).toString() + "/journal.json").last,
                  norvel::JournalsRecord::checkOf(journalText()));

        auto next = start();
        EXPECT_EQ(next->journalsVerdict(), norvel::JournalsRecord::Verdict::own);
        EXPECT_FALSE(next->restoreBanner().contains(QStringLiteral("From now on"))) << next->restoreBanner().toStdString();
    }
}

} // namespace
