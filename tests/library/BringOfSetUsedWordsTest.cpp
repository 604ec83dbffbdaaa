// The bring of the words typed in a set used in place of the trader's own, once the own drive is back:
// each item comes from what both sets last shared, so an item only one side changed comes once, as
// changed, and the versions kept of one set in several files are one version. Drives are folders
// renamed into place, as in the set-at-the-path tests.
#include "LibraryTestRig.h"

#include "core/JournalsKeptRecord.h"
#include "core/JournalsRecord.h"
#include "core/RescuedWords.h"
#include "core/WordsInSetUsed.h"

#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <memory>

namespace fs = std::filesystem;

namespace {

class BringOfSetUsed : public ::testing::Test {
  protected:
    BringOfSetUsed() : record(fs::path(scratch.path().toStdString()) / "config" / "norvel" / "journals-kept") {}

    std::unique_ptr<TestLibrary> start(bool background = false) {
        return startKeptLibrary(root.paths, record, rescueFolder(), background);
    }
    static void typeIn(JournalLibrary& library, const QString& item, const QString& body, bool written = true) {
        library.setItemBody(item, body);
        library.flushNow();
        library.waitForWrites();
        EXPECT_EQ(library.isDirty(), !written);
    }
    // A new item at the end of the first day; its id.
    static QString addItem(TestLibrary& library) {
        library.addItemTo(idOf(1001));
        library.flushNow();
        library.waitForWrites();
        for (const auto& day : library.activeStore()->entries)
            if (day.id == fixedId(1001))
                return QString::fromStdString(day.items.back().id.toString());
        ADD_FAILURE() << "no first day";
        return {};
    }
    fs::path rescueFolder() const { return fs::path(scratch.path().toStdString()) / "state" / "norvel"; }
    fs::path aside(const std::string& name) const { return fs::path(scratch.path().toStdString()) / name; }
    void swapIn(const std::string& in, const std::string& out) {
        fs::rename(root.paths.root, aside(out));
        fs::rename(aside(in), root.paths.root);
    }
    // How many times the words stand in a journal.json of Swing.
    static std::size_t count(const std::string& text, const std::string& words) {
        std::size_t n = 0;
        for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
            ++n;
        return n;
    }
    // The trader's own set afresh, nothing else kept: Swing with one day of two items.
    bool beginOwnSet() {
        for (const char* name : {"copy", "own", "used"})
            fs::remove_all(aside(name));
        fs::remove_all(root.paths.root);
        fs::remove_all(rescueFolder());
        fs::remove(norvel::JournalsRecord::besideKept(record.file));
        root.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
        root.writeJournal(fixedId(1),
                          {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "first"), itemWith(2, "ETH", "second")})});
        return record.add(root.paths.root);
    }
    std::string journalAt(const fs::path& folder) const {
        return readText(norvel::JournalPaths::inRoot(folder).journalJSON(fixedId(1)));
    }

    QTemporaryDir scratch;
    LibraryRoot root;
    norvel::JournalsKeptRecord record;
};

// The trader's own set, Swing with one day of two items, typed into ("typed before"), copied aside as an
// older copy, then typed on ("last word", a new item and a blank one) and swapped for that copy: taken up
// with "Use the journals there…" (at a start, or once the copy is put in while Norvel runs), or with
// "Write my edits into these journals…" while running on the own set after an edit that waited ("typed
// while away"). In the set used the trader changes an item
// only it changed, adds a new and a blank item and, after the merge of the waiting edits, changes the
// item the own set added; then its folder leaves the path, with or without words it could not take.
// The own drive comes back at a start or while running; "Not now" leaves it as it was and the next
// start asks again (the trader types on there meanwhile); the confirm brings every word once, the own
// set's blank item and all.
TEST_F(BringOfSetUsed, EveryWordComesOnceWhicheverWayTheSetWasTakenUp) {
    enum Way { usedAtAStart, usedWhileRunning, editsWritten };
    struct Case {
        const char* name;
        // "Use the journals there…" at a start or once the copy is put in while Norvel runs, or "Write my
        // edits into these journals…" while it runs on the own set.
        Way way;
        bool gone; // the set used's folder gone with words typed in it unwritten
        bool bringAtAStart; // else the own drive put back while running
        bool notNowFirst;
    };
    const Case cases[] = {
        {"used there, back at a start", usedAtAStart, false, true, false},
        {"used there, words unwritten, back at a start, not now first", usedAtAStart, true, true, true},
        {"used there, back while running, not now first", usedAtAStart, false, false, true},
        {"used there, words unwritten, back while running", usedAtAStart, true, false, false},
        {"used there once put in, words unwritten, back at a start", usedWhileRunning, true, true, false},
        {"used there once put in, back while running, not now first", usedWhileRunning, false, false, true},
        {"edits written there, back at a start, not now first", editsWritten, false, true, true},
        {"edits written there, words unwritten, back at a start", editsWritten, true, true, false},
        {"edits written there, back while running", editsWritten, false, false, false},
        {"edits written there, words unwritten, back while running, not now first", editsWritten, true, false, true},
    };
    const QString itemA = idOf(5001), itemB = idOf(5002);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope english(QStringLiteral("en"));
        ASSERT_TRUE(beginOwnSet());

        auto library = start();
        typeIn(*library, itemA, QStringLiteral("typed before"));
        fs::copy(root.paths.root, aside("copy"), fs::copy_options::recursive);
        typeIn(*library, itemA, QStringLiteral("last word"));
        const QString ownNew = addItem(*library);
        typeIn(*library, ownNew, QStringLiteral("own new item"));
        const QString ownBlank = addItem(*library);

        const bool writeMyEdits = c.way == editsWritten;
        if (writeMyEdits) {
            swapIn("copy", "own");
            typeIn(*library, itemB, QStringLiteral("typed while away"), false);
            ASSERT_TRUE(waitUntil([&] { return library->otherSetPending(); }, 20000));
            QSignalSpy written(library.get(), &JournalLibrary::otherSetBroughtFinished);
            ASSERT_EQ(library->bringWordsIntoOtherSet(), QString());
            ASSERT_TRUE(waitUntil([&] { return written.count() > 0; }, 20000));
            ASSERT_EQ(written.at(0).at(0).toString(), QString());
            library->waitForWrites();
            ASSERT_FALSE(library->isDirty());
            // The item the own set added, come into the set used with the waiting edit, changed there.
            typeIn(*library, ownNew, QStringLiteral("own new item and its sequel"));
        } else {
            library.reset();
            if (c.way == usedWhileRunning) {
                fs::rename(root.paths.root, aside("own"));
                library = start();
                ASSERT_TRUE(library->isJournalsFolderMissing());
                fs::rename(aside("copy"), root.paths.root);
                ASSERT_TRUE(waitUntil([&] { return library->otherJournalsAreOlder(); }, 20000));
            } else {
                swapIn("copy", "own");
                library = start();
            }
            ASSERT_TRUE(library->otherJournalsAreOlder());
            ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
            ASSERT_FALSE(library->isJournalsFolderMissing());
            typeIn(*library, itemB, QStringLiteral("typed in the set used"));
        }
        const QString usedNew = addItem(*library);
        typeIn(*library, usedNew, QStringLiteral("new in the set used"));
        addItem(*library);

        // The set used leaves the path.
        if (c.gone) {
            fs::copy(root.paths.root, aside("used"), fs::copy_options::recursive);
            fs::remove_all(root.paths.root);
            typeIn(*library, usedNew, QStringLiteral("new in the set used, more while it was gone"), false);
        } else {
            fs::rename(root.paths.root, aside("used"));
        }
        const auto used = tree(aside("used"));
        const auto own = tree(aside("own"));
        if (c.bringAtAStart) {
            if (c.gone) {
                ASSERT_TRUE(library->keepUnwrittenWords());
            }
            library.reset();
            fs::rename(aside("own"), root.paths.root);
            library = start(true);
        } else {
            fs::rename(aside("own"), root.paths.root);
        }
        ASSERT_TRUE(waitUntil([&] { return library->driveBackIsSetUsed(); }, 20000))
            << library->driveBackNotice().toStdString();
        library->flushNow();
        library->waitForWrites();
        EXPECT_EQ(tree(root.paths.root), own) << "written onto the own drive unasked";

        if (c.notNowFirst) {
            // "Not now": nothing is done, and the next start asks again; the trader types on in the own set.
            library.reset();
            library = start();
            ASSERT_TRUE(library->driveBackIsSetUsed());
            EXPECT_EQ(tree(root.paths.root), own);
            typeIn(*library, itemA, QStringLiteral("last word, then after not now"));
        }
        QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
        ASSERT_EQ(library->bringKeptJournalsOntoDrive(), QString());
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
        EXPECT_EQ(finished.at(0).at(0).toString(), QString());
        library->waitForWrites();
        EXPECT_FALSE(library->driveBackPending());

        const std::string mine = journalAt(root.paths.root);
        for (const char* words : {"last word", "own new item", "new in the set used"})
            EXPECT_EQ(count(mine, words), 1u) << words << "\n" << mine;
        EXPECT_EQ(count(mine, ownBlank.toStdString()), 1u) << "the own set's blank item\n" << mine;
        EXPECT_EQ(count(mine, "its sequel"), writeMyEdits ? 1u : 0u) << mine;
        EXPECT_EQ(count(mine, "typed while away"), writeMyEdits ? 1u : 0u) << mine;
        EXPECT_EQ(count(mine, "typed in the set used"), writeMyEdits ? 0u : 1u) << mine;
        EXPECT_EQ(count(mine, "more while it was gone"), c.gone ? 1u : 0u) << mine;
        EXPECT_EQ(count(mine, "after not now"), c.notNowFirst ? 1u : 0u) << mine;
        EXPECT_LE(count(mine, "second"), 1u) << mine;
        for (const char* older : {"first", "typed before"})
            EXPECT_EQ(count(mine, older), 0u) << "an older version came back: " << older << "\n" << mine;
        EXPECT_EQ(tree(aside("used")), used) << "the set used was written after it left the path";
        const std::string theirs = journalAt(aside("used"));
        for (const char* words : {"last word", "own new item", "new in the set used", "typed before"})
            EXPECT_LE(count(theirs, words), 1u) << words << "\n" << theirs;

        // Put back once brought, words an end could not write change nothing.
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(norvel::RescuedWords::fileIn(rescueFolder())); }, 20000))
            << library->rescueNotice().toStdString();
        library->waitForWrites();
        EXPECT_EQ(journalAt(root.paths.root), mine);
        library.reset();
        auto next = start();
        EXPECT_FALSE(next->driveBackPending());
        EXPECT_FALSE(fs::exists(norvel::WordsInSetUsed::folderIn(rescueFolder())) &&
                     !fs::is_empty(norvel::WordsInSetUsed::folderIn(rescueFolder())))
            << "words of the set used still kept";
    }
}

// Words the set used could not take, kept at an end both as rescued words and in the set used's own
// record: the own drive met at the next start or while running never takes them unasked, whether the
// day kept as rescued is the day the set's record makes of its versions or not (an item typed back to
// what both sets shared, there) and whether the record of sets at the path still lists the set used. The
// bring takes each word once, and what was rescued puts nothing back after it.
TEST_F(BringOfSetUsed, WordsRescuedInTheSetUsedWaitForTheBring) {
    struct Case {
        const char* name;
        bool typedBack; // an item typed in the set used, then typed back to what both sets shared
        bool unlisted; // the record of sets at the path lists the set used no more
        bool backAtAStart; // else the own drive put back while the next run waits for it
    };
    const Case cases[] = {
        {"as kept, back at a start", false, false, true},
        {"typed back, back at a start", true, false, true},
        {"as kept, set unlisted, back at a start", false, true, true},
        {"typed back, set unlisted, back at a start", true, true, true},
        {"typed back, set unlisted, back while running", true, true, false},
    };
    const QString itemA = idOf(5001), itemB = idOf(5002);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageScope english(QStringLiteral("en"));
        ASSERT_TRUE(beginOwnSet());

        // The own set, typed on past an older copy of it; "Use the journals there…" over that copy.
        auto library = start();
        fs::copy(root.paths.root, aside("copy"), fs::copy_options::recursive);
        const QString ownNew = addItem(*library);
        typeIn(*library, ownNew, QStringLiteral("own new item"));
        library.reset();
        swapIn("copy", "own");
        library = start();
        ASSERT_TRUE(library->otherJournalsAreOlder());
        ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
        typeIn(*library, itemB, QStringLiteral("typed in the set used"));

        // The set used is pulled; what is typed then stays unwritten and is kept at the end.
        fs::rename(root.paths.root, aside("used"));
        typeIn(*library, itemA, QStringLiteral("unwritten in the set used"), false);
        if (c.typedBack)
            typeIn(*library, itemB, QStringLiteral("second"), false);
        ASSERT_TRUE(library->keepUnwrittenWords());
        library.reset();
        ASSERT_TRUE(fs::exists(norvel::RescuedWords::fileIn(rescueFolder())));
        if (c.unlisted) {
            // Only the own set is left at the path in the record of sets.
            const fs::path file = norvel::JournalsRecord::besideKept(record.file);
            auto kept = nlohmann::json::parse(readText(file));
            auto& sets = kept.at("sets");
            std::string used;
            for (const auto& set : fs::directory_iterator(norvel::WordsInSetUsed::folderIn(rescueFolder())))
                used = set.path().filename().string();
            ASSERT_FALSE(used.empty());
            const auto before = sets.size();
            sets.erase(std::remove_if(sets.begin(), sets.end(), [&](const auto& set) { return set.at("id") == used; }),
                       sets.end());
            ASSERT_EQ(sets.size() + 1, before);
            writeText(file, kept.dump(1));
        }
        const auto own = tree(aside("own"));
        if (c.backAtAStart) {
            fs::rename(aside("own"), root.paths.root);
            library = start(true);
        } else {
            library = start(true);
            ASSERT_TRUE(waitUntil([&] { return !library->rescueNotice().isEmpty(); }, 20000));
            fs::rename(aside("own"), root.paths.root);
        }
        ASSERT_TRUE(waitUntil([&] { return library->driveBackIsSetUsed(); }, 20000))
            << library->driveBackNotice().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !library->rescueNotice().isEmpty(); }, 20000));
        library->putBackRescuedWordsNow();
        library->flushNow();
        library->waitForWrites();
        EXPECT_EQ(tree(root.paths.root), own) << "written onto the own drive unasked\n" << journalAt(root.paths.root);

        QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
        ASSERT_EQ(library->bringKeptJournalsOntoDrive(), QString());
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
        EXPECT_EQ(finished.at(0).at(0).toString(), QString());
        library->waitForWrites();
        library->putBackRescuedWordsNow();
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(norvel::RescuedWords::fileIn(rescueFolder())); }, 20000))
            << "rescued words kept once brought: " << library->rescueNotice().toStdString();
        library->waitForWrites();
        const std::string mine = journalAt(root.paths.root);
        EXPECT_EQ(count(mine, "unwritten in the set used"), 1u) << mine;
        EXPECT_EQ(count(mine, itemA.toStdString()), 1u) << "two versions of an item\n" << mine;
        EXPECT_EQ(count(mine, itemB.toStdString()), 1u) << "two versions of an item\n" << mine;
        EXPECT_EQ(count(mine, "own new item"), 1u) << mine;
        EXPECT_LE(count(mine, "typed in the set used"), 1u) << mine;

        library.reset();
        auto next = start();
        next->putBackRescuedWordsNow();
        next->flushNow();
        next->waitForWrites();
        EXPECT_FALSE(next->driveBackPending());
        EXPECT_EQ(journalAt(root.paths.root), mine) << "put back again after the bring";
    }
}

} // namespace
