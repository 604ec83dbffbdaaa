#pragma once

#include "exchange/ExchangeCoordinator.h"
#include "library/LibraryTestRig.h"
#include "services/SecretTokenStore.h"
#include "support/qt/ExchangeVenueStandIn.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Every import in these tests happens at this instant: 2024-04-10T12:00:00Z.
inline constexpr qint64 kNowMs = 1712750400000;

inline QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(NORVEL_TEST_DATA_DIR "/exchange/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll();
}

// Sets an environment variable for one scope and puts the previous value back; TZ takes effect at once.
class EnvScope {
  public:
    EnvScope(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        m_previous = qgetenv(name);
        qputenv(name, value);
        tzset();
    }
    ~EnvScope() {
        if (m_had)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
        tzset();
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

  private:
    const char* m_name;
    bool m_had;
    QByteArray m_previous;
};

// The options that point all three venues at the stand-in, at the fixed instant, without real pauses.
inline ExchangeImportOptions standInOptions(const ExchangeVenueStandIn& venues,
                                            std::vector<qint64>* pauses = nullptr) {
    ExchangeImportOptions options;
    options.binanceBaseUrl = options.okxBaseUrl = options.hyperliquidBaseUrl = venues.baseUrl();
    options.clock = [] { return kNowMs; };
    options.sleep = [pauses](std::int64_t ms) {
        if (pauses)
            pauses->push_back(ms);
    };
    return options;
}

inline norvel::JournalItem taggedItem(const std::string& tag, const std::string& body = {}) {
    norvel::JournalItem item;
    item.id = norvel::Uuid::generate();
    item.tag = tag;
    item.body = body;
    return item;
}

inline norvel::JournalEntry dayEntry(const QDate& date, std::vector<norvel::JournalItem> items = {}) {
    norvel::JournalEntry entry;
    entry.id = norvel::Uuid::generate();
    entry.date = JournalLibrary::startOfDay(date);
    entry.items = std::move(items);
    entry.createdAt = entry.date;
    entry.updatedAt = entry.date;
    return entry;
}

inline QString idText(const norvel::Uuid& id) {
    return QString::fromStdString(id.toString());
}

inline norvel::JournalInfo namedJournal(const norvel::Uuid& id, const std::string& name) {
    norvel::JournalInfo info;
    info.id = id;
    info.name = name;
    info.createdAt = norvel::timeFromUnix(1700000000);
    info.updatedAt = info.createdAt;
    return info;
}

// A journals root with one active journal (and an optional second one), its library, the venues and
// a coordinator that reaches them. Journal ids are new for every rig: the tests share one keyring.
struct ImportRig {
    explicit ImportRig(std::vector<norvel::JournalEntry> entries = {}, bool secondJournal = false)
        : journalId(norvel::Uuid::generate()), otherId(norvel::Uuid::generate()) {
        std::vector<norvel::JournalInfo> journals{namedJournal(journalId, "Main")};
        if (secondJournal) {
            journals.push_back(namedJournal(otherId, "Other"));
            root.writeJournal(otherId, {});
        }
        root.writeCatalog(journals, journalId);
        root.writeJournal(journalId, entries);
    }
    ~ImportRig() {
        coordinator.reset();
        for (const auto& id : {journalId, otherId}) {
            try {
                ExchangeCoordinator::credentialStore(idText(id)).clear();
            } catch (const std::exception&) {
            }
        }
    }

    // Builds the library and the coordinator (after the test has staged its files); `adjust` may change
    // the options first.
    ExchangeCoordinator& start(const std::function<void(ExchangeImportOptions&)>& adjust = {}) {
        library = std::make_unique<JournalLibrary>(root.paths);
        library->bootstrap();
        ExchangeImportOptions options = standInOptions(venues, &pauses);
        if (adjust)
            adjust(options);
        coordinator = std::make_unique<ExchangeCoordinator>(library.get(), std::move(options));
        return *coordinator;
    }

    bool waitForImport(int timeoutMs = 10000) {
        return waitUntil([this] { return !coordinator->syncing(); }, timeoutMs);
    }

    QString id() const { return idText(journalId); }
    std::filesystem::path tradingJson() const { return root.paths.tradingJSON(journalId); }
    std::filesystem::path journalJson() const { return root.paths.journalJSON(journalId); }

    // The journal's items as the file on disk holds them: date -> tags, in item order.
    std::map<QDate, std::vector<std::string>> tagsByDate(const norvel::Uuid& journal) {
        std::map<QDate, std::vector<std::string>> result;
        for (const auto& [entryId, entry] : library->entrySnapshotsFor(journal)) {
            auto& tags = result[JournalLibrary::dateOf(entry)];
            for (const auto& item : entry.items)
                tags.push_back(item.tag);
        }
        return result;
    }

    LibraryRoot root;
    norvel::Uuid journalId;
    norvel::Uuid otherId;
    ExchangeVenueStandIn venues;
    std::vector<qint64> pauses;
    std::unique_ptr<JournalLibrary> library;
    std::unique_ptr<ExchangeCoordinator> coordinator;
};
