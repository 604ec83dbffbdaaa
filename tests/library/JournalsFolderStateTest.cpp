// The journals' folder's states in one place: one table of state and event, each row saying the state
// after it and whether the journals may be written then. The rows met at a start or by a way on go
// through the library too, on sets staged as folders renamed into place (the program's own tests mount
// real drives), and read journal.json of every set afterwards: words reach only a set that may be
// written, and each word arrives once.
#include "LibraryTestRig.h"

#include "core/JournalsFolderState.h"
#include "core/JournalsKeptRecord.h"
#include "core/JournalsRecord.h"
#include "core/RescuedWords.h"

#include <QSignalSpy>

#include <functional>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
using norvel::JournalsFolderState;
using State = JournalsFolderState::State;
using Event = JournalsFolderState::Event;

namespace {

// One fixture serves the whole table. The sets are plain folders in one scratch directory, and
// plugging a drive in or out is a rename between that directory and the journals' path. The kept
// record and the rescue folder lie apart from the sets, so they stay put while sets change places,
// and a later library meets what an earlier one left there.
class FolderStates : public ::testing::Test {
  public:
    // The record's path is built from scratch, so scratch has to be declared before record:
    // members are initialised in the order they are declared.
    FolderStates() : record(fs::path(scratch.path().toStdString()) / "config" / "norvel" / "journals-kept") {}

    // The trader's own set, written by Norvel ("last word" its newest words), with an older copy of it
    // (taken before the last word) and another set aside.
    void stageSets() {
        // Rows share the fixture, so a row may find the folders of the one before it. They are
        // cleared first because a folder cannot be renamed onto one that still holds files. The
        // caller must have emptied the name in there, which this method does not touch.
        fs::remove_all(root.paths.root);
        for (const char* name : {"own", "older", "other"})
            fs::remove_all(aside(name));
        fs::remove_all(rescueFolder());
        // Every row uses the same record path, so the file beside it would otherwise carry one
        // row's outcome into the next row's first start.
        fs::remove(norvel::JournalsRecord::besideKept(record.file));
        root.writeCatalog({journalInfo(1, "Swing")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 1, 5), {itemWith(1, "BTC", "first")})});
        ASSERT_TRUE(record.add(root.paths.root));
        {
            // The inner block ends this library before the folder is renamed further down, so no
            // open library is left working on a path that moves away.
            auto library = start();
            type(*library, QStringLiteral("typed before"));
            // The copy falls between two finished writes to the same item. The older set therefore
            // holds "typed before" and lacks "last word", while the own set ends with "last word"
            // in that item.
            fs::copy(root.paths.root, aside("older"), fs::copy_options::recursive);
            type(*library, QStringLiteral("last word"));
        }
        // The other set is built at a root of its own, with 7 for its catalog and journal where
        // the own set has 1. Its journal.json is therefore found only when journal 7 is asked for.
        LibraryRoot other;
        other.writeCatalog({journalInfo(7, "Someone else's")}, fixedId(7));
        other.writeJournal(fixedId(7), {entryOn(7, QDate(2025, 3, 1), {itemWith(7, "ETH", "theirs")})});
        fs::copy(other.paths.root, aside("other"), fs::copy_options::recursive);
        // After this the journals' path is bare and all three sets lie aside. A row that wants the
        // drive gone simply starts a library now, and the others call plugIn first.
        fs::rename(root.paths.root, aside("own"));
    }
    // The set named at the journals' path; the one there before goes back aside.
    void plugIn(const std::string& name) {
        // The old set must leave before the new one arrives, and under its old name, so there
        // changes only between the two renames. With "other" at the path, plugIn("own") moves the
        // path to "other" and then "own" to the path. An empty name leaves the path bare. Rows let
        // their library end before they call this.
        if (!there.empty())
            fs::rename(root.paths.root, aside(there));
        there = name;
        if (!name.empty())
            fs::rename(aside(name), root.paths.root);
    }
    // Each start gets the same paths, record and rescue folder, so starting twice in a row stands
    // for closing the program and opening it again.
    std::unique_ptr<TestLibrary> start() { return startKeptLibrary(root.paths, record, rescueFolder(), false); }
    // Replaces the body of the item the own set and its older copy share, and returns once the
    // write is done, so journal.json can be read straight afterwards. The other set's row types
    // into item 5007 by itself instead.
    void type(JournalLibrary& library, const QString& body) {
        library.setItemBody(idOf(5001), body);
        library.flushNow();
        library.waitForWrites();
        ASSERT_FALSE(library.isDirty()) << library.lastSaveError().toStdString();
    }
    // Whatever the library tries to write: a day opened and typed in.
    void tryToWrite(JournalLibrary& library) {
        // Nothing is reported back: callers judge by the files. Opening today is itself an attempt
        // to write, so it is made even where the folder may not be written.
        library.openOrCreateToday();
        // Typing needs a writable library with a store, a day and an item in it; front() on an
        // empty list would be undefined. Only one item is changed, so a set that takes the words
        // holds them exactly once.
        if (!library.isReadOnly() && library.activeStore() && !library.activeStore()->entries.empty()) {
            const auto& items = library.activeStore()->entries.front().items;
            if (!items.empty())
                library.setItemBody(QString::fromStdString(items.front().id.toString()), QStringLiteral("typed in the row"));
        }
        // Flushed even when the typing was skipped, so that a write wrongly queued reaches the
        // disk before the caller compares the files.
        library.flushNow();
        library.waitForWrites();
        QCoreApplication::processEvents();
    }
    // journal.json of the set named, wherever it lies now.
    std::string journalOf(const std::string& name, int journal = 1) const {
        // A set is found by name whether it is plugged in or aside, so a row can ask for the same
        // set before and after plugIn. This holds only while there agrees with the disk.
        const fs::path folder = name == there ? root.paths.root : aside(name);
        return readText(folder / fixedId(journal).toString() / "journal.json");
    }
    // Counts instead of only finding, so that words which arrived twice fail the row. The search
    // goes on one character after each hit, so overlapping hits count too: "aa" is in "aaa" twice.
    static std::size_t count(const std::string& text, const std::string& words) {
        std::size_t n = 0;
        for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
            ++n;
        return n;
    }
    fs::path rescueFolder() const { return fs::path(scratch.path().toStdString()) / "state" / "norvel"; }
    fs::path aside(const std::string& name) const { return fs::path(scratch.path().toStdString()) / name; }

    QTemporaryDir scratch;
    LibraryRoot root;
    norvel::JournalsKeptRecord record;
    // The name of the set now at the journals' path, empty when plugIn has put none there. A
    // folder the library makes at the path itself does not change it.
    std::string there;
};

// Rows are filled in by position, so a new field belongs at the end, with a default. A row without
// throughLibrary is checked on the state table alone.
struct Row {
    const char* name;
    // The state the row starts from, reached by these events from a fresh start.
    std::vector<Event> before;
    Event event;
    State next;
    bool write;
    // Checked in every row, so leaving it out claims false. The optional fields below differ: left
    // out, they are not checked at all.
    bool keepsWordsHome = false;
    // Through the library: stages the sets, meets the event, and checks every set's journal.json.
    std::function<void(FolderStates&, State expected)> throughLibrary = nullptr;
    // Where given: no catalog is held (none read, made or written) because of the folder.
    std::optional<bool> catalogShut = std::nullopt;
    // Where given: the path is looked at again.
    std::optional<bool> lookAgain = std::nullopt;
};

TEST_F(FolderStates, EachStateMeetsEachEventAsItsTableSays) {
    // Makes the library half of a plain start row. The set's name and mayWrite are captured by
    // value because the returned function runs long after this call has ended.
    const auto startWith = [](const std::string& set, bool mayWrite) {
        return [set, mayWrite](FolderStates& t, State expected) {
            t.stageSets();
            t.plugIn(set);
            // Taken before the library starts, so a file written by the start itself counts as a
            // change just as typing does.
            const auto before = set.empty() ? std::map<std::string, std::string>{} : tree(t.root.paths.root);
            auto library = t.start();
            EXPECT_EQ(library->journalsFolderState().state(), expected);
            EXPECT_EQ(library->isJournalsFolderMissing(), !mayWrite);
            t.tryToWrite(*library);
            if (mayWrite) {
                EXPECT_EQ(count(t.journalOf(set), "typed in the row"), 1u) << t.journalOf(set);
            } else {
                EXPECT_EQ(tree(t.root.paths.root), before) << "written in a set that may not be";
            }
            // The sets aside are as they were: nothing reaches them.
            EXPECT_EQ(count(t.journalOf("own"), "typed in the row"), set == "own" ? 1u : 0u);
            EXPECT_EQ(count(t.journalOf("older"), "typed in the row"), 0u);
            EXPECT_EQ(count(t.journalOf("other", 7), "typed in the row"), 0u);
        };
    };
    // The same event can lead to different states, which is why each row names the events before
    // it. foundNothing gives away from a fresh start, waiting once the own set was shown, and away
    // again after a way on was begun.
    const Row rows[] = {
        {"a start, the own set at the path", {}, Event::foundOwn, State::present, true, false, startWith("own", true)},
        {"a start, an older copy (an older backup or clone) at the path", {}, Event::foundOlder, State::olderCopy, false,
         false, startWith("older", false)},
        {"a start, another set at the path", {}, Event::foundOther, State::otherSet, false, false, startWith("other", false)},
        {"a start, the drive gone", {}, Event::foundNothing, State::away, false, false,
         [](FolderStates& t, State expected) {
             t.stageSets();
             auto library = t.start();
             EXPECT_EQ(library->journalsFolderState().state(), expected);
             t.tryToWrite(*library);
             EXPECT_FALSE(fs::exists(t.root.paths.root / "catalog.json")) << "a first start made at a bare path";
             EXPECT_EQ(count(t.journalOf("own"), "typed in the row"), 0u);
         }},
        {"a start, the read unanswered", {}, Event::lookUnanswered, State::unanswered, false},
        {"the own set replugged or remounted", {Event::foundOwn}, Event::foundOwn, State::present, true},
        {"the own set remounted read-only", {Event::foundOwn}, Event::writeRefusedReadOnly, State::readOnly, false},
        {"a read-only spell ending", {Event::foundOwn, Event::writeRefusedReadOnly}, Event::writeSucceeded, State::present,
         true},
        {"the drive gone while shown", {Event::foundOwn}, Event::foundNothing, State::waiting, false},
        {"an older copy plugged in while shown", {Event::foundOwn}, Event::foundOlder, State::waiting, false},
        {"another set plugged in while shown", {Event::foundOwn}, Event::foundOther, State::waiting, false},
        {"the own set back while words wait", {Event::foundOwn, Event::foundNothing}, Event::foundOwn, State::present,
         true},
        {"a write hung", {Event::foundOwn}, Event::lookUnanswered, State::waiting, false},
        {"the older copy gone, the own set back", {Event::foundOlder}, Event::foundOwn, State::present, true},
        {"a start again", {Event::foundOwn}, Event::start, State::starting, false},
        {"an ending", {Event::foundOwn}, Event::end, State::ended, false},
        {"a look after the ending", {Event::end}, Event::foundOwn, State::ended, false},
        {"a copy of another folder begun", {Event::foundNothing}, Event::wayOnBegun, State::takingIn, false},
        {"a start while the copy runs", {Event::foundNothing, Event::wayOnBegun}, Event::start, State::takingIn, false},
        {"the copy done", {Event::foundNothing, Event::wayOnBegun}, Event::wayOnConfirmed, State::present, true},
        // The set taken up is met as at a start: what the path holds then decides.
        {"the copy done, the set there read", {Event::foundNothing, Event::wayOnBegun}, Event::foundOwn, State::present,
         true},
        {"the copy done, nothing there", {Event::foundNothing, Event::wayOnBegun}, Event::foundNothing, State::away, false},
        {"the set chosen read, its folder not held", {Event::foundNothing, Event::wayOnBegun}, Event::setReadUnheld,
         State::starting, false},
        {"the copy done, another drive's set there", {Event::foundNothing, Event::wayOnBegun}, Event::foundOther,
         State::otherSet, false},
        {"\"Use the journals there…\" over an older copy", {Event::foundOlder}, Event::wayOnConfirmed, State::present,
         true, true,
         [](FolderStates& t, State expected) {
             t.stageSets();
             t.plugIn("older");
             auto library = t.start();
             // The rows take an empty string as no error. An ASSERT inside a row's function leaves
             // only that function, so the rows after it still run.
             ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
             EXPECT_EQ(library->journalsFolderState().state(), expected);
             EXPECT_TRUE(library->journalsFolderState().answer().keepWordsHome);
             t.type(*library, QStringLiteral("typed in the row"));
             EXPECT_EQ(count(t.journalOf("older"), "typed in the row"), 1u);
             EXPECT_EQ(count(t.journalOf("own"), "typed in the row"), 0u);
         }},
        {"\"Use the journals there…\" over another set, then the own drive back", {Event::foundOther},
         Event::wayOnConfirmed, State::present, true, true,
         [](FolderStates& t, State expected) {
             t.stageSets();
             t.plugIn("other");
             {
                 auto library = t.start();
                 ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
                 EXPECT_EQ(library->journalsFolderState().state(), expected);
                 library->setItemBody(idOf(5007), QStringLiteral("typed in the row"));
                 library->flushNow();
                 library->waitForWrites();
                 ASSERT_FALSE(library->isDirty());
             }
             // The set as it was left after the typing. Compared again at the end, it shows that
             // bringing the words onto the own drive changed nothing in the set they were typed
             // in.
             const auto used = tree(t.root.paths.root);
             t.plugIn("own");
             const auto ownJournal = t.journalOf("own");
             auto library = t.start();
             // The row's expected state belonged to the first library, over the other set. This
             // second start finds the own set while words typed elsewhere still wait, so the state
             // is driveBack.
             EXPECT_EQ(library->journalsFolderState().state(), State::driveBack);
             EXPECT_EQ(library->setUsedJournalNames(), QStringLiteral("Someone else's"));
             // The spy is set before the call, since a signal sent before it listens would be
             // missed. Its first argument is read only after the wait has shown that there is a
             // signal.
             QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
             ASSERT_EQ(library->bringKeptJournalsOntoDrive(), QString());
             ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
             EXPECT_EQ(finished.at(0).at(0).toString(), QString());
             // A journal of its own on the own drive, listed; the own journal as it was.
             EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Swing", "Someone else's"}));
             EXPECT_EQ(count(t.journalOf("own", 7), "typed in the row"), 1u) << t.journalOf("own", 7);
             EXPECT_EQ(t.journalOf("own"), ownJournal);
             EXPECT_EQ(tree(t.aside("other")), used);
             // The old library must be gone before the new one starts. Assigning alone would run
             // start() first and have two libraries on the same set for a moment.
             library.reset();
             library = t.start();
             // A further start finds present and not driveBack, so the bring is settled on disk
             // and the question is not put again.
             EXPECT_EQ(library->journalsFolderState().state(), State::present);
             EXPECT_EQ(listedNames(*library), (std::vector<std::string>{"Swing", "Someone else's"}));
         }},
        {"the set used found at a start", {}, Event::foundSetUsed, State::present, true, true},
        {"the own drive back, words of the set used waiting", {Event::foundOwn}, Event::ownBackWithWords,
         State::driveBack, true, false,
         [](FolderStates& t, State expected) {
             t.stageSets();
             t.plugIn("older");
             {
                 auto library = t.start();
                 ASSERT_EQ(library->startAfreshInJournalsFolder(), QString());
                 t.type(*library, QStringLiteral("typed in the row"));
             }
             const auto used = tree(t.root.paths.root);
             t.plugIn("own");
             auto library = t.start();
             EXPECT_EQ(library->journalsFolderState().state(), expected);
             EXPECT_TRUE(library->journalsFolderState().answer().ask);
             // Finding the own drive back moves nothing by itself: the words reach the own set
             // only after bringKeptJournalsOntoDrive is called.
             EXPECT_EQ(count(t.journalOf("own"), "typed in the row"), 0u);
             QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
             ASSERT_EQ(library->bringKeptJournalsOntoDrive(), QString());
             ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
             EXPECT_EQ(library->journalsFolderState().state(), State::present);
             EXPECT_EQ(count(t.journalOf("own"), "typed in the row"), 1u) << t.journalOf("own");
             // Both sets changed the same item of journal 1 after they parted, one to "last word"
             // and the other to "typed in the row". The own journal must end up with both, each
             // once.
             EXPECT_EQ(count(t.journalOf("own"), "last word"), 1u);
             EXPECT_EQ(tree(t.aside("older")), used);
         }},
        {"the bring confirmed", {Event::foundOwn, Event::ownBackWithWords}, Event::driveBackConfirmed, State::present, true},
        {"the bring declined", {Event::foundOwn, Event::ownBackWithWords}, Event::driveBackDeclined, State::driveBack,
         true},
        {"rescued words, the own set at the start", {}, Event::foundOwn, State::present, true, false,
         [](FolderStates& t, State expected) {
             t.stageSets();
             // The order matters: the words are put in the rescue folder once, while the older
             // copy is at the path. The second pass relies on finding them still there, which also
             // shows that the first start did not use them up.
             for (const std::string set : {"older", "own"}) {
                 SCOPED_TRACE(set);
                 t.plugIn(set);
                 if (set == "older") {
                     norvel::RescuedJournal journal;
                     journal.journalID = fixedId(1);
                     journal.journalName = "Swing";
                     // Both sets are met at this same path, so the path alone cannot decide
                     // whether the words go back; the row expects them back only in the own set.
                     journal.journalsFolder = t.root.paths.root;
                     journal.days.push_back({entryOn(2, QDate(2026, 1, 6), {itemWith(2, "ETH", "rescued")}), std::nullopt});
                     ASSERT_TRUE(norvel::RescuedWords::keep(t.rescueFolder(), journal));
                 }
                 auto library = t.start();
                 const bool own = set == "own";
                 EXPECT_EQ(library->journalsFolderState().state(), own ? expected : State::olderCopy);
                 EXPECT_EQ(library->journalsFolderState().answer().rescuedGoBack, own);
                 if (own) {
                     // The rescue file going away is the sign that the words went back, so the
                     // journal is read after that. The older copy has no such sign, and there only
                     // the pending writes are waited for.
                     ASSERT_TRUE(waitUntil([&] { return !fs::exists(norvel::RescuedWords::fileIn(t.rescueFolder())); }, 20000));
                 }
                 library->waitForWrites();
                 EXPECT_EQ(count(t.journalOf(set), "rescued"), own ? 1u : 0u);
             }
             EXPECT_EQ(count(t.journalOf("older"), "rescued"), 0u);
         }},
        {"a start, another set at the path: no catalog held", {}, Event::foundOther, State::otherSet, false, false,
         nullptr, true, true},
        {"a start, the read unanswered: no catalog held", {}, Event::lookUnanswered, State::unanswered, false, false,
         nullptr, true, true},
        {"a set chosen taken up: the catalog read as at a start", {Event::foundOther}, Event::wayOnBegun,
         State::takingIn, false, false, nullptr, false, false},
        {"a write refused read-only: the catalog still held", {Event::foundOwn}, Event::writeRefusedReadOnly,
         State::readOnly, false, false, nullptr, false, true},
        // The catalog's own fault is not the folder's: the folder takes writes, the catalog refuses them
        // until recovered, and nothing is written at the path.
        {"a start, the own set's catalog damaged", {}, Event::foundOwn, State::present, true, false,
         [](FolderStates& t, State expected) {
             t.stageSets();
             t.plugIn("own");
             writeText(t.root.paths.catalogURL(), "{ not a catalog");
             // The backup is damaged as well, so that the catalog cannot be read from it. The
             // snapshot below comes after both, which makes the damaged files part of what must
             // stay unchanged.
             writeText(t.root.paths.catalogBackupURL(), "{ not a catalog");
             const auto before = tree(t.root.paths.root);
             auto library = t.start();
             EXPECT_EQ(library->journalsFolderState().state(), expected);
             EXPECT_FALSE(library->journalsFolderState().catalogShut());
             EXPECT_TRUE(library->isCatalogReadOnly());
             EXPECT_FALSE(library->isJournalsFolderMissing());
             EXPECT_EQ(library->errorBanner(), QStringLiteral("目录损坏，已只读保护（未改写 catalog.json）"));
             t.tryToWrite(*library);
             EXPECT_EQ(tree(t.root.paths.root), before) << "written beside a damaged catalog";
         },
         false, false},
        // While another folder's journals are copied in, the path is not looked at and a second way on
        // waits; the set copied is then read as the journals.
        {"another folder's journals copied in", {Event::foundNothing}, Event::copyInBegun, State::away, false, false,
         [](FolderStates& t, State expected) {
             t.stageSets();
             auto library = t.start();
             ASSERT_EQ(library->journalsFolderState().state(), State::away);
             QSignalSpy finished(library.get(), &JournalLibrary::wayOnFinished);
             const QUrl other = QUrl::fromLocalFile(QString::fromStdString(t.aside("other").string()));
             // Not waited for: the copy goes on while the window does.
             library->setAnswerWithin(std::chrono::milliseconds(0));
             ASSERT_EQ(library->takeJournalsFrom(other), QString());
             // Unless the copy was done at once (then the rest of the row still holds).
             if (finished.count() == 0) {
                 // The state stays away during the copy; copyingIn() is what tells the two apart.
                 // The catalog is shut and the path is not looked at again until the copy has
                 // ended.
                 EXPECT_EQ(library->journalsFolderState().state(), expected);
                 EXPECT_TRUE(library->journalsFolderState().copyingIn());
                 EXPECT_TRUE(library->isJournalsFolderMissing());
                 EXPECT_TRUE(library->isCatalogReadOnly());
                 // A second way on meanwhile is not begun.
                 EXPECT_EQ(library->takeJournalsFrom(QUrl::fromLocalFile(QString::fromStdString(t.aside("own").string()))),
                           QString());
                 EXPECT_EQ(library->startAfreshInJournalsFolder(), QString());
             }
             library->setAnswerWithin(std::chrono::milliseconds(-1));
             ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
             EXPECT_EQ(finished.count(), 1);
             EXPECT_EQ(finished.at(0).at(0).toString(), QString());
             EXPECT_FALSE(library->journalsFolderState().copyingIn());
             EXPECT_EQ(library->journalsFolderState().state(), State::present);
             EXPECT_FALSE(library->isCatalogReadOnly());
             EXPECT_EQ(listedNames(*library), std::vector<std::string>{"Someone else's"});
             t.tryToWrite(*library);
             // Read from the path directly: the library filled it, not plugIn, so there is still
             // empty and journalOf would look at the set aside.
             EXPECT_EQ(count(readText(t.root.paths.root / fixedId(7).toString() / "journal.json"), "typed in the row"), 1u);
             for (const auto& [set, journal] : {std::pair{"own", 1}, {"older", 1}, {"other", 7}})
                 EXPECT_EQ(count(t.journalOf(set, journal), "typed in the row"), 0u) << set;
         },
         true, false},
        {"the copy in ended", {Event::foundNothing, Event::copyInBegun}, Event::copyInEnded, State::away, false, false,
         nullptr, true, true},
        {"a start while another folder's journals are copied in", {Event::foundNothing, Event::copyInBegun},
         Event::start, State::starting, false, false, nullptr, false, false},
        // The drive the kept journals were brought onto is read as the set the record names: what the
        // look then finds decides, as for a set chosen.
        {"the drive brought onto read", {Event::foundOwn}, Event::broughtDriveRead, State::takingIn, false, false,
         nullptr, false, false},
        {"the drive brought onto read, from the drive back", {Event::foundOwn, Event::ownBackWithWords},
         Event::broughtDriveRead, State::takingIn, false},
        {"a start while the drive brought onto is read", {Event::foundOwn, Event::broughtDriveRead}, Event::start,
         State::takingIn, false},
        {"the drive brought onto found", {Event::foundOwn, Event::broughtDriveRead}, Event::foundOwn, State::present,
         true},
        {"the drive brought onto gone", {Event::foundOwn, Event::broughtDriveRead}, Event::foundNothing, State::away,
         false, false, nullptr, true, true},
        // Rescued words on their way leave the folder as it is.
        {"rescued words going into a journal not shown", {Event::foundOwn}, Event::rescuedGoElsewhere, State::present,
         true},
        {"rescued words kept apart while the folder is read-only", {Event::foundOwn, Event::writeRefusedReadOnly},
         Event::rescuedKeptApart, State::readOnly, false},
    };
    // Each row gets a fresh state, so rows do not depend on one another there. The state half runs
    // first, and its EXPECTs let the library half run even when it fails.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JournalsFolderState state;
        for (const Event event : row.before)
            state.meet(event);
        const State from = state.state();
        EXPECT_EQ(state.meet(row.event), row.next)
            << JournalsFolderState::name(from) << " × " << JournalsFolderState::name(row.event) << " gave "
            << JournalsFolderState::name(state.state());
        EXPECT_EQ(state.answer().write, row.write);
        EXPECT_EQ(state.answer().keepWordsHome, row.keepsWordsHome);
        // Nothing is written where nothing is shown.
        EXPECT_TRUE(!state.answer().write || state.answer().show);
        if (row.catalogShut) {
            EXPECT_EQ(state.answer().catalogShut, *row.catalogShut);
        }
        if (row.lookAgain) {
            EXPECT_EQ(state.answer().lookAgain, *row.lookAgain);
        }
        // True right after broughtDriveRead, and still true if the next event leaves the state at
        // takingIn. So a start after it keeps true, foundOwn turns it false by moving to present,
        // and takingIn reached through wayOnBegun is false. The empty check guards back().
        EXPECT_EQ(state.readingBroughtDrive(), row.event == Event::broughtDriveRead ||
                                                   (state.state() == State::takingIn && !row.before.empty() &&
                                                    row.before.back() == Event::broughtDriveRead));
        if (row.throughLibrary) {
            const LanguageScope english(QStringLiteral("en"));
            // The last row may have left a name here. stageSets leaves the path bare, so with a
            // stale "own" the next plugIn would try to rename a folder that is not there, and
            // throw.
            there.clear();
            row.throughLibrary(*this, row.next);
        }
    }
}

} // namespace
