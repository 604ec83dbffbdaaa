#pragma once

#include "exchange/ExchangeClients.h"
#include "exchange/ExchangeQtTransport.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

// Where and how an import reaches the venues. The program uses the defaults; tests point the base
// addresses at a loopback server and replace the clock and the pauses.
struct ExchangeImportOptions {
    std::string binanceBaseUrl = norvel::BinanceFuturesClient{}.baseUrl;
    std::string okxBaseUrl = norvel::OKXSwapClient{}.baseUrl;
    std::string hyperliquidBaseUrl = norvel::HyperliquidInfoClient{}.baseUrl;
    norvel::ExchangeTransport transport = norvel::qtExchangeTransport;
    // Unix milliseconds: the end of each import window, and the clients' signing time.
    std::function<std::int64_t()> clock = norvel::exchangeNowMs;
    // Pauses between OKX pages and before retrying a rate-limited request. Empty: the worker waits on its
    // own, and a run given up (or a quit) ends the wait at once.
    std::function<void(std::int64_t)> sleep;
    // However an import goes, its syncing state ends after this long: the run is then given up and its
    // result, should it still come, is dropped.
    int syncDeadlineMs = 10 * 60'000;
    // Tests only: runs on the exchange thread as an import's trading.json is put in place, first before
    // the import waits for the file's other writers (false), then with the file to itself (true), so a
    // test can hold the import at either point while another writer comes.
    std::function<void(bool holdsFile)> atTradingCommit;
};

// Runs one import at a time on the exchange thread: fetches an account's fills and funding for a
// window, folds them into positions and reports the trading snapshot with one signal. Keeps nothing
// between runs.
class ExchangeWorker : public QObject {
    Q_OBJECT

  public:
    explicit ExchangeWorker(ExchangeImportOptions options = {}, QString language = {});

  public slots:
    // The blob is the stored credential JSON for Binance and OKX, the wallet address for Hyperliquid.
    // Each run emits finished exactly once, in the order the runs were asked for (a run asked for
    // while another waits in a nested event loop is queued behind it).
    void run(const QString& journalId, const QString& venue, const QString& blob, qint64 fromMs, qint64 toMs);
    // The interface language, handed over from the GUI thread on every change. It is delivered even
    // while a run waits for a reply, so an error text is made in the language of that moment.
    void setLanguage(const QString& language);

  public:
    // Gives up the runs up to and including that one (counted from 1, in the order they were asked
    // for): they send no further request, a pause they are in ends at once, and they report a failure
    // that the caller drops. Safe from any thread.
    void abandonThrough(quint64 run);
    // Gives up every run, those asked for later too: the program is quitting.
    void abandonAll() { abandonThrough(std::numeric_limits<quint64>::max()); }

  signals:
    // Success: error is empty, positionsJson is the trading.json text and count its positions;
    // unavailableBeforeMs is 0, or the time before which the venue no longer keeps the account's
    // history. Failure: error is the text to show, and the rest is empty.
    void finished(const QString& journalId, const QString& error, const QString& positionsJson, int count,
                  qint64 unavailableBeforeMs);

  private:
    struct Run {
        QString journalId, venue, blob;
        qint64 fromMs, toMs;
        quint64 number;
    };
    void perform(const Run& run);
    norvel::ExchangeFetchResult fetch(const Run& run) const;
    QString text(const char* zh, const char* en) const;
    QString errorText(const norvel::ExchangeHttpError& error) const;
    // Waits that long unless the run is given up first.
    void pause(quint64 run, std::int64_t ms) const;

    ExchangeImportOptions options;
    QString language;
    quint64 m_runs = 0;
    std::atomic<quint64> m_abandonedThrough{0};
    mutable std::mutex m_pauseMutex; // with m_wake, ends a pause when a run is given up
    mutable std::condition_variable m_wake;
    // Runs asked for while one waits for a reply (its nested event loop delivers them): they follow it,
    // in order, instead of running inside it.
    bool m_running = false;
    std::deque<Run> m_pending;
};
