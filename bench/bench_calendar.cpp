// A macro reply whose events all share one id against the same reply with distinct ids, the floor: making
// the ids unique must not cost more than reading the events.

#include "calendar/MacroCalendarReplies.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string englishReply(int count, bool sharedId) {
    std::string body = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            body += ",";
        const std::string id = sharedId ? "same" : "event-" + std::to_string(i);
        body += R"({"time":"2024-05-10T08:30:00Z","countryCode":"US","importance":2,"name":"Event )" +
                std::to_string(i) + R"(","id":")" + id + R"(","actual":"3.2%","forecast":"3.1"})";
    }
    return body + "]";
}

void decode(benchmark::State& state, bool sharedId) {
    const std::string body = englishReply(int(state.range(0)), sharedId);
    for (auto _ : state)
        benchmark::DoNotOptimize(norvel::decodeEnglishMacroReply(body, nullptr));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EnglishMacroDistinctIds(benchmark::State& state) {
    decode(state, false);
}
void BM_EnglishMacroOneSharedId(benchmark::State& state) {
    decode(state, true);
}

BENCHMARK(BM_EnglishMacroDistinctIds)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishMacroOneSharedId)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

} // namespace
