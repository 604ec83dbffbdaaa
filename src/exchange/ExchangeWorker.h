#pragma once

#include "exchange/ExchangeClients.h"
#include "exchange/ExchangeQtTransport.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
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
    // Pauses between OKX pages and before retrying a rate-limited Binance request.
    std::function<void(std::int64_t)> sleep = norvel::exchangeSleepMs;
    std::int32_t okxPageDelayMs = 220;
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
    // Emits finished exactly once before it returns.
    void run(const QString& journalId, const QString& venue, const QString& blob, qint64 fromMs, qint64 toMs);
    // The interface language, handed over from the GUI thread on every change. It is delivered even
    // while a run waits for a reply, so an error text is made in the language of that moment.
    void setLanguage(const QString& language);

  signals:
    // Success: error is empty, positionsJson is the trading.json text and count its positions;
    // unavailableBeforeMs is 0, or the time before which the venue no longer keeps the account's
    // history. Failure: error is the text to show, and the rest is empty.
    void finished(const QString& journalId, const QString& error, const QString& positionsJson, int count,
                  qint64 unavailableBeforeMs);

  private:
    norvel::ExchangeFetchResult fetch(const QString& venue, const QString& blob, qint64 fromMs,
                                      qint64 toMs) const;
    QString text(const char* zh, const char* en) const;
    QString errorText(const norvel::ExchangeHttpError& error) const;

    ExchangeImportOptions options;
    QString language;
};
