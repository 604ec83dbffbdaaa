// A child process keeps editing and saving a journal and the catalog; it is killed with
// SIGKILL at random moments. Whatever the moment, what is on disk must load as one whole
// saved version: never empty, never cut short, never a mix of two saves.

#include "core/JournalCatalog.h"
#include "core/JournalStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

const Uuid kJournalID = *Uuid::parse("3F2A1B0C-1111-4222-8333-444455556666");

// Version k differs from k-1 in its number of entries, their sizes and every title,
// so a truncated or mixed file cannot pass for a whole version.
std::vector<JournalEntry> versionEntries(long k) {
    std::vector<JournalEntry> entries;
    const int count = 1 + static_cast<int>(k % 9);
    for (int i = 0; i < count; ++i) {
        JournalEntry e;
        e.id.bytes[0] = static_cast<std::uint8_t>(i + 1);
        e.id.bytes[15] = 0x42;
        e.date = timeFromUnix(1'700'000'000 - std::int64_t{i} * 86400);
        e.createdAt = e.updatedAt = timeFromUnix(1'700'000'000 + k);
        e.title = "v" + std::to_string(k);
        JournalItem item;
        item.id.bytes[1] = static_cast<std::uint8_t>(i + 1);
        item.tag = "BTC";
        item.body = std::string(static_cast<std::size_t>(100 + (k * 37 + i * 101) % 4000), 'x');
        e.items.push_back(item);
        entries.push_back(std::move(e));
    }
    JournalFileStore::sortNewestFirst(entries);
    return entries;
}

long versionOf(const std::vector<JournalEntry>& entries) {
    if (entries.empty() || entries.front().title.size() < 2)
        return -1;
    return std::stol(entries.front().title.substr(1));
}

JournalCatalogSnapshot versionCatalog(long k) {
    JournalCatalogSnapshot catalog;
    catalog.activeJournalID = kJournalID;
    JournalInfo info;
    info.id = kJournalID;
    info.name = "Journal " + std::to_string(k) + std::string(static_cast<std::size_t>(k % 300), '.');
    catalog.journals.push_back(info);
    return catalog;
}

[[noreturn]] void keepSaving(const fs::path& root) {
    fs::create_directories(root / kJournalID.toString());
    JournalFileStore store(root / kJournalID.toString());
    store.load();
    long k = std::max(0L, versionOf(store.entries));
    KnownCatalog known = KnownCatalog::inPlace(root / "catalog.json");
    for (;;) {
        ++k;
        store.entries = versionEntries(k);
        store.persist();
        persistCatalog(root, versionCatalog(k), known);
    }
}

} // namespace

TEST(JournalCrashSafetyTest, KilledSavesLeaveOneWholeVersion) {
    const fs::path root = fs::temp_directory_path() / ("norvel-crash-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);

    // Calibrate: how long a fresh child takes to land its first save on this machine (slow
    // under the sanitizers, or on a busy CI runner), so the kills spread over whole saves.
    const fs::path journalFile = root / kJournalID.toString() / "journal.json";
    const auto started = std::chrono::steady_clock::now();
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0)
        keepSaving(root);
    while (!fs::exists(journalFile) && std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto firstSave =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ASSERT_TRUE(fs::exists(journalFile)) << "the child never saved";

    std::mt19937 rng(20261214);
    std::uniform_int_distribution<long> delayMicros(firstSave / 10, std::max<long>(firstSave * 4, 2000));
    const int kills = 300;
    int backupFallbacks = 0;
    long lastVersion = 0;

    for (int round = 0; round < kills; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            keepSaving(root);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        // A first kill may land before anything was written.
        if (!fs::exists(root / kJournalID.toString() / "journal.json") &&
            !fs::exists(root / kJournalID.toString() / "journal.json.bak"))
            continue;

        JournalFileStore store(root / kJournalID.toString());
        store.load();
        ASSERT_FALSE(store.readOnly) << "round " << round << ": " << store.readOnlyReason.value_or("");
        backupFallbacks += store.recoveredFromBackup ? 1 : 0;
        const long k = versionOf(store.entries);
        ASSERT_GE(k, 1) << "round " << round << ": journal lost its content";
        ASSERT_EQ(store.entries, versionEntries(k)) << "round " << round << ": not a whole version";
        EXPECT_GE(k, lastVersion) << "round " << round << ": went back to an older version";
        lastVersion = k;

        const auto catalog = JournalCatalogLoader::load(root / "catalog.json", root / "catalog.json.bak", 1);
        if (catalog.outcome() != JournalCatalogLoader::Outcome::missing) {
            ASSERT_NE(catalog.snapshot(), nullptr) << "round " << round << ": catalog damaged";
            const std::string name = catalog.snapshot()->journals.at(0).name;
            const long c = std::stol(name.substr(8));
            ASSERT_EQ(*catalog.snapshot(), versionCatalog(c)) << "round " << round;
        }
    }
    EXPECT_EQ(backupFallbacks, 0) << "the primary file should never need its backup";
    EXPECT_GT(lastVersion, 0);
    fs::remove_all(root);
}
