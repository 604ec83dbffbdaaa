// Canonical journal text against the JSON library's own work on the same data.

#include "SyntheticJournal.h"

#include "core/Crypto.h"
#include "core/JournalSyncEncoding.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace norvel;

namespace {

// Made on the first call and kept until the program ends, so references into it stay valid across
// benchmarks.
const JournalSnapshot& journal() {
    static const JournalSnapshot snapshot = bench::syntheticJournal();
    return snapshot;
}

const std::string& journalText() {
    static const std::string text = JournalSyncEncoding::encode(journal());
    return text;
}

// Copies the snapshot into a JSON tree with the same fields, leaving out `review` where an item
// has none. The library's default object type sorts its keys, so the order they are written in
// here does not affect the dump.
nlohmann::json toJson(const JournalSnapshot& snapshot) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : snapshot.entries) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& i : e.items) {
            nlohmann::json item = {{"body", i.body},
                                   {"id", i.id.toString()},
                                   {"imageFilenames", i.imageFilenames},
                                   {"tag", i.tag}};
            if (i.review)
                item["review"] = {{"createdAt", formatIso8601(i.review->createdAt)},
                                  {"note", i.review->note},
                                  {"updatedAt", formatIso8601(i.review->updatedAt)},
                                  {"verdict", std::string(toString(i.review->verdict))}};
            items.push_back(std::move(item));
        }
        entries.push_back({{"createdAt", formatIso8601(e.createdAt)},
                           {"date", formatIso8601(e.date)},
                           {"id", e.id.toString()},
                           {"items", std::move(items)},
                           {"title", e.title},
                           {"updatedAt", formatIso8601(e.updatedAt)}});
    }
    return {{"entries", std::move(entries)}, {"version", snapshot.version}};
}

// Builds the data outside the timed loops.
const bool kWarm = [] {
    // Asking for the text also makes the snapshot, so both exist before main starts. Otherwise the
    // first benchmark to touch them would count the making of 10,950 items in its first round.
    journalText();
    return true;
}();

// `bytes` is what one iteration handles; the multiplication gives the total from which the library
// reports a rate.
void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CanonicalEncodeJournal(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(JournalSyncEncoding::encode(journal()));
    setBytes(state, journalText().size());
}
BENCHMARK(BM_CanonicalEncodeJournal)->Unit(benchmark::kMillisecond);

void BM_FloorNlohmannDump2(benchmark::State& state) {
    // The tree is built before the loop, so the floor times only the writing of text, not the
    // copying of fields or the formatting of dates.
    const nlohmann::json json = toJson(journal());
    for (auto _ : state)
        benchmark::DoNotOptimize(json.dump(2));
    // Uses the canonical text's size, not the dump's own, so both encoders are credited with the
    // same bytes and their rates compare exactly as their times do.
    setBytes(state, journalText().size());
}
BENCHMARK(BM_FloorNlohmannDump2)->Unit(benchmark::kMillisecond);

void BM_DecodeSnapshot(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(JournalSyncEncoding::decodeSnapshot(journalText()));
    setBytes(state, journalText().size());
}
BENCHMARK(BM_DecodeSnapshot)->Unit(benchmark::kMillisecond);

void BM_FloorNlohmannParse(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(journalText()));
    setBytes(state, journalText().size());
}
BENCHMARK(BM_FloorNlohmannParse)->Unit(benchmark::kMillisecond);

void BM_ContentHashEveryEntry(benchmark::State& state) {
    // Sums the canonical size of each entry before timing. One iteration hashes all 3,650 entries,
    // so the rate is for the whole journal and not for one day.
    std::size_t bytes = 0;
    for (const auto& e : journal().entries)
        bytes += JournalSyncEncoding::canonicalData(e).size();
    for (auto _ : state)
        for (const auto& e : journal().entries)
            benchmark::DoNotOptimize(JournalSyncEncoding::contentHash(e));
    setBytes(state, bytes);
}
BENCHMARK(BM_ContentHashEveryEntry)->Unit(benchmark::kMillisecond);

void BM_FloorRawSha256SameBytes(benchmark::State& state) {
    // Joins the same canonical bytes into one string and hashes it in a single call, so the floor
    // holds neither the encoding nor the start and finish of a hash for each entry.
    std::string all;
    for (const auto& e : journal().entries)
        all += JournalSyncEncoding::canonicalData(e);
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256Bytes(all));
    setBytes(state, all.size());
}
BENCHMARK(BM_FloorRawSha256SameBytes)->Unit(benchmark::kMillisecond);

} // namespace
