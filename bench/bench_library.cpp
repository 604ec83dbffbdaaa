// The journal window's model on a ten-year journal with 20,000 positions, each figure beside a plain
// load or copy of the same entries.
#include "SyntheticJournal.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"
#include "trading/TradingModels.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>


namespace {

using norvel::JournalPaths;

struct Fixture {
    QTemporaryDir dir;
    JournalPaths paths = JournalPaths::inRoot(std::filesystem::path(dir.path().toStdString()) / "Journals");
    // The same journal without trading.json: what bootstrap costs beside the store itself.
    JournalPaths plainPaths = JournalPaths::inRoot(std::filesystem::path(dir.path().toStdString()) / "Plain");
    norvel::Uuid journal = norvel::Uuid::generate();
    std::vector<norvel::JournalEntry> entries;

    Fixture() {
        norvel::JournalSnapshot snapshot = norvel::bench::syntheticJournal();
        norvel::JournalFileStore::sortNewestFirst(snapshot.entries);
        entries = snapshot.entries;
        norvel::JournalInfo info;
        info.id = journal;
        info.name = "Bench";
        norvel::JournalCatalogSnapshot catalog;
        catalog.activeJournalID = journal;
        catalog.journals = {info};
        paths.ensureJournalDirectories(journal);
        norvel::atomicWriteFile(paths.catalogURL(), norvel::JournalSyncEncoding::encode(catalog));
        norvel::atomicWriteFile(paths.journalJSON(journal), norvel::JournalSyncEncoding::encode(snapshot));
        plainPaths.ensureJournalDirectories(journal);
        norvel::atomicWriteFile(plainPaths.catalogURL(), norvel::JournalSyncEncoding::encode(catalog));
        norvel::atomicWriteFile(plainPaths.journalJSON(journal),
                                norvel::JournalSyncEncoding::encode(snapshot));

        const norvel::TradingPositionSnapshot trading = norvel::bench::syntheticPositions();
        norvel::atomicWriteFile(paths.tradingJSON(journal), trading.encode());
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

void BM_LibraryBootstrap(benchmark::State& state) {
    for (auto _ : state) {
        JournalLibrary fresh(fixture().plainPaths);
        fresh.bootstrap();
        benchmark::DoNotOptimize(fresh.activeStore());
    }
}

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

void BM_FloorCopyEntries(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<norvel::JournalEntry> copy = fixture().entries;
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_DayListBuild(benchmark::State& state) {
    auto& lib = library();
    lib.setSearchText(QString());
    for (auto _ : state) {
        lib.invalidateDaysCache();
        benchmark::DoNotOptimize(lib.days().size());
    }
}

void BM_SelectDay(benchmark::State& state) {
    auto& lib = library();
    lib.setSearchText(QString());
    benchmark::DoNotOptimize(lib.days().size());
    const auto& entries = lib.activeStore()->entries;
    std::size_t next = 0;
    for (auto _ : state) {
        lib.selectDay(QString::fromStdString(entries[next++ % entries.size()].id.toString()));
        benchmark::DoNotOptimize(lib.days().size());
    }
}

void BM_DayListSearch(benchmark::State& state) {
    auto& lib = library();
    bool flip = false;
    for (auto _ : state) {
        lib.setSearchText(flip ? QStringLiteral("scaled out") : QStringLiteral("CPI print"));
        flip = !flip;
        benchmark::DoNotOptimize(lib.days().size());
    }
    lib.setSearchText(QString());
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

} // namespace

BENCHMARK(BM_LibraryBootstrap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryBootstrapWith20000Positions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorStoreLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorCopyEntries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayListBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectDay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DayListSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MonthGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetItemBodyKeystroke)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
