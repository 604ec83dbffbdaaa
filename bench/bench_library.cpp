// The journal window's model on a ten-year journal with 20,000 positions, each figure beside a plain
// load or copy of the same entries.
#include "SyntheticJournal.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalMergeBases.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalWriter.h"
#include "exchange/ExchangePositionImport.h"
#include "library/JournalLibrary.h"
#include "trading/TradingModels.h"

#include <QCollator>
#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_set>


namespace {

namespace fs = std::filesystem;
using norvel::JournalPaths;

struct Fixture {
    QTemporaryDir dir;
    JournalPaths paths = JournalPaths::inRoot(std::filesystem::path(dir.path().toStdString()) / "Journals");
    // The same journal without trading.json, for the writes of the floors.
    JournalPaths plainPaths = JournalPaths::inRoot(std::filesystem::path(dir.path().toStdString()) / "Plain");
    norvel::Uuid journal = norvel::Uuid::generate();
    std::vector<norvel::JournalEntry> entries;

    Fixture() {
        norvel::JournalSnapshot snapshot = norvel::bench::syntheticJournal();
        norvel::JournalFileStore::sortNewestFirst(snapshot.entries);
        entries = snapshot.entries;
        const norvel::TradingPositionSnapshot trading = norvel::bench::syntheticPositions();
        norvel::bench::stageJournal(paths, journal, "Bench", snapshot, &trading);
        norvel::bench::stageJournal(plainPaths, journal, "Bench", snapshot);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

JournalLibrary& library() {
    static JournalLibrary* instance = [] {
        auto* made = new JournalLibrary(fixture().paths);
        made->bootstrap();
        return made;
    }();
    return *instance;
}

// The journal bound with its 20,000 positions taken in, as every caller but a window waits for them
// (they are read on a worker meanwhile); the library goes outside the timing.
void BM_LibraryBootstrap(benchmark::State& state) {
    for (auto _ : state) {
        auto fresh = std::make_unique<JournalLibrary>(fixture().paths);
        fresh->bootstrap();
        benchmark::DoNotOptimize(fresh->tradingPositions().size());
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
}

// The same with the library's going timed: it waits for the positions' read it started.
void BM_LibraryBootstrapWith20000Positions(benchmark::State& state) {
    for (auto _ : state) {
        JournalLibrary fresh(fixture().paths);
        fresh.bootstrap();
        benchmark::DoNotOptimize(fresh.activeStore());
    }
}

void BM_FloorStoreLoad(benchmark::State& state) {
    for (auto _ : state) {
        norvel::JournalFileStore store(fixture().paths.journalDirectory(fixture().journal));
        store.load();
        benchmark::DoNotOptimize(store.entries.data());
    }
}

// trading.json read and decoded, what the positions cost the bootstrap beside the store's load.
void BM_FloorDecodePositions(benchmark::State& state) {
    const auto file = fixture().paths.tradingJSON(fixture().journal);
    for (auto _ : state) {
        const auto bytes = norvel::readFileBytes(file);
        benchmark::DoNotOptimize(norvel::TradingPositionSnapshot::decode(*bytes));
    }
}

void BM_FloorCopyEntries(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<norvel::JournalEntry> copy = fixture().entries;
        benchmark::DoNotOptimize(copy.data());
    }
}

// What a review set or an item added pays besides the day list: they save at once.
void BM_FloorPersistJournal(benchmark::State& state) {
    norvel::JournalFileStore store(fixture().plainPaths.journalDirectory(fixture().journal));
    store.load();
    for (auto _ : state) {
        store.persist();
        benchmark::DoNotOptimize(store.lastPersistError.has_value());
    }
}

// The whole day list made on a freshly loaded journal (every row, with its dates, lunar line and
// receipts), as a caller that reads `days` pays it. The window reads only the rows it shows.
void BM_DayListFirstRead(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<JournalLibrary>(fixture().paths);
        fresh->bootstrap();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fresh->days().size());
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
}

// The rows a window shows at once.
constexpr int kScreenful = 20;

void readScreenful(const JournalLibrary& lib) {
    const int count = lib.dayCount();
    for (int i = 0; i < std::min(count, kScreenful); ++i)
        benchmark::DoNotOptimize(lib.dayRowAt(i));
}

// What the window's first frame reads of a freshly bound journal, each reader on its own, the
// library not waiting for trading.json as a window's does not: the day list with a screenful of
// rows, the month grid, the journal column and the tag list.
template <typename Read> void firstFrameRead(benchmark::State& state, Read read) {
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<JournalLibrary>(fixture().paths);
        fresh->setWaitsForPositions(false);
        fresh->bootstrap();
        state.ResumeTiming();
        read(*fresh);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
}

void BM_FirstFrameDayList(benchmark::State& state) {
    firstFrameRead(state, [](JournalLibrary& lib) { readScreenful(lib); });
}

void BM_FirstFrameMonthGrid(benchmark::State& state) {
    firstFrameRead(state, [](JournalLibrary& lib) { benchmark::DoNotOptimize(lib.calendarDays().size()); });
}

void BM_FirstFrameJournals(benchmark::State& state) {
    firstFrameRead(state, [](JournalLibrary& lib) { benchmark::DoNotOptimize(lib.journals().size()); });
}

void BM_FirstFrameTags(benchmark::State& state) {
    firstFrameRead(state, [](JournalLibrary& lib) { benchmark::DoNotOptimize(lib.tags().size()); });
}

// Every row of the list made again, the dates and receipts already known (a change of language
// makes the rows again, though the window then reads only a screenful of them).
void BM_DayListFirstBuild(benchmark::State& state) {
    auto& lib = library();
    lib.setSearchText(QString());
    for (auto _ : state) {
        lib.forgetDayRows();
        benchmark::DoNotOptimize(lib.days().size());
    }
}

// After one edit, the window reads again the one row the edit changed (the list tells its views
// which). Each case undoes its edit outside the timing, so every round edits the same day.
const norvel::JournalEntry& editedDay() {
    return library().activeStore()->entries[1800];
}

QString itemText(int index) {
    return QString::fromStdString(editedDay().items[std::size_t(index)].id.toString());
}

void readEditedRow(const JournalLibrary& lib) {
    benchmark::DoNotOptimize(lib.dayRowAt(lib.dayIndexOf(QString::fromStdString(editedDay().id.toString()))));
}

void BM_DayListAfterTagCommitted(benchmark::State& state) {
    auto& lib = library();
    lib.setSearchText(QString());
    readScreenful(lib);
    const QString item = itemText(0);
    bool flip = false;
    for (auto _ : state) {
        lib.setItemTag(item, flip ? QStringLiteral("BTC") : QStringLiteral("BTC perp"));
        flip = !flip;
        readEditedRow(lib);
    }
    lib.flushNow();
}

// A review set or an item added hands journal.json to the writer at once (BM_FloorPersistJournal is
// what the write costs the writer's thread).
void BM_DayListAfterReviewSet(benchmark::State& state) {
    auto& lib = library();
    lib.setSearchText(QString());
    readScreenful(lib);
    const QString item = itemText(1);
    bool flip = false;
    for (auto _ : state) {
        lib.setItemReview(item, flip ? QStringLiteral("correct") : QStringLiteral("wrong"));
        flip = !flip;
        readEditedRow(lib);
    }
}

void BM_DayListAfterItemAdded(benchmark::State& state) {
    auto& lib = library();
    lib.setSearchText(QString());
    readScreenful(lib);
    const QString day = QString::fromStdString(editedDay().id.toString());
    for (auto _ : state) {
        lib.addItemTo(day);
        readEditedRow(lib);
        state.PauseTiming();
        lib.deleteEmptyItem(QString::fromStdString(editedDay().items.back().id.toString()));
        readEditedRow(lib);
        state.ResumeTiming();
    }
}

// The two rows whose selection mark changed are read again.
void BM_SelectDay(benchmark::State& state) {
    auto& lib = library();
    lib.setSearchText(QString());
    readScreenful(lib);
    const auto& entries = lib.activeStore()->entries;
    std::size_t next = 0;
    for (auto _ : state) {
        const QString previous = lib.selectedEntryId();
        lib.selectDay(QString::fromStdString(entries[next++ % entries.size()].id.toString()));
        benchmark::DoNotOptimize(lib.dayRowAt(lib.dayIndexOf(previous)));
        benchmark::DoNotOptimize(lib.dayRowAt(lib.dayIndexOf(lib.selectedEntryId())));
    }
}

// The first letter typed into the search of a freshly loaded journal (its first screenful of rows
// read, as a window shows it), and the new list's first screenful read. The argument picks the
// letter: 0 one that thousands of days hold, 1 one that none does (every day is looked through).
void BM_DayListSearchFirstLetterAfterLoad(benchmark::State& state) {
    const QString letter = state.range(0) == 0 ? QStringLiteral("c") : QStringLiteral("q");
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<JournalLibrary>(fixture().paths);
        fresh->bootstrap();
        readScreenful(*fresh);
        state.ResumeTiming();
        fresh->setSearchText(letter);
        readScreenful(*fresh);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
}

// Floor: every text a search looks in, looked through once as it is stored (no case folding).
void BM_FloorFindInEveryText(benchmark::State& state) {
    std::size_t found = 0;
    const auto look = [&](const std::string& text) {
        for (std::size_t at = text.find('c'); at != std::string::npos; at = text.find('c', at + 1))
            ++found;
    };
    for (auto _ : state) {
        for (const auto& entry : fixture().entries) {
            look(entry.title);
            for (const auto& item : entry.items) {
                look(item.tag);
                look(item.body);
                if (item.review)
                    look(item.review->note);
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

// One more letter of a search: "CPI prin" typed letter by letter on a journal of its own, each list
// read as the window reads it (its first screenful), then the "t" timed with its list's screenful.
// Each round starts from rows made afresh, outside the timing, so the "t" never finds its rows made
// by an earlier round.
void BM_DayListSearchOneMoreLetter(benchmark::State& state) {
    JournalLibrary lib(fixture().paths);
    lib.bootstrap();
    const QString query = QStringLiteral("CPI print");
    for (auto _ : state) {
        state.PauseTiming();
        lib.setSearchText(QString());
        lib.forgetDayRows();
        readScreenful(lib);
        for (qsizetype length = 1; length < query.size(); ++length) {
            lib.setSearchText(query.left(length));
            readScreenful(lib);
        }
        state.ResumeTiming();
        lib.setSearchText(query);
        readScreenful(lib);
    }
}

void BM_MonthGrid(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state)
        benchmark::DoNotOptimize(lib.calendarDays().size());
}

void BM_SetItemBodyKeystroke(benchmark::State& state) {
    auto& lib = library();
    const QString item = QString::fromStdString(lib.activeStore()->entries[1800].items[1].id.toString());
    QString body = QStringLiteral("typing");
    for (auto _ : state) {
        body += QLatin1Char('x');
        lib.setItemBody(item, body);
    }
    lib.flushNow();
}

// Reaches the timer that saves a pause after the last keystroke, to fire it at once.
class TypedIntoLibrary : public JournalLibrary {
public:
    using JournalLibrary::JournalLibrary;
    bool saveScheduled() const { return persistTimer.isActive(); }
    // Until the writer is done, leaving its outcome to arrive through the event loop as it does in the program.
    void writerDone() {
        if (writer)
            writer->waitIdle();
    }
    void tagsGatheredAfresh() { journalTagsChanged(); }
    // What the timer does when it runs out, on this thread as the timer would.
    void pauseInTyping() {
        persistTimer.stop();
        QMetaObject::invokeMethod(&persistTimer, "timeout", Qt::DirectConnection);
    }
};

// Ten and thirty years, each journal of its own, written by the edits below.
struct LongJournal {
    QTemporaryDir dir;
    JournalPaths paths = JournalPaths::inRoot(std::filesystem::path(dir.path().toStdString()) / "Journals");
    norvel::Uuid journal = norvel::Uuid::generate();
    norvel::JournalEntry oneDay;

    explicit LongJournal(int years) {
        norvel::JournalSnapshot snapshot = norvel::bench::syntheticJournal(365 * years);
        norvel::JournalFileStore::sortNewestFirst(snapshot.entries);
        oneDay = snapshot.entries[snapshot.entries.size() / 2];
        norvel::bench::stageJournal(paths, journal, "Bench", snapshot);
    }
};

LongJournal& longJournal(int years) {
    static LongJournal ten(10);
    if (years == 10)
        return ten;
    static LongJournal thirty(30);
    return thirty;
}

// Floor of the writes below: the whole journal encoded, backed up, written and flushed, as every
// edit paid on this thread before the writer's thread took it.
void BM_FloorWholeSave(benchmark::State& state) {
    norvel::JournalFileStore store(longJournal(int(state.range(0))).paths.journalDirectory(longJournal(int(state.range(0))).journal));
    store.load();
    for (auto _ : state) {
        store.persist();
        benchmark::DoNotOptimize(store.lastPersistError.has_value());
    }
}

// Floor of what a save must do on this thread at least: encode the one day that changed.
void BM_FloorEncodeOneDay(benchmark::State& state) {
    const norvel::JournalEntry& day = longJournal(int(state.range(0))).oneDay;
    for (auto _ : state)
        benchmark::DoNotOptimize(norvel::JournalFileStore::encodeEntryText(day));
}

// This thread's time for an edit command that saves at once (a review set, then taken back), its
// day row made again included; the write is waited for outside the timing.
void BM_EditCommandOnThisThread(benchmark::State& state) {
    LongJournal& journal = longJournal(int(state.range(0)));
    // With the second argument set, the writer still writes an edit made just before, untimed (a
    // review set, then at once another): the list of texts that write holds is not changed under it.
    const bool whileWriting = state.range(1) != 0;
    TypedIntoLibrary lib(journal.paths);
    lib.bootstrap();
    const auto& entries = lib.activeStore()->entries;
    const QString item = QString::fromStdString(entries[entries.size() / 2].items[1].id.toString());
    const QString other = QString::fromStdString(entries[entries.size() / 3].items[1].id.toString());
    bool flip = false;
    for (auto _ : state) {
        if (whileWriting) {
            state.PauseTiming();
            lib.setItemReview(other, flip ? QStringLiteral("correct") : QStringLiteral("wrong"));
            state.ResumeTiming();
        }
        lib.setItemReview(item, flip ? QStringLiteral("correct") : QStringLiteral("wrong"));
        flip = !flip;
        state.PauseTiming();
        lib.waitForWrites();
        if (lib.isDirty()) {
            state.SkipWithError("the edit was not written");
            break;
        }
        state.ResumeTiming();
    }
}

// This thread's time for a keystroke in a tag field and the tag list's re-read that the window's
// views make whenever the library says the list changed. With the second argument 0 every keystroke
// writes a spelling the journal has nowhere else (a new tag typed); with 1 it keeps the journal's
// tags as they were (a space typed after the tag, then taken back). The floor is the edit
// commands' own: BM_FloorEncodeOneDay.
void BM_TagKeystrokeOnThisThread(benchmark::State& state) {
    LongJournal& journal = longJournal(int(state.range(0)));
    const bool keepsTags = state.range(1) != 0;
    TypedIntoLibrary lib(journal.paths);
    lib.bootstrap();
    std::size_t rows = 0;
    QObject::connect(&lib, &JournalLibrary::tagsChanged, [&] { rows += std::size_t(lib.tags().size()); });
    const auto& entries = lib.activeStore()->entries;
    const auto& typedInto = entries[entries.size() / 2].items[0];
    const QString item = QString::fromStdString(typedInto.id.toString());
    const QString tag = QString::fromStdString(typedInto.tag);
    QString typed = tag + QStringLiteral(" perp ");
    bool flip = false;
    for (auto _ : state) {
        if (keepsTags) {
            lib.setItemTag(item, flip ? tag : tag + QLatin1Char(' '));
            flip = !flip;
        } else {
            typed += QLatin1Char('x');
            lib.setItemTag(item, typed);
        }
    }
    benchmark::DoNotOptimize(rows);
    lib.setItemTag(item, tag);
    lib.flushNow();
}

// The tag list gathered from every item again, as after a change the library does not follow day by
// day (a synced change, a journal bound, an archive imported) when a view reads the list.
void BM_TagListGatheredAfresh(benchmark::State& state) {
    LongJournal& journal = longJournal(int(state.range(0)));
    TypedIntoLibrary lib(journal.paths);
    lib.bootstrap();
    for (auto _ : state) {
        lib.tagsGatheredAfresh();
        benchmark::DoNotOptimize(lib.tags().size());
    }
}

// Floor of the gathering: every item's tag looked at once in a set of the spellings met, each new
// spelling folded once and the list sorted, as the list was made on every read before it was kept.
void BM_FloorTagWalk(benchmark::State& state) {
    LongJournal& journal = longJournal(int(state.range(0)));
    norvel::JournalFileStore store(journal.paths.journalDirectory(journal.journal));
    store.load();
    for (auto _ : state) {
        QStringList kept;
        QSet<QString> seen;
        std::unordered_set<std::string_view> spellings;
        for (const auto& entry : store.entries) {
            for (const auto& item : entry.items) {
                if (!spellings.insert(item.tag).second)
                    continue;
                const QString tag = QString::fromStdString(item.tag).trimmed();
                if (tag.isEmpty() || seen.contains(tag.toLower()))
                    continue;
                seen.insert(tag.toLower());
                kept.append(tag);
            }
        }
        QCollator collator;
        std::sort(kept.begin(), kept.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        benchmark::DoNotOptimize(kept.size());
    }
}

// This thread's time for the commands that add or remove a whole day: today's day made (Ctrl+N on a
// day not yet written) or deleted, the other undone outside the timing; and the selected day deleted
// while a search finds only it. The write is waited for outside the timing too.
void BM_DayCommandOnThisThread(benchmark::State& state) {
    LongJournal& journal = longJournal(int(state.range(0)));
    const bool deleting = state.range(1) != 0;
    TypedIntoLibrary lib(journal.paths);
    lib.bootstrap();
    const auto today = [&]() -> QString {
        for (const auto& entry : lib.activeStore()->entries)
            if (JournalLibrary::dateOf(entry) == QDate::currentDate())
                return QString::fromStdString(entry.id.toString());
        return {};
    };
    if (!today().isEmpty())
        lib.deleteDay(today());
    const std::size_t days = lib.activeStore()->entries.size();
    const bool underSearch = state.range(1) == 2;
    for (auto _ : state) {
        if (underSearch) {
            // The only day a search finds, selected and deleted: the next selection is looked for
            // among every other day.
            state.PauseTiming();
            lib.setSearchText(QString());
            lib.openOrCreateToday();
            const QString made = today();
            const norvel::JournalEntry* day = nullptr;
            for (const auto& entry : lib.activeStore()->entries)
                if (QString::fromStdString(entry.id.toString()) == made)
                    day = &entry;
            lib.setItemTag(QString::fromStdString(day->items.at(0).id.toString()), QStringLiteral("Zqxwv"));
            lib.setSearchText(QStringLiteral("zqxw"));
            readScreenful(lib);
            lib.selectDay(made);
            if (lib.dayCount() != 1 || lib.selectedEntryId() != made) {
                state.SkipWithError("the search did not find the one day");
                break;
            }
            state.ResumeTiming();
            lib.deleteSelectedDay();
        } else if (deleting) {
            state.PauseTiming();
            lib.openOrCreateToday();
            const QString made = today();
            state.ResumeTiming();
            lib.deleteDay(made);
        } else {
            lib.openOrCreateToday();
        }
        state.PauseTiming();
        if (lib.activeStore()->entries.size() != (deleting ? days : days + 1)) {
            state.SkipWithError("the day was not made or deleted");
            break;
        }
        if (!deleting)
            lib.deleteDay(today());
        lib.writerDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// The save a pause after typing: one keystroke (untimed), then the timer's work on this thread; the
// write itself runs on the writer's thread and is waited for outside the timing.
void BM_DelayedSaveAfterTyping(benchmark::State& state) {
    LongJournal& journal = longJournal(int(state.range(0)));
    TypedIntoLibrary lib(journal.paths);
    lib.bootstrap();
    const auto& entries = lib.activeStore()->entries;
    const QString item = QString::fromStdString(entries[entries.size() / 2].items[1].id.toString());
    QString body = QString::fromStdString(entries[entries.size() / 2].items[1].body);
    for (auto _ : state) {
        state.PauseTiming();
        lib.waitForWrites();
        if (lib.isDirty()) {
            state.SkipWithError("the delayed save left the edit unsaved");
            break;
        }
        // Typed on from what an earlier round left, so every keystroke changes the text.
        body += QLatin1Char('x');
        lib.setItemBody(item, body);
        if (!lib.saveScheduled()) {
            state.SkipWithError("a keystroke scheduled no save");
            break;
        }
        state.ResumeTiming();
        lib.pauseInTyping();
    }
    lib.flushNow();
}

// The delayed save of the long journal after a keystroke, as the writer's thread makes it: the edited
// day encoded, the check that journal.json is still the file last read or written (a look at its size
// and times; its bytes are not read while that agrees), the backup, the write and its flush. With the
// second argument 0, the same write without the check, beside it in the same run.
// The ten-year journal in memory (tmpfs): a flush there costs nothing, so what the check adds is not
// hidden behind the disk's own time.
struct LongJournalInMemory {
    QTemporaryDir dir{QStringLiteral("/dev/shm/norvel-bench-XXXXXX")};
    JournalPaths paths = JournalPaths::inRoot(std::filesystem::path(dir.path().toStdString()) / "Journals");
    norvel::Uuid journal = norvel::Uuid::generate();

    LongJournalInMemory() {
        norvel::JournalSnapshot snapshot = norvel::bench::syntheticJournal(365 * 10);
        norvel::JournalFileStore::sortNewestFirst(snapshot.entries);
        norvel::bench::stageJournal(paths, journal, "Bench", snapshot);
    }
};

void BM_DelayedSaveWrite(benchmark::State& state) {
    static LongJournalInMemory journal;
    if (!journal.dir.isValid()) {
        state.SkipWithError("no tmpfs at /dev/shm");
        return;
    }
    const bool checked = state.range(1) != 0;
    norvel::JournalFileStore store(journal.paths, journal.journal);
    // With 2, each write also notes its version where merges find their bases (a library holding its
    // journals' folder does); its first write, noting every day, is made before the timing.
    std::shared_ptr<norvel::JournalMergeBases> bases;
    if (state.range(1) == 2) {
        bases = std::make_shared<norvel::JournalMergeBases>(std::filesystem::path(journal.dir.path().toStdString()) /
                                                            ("bases-" + norvel::Uuid::generate().toString()));
        store.known().keepBasesIn(bases);
    }
    store.load();
    store.warmEncodedEntries();
    if (bases) {
        auto job = store.prepareWrite();
        store.finishWrite(norvel::JournalFileStore::write(*job));
    }
    norvel::JournalEntry& day = store.entries[store.entries.size() / 2];
    for (auto _ : state) {
        state.PauseTiming();
        day.items[1].body += 'x';
        day.updatedAt = store.nowTime();
        store.entryEdited(day.id);
        state.ResumeTiming();
        auto job = store.prepareWrite();
        if (!checked)
            job->known.reset();
        const auto result = norvel::JournalFileStore::write(*job);
        store.finishWrite(result);
        if (!result.written) {
            state.SkipWithError(result.failure.c_str());
            break;
        }
    }
}

// This thread's time for an exchange import of one new day into the active journal, as its
// coordinator spends it once the exchange thread has read the positions and placed them on their days:
// the journal asked what those days hold, the item planned, the day added and handed to the writer;
// then, once the writer is done (untimed), its outcome taken in from the event loop. With the second
// argument set, the floor it replaced: planned from a copy of the journal, the write waited for here.
// The day is deleted again outside the timing.
void BM_ImportOneDayOnThisThread(benchmark::State& state) {
    LongJournal& journal = longJournal(int(state.range(0)));
    const bool waited = state.range(1) != 0;
    TypedIntoLibrary lib(journal.paths);
    lib.bootstrap();
    const QDate day = JournalLibrary::dateOf(lib.activeStore()->entries.front()).addDays(1);
    norvel::TradingPosition position;
    position.symbol = "BTCUSDT";
    position.openTime = QDateTime(day, QTime(12, 0)).toMSecsSinceEpoch();
    const auto planned = positionDays({position});
    const auto ids = stableItemIds(journal.journal, planned);
    const std::set<std::string> dayKeys{planned.at(0).dayKey};
    bool written = false;
    QObject::connect(&lib, &JournalLibrary::positionEntriesWritten, [&](quint64, bool ok) { written = ok; });
    for (auto _ : state) {
        int filled = 0;
        if (waited) {
            filled = lib.ensurePositionEntries(
                journal.journal, positionItemsToAdd(journal.journal, {position}, lib.entrySnapshotsFor(journal.journal)));
            written = filled == 1;
            state.PauseTiming();
        } else {
            const auto days = positionItemsToAdd(journal.journal, planned, lib.importFacts(journal.journal, dayKeys, ids));
            filled = lib.queuePositionEntries(journal.journal, days).filled;
            state.PauseTiming();
            lib.writerDone();
            written = false;
            state.ResumeTiming();
            QCoreApplication::processEvents();
            state.PauseTiming();
        }
        if (filled != 1 || !written) {
            state.SkipWithError("the day was not written");
            break;
        }
        lib.deleteDay(QString::fromStdString(lib.activeStore()->entries.front().id.toString()));
        lib.writerDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// A screenshot as a trader drops one: 300 KB of bytes in a file of its own.
const QString& droppedPicture() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("shot.png"));
        std::string bytes(300 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 2654435761u) >> 13);
        norvel::atomicWriteFile(file.toStdString(), bytes);
        return file;
    }();
    return path;
}

// This thread's time for a picture dropped onto an item: the command (the picture read and copied,
// the item changed, journal.json handed to the writer), then, once the writer is done, its outcome
// taken in from the event loop (the file flushed and journal.json written on the writer meanwhile,
// untimed). The picture is taken off again outside the timing.
void BM_ImageAddOnThisThread(benchmark::State& state) {
    LongJournal& journal = longJournal(int(state.range(0)));
    TypedIntoLibrary lib(journal.paths);
    lib.bootstrap();
    const auto& entries = lib.activeStore()->entries;
    const QString item = QString::fromStdString(entries[entries.size() / 2].items[0].id.toString());
    const QUrl picture = QUrl::fromLocalFile(droppedPicture());
    for (auto _ : state) {
        const QString name = lib.addImageFromUrl(item, picture);
        state.PauseTiming();
        lib.writerDone();
        state.ResumeTiming();
        QCoreApplication::processEvents();
        state.PauseTiming();
        if (name.isEmpty() || lib.isDirty()) {
            state.SkipWithError("the picture was not written");
            break;
        }
        lib.removeImage(item, name);
        lib.writerDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// Floor of a picture dropped: its bytes read and written to a new file, unflushed, and nothing else.
void BM_FloorCopyPicture(benchmark::State& state) {
    const fs::path target = longJournal(10).paths.imagesDirectory(longJournal(10).journal) / "floor.png";
    for (auto _ : state) {
        const auto bytes = norvel::readFileBytes(droppedPicture().toStdString());
        norvel::writeFileUnflushed(target, *bytes);
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(target, ignored);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_ImageAddOnThisThread)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_FloorCopyPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_FloorWholeSave)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FloorEncodeOneDay)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditCommandOnThisThread)
    ->ArgsProduct({{10, 30}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50);
BENCHMARK(BM_TagKeystrokeOnThisThread)
    ->ArgsProduct({{10, 30}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);
BENCHMARK(BM_FloorTagWalk)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TagListGatheredAfresh)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayCommandOnThisThread)
    ->ArgsProduct({{10, 30}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);
BENCHMARK(BM_ImportOneDayOnThisThread)
    ->ArgsProduct({{10, 30}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);
BENCHMARK(BM_DelayedSaveAfterTyping)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_DelayedSaveWrite)->Args({10, 1})->Args({10, 0})->Args({10, 1})->Args({10, 0})->Args({10, 2})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_LibraryBootstrap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryBootstrapWith20000Positions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorStoreLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorDecodePositions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorCopyEntries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorPersistJournal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayListFirstRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstFrameDayList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstFrameMonthGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstFrameJournals)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstFrameTags)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DayListFirstBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DayListAfterTagCommitted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayListAfterReviewSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayListAfterItemAdded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectDay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayListSearchFirstLetterAfterLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FloorFindInEveryText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayListSearchOneMoreLetter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_MonthGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetItemBodyKeystroke)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 2,000 journals' folders without a catalog, one day each: all of the same month (every name one
// more " 2", " 3"...), or each of a month of its own. The library's start lists them; the floor is
// the same folders' journals read and decoded.
struct UncataloguedJournals {
    QTemporaryDir dir;
    JournalPaths paths = JournalPaths::inRoot(std::filesystem::path(dir.path().toStdString()) / "Journals");

    explicit UncataloguedJournals(bool sameMonths) {
        std::filesystem::create_directories(paths.root);
        for (int n = 0; n < 2000; ++n) {
            const QDate date = sameMonths ? QDate(2026, 1, 15) : QDate(1900 + n / 12, n % 12 + 1, 15);
            norvel::JournalEntry entry;
            entry.id = norvel::Uuid::generate();
            entry.date = JournalLibrary::startOfDay(date);
            entry.createdAt = entry.updatedAt = entry.date;
            norvel::JournalSnapshot snapshot;
            snapshot.entries = {entry};
            const norvel::Uuid id = norvel::Uuid::generate();
            paths.ensureJournalDirectories(id);
            norvel::atomicWriteFile(paths.journalJSON(id), norvel::JournalSyncEncoding::encode(snapshot));
        }
    }
};

UncataloguedJournals& uncatalogued(bool sameMonths) {
    static UncataloguedJournals same(true), distinct(false);
    return sameMonths ? same : distinct;
}

void BM_JournalsListedWithoutCatalog(benchmark::State& state) {
    const JournalPaths& paths = uncatalogued(state.range(0) == 1).paths;
    for (auto _ : state) {
        JournalLibrary fresh(paths);
        fresh.bootstrap();
        benchmark::DoNotOptimize(fresh.catalogSnapshot().journals.size());
    }
}

void BM_FloorReadUncataloguedJournals(benchmark::State& state) {
    const JournalPaths& paths = uncatalogued(state.range(0) == 1).paths;
    for (auto _ : state)
        for (const norvel::Uuid& id : norvel::journalFoldersIn(paths.root))
            benchmark::DoNotOptimize(
                norvel::JournalSyncEncoding::decodeSnapshot(*norvel::readFileBytes(paths.journalJSON(id))));
}
// 0: each of a month of its own; 1: all of the same month.
BENCHMARK(BM_JournalsListedWithoutCatalog)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_FloorReadUncataloguedJournals)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    fixture(); // made once, outside every timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
