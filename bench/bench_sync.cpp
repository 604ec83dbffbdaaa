// A ten-year journal against the in-memory store: the first full push, and the pass with
// nothing to do that runs every minute. Each is compared with hashing every entry once,
// measured in the same run: the yardstick for what a pass may cost. The first pass after a
// start runs on the journal library too, with the journal and its pictures on disk.

#include "SyntheticJournal.h"

#include "support/FaultInjectingSyncBackend.h"
#include "support/InMemoryJournalLocalSource.h"

#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalLocalSource.h"
#include "sync/JournalSyncEngine.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/FakeSyncBackend.h"

#ifdef NORVEL_BENCH_LIBRARY
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "library/JournalLibrary.h"
#include "sync/transport/LocalSourceProxy.h"

#include <QEventLoop>
#include <QGuiApplication>

#include <thread>
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace norvel;
using Clock = std::chrono::steady_clock;

using test::FaultInjectingSyncBackend;
using test::InMemoryJournalLocalSource;
using Call = FaultInjectingSyncBackend::Call;

// The journal as the library serves the journal on screen: each day's text shared from the
// cache its writes keep, encoded once.
class CachedTextsSource : public InMemoryJournalLocalSource {
  public:
    std::optional<std::vector<EntryText>> syncEntryTexts() override {
        if (!cached) {
            cached.emplace();
            for (const auto& [id, entry] : active().entries)
                cached->push_back({id, JournalFileStore::encodeEntryText(entry)});
        }
        return cached;
    }

  private:
    std::optional<std::vector<EntryText>> cached;
};

struct BenchJournal {
    explicit BenchJournal(const JournalSnapshot& journal) {
        auto& held = source.addJournal(journalID, "Ten years");
        for (const JournalEntry& entry : journal.entries)
            held.entries.emplace(entry.id, entry);
        source.syncEntryTexts();
    }
    Uuid journalID = Uuid::generate();
    CachedTextsSource source;
};

// The fake store behind a call-counting wrapper with no faults armed.
struct CountingStore {
    FakeSyncBackend store;
    FaultInjectingSyncBackend backend{store};
    std::int32_t transfers() const {
        return backend.count(Call::upload) + backend.count(Call::download) + backend.count(Call::deletePath);
    }
};

const JournalSnapshot& tenYears() {
    static const JournalSnapshot journal = bench::syntheticJournal();
    return journal;
}

std::filesystem::path freshStateDirectory() {
    std::random_device random;
    return std::filesystem::temp_directory_path() / ("norvel-bench-sync-" + std::to_string(random()));
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: the content hash of every entry once.
double hashEveryEntrySeconds() {
    const auto start = Clock::now();
    for (const JournalEntry& entry : tenYears().entries)
        benchmark::DoNotOptimize(JournalSyncEncoding::contentHash(entry));
    return secondsSince(start);
}

void BM_HashEveryEntry(benchmark::State& state) {
    tenYears(); // made once, outside the measurement
    for (auto _ : state) {
        for (const JournalEntry& entry : tenYears().entries)
            benchmark::DoNotOptimize(JournalSyncEncoding::contentHash(entry));
    }
    state.counters["entries"] = static_cast<double>(tenYears().entries.size());
}
BENCHMARK(BM_HashEveryEntry)->Unit(benchmark::kMillisecond);

void BM_SyncFirstFullPush(benchmark::State& state) {
    double measured = 0;
    double floor = 0;
    int uploads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path directory = freshStateDirectory();
        auto counting = std::make_unique<CountingStore>();
        BenchJournal local(tenYears());
        JournalSyncEngine engine(counting->backend, local.source, "bench", JournalSyncStateStore(directory));
        state.ResumeTiming();

        const auto start = Clock::now();
        engine.syncOnce();
        measured += secondsSince(start);

        state.PauseTiming();
        if (engine.status() != JournalSyncEngine::Status::idle)
            state.SkipWithError(("pass failed: " + engine.lastError()).c_str());
        uploads = counting->backend.count(Call::upload);
        std::filesystem::remove_all(directory);
        floor += hashEveryEntrySeconds();
        state.ResumeTiming();
    }
    state.counters["uploads"] = uploads;
    state.counters["x_hash_floor"] = measured / floor;
}
BENCHMARK(BM_SyncFirstFullPush)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SyncNothingToDo(benchmark::State& state) {
    const std::filesystem::path directory = freshStateDirectory();
    CountingStore counting;
    BenchJournal local(tenYears());
    JournalSyncEngine engine(counting.backend, local.source, "bench", JournalSyncStateStore(directory));
    engine.syncOnce();
    engine.syncOnce();
    const std::int32_t listingsBefore = counting.backend.count(Call::listChanges);
    const std::int32_t transfersBefore = counting.transfers();

    // The floor is measured between the passes, so that both see the same machine.
    double measured = 0;
    double floor = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        engine.syncOnce();
        measured += secondsSince(start);
        state.PauseTiming();
        floor += hashEveryEntrySeconds();
        state.ResumeTiming();
    }
    const double passes = static_cast<double>(state.iterations());
    if (engine.status() != JournalSyncEngine::Status::idle)
        state.SkipWithError(("pass failed: " + engine.lastError()).c_str());
    const std::int32_t listings = counting.backend.count(Call::listChanges) - listingsBefore;
    const std::int32_t transfers = counting.transfers() - transfersBefore;
    if (listings != state.iterations() || transfers != 0)
        state.SkipWithError("a pass with nothing to do called the store beyond its one listing");
    state.counters["listings_per_pass"] = listings / passes;
    state.counters["transfers"] = transfers;
    state.counters["x_hash_floor"] = measured / floor;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_SyncNothingToDo)->Unit(benchmark::kMillisecond);

// The first pass after a start: the state is read from its file and every entry is hashed,
// since nothing of an earlier pass is kept in memory yet.
void BM_SyncNothingToDoAfterStart(benchmark::State& state) {
    const std::filesystem::path directory = freshStateDirectory();
    CountingStore counting;
    BenchJournal local(tenYears());
    {
        // The push, then the pass that takes in the listing of those uploads (the store's own
        // digests): only then has a pass nothing to do, the first timed one included.
        JournalSyncEngine engine(counting.backend, local.source, "bench", JournalSyncStateStore(directory));
        engine.syncOnce();
        engine.syncOnce();
    }

    double measured = 0;
    double floor = 0;
    const std::filesystem::path stateFile = JournalSyncStateStore(directory).stateURL(local.journalID);
    for (auto _ : state) {
        const std::int32_t transfersBefore = counting.transfers();
        const auto writtenBefore = std::filesystem::last_write_time(stateFile);
        const auto start = Clock::now();
        JournalSyncEngine engine(counting.backend, local.source, "bench", JournalSyncStateStore(directory));
        engine.syncOnce();
        measured += secondsSince(start);
        state.PauseTiming();
        if (engine.status() != JournalSyncEngine::Status::idle || counting.transfers() != transfersBefore)
            state.SkipWithError("the pass after a start did more than list");
        if (std::filesystem::last_write_time(stateFile) != writtenBefore)
            state.SkipWithError("the pass after a start wrote a state that had not changed");
        floor += hashEveryEntrySeconds();
        state.ResumeTiming();
    }
    state.counters["x_hash_floor"] = measured / floor;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_SyncNothingToDoAfterStart)->Unit(benchmark::kMillisecond);

#ifdef NORVEL_BENCH_LIBRARY

// The same journal as the program keeps it: journal.json and one picture a day in a folder, read by
// the journal library. Every picture is a real file; its size does not matter to a pass that reads
// none of them.
struct JournalOnDisk {
    JournalOnDisk() : root(freshStateDirectory()), paths(JournalPaths::inRoot(root / "Journals")) {
        bench::stageJournal(paths, journalID, "Ten years", tenYears());
        std::string bytes(512, '\0');
        std::mt19937 random(11);
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        for (const JournalEntry& entry : tenYears().entries)
            for (const JournalItem& item : entry.items)
                for (const std::string& name : item.imageFilenames)
                    writeFileUnflushed(paths.imagesDirectory(journalID) / name, bytes);
        library = std::make_unique<JournalLibrary>(paths);
        library->bootstrap();
        QCoreApplication::processEvents();
    }
    ~JournalOnDisk() {
        library.reset();
        std::filesystem::remove_all(root);
    }
    std::ptrdiff_t pictures() const {
        using Files = std::filesystem::directory_iterator;
        return std::distance(Files(paths.imagesDirectory(journalID)), Files());
    }

    std::filesystem::path root;
    JournalPaths paths;
    Uuid journalID = Uuid::generate();
    std::unique_ptr<JournalLibrary> library;
};

// The allocator tidies the small blocks freed before (here the last start's engine and its state) at
// the next request for a large one, within whatever asks it next. A program that starts has no earlier
// engine to tidy away, so that is done before the clock starts, on the thread that freed them.
void settleFreedMemory() {
    void* const block = std::malloc(std::size_t{8} << 20);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

// Runs `work` on a thread of its own while this one, the library's, serves its calls in its event
// loop, as the window's thread does; returns what the work returned.
template <typename Work> auto onSyncThread(Work&& work) {
    QEventLoop loop;
    std::invoke_result_t<Work&> result{};
    std::thread thread([&] {
        result = work();
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    thread.join();
    return result;
}

// The first pass after a start as the program runs it: the sync worker's engine, made afresh from
// the state file, reaches the journal library through the proxy from the sync thread, with the
// journal pinned for the pass. With argument 0 the engine is given the library itself, on its thread.
void BM_SyncNothingToDoAfterStartOnDisk(benchmark::State& state) {
    const bool throughProxy = state.range(0) != 0;
    const std::filesystem::path directory = freshStateDirectory();
    CountingStore counting;
    JournalOnDisk local;
    bool failed = false;
    // A start: the sync worker makes its proxy and engine, pins the journal on screen and runs a pass.
    // Both are kept until the next start, so that the floor is measured beside the engine as above.
    std::unique_ptr<LocalSourceProxy> proxy;
    std::unique_ptr<JournalSyncEngine> engine;
    const auto start = [&] {
        engine.reset();
        proxy.reset();
        settleFreedMemory();
        const auto begin = Clock::now();
        proxy = std::make_unique<LocalSourceProxy>(local.library.get());
        engine = std::make_unique<JournalSyncEngine>(
            counting.backend, throughProxy ? static_cast<JournalLocalSource&>(*proxy) : *local.library,
            "bench", JournalSyncStateStore(directory));
        if (throughProxy)
            proxy->setJournalOverride(proxy->blocking([&] { return local.library->syncJournalID(); }));
        engine->syncOnce();
        const double seconds = secondsSince(begin);
        failed = failed || engine->status() != JournalSyncEngine::Status::idle;
        return seconds;
    };
    const auto timedStart = [&] { return throughProxy ? onSyncThread(start) : start(); };
    // The push, pictures included, then the pass that takes in the store's digests.
    timedStart();
    timedStart();
    if (failed || local.pictures() != std::ssize(tenYears().entries) ||
        counting.backend.count(Call::upload) < 2 * local.pictures())
        state.SkipWithError("the journal and its pictures were not pushed");

    double measured = 0;
    double floor = 0;
    const std::filesystem::path stateFile = JournalSyncStateStore(directory).stateURL(local.journalID);
    for (auto _ : state) {
        const std::int32_t transfersBefore = counting.transfers();
        const auto writtenBefore = std::filesystem::last_write_time(stateFile);
        const double seconds = timedStart();
        state.SetIterationTime(seconds);
        measured += seconds;
        if (failed || counting.transfers() != transfersBefore)
            state.SkipWithError("the pass after a start did more than list");
        if (std::filesystem::last_write_time(stateFile) != writtenBefore)
            state.SkipWithError("the pass after a start wrote a state that had not changed");
        // On the pass's thread, so that both start from the same caches.
        floor += throughProxy ? onSyncThread(hashEveryEntrySeconds) : hashEveryEntrySeconds();
    }
    const double passes = static_cast<double>(state.iterations());
    state.counters["pictures"] = static_cast<double>(local.pictures());
    state.counters["floor_ms"] = floor / passes * 1000;
    state.counters["x_hash_floor"] = measured / floor;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_SyncNothingToDoAfterStartOnDisk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

#endif

} // namespace

namespace {

// One piece of the passes above: writing the journal's sync state file, as large as the journal.
void BM_SyncStateSave(benchmark::State& state) {
    const std::filesystem::path directory = freshStateDirectory();
    CountingStore counting;
    BenchJournal local(tenYears());
    JournalSyncEngine engine(counting.backend, local.source, "bench", JournalSyncStateStore(directory));
    engine.syncOnce();
    const JournalSyncStateStore store(directory);
    for (auto _ : state)
        store.save(engine.state(), local.journalID);
    state.counters["bytes"] =
        static_cast<double>(std::filesystem::file_size(store.stateURL(local.journalID)));
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_SyncStateSave)->Unit(benchmark::kMillisecond);

// The other piece: reading that file back, as the first pass after a start does. Beside the floor.
void BM_SyncStateLoad(benchmark::State& state) {
    const std::filesystem::path directory = freshStateDirectory();
    CountingStore counting;
    BenchJournal local(tenYears());
    JournalSyncEngine engine(counting.backend, local.source, "bench", JournalSyncStateStore(directory));
    engine.syncOnce();
    const JournalSyncStateStore store(directory);
    double measured = 0;
    double floor = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(store.load(local.journalID));
        measured += secondsSince(start);
        state.PauseTiming();
        floor += hashEveryEntrySeconds();
        state.ResumeTiming();
    }
    if (store.load(local.journalID).entries != engine.state().entries)
        state.SkipWithError("the entries read back differ from those saved");
    state.counters["x_hash_floor"] = measured / floor;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_SyncStateLoad)->Unit(benchmark::kMillisecond);

} // namespace

#ifdef NORVEL_BENCH_LIBRARY
// The library's settings register the application's fonts, which takes the GUI application:
// without a display, offscreen.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
#endif
