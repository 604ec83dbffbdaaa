#pragma once

#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalWriter.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "sync/JournalTradingSnapshotDocument.h"
#include "trading/TradingModels.h"

#include <mutex>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The library with its store reachable, so tests can stage edits the way the editing commands do.
class TestLibrary : public JournalLibrary {
  public:
    using JournalLibrary::JournalLibrary;
    // What a test changes through it is written whole, as after a sync or an import.
    norvel::JournalFileStore* mutableStore() {
        if (store)
            store->forgetEncodedEntries();
        journalTagsChanged();
        return store.get();
    }
    norvel::JournalCatalogSnapshot& mutableCatalog() { return catalog; }
    // A catalog write holds what is known of catalog.json (as while the disk does not answer it).
    bool catalogWriteHoldsItsLock() {
        std::unique_lock lock(catalogWrites->mutex, std::try_to_lock);
        return !lock.owns_lock();
    }
    // The looks at the journals' path the library's timers make every few seconds, made now.
    void lookAtThePathNow() {
        lookForDriveBack();
        lookForJournalsComeBack();
    }
    // The put-back of rescued words the library's timer tries every few seconds, tried now.
    void putBackRescuedWordsNow() { putBackRescuedWords(); }
    // Until the writer has answered all it was handed; the outcomes still reach the library only as
    // they would (the event loop, or the next wait for a write).
    void awaitWriterAnswered() {
        if (writer)
            writer->waitIdle();
    }
};

// Switches the interface language for one scope and puts the previous one back.
class LanguageScope {
  public:
    explicit LanguageScope(const QString& language) : m_previous(AppSettings::instance()->language()) {
        AppSettings::instance()->setLanguage(language);
    }
    ~LanguageScope() { AppSettings::instance()->setLanguage(m_previous); }

  private:
    QString m_previous;
};

inline std::string readText(const std::filesystem::path& path) {
    return norvel::readFileBytes(path).value_or(std::string("<missing>"));
}

// Every file under a folder with its bytes ("<dir>" for folders); empty for a folder not there.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        files[std::filesystem::relative(it->path(), root).string()] =
            it->is_directory() ? "<dir>" : readText(it->path());
    return files;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(norvel::atomicWriteFile(path, text));
}

inline norvel::Uuid fixedId(int n) {
    char text[48]; // room for any int, though the tests stay within eight digits
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
    return *norvel::Uuid::parse(text);
}

// The same id as the library's own text.
inline QString idOf(int n) {
    return QString::fromStdString(fixedId(n).toString());
}

inline norvel::JournalInfo journalInfo(int n, const std::string& name) {
    norvel::JournalInfo info;
    info.id = fixedId(n);
    info.name = name;
    info.createdAt = norvel::timeFromUnix(1700000000);
    info.updatedAt = info.createdAt;
    return info;
}

inline norvel::JournalEntry entryOn(int n, const QDate& date, std::vector<norvel::JournalItem> items = {},
                                    const std::string& title = {}) {
    norvel::JournalEntry entry;
    entry.id = fixedId(1000 + n);
    entry.date = JournalLibrary::startOfDay(date);
    entry.title = title;
    entry.items = std::move(items);
    entry.createdAt = entry.date;
    entry.updatedAt = entry.date;
    return entry;
}

inline norvel::JournalItem itemWith(int n, const std::string& tag, const std::string& body = {}) {
    norvel::JournalItem item;
    item.id = fixedId(5000 + n);
    item.tag = tag;
    item.body = body;
    return item;
}

// A journals root in a temporary directory, with helpers to stage a catalog and journals in it.
class LibraryRoot {
    QTemporaryDir m_dir; // first: the paths are made from it

  public:
    LibraryRoot() : paths(norvel::JournalPaths::inRoot(std::filesystem::path(m_dir.path().toStdString()) / "Journals")) {}

    void writeCatalog(const std::vector<norvel::JournalInfo>& journals, const norvel::Uuid& active) {
        norvel::JournalCatalogSnapshot catalog;
        catalog.activeJournalID = active;
        catalog.journals = journals;
        writeText(paths.catalogURL(), norvel::JournalSyncEncoding::encode(catalog));
    }

    void writeJournal(const norvel::Uuid& id, const std::vector<norvel::JournalEntry>& entries) {
        norvel::JournalSnapshot snapshot;
        snapshot.entries = entries;
        writeText(paths.journalJSON(id), norvel::JournalSyncEncoding::encode(snapshot));
    }

    norvel::JournalPaths paths;
};

// The journals' names in the library's catalog, in order.
// A synced trading snapshot of `journal` holding one position, and the snapshot's own bytes.
inline norvel::JournalTradingSnapshotDocument tradingDocumentOf(const norvel::Uuid& journal) {
    norvel::TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = 1234;
    snapshot.positions.resize(1);
    snapshot.positions[0].id = "p";
    norvel::JournalTradingSnapshotDocument document;
    document.journalID = journal;
    document.payload = snapshot.encode();
    return document;
}

// trading.json fetched at `fetchedAt`, holding positions by id, each with its profit.
inline std::string tradesOfPositions(std::int64_t fetchedAt,
                                     const std::vector<std::pair<std::string, double>>& held) {
    norvel::TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = fetchedAt;
    snapshot.sourceVenue = "okx";
    for (const auto& [id, profit] : held) {
        norvel::TradingPosition position;
        position.id = id;
        position.symbol = "BTCUSDT";
        position.openTime = 1'770'000'000'000;
        position.entryPrice = 60000;
        position.peakSize = 0.1;
        position.realizedPnl = profit;
        snapshot.positions.push_back(position);
    }
    return snapshot.encode();
}

inline std::vector<std::string> listedNames(const JournalLibrary& library) {
    std::vector<std::string> names;
    for (const auto& info : library.catalogSnapshot().journals)
        names.push_back(info.name);
    return names;
}

// The day count the journal list shows for a journal; -1 when it is not shown.
inline int countShown(const JournalLibrary& library, const norvel::Uuid& id) {
    for (const QVariant& row : library.journals()) {
        const QVariantMap map = row.toMap();
        if (map.value(QStringLiteral("id")).toString() == QString::fromStdString(id.toString()))
            return map.value(QStringLiteral("entryCount")).toInt();
    }
    return -1;
}

// Runs the event loop until the condition holds or the time is up. It sleeps between looks rather
// than spinning: a spinning wait takes a core from the writer threads it waits for, and from every
// other test running beside it.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs = 3000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// While it lives, libraries made look at the journals' path at the program's own pace rather than the
// tests' quicker one: for a test whose step must come before the next look.
struct ProgramsLookPace {
    int was = std::exchange(JournalsFolderSide::retryMs, 2000);
    ~ProgramsLookPace() { JournalsFolderSide::retryMs = was; }
};

// A library on `paths` with the record of kept journals and the rescue folder a fixture keeps, bootstrapped
// at once or in the background (waited for).
inline std::unique_ptr<TestLibrary> startKeptLibrary(const norvel::JournalPaths& paths,
                                                     const norvel::JournalsKeptRecord& record,
                                                     const std::filesystem::path& rescueFolder, bool background) {
    auto library = std::make_unique<TestLibrary>(paths);
    library->setJournalsKeptRecord(record);
    library->setRescueFolder(rescueFolder);
    if (!background) {
        library->bootstrap();
        return library;
    }
    int bootstrapped = 0;
    const auto counted = QObject::connect(library.get(), &JournalLibrary::bootstrapped, [&] { ++bootstrapped; });
    library->bootstrapInBackground();
    EXPECT_TRUE(waitUntil([&] { return bootstrapped > 0; }));
    QObject::disconnect(counted);
    return library;
}
