// The journal library under chaos: two computers, each a library with its sync worker, share one
// remote store and go through a seeded random sequence of what a trader does in the journal window
// (days, items, texts, reviews, images, search, journals, position imports, archives, saves,
// quitting), with faults between the commands: writes of journal.json and catalog.json refused and
// allowed again, passes that carry the other computer's changes in (among them a journal it
// deleted, mostly while this one holds unsent words in it), and the process killed between writing
// a file's temporary copy and renaming it; and both traders typing into one day, into the same item
// or into items of their own. After every command a plain model of what the trader typed
// and was told is compared with what the window reads and with the files; after the last one both
// computers sync until nothing changes, and every word still meant is in both journal.json files. A
// word kept only in a conflict record or archive counts as lost: no window shows those.
//
// Behaviours that are meant and therefore allowed: the day merge is a union, so a deleted item can
// come back when the other computer changed its day meanwhile; names stay unique on each computer,
// so two journals given one name may carry each other's number on the two computers; words typed but not yet written when
// the process is killed, or when it quits while the disk refuses writes, are lost; a journal deleted
// on one computer takes, on the other, every word the deleting one had seen. The other's words it
// never saw (typed and unsent, or sent and not taken) must stay there, in the journal that keeps the
// deleted one's days, named so and said in the window.
//
// NORVEL_LIBRARY_CHAOS_SEEDS=<n> runs seeds 1..n (NORVEL_LIBRARY_CHAOS_FIRST moves the start);
// NORVEL_LIBRARY_CHAOS_SEED=<s> runs that one seed and tells its steps (NORVEL_LIBRARY_CHAOS_TRACE=1
// adds each day after every pass); a failing seed is shrunk to the shortest sequence that still
// fails and printed as the steps a person would take.
#include "LibraryChaosModel.h"
#include "LibraryTestRig.h"

#include "core/JournalCatalog.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncBackend.h"
#include "sync/transport/FakeSyncBackend.h"
#include "sync/transport/SyncWorker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace librarychaos {
namespace {

namespace fs = std::filesystem;

#ifdef __SANITIZE_ADDRESS__
// This is the default number of seeds for the four shards together, not for each: 100 seeds give
// every shard 25, and the 8 of an AddressSanitizer build give it two. NORVEL_LIBRARY_CHAOS_SEEDS
// overrides it in both builds.
constexpr int defaultSeedCount = 8;
#else
constexpr int defaultSeedCount = 100;
#endif

// These repeat the library's own wording of its saved state. kSaved must match whole, while
// kSaveFailed is only a prefix, since a reason follows it. If the library's wording changes,
// adopt() reads the state as Saved::none and check() reports it as wrong.
const QString kSaved = QStringLiteral("已自动保存");
const QString kSaveFailed = QStringLiteral("保存失败：");

// ---------------------------------------------------------------------------------------------
// Steps

enum class Kind {
    // A new kind needs a row in the weights of generate(), or it is never drawn, and a case in
    // World::step() that carries out the command on the library and on the model alike.
    openToday,
    selectDay,
    deleteDay,
    addItem,
    deleteItem,
    typeBody,
    typeBoth,
    setTag,
    setReview,
    typeNote,
    addImage,
    removeImage,
    search,
    addJournal,
    renameJournal,
    moveJournal,
    switchJournal,
    deleteJournal,
    deleteElsewhere,
    importPositions,
    exportArchive,
    importArchive,
    flush,
    debounce,
    quit,
    kill,
    blockWrites,
    allowWrites,
    sync,
};

// A step names what the trader aims at by position in what the window shows at that moment, so
// that any subsequence of a history is still a history.
struct Step {
    Kind kind;
    int computer = 0;
    // The three aims are raw draws from 0 to 999. Each command takes them modulo what is there at
    // that moment: with a = 7 and three days listed, the second row is meant (7 % 3 = 1). Removing
    // earlier steps can change the target, but the step stays playable.
    int a = 0;
    int b = 0;
    int c = 0;
    int token = 0; // unique in the history: the words typed in this step
};

// Draws the whole history before anything is played, so one seed gives the same steps again, on
// one standard library at least, because uniform_int_distribution is not specified exactly. The
// order of the draws is part of what a seed means: one more pick or a changed weight turns a known
// seed into another history.
std::vector<Step> generate(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    struct Weighted {
        Kind kind;
        // A share of the sum, not a percentage. The rows add up to 1029, so typeBody with 115 is
        // about every ninth step.
        int weight;
    };
    static const Weighted weights[] = {
        {Kind::openToday, 50},     {Kind::selectDay, 80},       {Kind::deleteDay, 20},
        {Kind::addItem, 70},       {Kind::deleteItem, 35},      {Kind::typeBody, 115},
        {Kind::typeBoth, 25},
        {Kind::setTag, 50},        {Kind::setReview, 50},       {Kind::typeNote, 40},
        {Kind::addImage, 30},      {Kind::removeImage, 20},     {Kind::search, 40},
        {Kind::addJournal, 15},    {Kind::renameJournal, 15},   {Kind::moveJournal, 10},
        {Kind::switchJournal, 30}, {Kind::deleteJournal, 10},   {Kind::deleteElsewhere, 12},
        {Kind::importPositions, 30},
        {Kind::exportArchive, 15}, {Kind::importArchive, 12},   {Kind::flush, 30},
        {Kind::debounce, 50},      {Kind::quit, 15},            {Kind::kill, 15},
        {Kind::blockWrites, 30},   {Kind::allowWrites, 25},     {Kind::sync, 90},
    };
    int total = 0;
    for (const auto& w : weights)
        total += w.weight;
    // Between 60 and 139 steps.
    std::vector<Step> steps(std::size_t(60 + pick(80)));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The roll walks down the table, losing each weight it passes. A roll of 140 passes
        // openToday (90 left) and selectDay (10 left) and stops at deleteDay, since 10 is below
        // 20. The roll is below the total, so one row matches and the initial value of kind is not
        // what decides.
        int roll = pick(total);
        Kind kind = weights[0].kind;
        for (const auto& w : weights) {
            if (roll < w.weight) {
                kind = w.kind;
                break;
            }
            roll -= w.weight;
        }
        Step& step = steps[i];
        step.kind = kind;
        // Passes fall evenly on both computers. Of the other commands the first computer gets two
        // in three, so one journal builds up a long run of edits while the other still interferes.
        step.computer = kind == Kind::sync ? pick(2) : (pick(3) == 0 ? 1 : 0);
        step.a = pick(1000);
        step.b = pick(1000);
        step.c = pick(1000);
        // Tokens start at 1 and go up by one, and shrinking keeps the token a step was born with.
        // The word in a shrunk report is therefore the one typed in the full history.
        step.token = int(i) + 1;
    }
    return steps;
}

// The salt tells apart several words of one step and must stay below 10: token 12 gives "k120q",
// and with salts 1 and 2 "k121q" and "k122q". The letters at both ends keep one word from being
// found inside another, so "k12q" is no part of "k120q".
std::string tokenText(int token, int salt = 0) {
    return "k" + std::to_string(token * 10 + salt) + "q";
}

// ---------------------------------------------------------------------------------------------
// The rig

// The library whose debounce the test makes due when a step says the trader paused: the pause is then
// over at the next turn of the event loop rather than after the real delay.
class ChaosLibrary : public TestLibrary {
  public:
    using TestLibrary::TestLibrary;
    // Lets the checks compare the library's real timer with the model's timerArmed: an edit that
    // armed no timer would show up here before its words are missing anywhere.
    bool saveTimerActive() const { return persistTimer.isActive(); }
    // Only a running timer is brought forward. Starting an idle one would trigger a save that no
    // edit had asked for, and the model would not expect it.
    void pauseTyping() {
        if (persistTimer.isActive())
            persistTimer.start(0);
    }
};

// Each computer's worker reaches the one remote store through its own backend object.
class RemoteLink : public norvel::JournalSyncBackend {
  public:
    // The link keeps no state of its own. A worker started again gets a new link and still finds
    // what was uploaded before, because that lives in the FakeSyncBackend of the World.
    explicit RemoteLink(norvel::FakeSyncBackend& remote) : remote(remote) {}
    // The account counts as signed in from the start, so a pass goes straight to listing,
    // downloading and uploading, with no sign-in step to act out.
    bool isAuthorized() const override { return true; }
    std::optional<std::string> accountEmail() const override { return std::string("trader@example.com"); }
    std::string authorize() override { return "trader@example.com"; }
    void signOut() override {}
    norvel::RemoteChangeList listChanges(const std::optional<std::string>& cursor) override {
        return remote.listChanges(cursor);
    }
    norvel::RemoteFileData download(const std::string& path) override { return remote.download(path); }
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override {
        return remote.upload(path, data, parentRev);
    }
    void deletePath(const std::string& path) override { remote.deletePath(path); }

  private:
    norvel::FakeSyncBackend& remote;
};

fs::path scratchRoot() {
    // Every save is fsynced; a memory file system keeps hundreds of histories quick.
    const fs::path shm = "/dev/shm";
    // With the error_code overload a system that has no /dev/shm answers false instead of
    // throwing, and the function goes on to the temporary directory. A directory this process may
    // not write to is passed over in the same way.
    std::error_code error;
    if (fs::is_directory(shm, error) && access(shm.c_str(), W_OK) == 0)
        return shm;
    return fs::temp_directory_path();
}

// Pairs an exported file with the days the model held at that moment. An import many steps later,
// perhaps into another journal, is compared with these entries and not with what the journal has
// become since.
struct Archive {
    fs::path path;
    Entries entries;
};

// What the day list showed at the last look: its query, and per day its items and those shown.
struct Listing {
    // Both sets are needed to judge the next look. An item in neither was added since and may be
    // shown; an item in "all" but not in "shown" was filtered out before and must match the search
    // to appear.
    struct Day {
        std::set<Uuid> all;
        std::set<Uuid> shown;
    };
    QString query;
    std::map<Uuid, Day> days;
};

// The library and the worker live from start() to stop(). The rest, such as the model, the
// archives, the blocked paths and the deletions not yet sent, outlasts a restart, as the files and
// the trader's memory would. The worker's callbacks capture this object's address, so it must not
// move; World therefore holds it by unique_ptr.
struct Computer {
    Computer(std::string name, std::string device, const fs::path& root, norvel::FakeSyncBackend& remote)
        : name(std::move(name)), device(std::move(device)), root(root),
          paths(norvel::JournalPaths::inRoot(root / "Journals")), remote(remote) {
        fs::create_directories(root / "drop");
    }

    // The library is bootstrapped before the worker is made, because the worker is given the raw
    // pointer to it. The files the library is to open must be in place before this call.
    void start() {
        library = std::make_unique<ChaosLibrary>(paths);
        library->bootstrap();
        SyncWorkerOptions options;
        options.makeBackend = [this] { return std::make_unique<RemoteLink>(remote); };
        // The status texts are compared with English wording: settle() expects exactly "Synced
        // just now".
        options.language = QStringLiteral("en");
        worker = std::make_unique<SyncWorker>(library.get(), false, device, root / "sync", std::move(options));
        QObject::connect(worker.get(), &SyncWorker::statusTextChanged,
                         [this](const QString& text) { lastStatus = text; });
        worker->startEngine();
    }
    // The worker goes first, since it holds a raw pointer to the library.
    void stop() {
        worker.reset();
        library.reset();
    }

    // Reads the file itself, past the library. A missing file and one that does not decode both
    // read as no days, so either shows up as a difference wherever the model expects days.
    Entries readDisk(const Uuid& journal) const {
        const auto bytes = norvel::readFileBytes(paths.journalJSON(journal));
        if (!bytes)
            return {};
        try {
            return norvel::JournalSyncEncoding::decodeSnapshot(*bytes).entries;
        } catch (const std::exception&) {
            return {};
        }
    }
    // This refers to the live list inside the open store. A command may change or replace that
    // list, so whoever needs the days afterwards copies them first. A journal must be open.
    const Entries& storeEntries() const { return library->activeStore()->entries; }

    std::string name;
    std::string device;
    fs::path root;
    norvel::JournalPaths paths;
    norvel::FakeSyncBackend& remote;
    std::unique_ptr<ChaosLibrary> library;
    std::unique_ptr<SyncWorker> worker;
    ComputerModel model;
    QString lastStatus;
    std::vector<Archive> archives;
    // Filled by deleteJournal() and handed to the worker by syncPass(). Keeping the ids here and
    // not in the worker lets a deletion wait through a restart and still go out with the next
    // pass.
    std::vector<QString> deletionsToSync;
    // Every word this computer ever held in each journal: what its deletion of one may take elsewhere.
    std::map<Uuid, std::set<std::string>> seen;
    Listing lastListing;
    std::set<fs::path> blockers; // the directories standing where temporary files go
};

// One history played on two fresh computers.
class World {
  public:
    // Drawn from the seed: whether trading.json travels too, and whether the second trader keeps to
    // a journal of their own.
    struct Setting {
        // playHistory() derives both settings from the seed: even seeds send trading.json along,
        // seeds 1, 5, 9 and so on keep the second trader in their own journal, and 3, 7, 11 and so
        // on do neither.
        bool tradingSync = false;
        bool apart = false;
    };

    World(bool narrate, Setting setting) : narrate(narrate) {
        // This setting is global to the process, so two Worlds cannot be alive at once in one
        // process. The destructor puts it back to false for the tests that run after.
        AppSettings::instance()->setSyncTradingSnapshots(setting.tradingSync);
        static int counter = 0;
        // The process number keeps parallel test processes apart, and the counter the many
        // histories that shrinking plays within one process.
        root = scratchRoot() / ("norvel-library-chaos-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        // An earlier process with the same number may have left a directory behind, and its files
        // would be opened as if they belonged to this history.
        fs::remove_all(root);
        computers.push_back(std::make_unique<Computer>("A", "AAAAAAAA-laptop", root / "a", remote));
        computers.push_back(std::make_unique<Computer>("B", "BBBBBBBB-desktop", root / "b", remote));
        // The first computer's files are written before any library starts, as bootstrap() is what
        // opens them. The second computer gets none and begins with what its library makes by
        // itself.
        seedJournal(*computers[0]);
        for (auto& computer : computers) {
            computer->start();
            adopt(*computer);
        }
        // Each starts with a journal of its own; the first passes make both know both.
        for (int i : {0, 1, 0})
            syncPass(*computers[std::size_t(i)]);
        // Mostly both traders open the same journal, so that their edits meet.
        Computer& b = *computers[1];
        if (!setting.apart)
            b.library->selectJournal(qid(fixedId(1)));
        // The journal was switched behind the model's back, so its state has to be taken over
        // again before the first check.
        adopt(b);
        // The windows are open from the start.
        for (auto& computer : computers)
            check(*computer);
        if (!failure.empty())
            failure = "at the start: " + failure;
    }
    ~World() {
        // Both computers stop before their directory is removed, since a running library or worker
        // could still be using the files. Errors of the removal are ignored because a destructor
        // must not throw.
        for (auto& computer : computers)
            computer->stop();
        std::error_code ignored;
        fs::remove_all(root, ignored);
        AppSettings::instance()->setSyncTradingSnapshots(false);
    }

    // The first computer starts with a journal of a few days; the second with an empty one.
    void seedJournal(Computer& c) {
        // The days lie 2, 5 and 9 days back. There is none for today, so the first Ctrl+N has a
        // page to make, and all three are old enough to be reviewed.
        const QDate today = QDate::currentDate();
        norvel::JournalCatalogSnapshot catalog;
        catalog.activeJournalID = fixedId(1);
        catalog.journals = {journalInfo(1, "交易日记")};
        writeText(c.paths.catalogURL(), norvel::JournalSyncEncoding::encode(catalog));
        norvel::JournalSnapshot journal;
        int n = 0;
        for (const int back : {2, 5, 9}) {
            std::vector<JournalItem> items;
            // An even distance gives one item and an odd one two, so the three days hold 1, 2 and
            // 2 items. The second item of a day is tagged BTC, which gives the tag search
            // something to find from the start.
            for (int i = 0; i <= back % 2; ++i) {
                ++n;
                // The numbers from 9001 up are far above the tokens of the steps, which end at
                // 139, so a seeded word such as "k90010q" is never typed again by a step.
                const std::string token = tokenText(9000 + n);
                items.push_back(itemWith(n, i ? "BTC" : "", "entry at the range high " + token));
                // The seeded words count as typed by the trader, so they too must survive to the
                // end unless a step takes them away.
                intent.typed(fixedId(1), token);
            }
            // The distances rise, so the days come newest first, the order the model keeps as
            // well.
            journal.entries.push_back(entryOn(n, today.addDays(-back), items));
        }
        writeText(c.paths.journalJSON(fixedId(1)), norvel::JournalSyncEncoding::encode(journal));
    }

    // Runs the steps; the first broken expectation ends the history.
    void play(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size() && failure.empty(); ++i) {
            const std::string said = perform(steps[i]);
            // The sentence is stored before the checks run, so that the step number they put into
            // a failure is that of the step just played, counted from 1.
            story.push_back(said);
            if (narrate)
                std::cerr << "  " << story.size() << ". " << said << "\n";
            // Both computers are checked after each step, not just the one it was aimed at:
            // typeBoth, deleteElsewhere and debounce change the other one too.
            for (auto& computer : computers)
                check(*computer, computer.get() == computers[std::size_t(steps[i].computer)].get());
            if (!failure.empty())
                failedStep = int(story.size());
        }
        // The final syncing is only worth judging when the history itself held. After a failure it
        // would merely pile up consequences.
        if (failure.empty())
            settle();
    }

    // Empty as long as every expectation held. This is the verdict that playHistory() hands on.
    std::string failure;
    int failedStep = 0;
    std::vector<std::string> story;

  private:
    // -----------------------------------------------------------------------------------------
    // Bookkeeping

    void fail(const std::string& what) {
        // The first failure wins. A step runs on after a fail(), and what it finds then may only
        // follow from the first.
        if (failure.empty())
            failure = what;
    }

    static QString dayOf(const JournalEntry& entry) { return QString::fromStdString(JournalLibrary::dayKeyOf(entry)); }

    // The place of the item is counted from 1 for the reader of the story. It is looked up in the
    // entry as it is now, so callers build this label before they delete or change the item.
    static std::string where(const JournalEntry* entry, const JournalItem* item = nullptr) {
        std::string text;
        if (item && entry) {
            const auto at = std::find_if(entry->items.begin(), entry->items.end(),
                                         [&](const JournalItem& i) { return i.id == item->id; });
            text = "item " + std::to_string(at - entry->items.begin() + 1) + " of ";
        }
        if (entry)
            text += dayOf(*entry).toStdString();
        return text;
    }

    // The tokens written nowhere yet: lost when the process ends without a write.
    std::set<std::string> pendingTokens(Computer& c) {
        // Words in the open journal's memory that its journal.json lacks: with k50q and k70q in
        // memory and k50q on disk, k70q is pending. Only the open journal can have such words,
        // because switching away is refused until its edits are written. Ask before a restart,
        // which replaces the memory.
        std::set<std::string> pending;
        const std::set<std::string> onDisk = tokensOf(c.model.activeJournal().disk);
        for (const auto& token : tokensOf(c.model.memory))
            if (!onDisk.contains(token))
                pending.insert(token);
        return pending;
    }

    bool anyBlocked(Computer& c) {
        // True when the catalog or one of the journals is refused, not only the open one. For the
        // open one alone there is activeBlocked().
        return c.model.catalogBlocked || std::any_of(c.model.journals.begin(), c.model.journals.end(),
                           [](const JournalModel& journal) { return journal.blocked; });
    }
    bool activeBlocked(Computer& c) { return c.model.activeJournal().blocked; }

    // Ties of one date keep the order the store happened to load them in; the model follows it.
    static void followStoreOrder(Entries& entries, const Entries& store) {
        // Sorts newest first, as the store does, and settles equal dates by the place each day has
        // in the store. A day the store does not know reads as place 0 and comes first within its
        // date; the comparison of contents is what reports it.
        std::map<Uuid, std::size_t> position;
        for (std::size_t i = 0; i < store.size(); ++i)
            position[store[i].id] = i;
        std::stable_sort(entries.begin(), entries.end(), [&](const JournalEntry& a, const JournalEntry& b) {
            if (a.date != b.date)
                return a.date > b.date;
            return position[a.id] < position[b.id];
        });
    }

    // Call this after the library has opened the journal, because the order is taken from the
    // store that is open then. The selection comes last so that it is made on the list in its
    // final order.
    void bind(Computer& c, const Uuid& id) {
        c.model.bind(id);
        followStoreOrder(c.model.memory, c.storeEntries());
        c.model.ensureSelection();
    }

    static void readCatalog(Computer& c) {
        // Reads what a restart would open. If the catalog does not load, the last known values
        // stay and check() reports the file.
        const auto loaded = norvel::JournalCatalogLoader::load(c.paths.catalogURL(), c.paths.catalogBackupURL(), 1);
        if (const norvel::JournalCatalogSnapshot* catalog = loaded.snapshot()) {
            c.model.savedCatalog.clear();
            for (const auto& info : catalog->journals)
                c.model.savedCatalog.emplace_back(info.id, info.name);
            c.model.savedActive = catalog->activeJournalID;
        }
    }

    // Takes the library's state as the model's own: after a pass, whose merges the model does not
    // predict, and at the start.
    void adopt(Computer& c) {
        // What is copied here agrees with the library by construction, so the next check() cannot
        // object to it. That is why syncPass() makes its own comparisons with the typed words and
        // the files before it calls this.
        JournalLibrary& library = *c.library;
        // The files are read next, and until the writer is done they may still be behind the
        // memory.
        library.waitForWrites();
        ComputerModel& m = c.model;
        std::vector<JournalModel> journals;
        for (const QVariant& row : library.journals()) {
            const QVariantMap map = row.toMap();
            JournalModel journal;
            journal.id = *Uuid::parse(map.value("id").toString().toStdString());
            journal.name = map.value("name").toString().toStdString();
            journal.disk = c.readDisk(journal.id);
            if (const auto bytes = norvel::readFileBytes(c.paths.tradingJSON(journal.id)))
                if (const auto snapshot = norvel::TradingPositionSnapshot::decode(*bytes))
                    journal.positions = snapshot->positions;
            // The journals are built anew, so the refusal has to be found again from the paths
            // that are blocked. A journal that came in with this pass has no blocker and can be
            // written, even while older ones are refused.
            journal.blocked = c.blockers.contains(fs::path(c.paths.journalJSON(journal.id).string() + ".tmp"));
            journals.push_back(std::move(journal));
        }
        m.journals = std::move(journals);
        m.active = *Uuid::parse(library.activeJournalId().toStdString());
        m.memory = c.storeEntries();
        m.selected = library.selectedEntryId();
        m.search = library.searchText();
        m.dirty = library.isDirty();
        m.timerArmed = c.library->saveTimerActive();
        // A pass writes catalog.json only when it changed a journal's listing.
        readCatalog(c);
        const QString saved = library.pageSavedState();
        // The failure is recognised by its beginning and the saved text as a whole; any other
        // text, the empty one included, counts as nothing shown.
        m.saved = saved.startsWith(kSaveFailed) ? Saved::failed : saved == kSaved ? Saved::saved : Saved::none;
        noteSeen(c);
    }

    // Adds and never removes, so a word stays seen after it was deleted. The open journal
    // contributes its memory as well, because the words typed but not yet written are known to
    // this trader too.
    static void noteSeen(Computer& c) {
        for (const JournalModel& journal : c.model.journals)
            c.seen[journal.id].merge(tokensOf(journal.disk));
        c.seen[c.model.active].merge(tokensOf(c.model.memory));
    }

    // -----------------------------------------------------------------------------------------
    // The checks after every command

    // The computer a step acted on gets every look; the other one the cheaper ones.
    void check(Computer& c, bool thorough = true) {
        noteSeen(c);
        if (!failure.empty())
            return;
        // All differences of one look are gathered and reported together. The order of the checks
        // matters for shrinking: failureKind() reads only the first line, so the first difference
        // found names the fault.
        std::ostringstream out;
        JournalLibrary& library = *c.library;
        ComputerModel& m = c.model;
        // The model knows the files as they are once the writer has written what it was handed.
        library.waitForWrites();

        // Journals, in the catalog's order.
        const QVariantList journals = library.journals();
        std::ostringstream names;
        // The sizes are compared first and the loop stops at the first mismatch, so neither list
        // is read beyond its end.
        bool journalsMatch = int(journals.size()) == int(m.journals.size());
        for (std::size_t i = 0; journalsMatch && i < m.journals.size(); ++i) {
            const QVariantMap row = journals[qsizetype(i)].toMap();
            const JournalModel& journal = m.journals[i];
            // The open journal counts the days in memory, which may be ahead of its file. The
            // others have nothing pending and count the days on disk.
            const int entryCount = journal.id == m.active ? int(m.memory.size()) : int(journal.disk.size());
            journalsMatch = row.value("id").toString() == qid(journal.id) &&
                            row.value("name").toString() == fromUtf8(journal.name) &&
                            row.value("isActive").toBool() == (journal.id == m.active) &&
                            row.value("entryCount").toInt() == entryCount &&
                            row.value("positionsCount").toInt() == int(journal.positions.size());
        }
        if (!journalsMatch) {
            out << "journal list: expected";
            for (const auto& journal : m.journals)
                out << " '" << journal.name << "'" << (journal.id == m.active ? "*" : "");
            out << ", the window shows";
            for (const QVariant& row : journals)
                out << " '" << row.toMap().value("name").toString().toStdString() << "'"
                    << (row.toMap().value("isActive").toBool() ? "*" : "");
            out << "\n";
        }
        if (library.activeJournalId() != qid(m.active))
            out << "active journal: expected " << qid(m.active).toStdString() << "\n";

        // catalog.json.
        const auto loaded = norvel::JournalCatalogLoader::load(c.paths.catalogURL(), c.paths.catalogBackupURL(), 1);
        // Compared with what was last written and not with the current list: while the catalog is
        // refused, a name or an open journal may be newer in the window than in the file. Order,
        // ids, names and the active journal must agree.
        if (const norvel::JournalCatalogSnapshot* catalog = loaded.snapshot()) {
            std::vector<std::pair<Uuid, std::string>> onDisk;
            for (const auto& info : catalog->journals)
                onDisk.emplace_back(info.id, info.name);
            if (onDisk != m.savedCatalog || catalog->activeJournalID != m.savedActive)
                out << "catalog.json differs from the journals last written\n";
        } else {
            out << "catalog.json does not load\n";
        }

        // What the trader typed, in memory; and what journal.json holds of every journal.
        if (auto diff = compareEntries(m.memory, c.storeEntries()))
            out << "the active journal in memory differs from what the trader typed:\n" << *diff;
        else {
            // The contents agree at this point, so both lists can be read by the same index. The
            // order is looked at separately because the window takes its first day and its
            // fallback choices from it.
            for (std::size_t i = 0; i < m.memory.size(); ++i)
                if (m.memory[i].id != c.storeEntries()[i].id) {
                    out << "the store's list order differs from the model's\n";
                    break;
                }
        }
        for (const JournalModel& journal : m.journals) {
            if (auto diff = compareEntries(journal.disk, c.readDisk(journal.id)))
                out << "journal.json of '" << journal.name << "' differs from what was saved:\n" << *diff;
        }
        // Compares the library with its file directly, without the model. It therefore also holds
        // after a pass, when the model has just been copied from the library.
        if (!library.isDirty() && !anyBlocked(c) && library.activeStore()) {
            // Nothing pending: what the window shows is on disk.
            if (auto diff = compareEntries(c.storeEntries(), c.readDisk(m.active)))
                out << "shown as saved but journal.json differs:\n" << *diff;
        }
        // Goes by what journal.json names and not by what the window shows. A picture removed
        // while the disk refuses writes must keep its file until the json that names it has been
        // replaced, or a restart would open an item whose picture is gone.
        for (const JournalModel& journal : m.journals)
            for (const auto& entry : journal.disk)
                for (const auto& item : entry.items)
                    for (const auto& image : item.imageFilenames)
                        if (!fs::exists(c.paths.imagesDirectory(journal.id) / image))
                            out << "image " << image << " of '" << journal.name << "' is missing\n";

        // The saved state.
        if (library.isDirty() != m.dirty)
            out << "pending edits: the library says " << library.isDirty() << ", expected " << m.dirty << "\n";
        if (c.library->saveTimerActive() != m.timerArmed)
            out << "the save timer runs: " << c.library->saveTimerActive() << ", expected " << m.timerArmed << "\n";
        const QString saved = library.pageSavedState();
        const bool savedRight = m.saved == Saved::failed  ? saved.startsWith(kSaveFailed)
                                : m.saved == Saved::saved ? saved == kSaved
                                                          : saved.isEmpty();
        if (!savedRight)
            out << "saved state: '" << saved.toStdString() << "', expected "
                << (m.saved == Saved::failed ? "a failure" : m.saved == Saved::saved ? "saved" : "nothing") << "\n";

        // Search, selection and the page.
        if (library.searchText() != m.search)
            out << "search text: '" << library.searchText().toStdString() << "'\n";
        if (library.selectedEntryId() != m.selected)
            out << "selected day: " << library.selectedEntryId().toStdString() << ", expected "
                << m.selected.toStdString() << "\n";
        const JournalEntry* selected = m.entry(m.selected);
        if (library.hasSelectedDay() != (selected != nullptr))
            out << "hasSelectedDay: " << library.hasSelectedDay() << "\n";
        if (selected) {
            if (library.selectedDayKey() != dayOf(*selected))
                out << "selectedDayKey: " << library.selectedDayKey().toStdString() << "\n";
            const QDate date = JournalLibrary::dateOf(*selected);
            if (library.pageDateLabel() != JournalLibrary::bigDateLabel(date))
                out << "pageDateLabel: " << library.pageDateLabel().toStdString() << "\n";
            // Today's page cannot be reviewed yet and neither can a later one: only a date before
            // today is eligible.
            if (library.pageIsToday() != (date == QDate::currentDate()) ||
                library.pageReviewEligible() != (date < QDate::currentDate()))
                out << "pageIsToday or pageReviewEligible is wrong\n";
        }
        // Closed results and open positions by day, from the active journal's positions.
        std::map<QString, double> results;
        // These count positions by the day they were opened. Only a closed position creates a key
        // in results, so a day that has nothing but open ones shows no result at all, which is
        // different from a result of 0.
        std::map<QString, int> closed;
        std::map<QString, int> open;
        for (const auto& position : m.activeJournal().positions) {
            const QString key = QString::fromStdString(JournalLibrary::positionDayKey(position.openTime));
            if (position.closeTime) {
                // Commissions are stored as negative amounts, so adding them takes the cost off: a
                // gain of 7.5 with a commission of -0.5 gives 7.0. Amounts of different assets are
                // summed as they are.
                double net = position.realizedPnl + position.fundingPnl;
                for (const auto& [asset, amount] : position.commissions)
                    net += amount;
                results[key] += net;
                ++closed[key];
            } else {
                ++open[key];
            }
        }
        // contains() is asked before the value is read, since operator[] would create the key and
        // the day would count as having a result in the checks below.
        if (selected) {
            const QString key = dayOf(*selected);
            if (library.pageHasPnl() != results.contains(key) ||
                std::abs(library.pagePnl() - (results.contains(key) ? results[key] : 0.0)) > 1e-9)
                out << "the page's result: " << library.pageHasPnl() << " " << library.pagePnl() << "\n";
        }
        // The page filters strictly by the current search. The lenience for items that were shown
        // before belongs to the day list alone.
        if (selected)
            compareItems(*selected, library.items(), m.search, "the page", out);
        else if (!library.items().isEmpty())
            out << "the page shows items with no day selected\n";

        // The day list: every day, or under a search every day with an item that matches. While the
        // query stays the same, a row keeps showing the items it showed and shows the items added
        // since, so that nothing vanishes while it is being edited.
        const QString query = m.search.trimmed().toCaseFolded();
        // Two texts are the same query when they differ only in case or outer blanks, such as "
        // btc" and "BTC". An empty query filters nothing, so it has nothing to carry over.
        const bool sameQuery = !query.isEmpty() && query == c.lastListing.query;
        Listing listing{query, {}};
        const QVariantList rows = library.days();
        std::set<Uuid> rowDays;
        for (qsizetype r = 0; r < rows.size(); ++r) {
            const QVariantMap row = rows[r].toMap();
            // Equal keys may follow each other, since a merge or an import can leave two days of
            // one date. The comparison relies on the keys sorting as text in the order of their
            // dates.
            if (r > 0 && rows[r - 1].toMap().value("dayKey").toString() < row.value("dayKey").toString())
                out << "the day list is not newest first\n";
            const JournalEntry* entry = m.entry(row.value("entryId").toString());
            // The insert answers false for a day already seen, so a day listed twice is caught
            // here together with an unknown day and one under a wrong date.
            if (!entry || row.value("dayKey").toString() != dayOf(*entry) || !rowDays.insert(entry->id).second) {
                out << "the day list shows a day the trader does not have: " << row.value("entryId").toString().toStdString()
                    << "\n";
                continue;
            }
            const std::string label = "day list row " + dayOf(*entry).toStdString();
            if (row.value("itemCount").toInt() != int(entry->items.size()))
                out << label << ": itemCount " << row.value("itemCount").toInt() << "\n";
            if (row.value("isSelected").toBool() != (qid(entry->id) == m.selected))
                out << label << ": isSelected " << row.value("isSelected").toBool() << "\n";
            const QString key = dayOf(*entry);
            // Reading closed and open may add a key with 0, which is the right count for a day
            // without positions. Those two maps are only read by value, unlike results, whose keys
            // carry meaning.
            if (row.value("hasPnl").toBool() != results.contains(key) ||
                std::abs(row.value("dayPnl").toDouble() - (results.contains(key) ? results[key] : 0.0)) > 1e-9 ||
                row.value("closedPositions").toInt() != closed[key] || row.value("openPositions").toInt() != open[key])
                out << label << ": positions " << row.value("closedPositions").toInt() << " closed, "
                    << row.value("openPositions").toInt() << " open, result " << row.value("dayPnl").toDouble() << "\n";

            // Points into the previous listing, which therefore has to stay until all rows are
            // done. With another query it is the end iterator, and then only a match allows an
            // item to be shown.
            const auto before = sameQuery ? c.lastListing.days.find(entry->id) : c.lastListing.days.end();
            const auto allowed = [&](const JournalItem& item) {
                if (itemMatches(*entry, item, m.search))
                    return true;
                if (before == c.lastListing.days.end())
                    return false;
                // Example: the search k50q shows an item whose text is then replaced. The item no
                // longer matches but was shown, so it may stay. An item added since the last look
                // is not in "all" and may appear. One that was known and hidden must match first.
                return before->second.shown.contains(item.id) || !before->second.all.contains(item.id);
            };
            auto& listed = listing.days[entry->id];
            for (const auto& item : entry->items)
                listed.all.insert(item.id);
            const QVariantList maps = row.value("items").toList();
            std::vector<const JournalItem*> shownItems;
            std::size_t next = 0;
            // Walks the shown items and the day's items side by side, which also proves the order.
            // With items 1, 2, 3 and a row showing 1 and 3, item 2 is skipped and reported only if
            // it matches the search. An id that is not found before the end is foreign or out of
            // order.
            for (const QVariant& map : maps) {
                const QString id = map.toMap().value("itemId").toString();
                while (next < entry->items.size() && qid(entry->items[next].id) != id) {
                    if (itemMatches(*entry, entry->items[next], m.search))
                        out << label << ": the matching item " << describe(entry->items[next]) << " is not shown\n";
                    ++next;
                }
                if (next == entry->items.size()) {
                    out << label << ": shows an item it does not hold, or out of order: " << id.toStdString() << "\n";
                    break;
                }
                const JournalItem& item = entry->items[next++];
                if (!allowed(item))
                    out << label << ": shows " << describe(item) << ", which the search does not find\n";
                listed.shown.insert(item.id);
                shownItems.push_back(&item);
            }
            // The items after the last one shown were not passed in the walk above. After a
            // foreign id the walk stands at the end already, and nothing is reported twice.
            for (; next < entry->items.size(); ++next)
                if (itemMatches(*entry, entry->items[next], m.search))
                    out << label << ": the matching item " << describe(entry->items[next]) << " is not shown\n";
            if (maps.isEmpty())
                out << label << ": listed with no item shown\n";
            // After a broken walk there are fewer model items than rows. compareItemMaps() stops
            // at the shorter list, so the pairs it compares still belong together.
            compareItemMaps(shownItems, maps, label, out);
        }
        // The opposite direction: a day with a match must have a row. A row for a day without a
        // match is not an error in itself; whether its items may be shown was judged above.
        for (const auto& entry : m.memory)
            if (entryMatches(entry, m.search) && !rowDays.contains(entry.id))
                out << "the day list leaves out " << describe(entry) << "\n";
        // Replaced only now, because the iterators and the lenience above refer to the previous
        // look. The next check measures against what this one saw.
        c.lastListing = std::move(listing);

        // The month grid: a day with a wrong verdict is down, with a correct one up, else journaled;
        // of two days with one date, the later in the store's list sets the mark.
        std::map<QString, QString> states;
        for (const auto& entry : m.memory) {
            bool wrong = false;
            bool correct = false;
            for (const auto& item : entry.items)
                if (item.review)
                    (item.review->verdict == norvel::JournalReviewVerdict::wrong ? wrong : correct) = true;
            // One state per date, shared by days that fall on the same date. A wrong verdict
            // outweighs a correct one within a day; a day without verdicts only fills an empty
            // state, so it does not wipe out the mark of another day of that date.
            QString& state = states[dayOf(entry)];
            if (wrong || correct)
                state = wrong ? QStringLiteral("down") : QStringLiteral("up");
            else if (state.isEmpty())
                state = QStringLiteral("journaled");
        }
        // The cheaper look passes an empty list here, so the grid is skipped for the computer that
        // did not act. Cells of the neighbouring months are left out of the comparison.
        for (const QVariant& cell : thorough ? library.calendarDays() : QVariantList()) {
            const QVariantMap map = cell.toMap();
            if (!map.value("inMonth").toBool())
                continue;
            const QString key = map.value("dayKey").toString();
            QString expected = states.contains(key) ? states[key] : QStringLiteral("empty");
            // A result from closed positions outranks the verdicts: a day reviewed as wrong but
            // closed with a gain is up. A result of exactly 0 counts as up.
            if (results.contains(key))
                expected = results[key] >= 0 ? QStringLiteral("up") : QStringLiteral("down");
            if (map.value("state").toString() != expected)
                out << "month grid " << key.toStdString() << ": " << map.value("state").toString().toStdString()
                    << ", expected " << expected.toStdString() << "\n";
        }

        // The tag list: each tag once, whatever its case.
        std::set<QString> tags;
        for (const auto& entry : m.memory)
            for (const auto& item : entry.items)
                if (const QString tag = fromUtf8(item.tag).trimmed(); !tag.isEmpty())
                    tags.insert(tag.toLower());
        std::set<QString> shownTags;
        for (const QVariant& row : library.tags())
            shownTags.insert(row.toMap().value("tag").toString().toLower());
        if (tags != shownTags)
            out << "the tag list differs\n";

        if (!out.str().empty())
            fail("after step " + std::to_string(story.size()) + " on " + c.name + ": " + out.str());
    }

    void compareItems(const JournalEntry& entry, const QVariantList& maps, const QString& search,
                      const std::string& label, std::ostringstream& out) {
        // Here the items shown must be exactly those that match. Unequal counts end the
        // comparison, since pairing by place would then report each following item as wrong.
        std::vector<const JournalItem*> expected;
        for (const auto& item : entry.items)
            if (itemMatches(entry, item, search))
                expected.push_back(&item);
        if (std::size_t(maps.size()) != expected.size()) {
            out << label << ": " << maps.size() << " items shown, expected " << expected.size() << "\n";
            return;
        }
        compareItemMaps(expected, maps, label, out);
    }

    void compareItemMaps(const std::vector<const JournalItem*>& expected, const QVariantList& maps,
                         const std::string& label, std::ostringstream& out) {
        // Pairs by place and puts all wrong fields of one item into one line. The body, the tag
        // and the note are printed as the window gave them, so the report shows both sides.
        for (std::size_t i = 0; i < expected.size() && i < std::size_t(maps.size()); ++i) {
            const QVariantMap map = maps[qsizetype(i)].toMap();
            const JournalItem& item = *expected[i];
            QStringList images;
            for (const auto& name : item.imageFilenames)
                images << fromUtf8(name);
            // An item without a review must show an empty verdict and an empty note; a missing
            // review and a review with an empty note differ only in the verdict.
            const QString review = item.review ? QString::fromLatin1(norvel::toString(item.review->verdict)) : QString();
            const QString note = item.review ? fromUtf8(item.review->note) : QString();
            std::ostringstream wrong;
            if (map.value("itemId").toString() != qid(item.id))
                wrong << " id";
            if (map.value("tag").toString() != fromUtf8(item.tag))
                wrong << " tag '" << map.value("tag").toString().toStdString() << "'";
            if (map.value("review").toString() != review)
                wrong << " review";
            if (map.value("images").toStringList() != images)
                wrong << " images";
            if (map.value("body").toString() != fromUtf8(item.body))
                wrong << " body '" << map.value("body").toString().toStdString() << "'";
            if (map.value("reviewNote").toString() != note)
                wrong << " note '" << map.value("reviewNote").toString().toStdString() << "'";
            if (map.value("isEmpty").toBool() != itemIsEmpty(item))
                wrong << " isEmpty";
            if (!wrong.str().empty())
                out << label << ", item " << (i + 1) << " " << describe(item) << ":" << wrong.str() << "\n";
        }
    }

    // -----------------------------------------------------------------------------------------
    // The commands

    const JournalEntry* dayAt(Computer& c, int index) {
        // Picks from the rows the window shows, as a trader can only click those, and returns the
        // model's day of the same id. The pointer leads into the model's list and is void once a
        // day is added or removed, so callers copy the id before they change anything.
        const QVariantList rows = c.library->days();
        if (rows.isEmpty())
            return nullptr;
        return c.model.entry(rows[index % rows.size()].toMap().value("entryId").toString());
    }

    std::pair<JournalEntry*, JournalItem*> itemAt(Computer& c, int index) {
        // The page's items as filtered by the search, so an item hidden by the search is not hit
        // by a step. Both pointers are null on an empty page and otherwise lead into the model,
        // where the caller makes the change.
        const QVariantList items = c.library->items();
        if (items.isEmpty())
            return {nullptr, nullptr};
        return c.model.item(items[index % items.size()].toMap().value("itemId").toString());
    }

    std::string perform(const Step& s) {
        Computer& c = *computers[std::size_t(s.computer)];
        const std::string who = c.name + ": ";
        std::string said = step(c, s);
        return who + said;
    }

    // Each case gives the library a command, makes the same change to the model and tells the
    // intent which words came or went, then returns the sentence for the story. A step that finds
    // nothing to aim at returns early and leaves both sides as they were. What the library did is
    // compared by check() afterwards, except where a case has to copy something the library made.
    std::string step(Computer& c, const Step& s) {
        ComputerModel& m = c.model;
        ChaosLibrary& library = *c.library;
        switch (s.kind) {
        case Kind::openToday: {
            const std::string today = JournalLibrary::dayKeyOf(QDate::currentDate());
            // Looked up before the command, so that it answers whether today had a page
            // beforehand. The iterator is into the model's list, which the library does not touch.
            const auto found = std::find_if(m.memory.begin(), m.memory.end(),
                                            [&](const JournalEntry& e) { return JournalLibrary::dayKeyOf(e) == today; });
            library.openOrCreateToday();
            m.search.clear();
            if (found != m.memory.end()) {
                m.selected = qid(found->id);
                return "press Ctrl+N: today's page opens";
            }
            const Entries& store = c.storeEntries();
            // The library chooses the ids of the new day and its item, so the model must copy
            // them. The conditions come first, as copying a wrong day unseen would make the model
            // agree with it: the front day must be unknown so far and hold one blank item.
            if (store.empty() || m.entry(qid(store.front().id)) || store.front().items.size() != 1 ||
                !itemIsEmpty(store.front().items.front())) {
                fail("Ctrl+N made no new day with one blank item at the front");
                return "press Ctrl+N";
            }
            m.memory.insert(m.memory.begin(), store.front());
            m.selected = qid(store.front().id);
            m.persist();
            return "press Ctrl+N: today's page is made";
        }
        case Kind::selectDay: {
            const JournalEntry* day = dayAt(c, s.a);
            if (!day)
                return "look at the empty day list";
            const QString id = qid(day->id);
            // One click in three goes through the month grid, which knows only the date. With two
            // days of one date it opens the first in the list, which need not be the day that was
            // picked.
            if (s.b % 3 == 0) {
                library.selectCalendarDay(dayOf(*day));
                const auto first = std::find_if(m.memory.begin(), m.memory.end(),
                                                [&](const JournalEntry& e) { return dayOf(e) == dayOf(*day); });
                m.selected = qid(first->id);
                return "click " + dayOf(*day).toStdString() + " in the month grid";
            }
            library.selectDay(id);
            m.selected = id;
            return "click " + where(day) + " in the day list";
        }
        case Kind::deleteDay: {
            const JournalEntry* day = dayAt(c, s.a);
            if (!day)
                return "look for a day to delete";
            const QString id = qid(day->id);
            const std::string label = where(day);
            // The words are given up before the day is removed, as they are read from it. From
            // here on the history may end without them.
            intent.dropped(m.active, tokensOf({*day}));
            const bool fromList = s.b % 2 == 0;
            if (fromList) {
                library.deleteDay(id);
            } else {
                // Deleting from the page takes the day that is open, so it is opened first. That
                // changes the selection even though the day is gone a moment later.
                library.selectDay(id);
                m.selected = id;
                library.deleteSelectedDay();
            }
            std::erase_if(m.memory, [&](const JournalEntry& e) { return e.id == day->id; });
            // Deleting another day from the list leaves the selection alone. Only when the
            // selected day itself went does a new one have to be chosen.
            if (!fromList || m.selected == id)
                m.reselect();
            m.persist();
            return fromList ? "delete " + label + " from the day list" : "open " + label + " and delete the day";
        }
        case Kind::addItem: {
            // An even draw uses the button of the open page, an odd one a row of the day list. The
            // second may add to a day that is not selected.
            const JournalEntry* day = s.a % 2 == 0 ? m.entry(m.selected) : dayAt(c, s.b);
            if (!day)
                return "add an item with no day shown";
            const QString id = qid(day->id);
            const std::string label = where(day);
            if (s.a % 2 == 0)
                library.addItem();
            else
                library.addItemTo(id);
            JournalEntry* entry = m.entry(id);
            const auto stored = std::find_if(c.storeEntries().begin(), c.storeEntries().end(),
                                             [&](const JournalEntry& e) { return e.id == entry->id; });
            // As with a new day, the id of the item comes from the library. It is copied only
            // after it is certain that one blank item was appended at the end and no other was
            // added.
            if (stored == c.storeEntries().end() || stored->items.size() != entry->items.size() + 1 ||
                !itemIsEmpty(stored->items.back())) {
                fail("adding an item to " + label + " did not append one blank item");
                return "add an item to " + label;
            }
            entry->items.push_back(stored->items.back());
            m.persist();
            return "add an item to " + label;
        }
        case Kind::deleteItem: {
            auto [entry, item] = itemAt(c, s.a);
            if (!item)
                return "look for an item to delete";
            const std::string label = where(entry, item);
            const QString id = qid(item->id);
            const bool empty = itemIsEmpty(*item);
            if (s.b % 2 == 0)
                library.deleteEmptyItem(id);
            else
                library.deleteItem(id);
            // deleteEmptyItem() leaves an item with content alone, which is what a trader gets who
            // cancels the question. The model returns unchanged, so a deletion that went through
            // regardless would be reported by the next check.
            if (s.b % 2 == 0 && !empty)
                return "click delete on " + label + " and cancel the confirmation";
            intent.dropped(m.active, tokensOf(*item));
            // Copied because item points into the list that is being compacted; its target would
            // change while the comparison runs.
            const Uuid itemId = item->id;
            const bool pictured = !item->imageFilenames.empty();
            std::erase_if(entry->items, [&](const JournalItem& i) { return i.id == itemId; });
            // A day does not outlive its last item. Its id is copied first for the same reason as
            // that of the item.
            if (entry->items.empty()) {
                const QString entryId = qid(entry->id);
                std::erase_if(m.memory, [&](const JournalEntry& e) { return qid(e.id) == entryId; });
                if (m.selected == entryId)
                    m.reselect();
            }
            // The pictures go with the item; refused, their change stamps the catalog with the next write.
            if (!m.persist() && pictured)
                m.picturesChanged();
            return "delete " + label;
        }
        case Kind::typeBody: {
            auto [entry, item] = itemAt(c, s.a);
            if (!item)
                return "look for an item to type into";
            const std::string token = tokenText(s.token);
            // One draw in three replaces the text, the others append to it, and in an empty item
            // there is no difference.
            const bool replace = s.b % 3 == 0 || item->body.empty();
            std::string text = replace ? token : item->body + " " + token;
            if (s.c % 5 == 0)
                text += " 止损";
            const std::string label = where(entry, item);
            const QString typed = QString::fromStdString(text);
            // Two calls stand for keystrokes: the text without its last character, then the whole,
            // so that "k50q" reaches the library as "k50" first. The shorter text must not be what
            // ends up saved or synced.
            library.setItemBody(qid(item->id), typed.left(typed.size() - 1));
            library.setItemBody(qid(item->id), typed);
            std::set<std::string> gone = tokensOf(*item);
            item->body = text;
            for (const auto& kept : tokensIn(text))
                gone.erase(kept);
            intent.dropped(m.active, gone);
            intent.typed(m.active, token);
            // Typed text waits for the save timer or the next flush, whereas adding and deleting
            // days or items is written at once. Between the two lie the words that a kill may
            // lose.
            m.textEdited();
            return (replace ? "replace the text of " : "type at the end of ") + label + ": \"" + text + "\"";
        }
        case Kind::typeBoth: {
            // Both traders at one day, with no pass between them.
            Computer& other = *computers[&c == computers[0].get() ? 1 : 0];
            // Two traders with different journals open have no day in common, so the step does
            // nothing then.
            if (other.model.active != m.active)
                return "look for a day both traders have open (their journals differ)";
            std::vector<const JournalEntry*> shared;
            // Only days that hold an item on both sides qualify, because an item is drawn from
            // each of them. The draw goes through the model and not the window, so a search does
            // not narrow it here.
            for (const auto& entry : m.memory)
                if (const JournalEntry* there = other.model.entry(qid(entry.id)); there && !there->items.empty() &&
                                                                                  !entry.items.empty())
                    shared.push_back(&entry);
            if (shared.empty())
                return "look for a day both traders have";
            const JournalEntry& day = *shared[std::size_t(s.a) % shared.size()];
            const Uuid mine = day.items[std::size_t(s.b) % day.items.size()].id;
            const JournalEntry& otherDay = *other.model.entry(qid(day.id));
            const bool sameItem = s.c % 2 == 0 && std::any_of(otherDay.items.begin(), otherDay.items.end(),
                                                               [&](const JournalItem& item) { return item.id == mine; });
            // An even c puts both into one item if the other computer has it. Otherwise half of c
            // picks the item, since its last bit is used up: c = 7 gives 3, taken modulo the
            // count. This pick may still land on the same item, and then only the sentence
            // differs.
            const Uuid theirs = sameItem ? mine : otherDay.items[std::size_t(s.c / 2) % otherDay.items.size()].id;
            std::string said = "both type into " + dayOf(day).toStdString() + (sameItem ? ", into one item:" : ":");
            int salt = 1;
            // Salts 1 and 2 give each trader a word of their own: token 12 makes k121q and k122q.
            // Both append, so nothing is dropped and both words must come through the later merge.
            for (auto [computer, itemId] : {std::pair{&c, mine}, std::pair{&other, theirs}}) {
                ComputerModel& model = computer->model;
                auto [entry, item] = model.item(qid(itemId));
                const std::string token = tokenText(s.token, salt++);
                const std::string text = item->body.empty() ? token : item->body + " " + token;
                const QString typed = QString::fromStdString(text);
                computer->library->setItemBody(qid(item->id), typed.left(typed.size() - 1));
                computer->library->setItemBody(qid(item->id), typed);
                item->body = text;
                intent.typed(model.active, token);
                model.textEdited();
                said += " " + computer->name + " adds \"" + token + "\" to " + where(entry, item) + ";";
            }
            return said;
        }
        case Kind::setTag: {
            auto [entry, item] = itemAt(c, s.a);
            if (!item)
                return "look for an item to tag";
            static const char* const tags[] = {"BTC", "eth", "SOL", "止损", ""};
            std::string tag = tags[s.b % 5];
            // Half of the tags carry a word, so the words in tags are followed through merges like
            // those in texts. A word after an empty tag gets no leading blank.
            if (s.c % 2 == 0)
                tag += (tag.empty() ? "" : " ") + tokenText(s.token);
            const std::string label = where(entry, item);
            const QString typed = QString::fromStdString(tag);
            // Some tags are kept key by key as typed before their editing finishes.
            if ((s.b / 5) % 2 == 1 && !typed.isEmpty() && tag != item->tag) {
                // b / 5 decides this because b % 5 has already chosen the tag: b = 7 types "SOL"
                // key by key, b = 2 sets it at once. The half-typed tag must give way to the
                // finished one that setItemTag() brings next.
                library.keepTypedTag(qid(item->id), typed.left(typed.size() - 1));
                library.keepTypedTag(qid(item->id), typed);
            }
            library.setItemTag(qid(item->id), typed);
            // Setting the tag an item already has is no edit. Marking the model as pending here
            // would make the check demand a dirty library and a running timer.
            if (tag == item->tag)
                return "tag " + label + " \"" + tag + "\" again";
            std::set<std::string> gone;
            for (auto& token : tokensIn(item->tag))
                gone.insert(token);
            intent.dropped(m.active, gone);
            for (auto& token : tokensIn(tag))
                intent.typed(m.active, token);
            item->tag = tag;
            m.textEdited();
            return "tag " + label + " \"" + tag + "\"";
        }
        case Kind::setReview: {
            auto [entry, item] = itemAt(c, s.a);
            if (!item)
                return "look for an item to review";
            static const char* const verdicts[] = {"correct", "wrong", ""};
            const QString verdict = QString::fromLatin1(verdicts[s.b % 3]);
            const int noteMode = s.c % 3;
            // Three meanings: a null string leaves the note as it is, an empty but non-null one
            // clears it, and a text replaces it. isNull() is what separates the first two, as
            // isEmpty() is true for both.
            const QString note = noteMode == 0 ? QString() : noteMode == 1 ? QStringLiteral("") : QString::fromStdString(tokenText(s.token));
            const std::string label = where(entry, item);
            library.setItemReview(qid(item->id), verdict, note);
            std::set<std::string> before;
            if (item->review)
                for (auto& token : tokensIn(item->review->note))
                    before.insert(token);
            // Without a verdict there is no review, so its note goes with it, whatever note the
            // command carried, and its words are given up.
            if (verdict.isEmpty()) {
                item->review.reset();
                intent.dropped(m.active, before);
            } else {
                // Starting from the existing review keeps its note when only the verdict changes.
                norvel::JournalReview review = item->review.value_or(norvel::JournalReview{});
                review.verdict = verdict == QLatin1String("correct") ? norvel::JournalReviewVerdict::correct
                                                                    : norvel::JournalReviewVerdict::wrong;
                if (!note.isNull()) {
                    review.note = note.toStdString();
                    intent.dropped(m.active, before);
                    for (auto& token : tokensIn(review.note))
                        intent.typed(m.active, token);
                }
                item->review = review;
            }
            m.persist();
            if (verdict.isEmpty())
                return "clear the review of " + label;
            return "mark " + label + " " + verdict.toStdString() +
                   (note.isNull() ? "" : " with the note \"" + note.toStdString() + "\"");
        }
        case Kind::typeNote: {
            auto [entry, item] = itemAt(c, s.a);
            // A note belongs to a review, so an item without one offers nothing to type into.
            if (!item || !item->review)
                return "look for a reviewed item";
            const std::string token = tokenText(s.token);
            const std::string text = item->review->note.empty() ? token : item->review->note + " " + token;
            const std::string label = where(entry, item);
            const QString typed = QString::fromStdString(text);
            library.setItemReviewNote(qid(item->id), typed.left(typed.size() - 1));
            library.setItemReviewNote(qid(item->id), typed);
            item->review->note = text;
            intent.typed(m.active, token);
            m.textEdited();
            return "add \"" + token + "\" to the review note of " + label;
        }
        case Kind::addImage: {
            auto [entry, item] = itemAt(c, s.a);
            if (!item)
                return "look for an item to attach a picture to";
            // The token goes into the name and the contents, so no two pictures of a history are
            // alike.
            const fs::path file = c.root / "drop" / ("shot-" + std::to_string(s.token) + ".png");
            std::ofstream(file, std::ios::binary) << "png bytes " << s.token;
            const std::string label = where(entry, item);
            // The library stores the picture under a name of its own and returns it; an empty name
            // means failure. This is the name the model has to expect in the item.
            const QString name = library.addImageFromUrl(qid(item->id), QUrl::fromLocalFile(QString::fromStdString(file.string())));
            if (name.isEmpty()) {
                fail("attaching a picture to " + label + " failed");
                return "attach a picture to " + label;
            }
            // Kept like any edit when journal.json refuses it: pending, and written with the next write.
            item->imageFilenames.push_back(name.toStdString());
            m.picturesChanged();
            if (!m.persist())
                return "attach a picture to " + label + " while the disk refuses writes";
            return "attach a picture to " + label;
        }
        case Kind::removeImage: {
            JournalEntry* entry = m.entry(m.selected);
            // Only pictures the trader can see: those of the open day, in items the search lets
            // through.
            std::vector<JournalItem*> withImages;
            if (entry)
                for (auto& item : entry->items)
                    if (!item.imageFilenames.empty() && itemMatches(*entry, item, m.search))
                        withImages.push_back(&item);
            if (withImages.empty())
                return "look for a picture to remove";
            JournalItem* item = withImages[std::size_t(s.a) % withImages.size()];
            const std::string name = item->imageFilenames[std::size_t(s.b) % item->imageFilenames.size()];
            const std::string label = where(entry, item);
            library.removeImage(qid(item->id), QString::fromStdString(name));
            // Dropped like any edit; the file stays while journal.json names it (the check looks).
            std::erase(item->imageFilenames, name);
            m.picturesChanged();
            if (!m.persist())
                return "remove a picture of " + label + " while the disk refuses writes";
            return "remove a picture of " + label;
        }
        case Kind::search: {
            QString text;
            const std::set<std::string> tokens = tokensOf(m.memory);
            // Of ten draws four clear the search, three look for a word the journal holds, two
            // look for a tag text and one for a word that is not there. If the journal holds no
            // words, the second case clears the search too.
            switch (s.a % 10 < 4 ? 0 : s.a % 10 < 7 ? 1 : s.a % 10 < 9 ? 2 : 3) {
            case 0:
                break;
            case 1:
                if (!tokens.empty()) {
                    auto it = tokens.begin();
                    std::advance(it, s.b % int(tokens.size()));
                    text = QString::fromStdString(*it);
                }
                break;
            case 2:
                text = s.b % 2 ? QStringLiteral(" btc") : QStringLiteral("止损");
                break;
            default:
                // Tokens start at 1, so no step types this word: a search that leaves the list
                // without a match.
                text = QStringLiteral("k0q");
            }
            // Typed a letter at a time: the half-typed text filters too.
            if (text.size() > 2) {
                const QString half = text.left(text.size() / 2);
                library.setSearchText(half);
                // The selection is looked at again only when the text really changed. Entering the
                // same search twice must leave the selected day alone. For "k120q" the half-typed
                // text is "k1".
                if (half != m.search) {
                    m.search = half;
                    m.ensureSelection();
                }
            }
            library.setSearchText(text);
            if (text != m.search) {
                m.search = text;
                m.ensureSelection();
            }
            return text.isEmpty() ? "clear the search" : "search for \"" + text.toStdString() + "\"";
        }
        case Kind::addJournal: {
            // The names test how they are made unique and tidied: two that differ only in case,
            // one with blanks around it and an empty one.
            static const char* const names[] = {"Swing", "swing", "日记", "  Scalps ", ""};
            const QString name = QString::fromUtf8(names[s.a % 5]);
            const QString expectedName = m.uniquify(name);
            library.addJournal(name);
            // The pending edits of the open journal are written before it is left, and if that
            // fails no journal is added. The order counts: with only the catalog refused, the
            // edits have been written although the journal is not made.
            if (!m.flush())
                return "add a journal \"" + name.toStdString() + "\": refused, the edits cannot be written";
            if (m.catalogBlocked)
                return "add a journal \"" + name.toStdString() + "\": refused, the catalog cannot be written";
            const auto id = Uuid::parse(library.activeJournalId().toStdString());
            // The library chooses the id, so the proof that a journal was made is an open journal
            // the model does not know yet.
            if (!id || m.journal(*id)) {
                fail("adding a journal made no new active journal");
                return "add a journal";
            }
            m.journals.push_back(JournalModel{*id, expectedName.toStdString(), {}, {}, false});
            bind(c, *id);
            m.catalogWritten();
            return "add a journal \"" + name.toStdString() + "\"";
        }
        case Kind::renameJournal: {
            JournalModel& journal = m.journals[std::size_t(s.a) % m.journals.size()];
            static const char* const names[] = {"Day trades", "DAY TRADES", "日记", " ", "Swing"};
            const QString name = QString::fromUtf8(names[s.b % 5]);
            const std::string before = journal.name;
            const QString renamed = m.uniquify(name, journal.id);
            // A blank name is refused. A refused catalog also refuses the change, unless the name
            // comes out the same as before, since nothing needs writing then.
            const bool expected = !name.trimmed().isEmpty() && (!m.catalogBlocked || renamed == fromUtf8(journal.name));
            const bool done = library.renameJournal(qid(journal.id), name);
            if (done != expected)
                fail("renaming a journal to '" + name.toStdString() + "' answered " + std::to_string(done));
            if (expected && journal.name != renamed.toStdString()) {
                journal.name = renamed.toStdString();
                m.catalogWritten();
            }
            return "rename the journal '" + before + "' to \"" + name.toStdString() + "\"";
        }
        case Kind::moveJournal: {
            const int count = int(m.journals.size());
            const int from = s.a % count;
            const int to = s.b % count;
            // Moving a journal to its own place writes nothing and so succeeds even while the
            // catalog is refused.
            const bool expected = from == to || !m.catalogBlocked;
            if (library.moveJournal(from, to) != expected)
                fail("moving a journal answered " + std::to_string(!expected));
            if (!expected)
                return "drag journal " + std::to_string(from + 1) + " to place " + std::to_string(to + 1) +
                       ": refused, the catalog cannot be written";
            // The target place counts in the list after the journal was taken out: moving the
            // first of A, B, C to the third place gives B, C, A.
            JournalModel moved = m.journals[std::size_t(from)];
            m.journals.erase(m.journals.begin() + from);
            m.journals.insert(m.journals.begin() + to, std::move(moved));
            if (from != to)
                m.catalogWritten();
            return "drag journal " + std::to_string(from + 1) + " to place " + std::to_string(to + 1);
        }
        case Kind::switchJournal: {
            const JournalModel& journal = m.journals[std::size_t(s.a) % m.journals.size()];
            const Uuid id = journal.id;
            const std::string label = "'" + journal.name + "'";
            if (id == m.active)
                return "click the journal " + label + " that is open";
            if (s.b % 2)
                library.selectJournal(qid(id));
            else
                library.selectJournalByIndex(int(std::size_t(s.a) % m.journals.size()));
            // Switching is refused while the edits of the open journal cannot be written, for they
            // would be left behind in memory. A refused catalog does not prevent it, unlike adding
            // a journal.
            if (!m.flush())
                return "switch to the journal " + label + ": refused, the edits cannot be written";
            bind(c, id);
            // The catalog also records which journal is open, so a switch belongs in it too. After
            // a restart the journal recorded there opens again.
            m.catalogWritten();
            return "switch to the journal " + label;
        }
        case Kind::deleteJournal:
            return deleteJournal(c, m.journals[std::size_t(s.a) % m.journals.size()].id);
        case Kind::deleteElsewhere: {
            // The other trader deletes a journal this computer holds, mostly the one open here, and
            // that computer's pass takes the deletion to the store at once: this one meets it at its
            // next pass, holding what it typed since its last, first a word just typed if so drawn.
            Computer& other = otherOf(c);
            // Two times in three it is the journal open here, the case in which unsent words are
            // at stake.
            const Uuid target = s.b % 3 != 0 ? m.active : m.journals[std::size_t(s.a) % m.journals.size()].id;
            if (!other.model.journal(target))
                return "look for a journal both computers have";
            std::string said;
            // The word is typed by the ordinary typeBody case with the draws in another order.
            // Calling step() and not perform() keeps both actions in a single step of the story.
            if (s.c % 2 == 0 && target == m.active)
                said = step(c, Step{Kind::typeBody, s.computer, s.c / 2, s.a, s.b, s.token}) + "; ";
            said += "on " + other.name + ": " + deleteJournal(other, target);
            // The other computer may refuse, because it is its last journal or its catalog cannot
            // be written. Then there is no deletion to send and no pass is made.
            if (other.model.journal(target))
                return said;
            syncPass(other);
            return said + " and sync (" + other.lastStatus.toStdString() + ")";
        }
        case Kind::importPositions: {
            const bool toActive = s.a % 3 != 0;
            const JournalModel& target = toActive ? m.activeJournal() : m.journals[std::size_t(s.a) % m.journals.size()];
            const Uuid journalId = target.id;
            const bool active = journalId == m.active;
            const QDate today = QDate::currentDate();
            std::vector<std::pair<QDate, std::vector<JournalItem>>> days;
            // The days lie 1 to 12 days back, never today. The second date comes from another part
            // of the draw and may equal the first: b = 13 gives two days back both times. The
            // second set of items then has to join the day that the first one made.
            std::vector<QDate> dates{today.addDays(-1 - s.b % 12)};
            if (s.c % 2)
                dates.push_back(today.addDays(-1 - (s.b / 12) % 12));
            int n = 0;
            for (const QDate& date : dates) {
                std::vector<JournalItem> planned;
                // (c % 3) / 2 is 0, 0 or 1, so one day in three gets two items.
                for (int i = 0; i <= s.c % 3 / 2; ++i) {
                    JournalItem item;
                    // Decimal digits fill the form of a Uuid: token 12 gives
                    // 00000012-0000-4000-8000-000000000001 for its first item. The ids are unique
                    // across steps and the same in each replay of the step.
                    item.id = *Uuid::parse(QStringLiteral("%1-0000-4000-8000-%2")
                                               .arg(s.token, 8, 10, QLatin1Char('0'))
                                               .arg(++n, 12, 10, QLatin1Char('0'))
                                               .toStdString());
                    item.tag = i % 2 ? "ETHUSDT" : "BTCUSDT";
                    planned.push_back(item);
                }
                days.emplace_back(date, planned);
            }
            // One position a day, closed with a gain or a loss, or still open.
            std::vector<norvel::TradingPosition> positions = target.positions;
            for (std::size_t i = 0; i < dates.size(); ++i) {
                norvel::TradingPosition position;
                position.id = "p" + std::to_string(s.token) + "-" + std::to_string(i);
                position.symbol = "BTCUSDT";
                // In milliseconds: opened ten hours after the start of the day and, when closed,
                // two hours later, so that both times stay on the day the items belong to.
                position.openTime = norvel::unixFromTime(JournalLibrary::startOfDay(dates[i])) * 1000 + 36'000'000;
                if ((s.c + int(i)) % 4 != 0)
                    position.closeTime = position.openTime + 7'200'000;
                position.entryPrice = 60000;
                position.peakSize = 0.1;
                // The result depends on the token: 12 gives (1 + 5) * 1.25 = 7.5, or -7.5 for an
                // odd b. The commission below takes off 0.5 more, so the net is 7.0 or -8.0 and
                // never 0.
                position.realizedPnl = (s.b % 2 ? -1.0 : 1.0) * (1 + s.token % 7) * 1.25;
                position.commissions["USDT"] = -0.5;
                positions.push_back(position);
            }
            const fs::path tradingFile = c.paths.tradingJSON(journalId);
            // Kept because the positions are written before the journal has accepted their days.
            // If it refuses them, the file has to go back to what it was.
            const auto previousTrading = norvel::readFileBytes(tradingFile);
            norvel::TradingPositionSnapshot snapshot;
            snapshot.positions = positions;
            // Each fetch is newer than the one before, as the exchange's clock says.
            snapshot.fetchedAt = ++fetches + QDateTime::currentMSecsSinceEpoch();
            norvel::atomicWriteFile(tradingFile, snapshot.encode());
            const std::string label = "import positions of " + std::to_string(dates.size()) + " day(s) into '" +
                                      target.name + "'";
            // From here the expected days are worked out on a copy, so the model remains unchanged
            // if the journal refuses. A journal that is not open starts from its file, as it has
            // no memory.
            Entries next = active ? m.memory : target.disk;
            int expected = 0;
            std::vector<QDate> made;
            for (const auto& [date, planned] : days) {
                // Three cases for a date: without a day, one is made at the front; a day holding
                // all planned items is left alone; any other day takes the missing ones. A date
                // given twice counts as two changes, the first making the day and the second
                // adding to it.
                auto found = std::find_if(next.begin(), next.end(),
                                          [&](const JournalEntry& e) { return JournalLibrary::dateOf(e) == date; });
                if (found == next.end()) {
                    made.push_back(date);
                    JournalEntry entry;
                    entry.date = JournalLibrary::startOfDay(date);
                    entry.items = planned;
                    next.insert(next.begin(), entry);
                    ++expected;
                    continue;
                }
                std::vector<JournalItem> missing;
                for (const auto& item : planned)
                    if (std::none_of(found->items.begin(), found->items.end(),
                                     [&](const JournalItem& i) { return i.id == item.id; }))
                        missing.push_back(item);
                if (missing.empty())
                    continue;
                // A day with nothing but blank, unreviewed items gives them up for the planned
                // ones, so that no empty item stays above them. A single item with content or a
                // review keeps all of them.
                if (std::all_of(found->items.begin(), found->items.end(),
                                [](const JournalItem& i) { return i.isEmpty() && !i.review; }))
                    found->items.clear();
                found->items.insert(found->items.end(), missing.begin(), missing.end());
                ++expected;
            }
            const int count = library.ensurePositionEntries(journalId, days);
            // As the exchange import does: positions whose days the journal refused are not kept.
            if (count == 0) {
                // A count of 0 brings back the earlier file, or none if there was none before. The
                // positions must not remain without the days they belong to.
                if (previousTrading)
                    norvel::atomicWriteFile(tradingFile, *previousTrading);
                else
                    fs::remove(tradingFile);
            } else {
                m.journal(journalId)->positions = positions;
                if (active)
                    library.refreshTradingPositions();
            }
            const bool blocked = target.blocked;
            // For a refused import the model does not call persist(): the edits are not pending
            // but undone. Only the failure shown in the window remains, and only if the journal is
            // the open one.
            if (expected > 0 && blocked) {
                if (count != 0)
                    fail(label + " reported " + std::to_string(count) + " days although the disk refused them");
                // The days taken back, the journal is as it was: pending only if it was before.
                if (active)
                    m.saved = Saved::failed;
                return label + " while the disk refuses writes";
            }
            if (count != expected)
                fail(label + " reported " + std::to_string(count) + " days, expected " + std::to_string(expected));
            if (expected == 0)
                return label + " (nothing new)";
            // The days made get their identifiers from the library.
            const Entries& after = active ? c.storeEntries() : c.readDisk(journalId);
            for (auto& entry : next) {
                // A day made above still equals Uuid(). Its partner is the stored day of that date
                // whose id none of the expected days has yet; as each id is assigned at once, two
                // new days cannot claim the same one.
                if (entry.id != Uuid())
                    continue;
                const auto stored = std::find_if(after.begin(), after.end(), [&](const JournalEntry& e) {
                    return e.date == entry.date && std::none_of(next.begin(), next.end(), [&](const JournalEntry& n2) {
                               return n2.id == e.id;
                           });
                });
                if (stored == after.end()) {
                    fail(label + " made no day for " + dayOf(entry).toStdString());
                    return label;
                }
                entry.id = stored->id;
            }
            if (active) {
                m.memory = next;
                m.persist();
            } else {
                // A journal that is not open is written by the import itself. There is nothing
                // pending to flush, so the model's file takes the new days directly.
                m.journal(journalId)->disk = next;
            }
            return label;
        }
        case Kind::exportArchive: {
            const fs::path path = c.root / "drop" / ("archive-" + std::to_string(s.token) + ".zip");
            const QString error = library.exportArchiveTo(QUrl::fromLocalFile(QString::fromStdString(path.string())));
            // The export writes the pending edits first, so the model flushes too. If the disk
            // refuses them the export must still succeed, because it goes to another file.
            m.flush();
            if (!error.isEmpty()) {
                fail("exporting an archive failed: " + error.toStdString());
                return "export an archive";
            }
            // The archive is expected to hold what the window showed, also when journal.json was
            // refused and lags behind.
            c.archives.push_back({path, m.memory});
            return "export the journal '" + m.activeJournal().name + "' as archive " + std::to_string(s.token);
        }
        case Kind::importArchive: {
            if (c.archives.empty())
                return "look for an archive to import";
            const Archive& archive = c.archives[std::size_t(s.a) % c.archives.size()];
            const QString error = library.importArchiveFrom(QUrl::fromLocalFile(QString::fromStdString(archive.path.string())));
            m.flush();
            const std::string label = "import the archive " + archive.path.filename().string() + " into '" +
                                      m.activeJournal().name + "'";
            // A refused journal must report an error and keep its days. The model is left as it
            // is, so a half-done replacement would show in the next check.
            if (activeBlocked(c)) {
                if (error.isEmpty())
                    fail(label + " succeeded although the disk refuses writes");
                return label + " while the disk refuses writes";
            }
            if (!error.isEmpty()) {
                fail(label + " failed: " + error.toStdString());
                return label;
            }
            // The import replaces the days of the open journal and does not merge them: what was
            // written since the export goes, and what was deleted since comes back. The intent is
            // told so, or the final search would miss words that were meant to go.
            m.memory = archive.entries;
            followStoreOrder(m.memory, c.storeEntries());
            intent.replaced(m.active, tokensOf(m.memory));
            m.persist();
            m.ensureSelection();
            m.catalogWritten();
            return label;
        }
        case Kind::flush:
            library.flushNow();
            m.flush();
            return "leave the window (pending edits are written)";
        case Kind::debounce: {
            // Both computers keep time: every armed save timer fires.
            for (auto& computer : computers)
                computer->library->pauseTyping();
            // Both libraries run in the same event loop, so waiting for one timer may also let the
            // other fire. That is why both are brought forward and both models are updated below.
            waitUntil(
                [&] {
                    return std::none_of(computers.begin(), computers.end(),
                                        [](const auto& computer) { return computer->library->saveTimerActive(); });
                },
                2000);
            for (auto& computer : computers) {
                ComputerModel& model = computer->model;
                // The model follows the timer: it is no longer armed, and what was pending is
                // written or refused. An armed timer with nothing pending writes nothing.
                if (model.timerArmed) {
                    model.timerArmed = false;
                    if (model.dirty)
                        model.persist();
                }
            }
            return "pause typing (the save timer fires)";
        }
        case Kind::quit: {
            library.flushNow();
            // Only a failed flush loses words. They must be given up before the restart, while the
            // model's memory still tells which they were.
            if (!m.flush())
                intent.dropped(m.active, pendingTokens(c));
            restart(c);
            return "quit and start again";
        }
        case Kind::kill: {
            // Nothing is flushed here, so the words not yet written are lost, whether the disk
            // would have taken them or not.
            intent.dropped(m.active, pendingTokens(c));
            const fs::path temporary = c.paths.journalJSON(m.active).string() + ".tmp";
            if (!activeBlocked(c)) {
                std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
                // With edits pending, the temporary file is complete and holds the newest words;
                // otherwise it breaks off in the middle. Neither may be opened as the journal: the
                // model starts again from journal.json, so words taken from the temporary file
                // would be reported.
                if (m.dirty) {
                    norvel::JournalSnapshot snapshot;
                    snapshot.entries = m.memory;
                    out << norvel::JournalSyncEncoding::encode(snapshot);
                } else {
                    out << "{\"version\": 2, \"entr";
                }
            }
            // Half of the kills also leave a broken temporary catalog. While the catalog is
            // blocked a directory stands at this path; the stream then does not open and writes
            // nothing.
            if (s.b % 2)
                std::ofstream(c.paths.catalogURL().string() + ".tmp", std::ios::binary | std::ios::trunc) << "{\"jour";
            restart(c);
            return m.dirty ? "the process is killed between writing journal.json.tmp and renaming it"
                           : "the process is killed in the middle of a write";
        }
        case Kind::blockWrites:
            // A write goes to the .tmp name first and is renamed afterwards. A directory with that
            // name makes the first part fail, so journal.json keeps its old contents and can still
            // be read. Only the journals listed now are blocked, not one added later.
            for (auto& journal : m.journals) {
                // A crash may have left a temporary file there; the directory takes its place.
                const fs::path temporary = c.paths.journalJSON(journal.id).string() + ".tmp";
                std::error_code ignored;
                if (!fs::is_directory(temporary, ignored))
                    fs::remove(temporary, ignored);
                fs::create_directories(temporary, ignored);
                c.blockers.insert(temporary);
                journal.blocked = true;
            }
            // One time in three the catalog is refused as well. Otherwise journals can still be
            // renamed, moved and deleted while their days cannot be written.
            if (s.a % 3 == 0) {
                const fs::path temporary = c.paths.catalogURL().string() + ".tmp";
                std::error_code ignored;
                if (!fs::is_directory(temporary, ignored))
                    fs::remove(temporary, ignored);
                fs::create_directories(temporary, ignored);
                c.blockers.insert(temporary);
                m.catalogBlocked = true;
                return "the disk starts refusing every write";
            }
            return "the disk starts refusing journal writes";
        case Kind::allowWrites:
            allowWrites(c);
            return "the disk accepts writes again";
        case Kind::sync: {
            syncPass(c);
            return "sync (" + c.lastStatus.toStdString() + ")";
        }
        }
        return "?";
    }

    Computer& otherOf(Computer& c) { return *computers[&c == computers[0].get() ? 1 : 0]; }

    // The trader deletes a journal in the journal dialog; the deletion goes out with the next pass.
    std::string deleteJournal(Computer& c, const Uuid& id) {
        ComputerModel& m = c.model;
        // Words typed since the last look must count as seen, for the deletion takes them with it.
        noteSeen(c);
        // A copy, because the journal is removed from the model further down while its name and id
        // are still needed.
        const JournalModel journal = *m.journal(id);
        const std::string label = "'" + journal.name + "'";
        const bool expected = m.journals.size() > 1 && !m.catalogBlocked;
        const bool wasActive = journal.id == m.active;
        const bool done = c.library->deleteJournal(qid(journal.id));
        if (done != expected) {
            fail("deleting the journal " + label + " answered " + std::to_string(done));
            return "delete the journal " + label;
        }
        // The edits of the open journal have been written before the catalog refused. Trying to
        // delete the last journal stops earlier and writes nothing.
        if (!done && m.journals.size() > 1) {
            m.flush();
            return "delete the journal " + label + ": refused, the catalog cannot be written";
        }
        if (!done)
            return "try to delete the last journal " + label;
        // The edits of a journal that stays open are written first. If the open journal is the one
        // deleted, its pending edits go with it.
        if (!wasActive)
            m.flush();
        std::erase_if(m.journals, [&](const JournalModel& j) { return j.id == journal.id; });
        // Only the words this computer ever saw are given up. What the other trader typed and this
        // one never received is still meant and has to turn up in the journal that keeps it.
        intent.journalDeleted(journal.id, c.seen[journal.id]);
        c.deletionsToSync.push_back(qid(journal.id));
        if (wasActive) {
            const auto active = Uuid::parse(c.library->activeJournalId().toStdString());
            if (!active || !m.journal(*active)) {
                fail("deleting the open journal left no listed journal open");
                return "delete the journal " + label;
            }
            // The timer belonged to the edits of the deleted journal. The one that opens instead
            // comes from its file with nothing pending.
            m.timerArmed = false;
            bind(c, *active);
        }
        m.catalogWritten();
        return "delete the journal " + label;
    }

    void allowWrites(Computer& c) {
        // Every blocker goes, also those of journals a restart no longer lists.
        for (const fs::path& blocker : std::exchange(c.blockers, {})) {
            std::error_code ignored;
            if (fs::is_directory(blocker, ignored))
                fs::remove(blocker, ignored);
        }
        // The edits refused meanwhile are not written by this. They stay pending until the next
        // write or flush takes them along.
        for (auto& journal : c.model.journals)
            journal.blocked = false;
        c.model.catalogBlocked = false;
    }

    void restart(Computer& c) {
        c.stop();
        c.start();
        ComputerModel& m = c.model;
        // What opens is what catalog.json lists.
        std::vector<JournalModel> listed;
        // The saved catalog decides, not the list before the end: a name that could not be written
        // falls back to the old one, and a journal missing from the file is no longer listed even
        // if its directory exists.
        for (const auto& [id, name] : m.savedCatalog) {
            if (!m.journal(id)) {
                fail("catalog.json lists a journal the trader never had");
                continue;
            }
            // Days on disk, positions and the refusal are carried over, as they belong to the
            // files, and those survive the process.
            JournalModel journal = *m.journal(id);
            journal.name = name;
            listed.push_back(std::move(journal));
        }
        m.journals = std::move(listed);
        // If the recorded journal is not listed, the first one opens. The search and the selection
        // do not outlive the process and start out empty.
        m.active = m.journal(m.savedActive) ? m.savedActive : m.journals.front().id;
        m.search.clear();
        m.selected.clear();
        m.timerArmed = false;
        bind(c, m.active);
    }

    // -----------------------------------------------------------------------------------------
    // Passes

    void syncPass(Computer& c) {
        const Uuid active = c.model.active;
        // The words are collected before the pass, because afterwards the model takes over the
        // library's state and could no longer tell what was there.
        const std::set<std::string> before = tokensOf(c.model.memory);
        std::vector<std::pair<Uuid, std::string>> listed;
        for (const JournalModel& journal : c.model.journals)
            listed.emplace_back(journal.id, journal.name);
        // The ids are taken out of the list as they are queued, so that each deletion goes to the
        // worker once.
        for (const QString& id : std::exchange(c.deletionsToSync, {}))
            c.worker->queueJournalDeletion(id);
        c.worker->syncActive();
        JournalLibrary& library = *c.library;
        // The days are printed only when the history is also narrated, so the variable has no
        // effect on the silent runs of many seeds.
        if (narrate && std::getenv("NORVEL_LIBRARY_CHAOS_TRACE")) {
            std::cerr << "    pass on " << c.name << ": " << c.lastStatus.toStdString() << "; journals";
            for (const QVariant& row : library.journals())
                std::cerr << " '" << row.toMap().value("name").toString().toStdString() << "'"
                          << (row.toMap().value("isActive").toBool() ? "*" : "");
            std::cerr << "\n";
            for (const auto& entry : c.storeEntries())
                std::cerr << "      " << describe(entry) << "\n";
        }
        // Made before adopt() on purpose: the memory and the file are compared with each other,
        // before either becomes the expectation.
        if (!library.isDirty() && library.activeStore()) {
            if (auto diff = compareEntries(c.storeEntries(), c.readDisk(*Uuid::parse(library.activeJournalId().toStdString()))))
                fail("after a pass on " + c.name + " the window shows as saved what journal.json lacks:\n" + *diff);
        }
        // What the trader had typed is still shown, unless the other trader took it away.
        if (library.activeJournalId() == qid(active)) {
            // Checked only while the same journal is open; one that the pass took away is the
            // business of keptAfterDeletion(). A word may be missing if the intent no longer holds
            // it, which means one of the traders removed it.
            const std::set<std::string> after = tokensOf(c.storeEntries());
            for (const auto& token : before) {
                if (!after.contains(token) && intent.alive.contains({active, token}))
                    fail("after a pass on " + c.name + " the word " + token + " is gone");
            }
        }
        // The model must be current before keptAfterDeletion(), which searches the journals listed
        // after the pass.
        adopt(c);
        keptAfterDeletion(c, listed);
    }

    // A journal deleted on the other computer left this one in a pass: each word still meant in it,
    // which that computer never saw, is in the journal.json of a journal made in the pass to keep
    // it, named after the deleted one, and the window says where. So are the words of a journal a
    // restart left unlisted here (its catalog.json could not be written), once the pass meets its
    // deletion, under the name a journal of unknown name gets.
    void keptAfterDeletion(Computer& c, const std::vector<std::pair<Uuid, std::string>>& listed) {
        // Copied out first, because moving a word at the end of the loop below changes
        // intent.alive, and that must not happen while it is being walked.
        std::vector<std::pair<Uuid, std::string>> meant;
        for (const auto& [journal, token] : intent.alive)
            if (!c.model.journal(journal))
                meant.emplace_back(journal, token);
        const auto before = [&](const Uuid& id) {
            return std::find_if(listed.begin(), listed.end(),
                                [&](const auto& journal) { return journal.first == id; });
        };
        // The name a kept journal gets when the deleted one's name is unknown. It serves as the
        // ending to look for, with a number at the end removed.
        const QString suffix = baseName(JournalLibrary::keptAfterDeletionName({}).toStdString());
        for (const auto& [gone, token] : meant) {
            const auto wasListed = before(gone);
            const std::string name = wasListed == listed.end() ? std::string("?") : wasListed->second;
            const std::string label = "after a pass on " + c.name + " that deleted '" + name + "', ";
            // An archive may have brought the word into another journal too: that copy does not count.
            const auto holder =
                std::find_if(c.model.journals.begin(), c.model.journals.end(), [&](const JournalModel& j) {
                    // Two conditions: the journal was not listed before the pass, so it was made
                    // or received in it, and the word is in its file and not just in memory.
                    return before(j.id) == listed.end() && tokensOf(j.disk).contains(token);
                });
            // If the journal was not listed here before, the word may still be on the other
            // computer or waiting for a later pass, so that is no fault yet. If it was listed and
            // left with this pass, the word had to be kept now.
            if (holder == c.model.journals.end()) {
                // Not here: held by the other computer, or not met yet.
                if (wasListed == listed.end())
                    continue;
                fail(label + "the word " + token + ", which the other computer never saw, is lost");
                return;
            }
            const QString keptName = baseName(holder->name);
            const QString named = JournalLibrary::keptAfterDeletionName(fromUtf8(name));
            const bool namedRight =
                wasListed != listed.end() ? keptName == baseName(named.toStdString()) : keptName.endsWith(suffix);
            if (!namedRight) {
                fail(label + "the word " + token + " is in '" + holder->name + "', not named after it");
                return;
            }
            // Keeping the word is not enough: the trader has to read in the window where it went.
            if (!c.library->restoreBanner().contains(fromUtf8(holder->name))) {
                fail(label + "the window does not say that '" + holder->name + "' keeps its days: \"" +
                     c.library->restoreBanner().toStdString() + "\"");
                return;
            }
            // From here the word counts as meant in its new journal. Later passes and the final
            // search look for it there.
            intent.moved(gone, holder->id, token);
        }
    }

    void settle() {
        // The blocks are removed and pending edits written on both computers first. Otherwise a
        // word could stay out of the other's reach for reasons that have nothing to do with
        // syncing.
        for (auto& computer : computers) {
            allowWrites(*computer);
            computer->library->flushNow();
            computer->model.flush();
        }
        story.push_back("both computers sync until nothing changes");
        // Each round is one pass per computer, and eight rounds are the limit. If the two still
        // differ then, the loop just ends and the comparisons below say where.
        for (int round = 0; round < 8 && failure.empty(); ++round) {
            for (auto& computer : computers)
                syncPass(*computer);
            if (converged())
                break;
        }
        if (!failure.empty())
            return;
        for (auto& computer : computers) {
            if (computer->lastStatus != QStringLiteral("Synced just now"))
                fail(computer->name + "'s last pass ended with \"" + computer->lastStatus.toStdString() + "\"");
            check(*computer);
        }
        if (!failure.empty())
            return;
        Computer& a = *computers[0];
        Computer& b = *computers[1];
        std::ostringstream out;
        std::set<Uuid> journalsA, journalsB;
        for (const auto& journal : a.model.journals)
            journalsA.insert(journal.id);
        for (const auto& journal : b.model.journals)
            journalsB.insert(journal.id);
        if (journalsA != journalsB)
            out << "the computers list different journals\n";
        for (const auto& journal : a.model.journals) {
            if (!journalsB.contains(journal.id))
                continue;
            // Names are compared without their number, as each computer may have numbered the
            // other's journal.
            if (baseName(journal.name) != baseName(b.model.journal(journal.id)->name))
                out << "journal '" << journal.name << "' is called '" << b.model.journal(journal.id)->name << "' on B\n";
            if (journal.positions != b.model.journal(journal.id)->positions && AppSettings::instance()->syncTradingSnapshots())
                out << "journal '" << journal.name << "' has other positions on B\n";
            if (auto diff = compareEntries(journal.disk, b.model.journal(journal.id)->disk))
                out << "journal '" << journal.name << "' differs between A (expected) and B:\n" << *diff;
        }
        // Searching A is enough, because the comparison above has already reported each place
        // where B's file differs. The word has to be in journal.json of the very journal it was
        // meant in.
        for (const auto& [journal, token] : intent.alive) {
            const JournalModel* onA = a.model.journal(journal);
            if (!onA) {
                out << "journal " << journal.toString() << " with the word " << token << " vanished\n";
                continue;
            }
            if (!tokensOf(onA->disk).contains(token))
                out << "the word " << token << " of '" << onA->name << "' is lost\n";
        }
        if (!out.str().empty())
            fail("after both computers synced: " + out.str());
    }

    bool converged() {
        Computer& a = *computers[0];
        Computer& b = *computers[1];
        // With equal counts it is enough to find each journal of A on B, since no id is listed
        // twice.
        if (a.model.journals.size() != b.model.journals.size())
            return false;
        for (const auto& journal : a.model.journals) {
            const JournalModel* other = b.model.journal(journal.id);
            if (!other || compareEntries(journal.disk, other->disk) || baseName(journal.name) != baseName(other->name))
                return false;
            // Positions count only when trading.json travels; otherwise the computers differ
            // rightly and the rounds would never end early.
            if (AppSettings::instance()->syncTradingSnapshots() && journal.positions != other->positions)
                return false;
        }
        return true;
    }

    // Names stay unique on each computer: two journals given one name on two computers are told
    // apart by a number, which each computer may give to the other one.
    static QString baseName(const std::string& name) {
        QString text = fromUtf8(name);
        for (bool number = true; number;) {
            // Takes off numbers at the end until none is left, so "Swing 2" and "Swing 2 3" both
            // become "swing". The number must follow a blank that is not the first character, so a
            // name made of a number alone stays whole.
            const qsizetype space = text.lastIndexOf(u' ');
            number = false;
            if (space > 0)
                text.mid(space + 1).toInt(&number);
            if (number)
                text.truncate(space);
        }
        return text.toCaseFolded();
    }

    bool narrate = false;
    fs::path root;
    // Declared before the computers and therefore destroyed after them, as their links hold
    // references to it.
    norvel::FakeSyncBackend remote;
    std::vector<std::unique_ptr<Computer>> computers;
    Intent intent;
    // Added to the clock for each import, so that two imports within one millisecond still get
    // rising times.
    std::int64_t fetches = 0;
};

// ---------------------------------------------------------------------------------------------
// Seeds, shrinking and the report

struct Outcome {
    std::string failure;
    std::vector<std::string> story;
};

Outcome playHistory(std::uint64_t seed, const std::vector<Step>& steps, bool narrate = false) {
    // The settings hang on the seed and not on the steps, so a shortened history is played in the
    // same setting as the full one.
    World world(narrate, World::Setting{seed % 2 == 0, seed % 4 == 1});
    world.play(steps);
    std::vector<std::string> story = world.story;
    return {world.failure, story};
}

// The kind of a failure, so that shrinking keeps to the same fault.
std::string failureKind(const std::string& failure) {
    // Example: "after step 41 on A: selected day: x, expected y" becomes "selected day". The step
    // and the computer before the first colon go, then all after the next one, then the digits, so
    // k120q and k70q both read as kq.
    std::string kind = failure.substr(0, failure.find('\n'));
    if (kind.starts_with("after step ")) {
        const auto colon = kind.find(": ");
        kind = colon == std::string::npos ? kind : kind.substr(colon + 2);
    }
    kind = kind.substr(0, kind.find(':'));
    // Names of words and days differ between runs.
    std::string plain;
    for (char ch : kind)
        if (!std::isdigit(static_cast<unsigned char>(ch)))
            plain += ch;
    return plain;
}

// Removes ever smaller runs of steps while the history still fails the same way.
std::vector<Step> shrink(std::uint64_t seed, std::vector<Step> steps, const std::string& kind) {
    // Ends when a whole sweep removes nothing more or after two minutes. Each attempt plays a full
    // history in a new World, so the clock is also asked within the sweep. A history that already
    // fails at the start shrinks to no steps at all.
    QElapsedTimer clock;
    clock.start();
    bool progress = true;
    while (progress && clock.elapsed() < 120000) {
        progress = false;
        // Large pieces go first, as they save the most attempts: for 8 steps it tries runs of 4,
        // then 2, then 1. Another sweep follows a success, because steps that were needed before
        // may have become superfluous.
        for (std::size_t chunk = std::max<std::size_t>(steps.size() / 2, 1); chunk >= 1; chunk /= 2) {
            for (std::size_t at = 0; at + chunk <= steps.size() && clock.elapsed() < 120000;) {
                std::vector<Step> candidate = steps;
                candidate.erase(candidate.begin() + std::ptrdiff_t(at), candidate.begin() + std::ptrdiff_t(at + chunk));
                const Outcome outcome = playHistory(seed, candidate);
                // Only the same kind of failure counts; otherwise the search could slip from the
                // fault it started with to another one. After a success the position stays, since
                // the following steps have moved up to it.
                if (!outcome.failure.empty() && failureKind(outcome.failure) == kind) {
                    steps = std::move(candidate);
                    progress = true;
                } else {
                    at += chunk;
                }
            }
            if (chunk == 1)
                break;
        }
    }
    return steps;
}

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    // An unset and an empty variable both give the fallback. A text without leading digits reads
    // as 0.
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

void runSeed(std::uint64_t seed, bool narrate) {
    const std::vector<Step> steps = generate(seed);
    // Played silently even for a single seed: a passing history is told from its story afterwards,
    // a failing one while its short form is replayed.
    const Outcome outcome = playHistory(seed, steps);
    if (outcome.failure.empty()) {
        if (narrate) {
            std::cerr << "seed " << seed << " passes:\n";
            for (std::size_t i = 0; i < outcome.story.size(); ++i)
                std::cerr << "  " << (i + 1) << ". " << outcome.story[i] << "\n";
        }
        return;
    }
    const std::vector<Step> shortest = shrink(seed, steps, failureKind(outcome.failure));
    if (narrate)
        std::cerr << "seed " << seed << ", shrunk:\n";
    const Outcome replay = playHistory(seed, shortest, narrate);
    // If the short history passes this time, for instance because it depended on timing, the
    // report shows the first full run, so that a failure found once is not swallowed.
    const Outcome& shown = replay.failure.empty() ? outcome : replay;
    std::ostringstream report;
    report << "seed " << seed << " fails (replay with NORVEL_LIBRARY_CHAOS_SEED=" << seed << "); "
           << (replay.failure.empty() ? "as played" : "shrunk from " + std::to_string(steps.size()) + " steps")
           << ":\n";
    for (std::size_t i = 0; i < shown.story.size(); ++i)
        report << "  " << (i + 1) << ". " << shown.story[i] << "\n";
    report << shown.failure;
    // Records the failure without ending the test, so the shard goes on with its next seed.
    ADD_FAILURE() << report.str();
}

// The seeds are dealt to a few tests so that a parallel test run plays them side by side.
constexpr int shards = 4;

class LibraryChaos : public ::testing::TestWithParam<int> {};

TEST_P(LibraryChaos, NoWordIsLostInRandomHistoriesWithFailingWritesAndRemoteChanges) {
    // The model hears of a write tried again only at the steps that run the event loop a while.
    const ProgramsLookPace pace;
    // A single seed is played by the first shard alone; the others return at once, so the story
    // appears only once.
    if (const char* one = std::getenv("NORVEL_LIBRARY_CHAOS_SEED"); one && *one) {
        if (GetParam() == 0)
            runSeed(std::strtoull(one, nullptr, 10), true);
        return;
    }
    const std::uint64_t first = envNumber("NORVEL_LIBRARY_CHAOS_FIRST", 1);
    const std::uint64_t count = envNumber("NORVEL_LIBRARY_CHAOS_SEEDS", defaultSeedCount);
    int failures = 0;
    // Each shard takes every fourth seed: from 1 to 100 the third gets 3, 7, 11 and so on up to
    // 99. Since the settings depend on the seed modulo 4, a shard sees one setting throughout. It
    // stops after three failing seeds, as each may take minutes to shrink.
    for (std::uint64_t seed = first + std::uint64_t(GetParam()); seed < first + count && failures < 3; seed += shards) {
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        // runSeed() returns nothing, so a failure is recognised by the count of recorded results
        // having grown.
        const int before = result->total_part_count();
        runSeed(seed, false);
        if (result->total_part_count() != before)
            ++failures;
    }
}

// The end of Range is not included, so the shards are 0 to 3. Each is added to the first seed,
// which lets them cover the seeds without gaps or repeats.
INSTANTIATE_TEST_SUITE_P(Shards, LibraryChaos, ::testing::Range(0, shards));

} // namespace
} // namespace librarychaos
