#include "exchange/ExchangeWorker.h"

#include "trading/FundingAttributor.h"
#include "trading/PositionAggregator.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace {

using norvel::ExchangeHttpError;
using Kind = ExchangeHttpError::Kind;

const QString kEnglish = QStringLiteral("en");

// A stored blob that is not the credential object. Its parser's message would quote the blob, secret
// and all, so it is never shown.
struct UnreadableCredentials {};

std::string credentialText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    if (!found->is_string())
        throw UnreadableCredentials{};
    return found->get<std::string>();
}

nlohmann::json credentialObject(const QString& blob) {
    nlohmann::json object = nlohmann::json::parse(blob.toStdString(), nullptr, false);
    if (!object.is_object())
        throw UnreadableCredentials{};
    return object;
}

} // namespace

ExchangeWorker::ExchangeWorker(ExchangeImportOptions options, QString language)
    : options(std::move(options)), language(std::move(language)) {}

void ExchangeWorker::setLanguage(const QString& value) {
    language = value;
}

QString ExchangeWorker::text(const char* zh, const char* en) const {
    return QString::fromUtf8(language == kEnglish ? en : zh);
}

norvel::ExchangeFetchResult ExchangeWorker::fetch(const QString& venue, const QString& blob, qint64 fromMs,
                                                  qint64 toMs) const {
    if (venue == QLatin1String("hyperliquid")) {
        norvel::HyperliquidInfoClient client;
        client.address = blob.toStdString();
        client.baseUrl = options.hyperliquidBaseUrl;
        client.transport = options.transport;
        client.limit = 2000;
        return client.fetch(fromMs, toMs);
    }
    const nlohmann::json credentials = credentialObject(blob);
    if (venue == QLatin1String("okx")) {
        norvel::OKXSwapClient client;
        client.apiKey = credentialText(credentials, "apiKey");
        client.secret = credentialText(credentials, "secret");
        client.passphrase = credentialText(credentials, "passphrase");
        client.baseUrl = options.okxBaseUrl;
        client.transport = options.transport;
        client.limit = 100;
        client.pageDelayMs = options.okxPageDelayMs;
        client.clock = options.clock;
        client.sleep = options.sleep;
        return client.fetch(fromMs, toMs);
    }
    norvel::BinanceFuturesClient client;
    client.apiKey = credentialText(credentials, "apiKey");
    client.secret = credentialText(credentials, "secret");
    client.baseUrl = options.binanceBaseUrl;
    client.transport = options.transport;
    client.windowMs = 604'800'000;
    client.limit = 1000;
    client.clock = options.clock;
    client.sleep = options.sleep;
    return client.fetch(fromMs, toMs);
}

void ExchangeWorker::run(const QString& journalId, const QString& venue, const QString& blob, qint64 fromMs,
                         qint64 toMs) {
    QString error;
    QString positionsJson;
    int count = 0;
    qint64 unavailableBeforeMs = 0;
    try {
        const norvel::ExchangeFetchResult fetched = fetch(venue, blob, fromMs, toMs);
        norvel::TradingPositionSnapshot snapshot;
        snapshot.fetchedAt = toMs;
        snapshot.windowStart = fromMs;
        snapshot.positions = norvel::FundingAttributor::attach(
            norvel::PositionAggregator::aggregate(fetched.fills), fetched.funding);
        snapshot.fills = fetched.fills;
        snapshot.funding = fetched.funding;
        // A failed funding fetch leaves the positions without funding, and the snapshot says so.
        snapshot.fundingBackfilled = !fetched.fundingError;
        snapshot.sourceVenue = venue.toStdString();
        positionsJson = QString::fromStdString(snapshot.encode());
        count = int(snapshot.positions.size());
        unavailableBeforeMs = fetched.unavailableBefore.value_or(0);
    } catch (const ExchangeHttpError& e) {
        error = errorText(e);
    } catch (const UnreadableCredentials&) {
        error = text("已保存的凭证无法读取，请重新保存",
                     "Saved credentials are unreadable; please save them again");
    } catch (const std::exception& e) {
        // A failure without a message must still read as one.
        error = *e.what() ? QString::fromUtf8(e.what()) : text("同步失败", "Sync failed");
    }
    emit finished(journalId, error, positionsJson, count, unavailableBeforeMs);
}

QString ExchangeWorker::errorText(const ExchangeHttpError& error) const {
    const QString message = QString::fromUtf8(error.what());
    switch (error.kind) {
    case Kind::InvalidCredentials:
        return text("凭证无效：%1", "Invalid credentials: %1").arg(message);
    case Kind::ClockSkew:
        return text("本机时间与交易所相差过大", "System clock out of sync with exchange");
    case Kind::RateLimited:
        return text("请求过于频繁，请稍后再试", "Rate limited, please retry later");
    case Kind::Network:
        return text("网络错误：%1", "Network error: %1").arg(message);
    case Kind::WindowTruncated:
        return text("窗口被截断：记录超出单次导入的上限，未导入任何内容",
                    "Window truncated: more records than one import can fetch; nothing was imported");
    default:
        return message.isEmpty() ? text("同步失败", "Sync failed") : message;
    }
}
