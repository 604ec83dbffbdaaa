// A ten-year journal against the in-memory store: the first full push, and the pass with
// nothing to do that runs every minute. Each is compared with hashing every entry once, the
// work a pass cannot avoid, measured in the same run.

#include "SyntheticJournal.h"

#include "core/JournalSyncEncoding.h"
#include "sync/JournalLocalSource.h"
#include "sync/JournalSyncEngine.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/FakeSyncBackend.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

namespace {

using namespace norvel;
using Clock = std::chrono::steady_clock;

// The journal as the library would serve it: a fresh copy of every entry per snapshot.
class BenchLocalSource : public JournalLocalSource {
  public:
    explicit BenchLocalSource(const JournalSnapshot& journal) {
        for (const JournalEntry& entry : journal.entries)
            entries.emplace(entry.id, entry);
    }

    std::optional<Uuid> syncJournalID() const override { return journalID; }
    std::string syncJournalName() const override { return "Ten years"; }
    bool syncIsWritable() const override { return true; }
    std::map<Uuid, JournalEntry> syncEntrySnapshots() override { return entries; }
    std::optional<JournalEntry> syncEntrySnapshot(const Uuid& entryID) override {
        const auto it = entries.find(entryID);
        return it == entries.end() ? std::nullopt : std::optional<JournalEntry>(it->second);
    }
    void prepareForRemoteApply(const Uuid&) override {}
    std::set<Uuid> applySyncedChanges(const std::vector<JournalSyncMutation>& mutations,
                                      const Uuid&) override {
        std::set<Uuid> applied;
        for (const JournalSyncMutation& mutation : mutations) {
            const auto it = entries.find(mutation.entryID);
            const bool holds = mutation.expectedLocalHash
                                   ? it != entries.end() && JournalSyncEncoding::contentHash(it->second) ==
                                                                *mutation.expectedLocalHash
                                   : it == entries.end();
            if (!holds)
                continue;
            if (mutation.kind == JournalSyncMutation::Kind::upsert)
                entries[mutation.entryID] = mutation.entry;
            else
                entries.erase(mutation.entryID);
            applied.insert(mutation.entryID);
        }
        return applied;
    }
    void applySyncedEntry(const JournalEntry& entry, const Uuid&) override { entries[entry.id] = entry; }
    void removeSyncedEntry(const Uuid& entryID, const Uuid&) override { entries.erase(entryID); }
    std::string applySyncedJournalName(const std::string& name, const Uuid&) override { return name; }
    std::set<std::string> syncedImageFilenames() override { return {}; }
    std::optional<std::string> syncedImageData(const std::string&) override { return std::nullopt; }
    bool hasSyncedImage(const std::string&) override { return false; }
    void storeSyncedImage(const std::string&, std::string_view, const Uuid&) override {}

    Uuid journalID = Uuid::generate();
    std::map<Uuid, JournalEntry> entries;
};

class CountingBackend : public JournalSyncBackend {
  public:
    bool isAuthorized() const override { return store.isAuthorized(); }
    std::optional<std::string> accountEmail() const override { return store.accountEmail(); }
    std::string authorize() override { return store.authorize(); }
    void signOut() override { store.signOut(); }
    RemoteChangeList listChanges(const std::optional<std::string>& cursor) override {
        ++listings;
        return store.listChanges(cursor);
    }
    RemoteFileData download(const std::string& path) override {
        ++downloads;
        return store.download(path);
    }
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override {
        ++uploads;
        return store.upload(path, data, parentRev);
    }
    void deletePath(const std::string& path) override {
        ++deletions;
        store.deletePath(path);
    }
    void resetCounts() { listings = downloads = uploads = deletions = 0; }

    FakeSyncBackend store;
    int listings = 0;
    int downloads = 0;
    int uploads = 0;
    int deletions = 0;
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
        auto backend = std::make_unique<CountingBackend>();
        BenchLocalSource source(tenYears());
        JournalSyncEngine engine(*backend, source, "bench", JournalSyncStateStore(directory));
        state.ResumeTiming();

        const auto start = Clock::now();
        engine.syncOnce();
        measured += secondsSince(start);

        state.PauseTiming();
        if (engine.status() != JournalSyncEngine::Status::idle)
            state.SkipWithError(("pass failed: " + engine.lastError()).c_str());
        uploads = backend->uploads;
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
    CountingBackend backend;
    BenchLocalSource source(tenYears());
    JournalSyncEngine engine(backend, source, "bench", JournalSyncStateStore(directory));
    engine.syncOnce();
    engine.syncOnce();
    backend.resetCounts();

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
    if (backend.listings != state.iterations() || backend.uploads || backend.downloads || backend.deletions)
        state.SkipWithError("a pass with nothing to do called the store beyond its one listing");
    state.counters["listings_per_pass"] = backend.listings / passes;
    state.counters["transfers"] = backend.uploads + backend.downloads + backend.deletions;
    state.counters["x_hash_floor"] = measured / floor;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_SyncNothingToDo)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// One piece of the passes above: writing the journal's sync state file, as large as the journal.
void BM_SyncStateSave(benchmark::State& state) {
    const std::filesystem::path directory = freshStateDirectory();
    CountingBackend backend;
    BenchLocalSource source(tenYears());
    JournalSyncEngine engine(backend, source, "bench", JournalSyncStateStore(directory));
    engine.syncOnce();
    const JournalSyncStateStore store(directory);
    for (auto _ : state)
        store.save(engine.state(), source.journalID);
    state.counters["bytes"] =
        static_cast<double>(std::filesystem::file_size(store.stateURL(source.journalID)));
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_SyncStateSave)->Unit(benchmark::kMillisecond);

} // namespace
