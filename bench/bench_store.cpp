// The journal's files on disk against the floor of the same bytes: the JSON library's parse for a
// load, the encoder alone for a save, a plain copy of the journal and its images for the archives.

#include "SyntheticJournal.h"

#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

// An upper limit: a journal that names fewer images gets fewer files. At the full 500, the images
// come to 500 × 204,800 = 102,400,000 bytes.
constexpr int kImages = 500;
constexpr std::size_t kImageBytes = 200 * 1024;

// A ten-year journal with 500 screenshots of 200 KB, built once outside the timed loops.
struct Fixture {
    // Everything the benchmarks write (the journal, the archives, the imported copy, copy.bin)
    // lies under this folder, so removing it clears up the whole run.
    fs::path base;
    fs::path journalDir;
    JournalSnapshot snapshot;
    std::string journalText;
    std::vector<fs::path> files; // journal.json and every image
    // Uncompressed size of the journal's text and its images, the byte count behind the rates of
    // the archive benchmarks and their copy floor.
    std::uint64_t totalBytes = 0;
    fs::path archive;

    Fixture() {
        base = fs::temp_directory_path() / ("norvel-bench-store-" + Uuid::generate().toString());
        journalDir = base / "journal";
        snapshot = bench::syntheticJournal();
        journalText = JournalSyncEncoding::encode(snapshot);
        fs::create_directories(journalDir / "images");
        atomicWriteFile(journalDir / "journal.json", journalText);
        files.push_back(journalDir / "journal.json");
        totalBytes += journalText.size();

        // Screenshots are already compressed: random bytes stand for them.
        std::mt19937_64 rng(7);
        // One buffer, refilled for each image. The generator runs on between images, so their
        // contents differ, while its fixed seed repeats the same bytes in every run.
        std::string image(kImageBytes, '\0');
        int written = 0;
        for (const auto& entry : snapshot.entries) {
            for (const auto& item : entry.items)
                for (const auto& name : item.imageFilenames) {
                    // Leaves only the innermost loop. The outer loops go on through the remaining
                    // items, but each stops at its first name, so the count stays at the limit.
                    if (written == kImages)
                        break;
                    // Fills eight bytes a step: 204,800 / 8 = 25,600 words, with no remainder. An
                    // image size that is not a multiple of 8 would keep zero bytes at its end.
                    for (std::size_t i = 0; i + 8 <= image.size(); i += 8) {
                        const std::uint64_t word = rng();
                        std::memcpy(image.data() + i, &word, 8);
                    }
                    const fs::path path = journalDir / "images" / name;
                    atomicWriteFile(path, image);
                    files.push_back(path);
                    totalBytes += image.size();
                    ++written;
                }
        }
        JournalFileStore store(journalDir);
        store.load();
        archive = base / "journal.zip";
        // A returned value is an error. The process ends here, since the import benchmark needs
        // this archive.
        if (store.exportArchive(archive))
            std::abort();
    }
    ~Fixture() {
        // The overload with an error code does not throw on a failed removal, which in a
        // destructor would end the process.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

Fixture& fixture() {
    // Built at the first call and destroyed at program exit. Benchmarks therefore call this before
    // their loop, or the first one to run would time the building too.
    static Fixture instance;
    return instance;
}

void setBytes(benchmark::State& state, std::uint64_t bytes) {
    // Needs the final iteration count, so it is called after the loop: 10 rounds over 2,000,000
    // bytes report 20,000,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// --- load ---

void BM_StoreLoad(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // A new store each round, so that no round finds entries already loaded by the one before.
        JournalFileStore store(f.journalDir);
        store.load();
        // A load that gave up early or lost entries would otherwise pass for a fast one.
        if (store.readOnly || store.entries.size() != f.snapshot.entries.size())
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(store.entries.data());
    }
    setBytes(state, f.journalText.size());
}

// Differs from the next benchmark only in reading the file, so the gap between the two is the cost
// of that read.
void BM_FloorReadAndParseJournal(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto text = readFileBytes(f.journalDir / "journal.json");
        auto json = nlohmann::json::parse(*text);
        benchmark::DoNotOptimize(json);
    }
    setBytes(state, f.journalText.size());
}

void BM_FloorParseJournalText(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto json = nlohmann::json::parse(f.journalText);
        benchmark::DoNotOptimize(json);
    }
    setBytes(state, f.journalText.size());
}

// Where the load's time goes beyond the parse: the journal decoder on the text in memory.
void BM_DecodeSnapshotText(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto snapshot = JournalSyncEncoding::decodeSnapshot(f.journalText);
        benchmark::DoNotOptimize(snapshot.entries.data());
    }
    setBytes(state, f.journalText.size());
}

// --- persist ---

void BM_StorePersist(benchmark::State& state) {
    auto& f = fixture();
    // Opened on the folder the load benchmarks read as well, so the entries must stay unchanged
    // here.
    JournalFileStore store(f.journalDir);
    store.load();
    for (auto _ : state) {
        store.persist();
        // persist reports failure through this field, so it is checked after each call.
        if (store.lastPersistError)
            state.SkipWithError(store.lastPersistError->c_str());
    }
    setBytes(state, f.journalText.size());
}

void BM_FloorEncodeOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        JournalSnapshot copy;
        // The copy is made inside the timed loop, so this floor includes duplicating the entries
        // as well as encoding them.
        copy.entries = f.snapshot.entries;
        auto text = JournalSyncEncoding::encode(copy);
        benchmark::DoNotOptimize(text.data());
    }
    setBytes(state, f.journalText.size());
}

// --- archives ---

void BM_ExportArchive(benchmark::State& state) {
    auto& f = fixture();
    JournalFileStore store(f.journalDir);
    store.load();
    for (auto _ : state)
        if (auto error = store.exportArchive(f.base / "export.zip"))
            state.SkipWithError(error->c_str());
    setBytes(state, f.totalBytes);
}

void BM_ImportArchive(benchmark::State& state) {
    auto& f = fixture();
    // A folder of its own keeps the fixture's journal untouched. It outlasts the rounds, so only
    // the first import meets a store without the archive's contents.
    JournalFileStore store(f.base / "imported");
    store.load();
    for (auto _ : state)
        if (auto error = store.importArchive(f.archive))
            state.SkipWithError(error->c_str());
    setBytes(state, f.totalBytes);
}

// Reads every file of the journal and writes the same bytes to one file.
void BM_FloorCopySameBytes(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Truncated each round, so the file does not grow and every round writes the same amount.
        std::ofstream out(f.base / "copy.bin", std::ios::binary | std::ios::trunc);
        for (const auto& file : f.files) {
            const auto bytes = readFileBytes(file);
            out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        }
        // Closing passes the stream's last buffered bytes to the system within the timed round; no
        // flush to the disk itself is requested.
        out.close();
    }
    setBytes(state, f.totalBytes);
}

} // namespace

// Wall-clock time is used throughout, because CPU time would leave out the waits on the disk.
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorReadAndParseJournal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorParseJournalText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeSnapshotText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StorePersist)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorEncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorCopySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
