// Listing a Dropbox folder of 20,000 files, in pages of 2,000 served by the tests' stand-in over
// loopback, through the whole backend (requests, token, paging, entry decoding), against the JSON
// library parsing the same page bodies and nothing else.

#include <benchmark/benchmark.h>

#ifdef NORVEL_BENCH_DROPBOX

#include "core/JournalModels.h"
#include "support/qt/DropboxStandIn.h"
#include "sync/transport/DropboxSyncBackend.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <memory>

namespace {

using namespace norvel;

constexpr int kFiles = 20'000;

// Keeps the token in a public field, so the set-up can plant one directly and nothing touches a
// real key store.
class MemoryTokenStore : public TokenStore {
  public:
    std::optional<std::string> load() const override { return value; }
    void save(const std::string& secret) override { value = secret; }
    void clear() override { value.reset(); }
    std::optional<std::string> value;
};

struct Listing {
    Listing() {
        const std::string folder = "/journals/" + Uuid::generate().toLowerString() + "/entries/";
        for (int i = 0; i < kFiles; ++i)
            standIn.putFile(folder + Uuid::generate().toLowerString() + ".json",
                            QByteArray::fromStdString("{\"entry\":" + std::to_string(i) + "}"));
        tokens->value = standIn.issueRefreshToken();
        backend = std::make_unique<DropboxSyncBackend>(
            tokens, nullptr,
            DropboxSyncBackend::Endpoints{standIn.authorizeUrl(), standIn.tokenUrl(), standIn.apiBase(),
                                          standIn.contentBase()});
        // Once through, so the stand-in has its pages ready and the backend its access token.
        if (backend->listChanges(std::nullopt).changes.size() != kFiles)
            std::abort();
        // The prefix also matches the endpoint that continues a listing, so first and later pages
        // are both kept. They are copied here, after exactly one listing: 20,000 files in pages of
        // 2,000 make 10 bodies.
        for (const auto& request : standIn.requests()) {
            if (request.endpoint.startsWith(QStringLiteral("files/list_folder")))
                pages.push_back(request.answer.toStdString());
        }
    }

    DropboxStandIn standIn{QString::fromLatin1(DropboxSyncBackend::appKey())};
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
    std::unique_ptr<DropboxSyncBackend> backend;
    std::vector<std::string> pages;
};

Listing& listing() {
    // Qt keeps a reference to `argc` and the `argv` pointer for the application's whole life, so
    // these are static and not locals.
    static int argc = 1;
    static char name[] = "bench_dropbox";
    static char* argv[] = {name, nullptr};
    // The application is made before the listing, whose requests need it, and is destroyed after
    // it, since statics go in reverse order.
    static QCoreApplication app(argc, argv);
    static Listing prepared;
    return prepared;
}

void BM_DropboxFullListing(benchmark::State& state) {
    Listing& prepared = listing();
    // No cursor is passed, so each round lists the whole folder again instead of finding nothing
    // new.
    for (auto _ : state) {
        RemoteChangeList list = prepared.backend->listChanges(std::nullopt);
        benchmark::DoNotOptimize(list.changes.data());
    }
    state.counters["pages"] = static_cast<double>(prepared.pages.size());
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_DropboxFullListing)->Unit(benchmark::kMillisecond);

void BM_JsonParseOfTheSamePages(benchmark::State& state) {
    Listing& prepared = listing();
    for (auto _ : state) {
        for (const std::string& page : prepared.pages) {
            // Only the parse to a tree is timed; no entry is read out of it. Counting the same
            // 20,000 items as the backend's benchmark lets the two rates be compared directly.
            nlohmann::json document = nlohmann::json::parse(page);
            benchmark::DoNotOptimize(document);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_JsonParseOfTheSamePages)->Unit(benchmark::kMillisecond);

} // namespace

#endif
