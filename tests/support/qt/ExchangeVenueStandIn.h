#pragma once

#include "support/qt/LoopbackHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>

// The three venues' account endpoints on one loopback server, answering as the venues document them:
// Binance USD-M futures (server time, income history, account trades), OKX (fills history and the
// bills archive) and Hyperliquid's info endpoint. Rows are given as JSON arrays in each venue's own
// reply format; a request gets the rows of its time window, limited and paged as the venue does.
// Signed requests are checked against the account and refused with the venue's own error body when
// key, pass phrase or signature do not match.
//
// Serves on a thread of its own (the import blocks the thread it runs on); every method is safe to
// call from the test's thread at any time.
class ExchangeVenueStandIn {
  public:
    struct Account {
        QByteArray apiKey;
        QByteArray secret;
        QByteArray passphrase; // OKX only
    };

    ExchangeVenueStandIn();
    ~ExchangeVenueStandIn();
    ExchangeVenueStandIn(const ExchangeVenueStandIn&) = delete;
    ExchangeVenueStandIn& operator=(const ExchangeVenueStandIn&) = delete;

    // The base address of all three venues: http://127.0.0.1:<port>.
    std::string baseUrl() const;

    void setBinance(const Account& account, qint64 serverTimeMs, const QByteArray& incomeRows,
                    const QByteArray& tradeRows);
    void setOkx(const Account& account, const QByteArray& fillRows, const QByteArray& billRows);
    void setHyperliquid(const QByteArray& address, const QByteArray& fillRows, const QByteArray& fundingRows);

    // The next `times` requests to that path get this answer instead.
    void failNext(const QString& path, const LoopbackHttpResponse& response, int times = 1);

    // A reply as a failing network delivers it, from a second server on its own address: the status
    // line and headers (with the whole body's length) at once, then the first `leadBytes` of the body,
    // then one byte every `intervalMs`; with no interval the rest never comes and the connection stays
    // open, or with `closeAfterLead` is closed. Every request there gets it.
    struct SlowReply {
        int status = 200;
        QByteArray body;
        int leadBytes = 0;
        int intervalMs = 0;
        bool closeAfterLead = false;
    };
    void setSlowReply(const SlowReply& reply);
    std::string slowBaseUrl() const;
    int slowRequestCount() const;

    QList<LoopbackHttpRequest> requests() const { return m_server.requests(); }
    QList<LoopbackHttpRequest> requestsTo(const QString& path) const;
    void clearRequests() { m_server.clearRequests(); }
    LoopbackHttpServer& server() { return m_server; }

    // Binance's paths, OKX's and Hyperliquid's.
    static inline const QString binanceTime = QStringLiteral("/fapi/v1/time");
    static inline const QString binanceIncome = QStringLiteral("/fapi/v1/income");
    static inline const QString binanceTrades = QStringLiteral("/fapi/v1/userTrades");
    static inline const QString okxFills = QStringLiteral("/api/v5/trade/fills-history");
    static inline const QString okxBills = QStringLiteral("/api/v5/account/bills-archive");
    static inline const QString hyperliquidInfo = QStringLiteral("/info");

    // As the venues document them: OKX allows each key this many requests to the path in any two
    // seconds, judged by the signed timestamps (so a test's clock decides), and refuses more with
    // 50011; Hyperliquid serves only a user's most recent fills, this many.
    static constexpr int okxFillsPerTwoSeconds = 10;
    static constexpr int okxBillsPerTwoSeconds = 5;
    static constexpr std::size_t hyperliquidFillsKept = 10'000;

  private:
    struct State;
    // Answers a scripted fault when one is queued for the path.
    bool takeFault(const QString& path, LoopbackHttpResponse* response);
    LoopbackHttpResponse binance(const LoopbackHttpRequest& request);
    LoopbackHttpResponse okx(const LoopbackHttpRequest& request);
    LoopbackHttpResponse hyperliquid(const LoopbackHttpRequest& request);

    mutable QMutex m_mutex; // guards the state
    std::unique_ptr<State> m_state;
    LoopbackHttpServer m_server{LoopbackHttpServer::Threading::ownThread};
    // Answers every request with the slow reply of the moment, on a thread of its own.
    std::unique_ptr<LoopbackHttpServer> m_slow;
};
