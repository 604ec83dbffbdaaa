/*
 * Fetches an account's history from the venue a run names, folds it into a position snapshot and
 * emits that as JSON, or emits a text saying why it failed. run() queues each request and drains
 * the queue through perform(), which calls fetch() and words the exceptions it catches. The queue,
 * its flag and the language have no lock, so run() and setLanguage() belong on the worker's own
 * thread. Only the abandon mark is shared across threads: abandonThrough() raises it, and the
 * transport and sleep wrappers made in fetch() read it.
 */
#include "exchange/ExchangeWorker.h"

#include "trading/FundingAttributor.h"
#include "trading/PositionAggregator.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

namespace {

using norvel::ExchangeHttpError;
using Kind = ExchangeHttpError::Kind;

const QString kEnglish = QStringLiteral("en");

// A stored blob that is not the credential object. Its parser's message would quote the blob, secret
// and all, so it is never shown.
struct UnreadableCredentials {};

// A missing member gives an empty string, while one of another type, such as a number, makes the
// whole blob count as unreadable.
std::string credentialText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    if (!found->is_string())
        throw UnreadableCredentials{};
    return found->get<std::string>();
}

nlohmann::json credentialObject(const QString& blob) {
    // With exceptions turned off, malformed text parses to a discarded value, which is no object
    // either, so broken JSON and valid JSON such as [1] end in the same throw.
    nlohmann::json object = nlohmann::json::parse(blob.toStdString(), nullptr, false);
    if (!object.is_object())
        throw UnreadableCredentials{};
    return object;
}

} // namespace

ExchangeWorker::ExchangeWorker(ExchangeImportOptions options, QString language)
    : options(std::move(options)), language(std::move(language)) {}

void ExchangeWorker::abandonThrough(quint64 run) {
    {
        // Under the lock, so a pause that has just seen the run alive cannot miss the wake-up.
        const std::lock_guard<std::mutex> lock(m_pauseMutex);
        // The mark only rises: after abandonThrough(5), a late call with 3 leaves it at 5, and
        // runs 4 and 5 stay given up.
        if (run > m_abandonedThrough.load())
            m_abandonedThrough.store(run);
    }
    m_wake.notify_all();
}

void ExchangeWorker::pause(quint64 run, std::int64_t ms) const {
    if (ms <= 0)
        return;
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    // The condition is tested before the first wait and after each wake-up, so a run already given
    // up returns at once and a spurious wake-up does not shorten the pause. The wait releases the
    // mutex, which lets abandonThrough() take it, but it blocks this thread, so no queued slot
    // runs meanwhile.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_abandonedThrough.load() >= run; });
}

void ExchangeWorker::setLanguage(const QString& value) {
    language = value;
}

QString ExchangeWorker::text(const char* zh, const char* en) const {
    return QString::fromUtf8(language == kEnglish ? en : zh);
}

norvel::ExchangeFetchResult ExchangeWorker::fetch(const Run& run) const {
    // A run that was given up sends nothing more: each request fails at once, and pauses are skipped.
    const quint64 number = run.number;
    const std::atomic<quint64>* abandonedThrough = &m_abandonedThrough;
    // The wrapper holds a pointer to the mark rather than its value, so each request sees the
    // latest state. A request already handed to the inner transport is not interrupted by it.
    norvel::ExchangeTransport transport = [inner = options.transport, number,
                                           abandonedThrough](const norvel::ExchangeHttpRequest& request) {
        if (abandonedThrough->load() >= number)
            return norvel::ExchangeHttpResponse{0, {}, "import given up", {}};
        return inner(request);
    };
    std::function<void(std::int64_t)> sleep = [this, inner = options.sleep, number,
                                               abandonedThrough](std::int64_t ms) {
        if (abandonedThrough->load() >= number)
            return;
        // A configured sleep runs to its own end once started; only pause() is woken by
        // abandonThrough().
        if (inner)
            inner(ms);
        else
            pause(number, ms);
    };

    // This branch has to come before the credentials are parsed: its blob is a bare address, which
    // credentialObject() would reject.
    if (run.venue == QLatin1String("hyperliquid")) {
        norvel::HyperliquidInfoClient client;
        client.address = run.blob.toStdString();
        client.baseUrl = options.hyperliquidBaseUrl;
        client.transport = transport;
        // The client takes a reply with fewer rows than its page size as the last one, so a size
        // above what the venue really sends per page would end the walk early.
        client.limit = 2000;
        return client.fetch(run.fromMs, run.toMs);
    }
    const nlohmann::json credentials = credentialObject(run.blob);
    if (run.venue == QLatin1String("okx")) {
        norvel::OKXSwapClient client;
        client.apiKey = credentialText(credentials, "apiKey");
        client.secret = credentialText(credentials, "secret");
        client.passphrase = credentialText(credentials, "passphrase");
        client.baseUrl = options.okxBaseUrl;
        client.transport = transport;
        client.limit = 100;
        client.clock = options.clock;
        client.sleep = sleep;
        return client.fetch(run.fromMs, run.toMs);
    }
    // Any venue name other than the two handled above ends up here, so another venue needs its own
    // branch before this point.
    norvel::BinanceFuturesClient client;
    client.apiKey = credentialText(credentials, "apiKey");
    client.secret = credentialText(credentials, "secret");
    client.baseUrl = options.binanceBaseUrl;
    client.transport = transport;
    // Seven days in milliseconds: 7 * 86,400,000.
    client.windowMs = 604'800'000;
    client.limit = 1000;
    client.clock = options.clock;
    client.sleep = sleep;
    return client.fetch(run.fromMs, run.toMs);
}

void ExchangeWorker::run(const QString& journalId, const QString& venue, const QString& blob, qint64 fromMs,
                         qint64 toMs) {
    // The number is given on arrival, even to a run that has to wait, so a caller that counts its
    // requests can name one to abandonThrough(). The first is 1, which the initial mark of 0 does
    // not cover.
    m_pending.push_back(Run{journalId, venue, blob, fromMs, toMs, ++m_runs});
    if (m_running)
        return;
    m_running = true;
    while (!m_pending.empty()) {
        // Moved into a local, since the queue's element is gone after the pop while perform()
        // still needs the run.
        const Run next = std::move(m_pending.front());
        m_pending.pop_front();
        perform(next);
    }
    // An exception leaving perform() would skip this line, and later runs would be queued but
    // never started, so perform() has to turn failures into an error text.
    m_running = false;
}

void ExchangeWorker::perform(const Run& run) {
    // The results are filled in only after the fetch, the folding and the encoding have succeeded,
    // so a throw in any of them leaves these at their empty values for the signal.
    QString error;
    QString positionsJson;
    int count = 0;
    qint64 unavailableBeforeMs = 0;
    try {
        const norvel::ExchangeFetchResult fetched = fetch(run);
        norvel::TradingPositionSnapshot snapshot;
        // The end of the requested window, not the moment the replies came in.
        snapshot.fetchedAt = run.toMs;
        snapshot.windowStart = run.fromMs;
        snapshot.positions = norvel::FundingAttributor::attach(
            norvel::PositionAggregator::aggregate(fetched.fills), fetched.funding);
        snapshot.fills = fetched.fills;
        snapshot.funding = fetched.funding;
        // A failed funding fetch leaves the positions without funding, and the snapshot says so.
        snapshot.fundingBackfilled = !fetched.fundingError;
        snapshot.sourceVenue = run.venue.toStdString();
        positionsJson = QString::fromStdString(snapshot.encode());
        count = int(snapshot.positions.size());
        unavailableBeforeMs = fetched.unavailableBefore.value_or(0);
    } catch (const ExchangeHttpError& e) {
        error = errorText(e);
    } catch (const UnreadableCredentials&) {
        error = text("已保存的凭证无法读取，请重新保存",
                     "Saved credentials are unreadable; please save them again");
    } catch (const nlohmann::json::exception&) {
        // A reply member of an unexpected type; the library's own message means nothing to a trader.
        error = errorText(ExchangeHttpError({}, Kind::BadResponse, 0));
    } catch (const std::exception& e) {
        // The JSON library's exceptions derive from std::exception as well, so their handler must
        // stay ahead of this one, which sends the exception's own text to the log only.
        qWarning("norvel: exchange import failed: %s", e.what());
        error = text("同步失败", "Sync failed");
    }
    // Outside the try block, so success and caught failure share this one signal. A slot that
    // calls run() directly from it only adds to the queue, because m_running is still set.
    emit finished(run.journalId, error, positionsJson, count, unavailableBeforeMs);
}

QString ExchangeWorker::errorText(const ExchangeHttpError& error) const {
    const QString message = QString::fromUtf8(error.what());
    // The status behind a failure, where there was one: what a trader can pass on to the venue.
    const QString status =
        error.httpStatus > 0 ? text("（HTTP %1）", " (HTTP %1)").arg(error.httpStatus) : QString();
    switch (error.kind) {
    case Kind::InvalidCredentials:
        return text("凭证无效：%1", "Invalid credentials: %1").arg(message);
    case Kind::ClockSkew:
        return text("本机时间与交易所相差过大", "System clock out of sync with exchange");
    case Kind::RateLimited:
        return text("请求过于频繁，请稍后再试", "Rate limited, please retry later");
    case Kind::Network:
        // A refused redirect is a failed transfer that keeps its status: 302 gets this text with "
        // (HTTP 302)" after it, while a lost connection with status 0 gets the plain one below.
        if (error.httpStatus >= 300 && error.httpStatus <= 399)
            return text("网络错误：交易所把请求转到了别处，未跟随",
                        "Network error: the exchange redirected the request elsewhere; not followed") +
                   status;
        // The transport's detail went to the log: it is English and means little to a trader.
        return text("网络错误：与交易所的连接失败", "Network error: the connection to the exchange failed") +
               status;
    case Kind::TimedOut:
        return text("网络错误：交易所的回复没有按时传完",
                    "Network error: the exchange's reply did not arrive in time") +
               status;
    case Kind::ReplyTooLarge:
        // Shifting right by 20 divides the byte limit by 1,048,576, dropping any fraction.
        return text("交易所的回复超过 %1 MB，未导入任何内容",
                    "The exchange's reply exceeds %1 MB; nothing was imported")
            .arg(qulonglong(norvel::kExchangeMaxReplyBytes >> 20));
    case Kind::WindowTruncated:
        return text("窗口被截断：记录超出单次导入的上限，未导入任何内容",
                    "Window truncated: more records than one import can fetch; nothing was imported");
    case Kind::BadResponse:
        return text("交易所的回复不是它应有的数据，未导入任何内容",
                    "The exchange's reply is not the data it should send; nothing was imported") +
               status;
    case Kind::HttpFailure:
        break;
    }
    // HttpFailure leaves the switch without a text and takes the first that is available: the
    // exception's own message, then the status, then the bare failure.
    if (!message.isEmpty())
        return message;
    if (error.httpStatus > 0)
        return text("同步失败：交易所回复 HTTP %1", "Sync failed: the exchange answered HTTP %1")
            .arg(error.httpStatus);
    return text("同步失败", "Sync failed");
}
