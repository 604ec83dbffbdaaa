#include "exchange/ExchangeCoordinator.h"

#include "core/JournalFiles.h"
#include "exchange/ExchangePositionImport.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/SecretTokenStore.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace exchange_detail {

// A file's next content, written and flushed beside it, then renamed into place on commit; dropped
// unless committed. Its name is its own: another writer's temporary file never takes its place, and
// every import uses the same one, so a crash leaves one behind at most, replaced by the next import.
class StagedFile {
  public:
    explicit StagedFile(std::filesystem::path target)
        : m_target(std::move(target)), m_staged(m_target.string() + ".import.tmp") {}
    ~StagedFile() {
        if (m_written && !m_committed)
            ::unlink(m_staged.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool write(std::string_view bytes) {
        // Into the journal's folder as it is: one gone with its drive fails the import, never made anew.
        const int fd = ::open(m_staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        m_written = true;
        bool ok = true;
        for (std::size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += ok ? std::size_t(n) : 0;
        }
        // Flushed before the rename: a crash must not leave an empty file in the old one's place.
        ok = ok && ::fsync(fd) == 0;
        return ::close(fd) == 0 && ok;
    }

    // The rename alone: the folder's flush comes after it, once the file's other writers may go on.
    bool commit() {
        if (::rename(m_staged.c_str(), m_target.c_str()) != 0)
            return false;
        m_committed = true;
        return true;
    }

    void flushFolder() const {
        if (const int dir = ::open(m_target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

  private:
    std::filesystem::path m_target;
    std::filesystem::path m_staged;
    bool m_written = false;
    bool m_committed = false;
};

} // namespace exchange_detail

namespace {

std::optional<norvel::Uuid> parseId(const QString& text) {
    return norvel::Uuid::parse(text.toStdString());
}

QString venueDisplayName(norvel::ExchangeVenue venue) {
    switch (venue) {
    case norvel::ExchangeVenue::okx:
        return QStringLiteral("OKX");
    case norvel::ExchangeVenue::hyperliquid:
        return QStringLiteral("Hyperliquid");
    default:
        return QStringLiteral("Binance");
    }
}

// Compact, keys in byte order, UTF-8 unescaped: the stored form of a journal's credentials.
QString credentialBlob(std::initializer_list<std::pair<const char*, QString>> fields) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : fields)
        object[key] = value.toStdString();
    return QString::fromStdString(object.dump());
}

} // namespace

ExchangeCoordinator::ExchangeCoordinator(JournalLibrary* library, QObject* parent)
    : ExchangeCoordinator(library, ExchangeImportOptions{}, parent) {}

ExchangeCoordinator::ExchangeCoordinator(JournalLibrary* library, ExchangeImportOptions options,
                                         QObject* parent)
    : QObject(parent), library(library), clock(options.clock), atTradingCommit(options.atTradingCommit) {
    syncDeadline.setSingleShot(true);
    syncDeadline.setInterval(std::max(1, options.syncDeadlineMs));
    connect(&syncDeadline, &QTimer::timeout, this, &ExchangeCoordinator::onSyncDeadline);
    AppSettings* settings = AppSettings::instance();
    worker = new ExchangeWorker(std::move(options), settings->language());
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &ExchangeWorker::finished, this, &ExchangeCoordinator::onWorkerFinished);
    // The worker keeps its own copy of the language: the settings object belongs to this thread.
    connect(settings, &AppSettings::languageChanged, this, [this, settings] {
        QMetaObject::invokeMethod(worker, "setLanguage", Qt::QueuedConnection,
                                  Q_ARG(QString, settings->language()));
    });
    thread.setObjectName(QStringLiteral("norvel-exchange"));
    thread.start(QThread::InheritPriority);

    if (library) {
        connect(library, &JournalLibrary::journalsChanged, this, &ExchangeCoordinator::refreshStatus);
        // Queued: the outcome may be taken in while the library waits for its writer (a flush, a
        // journal switch), which is no moment to go on with an import.
        connect(library, &JournalLibrary::positionEntriesWritten, this,
                &ExchangeCoordinator::onPositionEntriesWritten, Qt::QueuedConnection);
        connect(library, &JournalLibrary::activeJournalChanged, this, [this] {
            if (m_targetJournalId.isEmpty())
                setTargetJournalId(this->library->activeJournalId());
            refreshStatus();
        });
        if (m_targetJournalId.isEmpty())
            m_targetJournalId = library->activeJournalId();
    }
    refreshStatus();
}

ExchangeCoordinator::~ExchangeCoordinator() {
    // A thread killed in the middle of a run can take the quit down with it. Instead every run is given
    // up: a pause ends at once, the request in flight ends with the thread's event loops, and nothing
    // further is sent, so the thread ends on its own within moments.
    disconnect(worker, nullptr, this, nullptr);
    worker->abandonAll();
    thread.quit();
    thread.wait();
}

QString ExchangeCoordinator::text(const char* zh, const char* en) const {
    return AppSettings::instance()->language() == QLatin1String("en") ? QString::fromUtf8(en)
                                                                      : QString::fromUtf8(zh);
}

void ExchangeCoordinator::showError(const QString& message) {
    m_lastError = message;
    m_statusText = message;
    emit statusChanged();
}

norvel::SecretTokenStore ExchangeCoordinator::credentialStore(const QString& journalId) {
    return norvel::SecretTokenStore(kSecretService, journalId.toStdString(), kSecretLabel);
}

std::optional<std::string> ExchangeCoordinator::loadCredentials(const QString& journalId) const {
    // A store that fails rather than answering holds nothing usable either.
    try {
        return credentialStore(journalId).load();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ExchangeCoordinator::setTargetJournalId(const QString& journalId) {
    if (journalId == m_targetJournalId)
        return;
    m_targetJournalId = journalId;
    emit targetChanged();
    refreshStatus();
}

QString ExchangeCoordinator::venue() const {
    const auto id = parseId(m_targetJournalId);
    if (!library || !id)
        return {};
    const auto binding = library->exchangeBindingFor(*id);
    return binding ? QString::fromLatin1(norvel::toString(binding->venue)) : QString();
}

QString ExchangeCoordinator::accountLabel() const {
    const auto id = parseId(m_targetJournalId);
    if (!library || !id)
        return {};
    const auto binding = library->exchangeBindingFor(*id);
    return binding ? QString::fromStdString(binding->accountLabel) : QString();
}

bool ExchangeCoordinator::isConfigured(const QString& journalId) const {
    const auto id = parseId(journalId);
    if (!library || !id)
        return false;
    const auto binding = library->exchangeBindingFor(*id);
    if (!binding)
        return false;
    if (binding->venue == norvel::ExchangeVenue::hyperliquid)
        return norvel::HyperliquidInfoClient::normalizedAddress(binding->accountLabel).has_value();
    return loadCredentials(journalId).has_value();
}

void ExchangeCoordinator::refreshStatus() {
    if (m_syncing)
        return;
    const auto id = parseId(m_targetJournalId);
    if (configured() && id) {
        const auto binding = library->exchangeBindingFor(*id);
        m_statusText = venueDisplayName(binding->venue) + QStringLiteral(" · ") +
                       QString::fromStdString(binding->accountLabel);
        m_lastError.clear();
    } else {
        m_statusText.clear();
    }
    emit statusChanged();
    emit targetChanged();
}

void ExchangeCoordinator::saveBinance(const QString& journalId, const QString& apiKey,
                                      const QString& secret) {
    const QString key = apiKey.trimmed();
    const QString trimmedSecret = secret.trimmed();
    if (key.isEmpty() || trimmedSecret.isEmpty())
        return;
    bindAndSync(
        journalId, QStringLiteral("binance"), QStringLiteral("Binance"),
        credentialBlob({{"apiKey", key}, {"secret", trimmedSecret}, {"venue", QStringLiteral("binance")}}));
}

void ExchangeCoordinator::saveOKX(const QString& journalId, const QString& apiKey, const QString& secret,
                                  const QString& passphrase) {
    const QString key = apiKey.trimmed();
    const QString trimmedSecret = secret.trimmed();
    const QString trimmedPassphrase = passphrase.trimmed();
    if (key.isEmpty() || trimmedSecret.isEmpty() || trimmedPassphrase.isEmpty())
        return;
    bindAndSync(journalId, QStringLiteral("okx"), QStringLiteral("OKX"),
                credentialBlob({{"apiKey", key},
                                {"passphrase", trimmedPassphrase},
                                {"secret", trimmedSecret},
                                {"venue", QStringLiteral("okx")}}));
}

void ExchangeCoordinator::bindAndSync(const QString& journalId, const QString& venueText,
                                      const QString& accountLabel, const QString& blob) {
    const auto id = parseId(journalId);
    if (!id || !library)
        return;
    try {
        auto store = credentialStore(journalId);
        store.save(blob.toStdString());
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
        return;
    }
    norvel::JournalExchangeBinding binding;
    binding.venue =
        norvel::parseExchangeVenue(venueText.toStdString()).value_or(norvel::ExchangeVenue::binance);
    binding.accountLabel = accountLabel.toStdString();
    library->setExchangeBinding(*id, binding);
    setTargetJournalId(journalId);
    syncNow(journalId);
}

void ExchangeCoordinator::saveHyperliquid(const QString& journalId, const QString& address) {
    const auto normalized = norvel::HyperliquidInfoClient::normalizedAddress(address.toStdString());
    if (!normalized) {
        showError(text("请输入有效的 0x 钱包地址", "Please enter a valid 0x wallet address"));
        return;
    }
    const auto id = parseId(journalId);
    if (!id || !library)
        return;
    library->setExchangeBinding(
        *id, norvel::JournalExchangeBinding{norvel::ExchangeVenue::hyperliquid, *normalized});
    setTargetJournalId(journalId);
    syncNow(journalId);
}

void ExchangeCoordinator::disconnectJournal(const QString& journalId) {
    const auto id = parseId(journalId);
    if (!id || !library)
        return;
    try {
        credentialStore(journalId).clear();
    } catch (const std::exception&) {
        // The binding goes all the same: without it the entry is never read again.
    }
    library->setExchangeBinding(*id, std::nullopt);
    m_lastError.clear();
    m_statusText = text("已断开", "Disconnected");
    emit statusChanged();
    emit targetChanged();
}

void ExchangeCoordinator::syncNow(const QString& journalId) {
    if (!library || journalId.isEmpty() || m_syncing)
        return;
    if (!isConfigured(journalId)) {
        m_lastError.clear();
        m_statusText = text("尚未绑定交易所", "No exchange bound");
        emit statusChanged();
        return;
    }
    const auto id = parseId(journalId);
    const auto binding = library->exchangeBindingFor(*id);

    // From the journal's first day (or today) to now.
    const qint64 nowMs = clock();
    qint64 fromMs = QDateTime::fromMSecsSinceEpoch(nowMs).date().startOfDay().toMSecsSinceEpoch();
    if (const auto first = library->firstEntryTime(*id))
        fromMs = std::min<qint64>(fromMs, norvel::unixFromTime(*first) * 1000);

    const QString venueText = QString::fromLatin1(norvel::toString(binding->venue));
    QString blob;
    if (binding->venue == norvel::ExchangeVenue::hyperliquid) {
        blob = QString::fromStdString(binding->accountLabel);
    } else if (const auto stored = loadCredentials(journalId)) {
        blob = QString::fromStdString(*stored);
    } else {
        showError(text("找不到已保存的凭证", "Saved credentials not found"));
        return;
    }

    m_syncing = true;
    m_lastError.clear();
    m_statusText = text("正在同步仓位…", "Syncing positions…");
    emit statusChanged();
    ++runsQueued;
    syncDeadline.start();
    QMetaObject::invokeMethod(worker, "run", Qt::QueuedConnection, Q_ARG(QString, journalId),
                              Q_ARG(QString, venueText), Q_ARG(QString, blob), Q_ARG(qint64, fromMs),
                              Q_ARG(qint64, nowMs));
}

struct ExchangeCoordinator::Import {
    norvel::Uuid journal;
    QString positionsJson;
    // The journals' folder the library holds, kept open while trading.json is written in it.
    norvel::JournalPaths tradingFiles;
    std::filesystem::path tradingPath;
    int created = 0;
    qint64 unavailableBeforeMs = 0;
    // Made on the exchange thread.
    bool readable = false;
    bool fundingMissing = false;
    std::vector<norvel::PlannedPositionDay> days;
    std::set<norvel::Uuid> itemIds;
    // The new trading.json, made durable beside the old one: it takes its place only once the journal
    // holds the items, so the positions never appear without them, and an import that fails leaves
    // trading.json as it was, never rewritten.
    std::unique_ptr<exchange_detail::StagedFile> trading;
    bool staged = false;
    int filledDays = 0;
};

void ExchangeCoordinator::onWorkerFinished(const QString& journalId, const QString& error,
                                           const QString& positionsJson, int created,
                                           qint64 unavailableBeforeMs) {
    if (++resultsSeen <= abandonedThrough)
        return; // its syncing state already ended without it
    syncDeadline.stop();
    if (!error.isEmpty()) {
        m_syncing = false;
        showError(error);
        return;
    }
    const auto id = parseId(journalId);
    if (!library || !id || !library->hasJournal(*id))
        return failImport(text("这本日记已不存在", "The journal no longer exists"));
    if (!library->journalWritable(*id))
        return failImport(text("日记为只读，未导入任何内容", "The journal is read-only; nothing was imported"));

    auto import = std::make_shared<Import>();
    import->journal = *id;
    import->positionsJson = positionsJson;
    import->tradingFiles = library->filePaths();
    import->tradingPath = import->tradingFiles.tradingJSON(*id);
    import->created = created;
    import->unavailableBeforeMs = unavailableBeforeMs;
    // Reading the snapshot, placing every position on its day and flushing trading.json's next bytes
    // grow with the trading history: the exchange thread does them, never the window's. Only a
    // snapshot that reads back is stored: trading.json is what the journal window and the sync trust.
    // The coordinator outlives that thread, which it stops before it goes.
    QMetaObject::invokeMethod(
        worker,
        [this, import] {
            const std::string json = import->positionsJson.toStdString();
            import->positionsJson.clear();
            if (const auto snapshot = norvel::TradingPositionSnapshot::decode(json)) {
                import->readable = true;
                import->fundingMissing = !snapshot->fundingBackfilled;
                import->days = positionDays(snapshot->positions);
                import->itemIds = stableItemIds(import->journal, import->days);
                import->trading = std::make_unique<exchange_detail::StagedFile>(import->tradingPath);
                import->staged = import->trading->write(json);
            }
            QMetaObject::invokeMethod(this, [this, import] { onImportPrepared(import); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void ExchangeCoordinator::onImportPrepared(const std::shared_ptr<Import>& import) {
    if (!import->readable)
        return failImport(text("无法读取交易所返回的数据", "The exchange data could not be read"));
    const norvel::Uuid& id = import->journal;
    if (!library || !library->hasJournal(id))
        return failImport(text("这本日记已不存在", "The journal no longer exists"));
    if (!library->journalWritable(id))
        return failImport(text("日记为只读，未导入任何内容", "The journal is read-only; nothing was imported"));
    if (!import->staged)
        return failImport(text("无法写入 trading.json", "Could not write trading.json"));

    // Planned from what the journal holds of the positions' days, asked where it is, never copied.
    std::set<std::string> dayKeys;
    for (const auto& day : import->days)
        dayKeys.insert(day.dayKey);
    const PositionDays days =
        positionItemsToAdd(id, import->days, library->importFacts(id, dayKeys, import->itemIds));
    if (days.empty())
        return finishImport(import, 0);
    const auto queued = library->queuePositionEntries(id, days);
    if (queued.filled == 0)
        return failImport(text("无法把仓位写入日记，未导入任何内容",
                               "Could not add the positions to the journal; nothing was imported"));
    import->filledDays = queued.filled;
    if (queued.write == 0)
        return finishImport(import, queued.filled);
    // The active journal's write runs in order with the trader's edits; the import goes on when its
    // outcome arrives. A quit meanwhile drops it with the staged file: trading.json stays as it was,
    // and the next import puts it in place without adding the items held by then a second time.
    awaited = import;
    awaitedWrite = queued.write;
}

void ExchangeCoordinator::onPositionEntriesWritten(quint64 write, bool written) {
    if (!awaited || write != awaitedWrite)
        return;
    const std::shared_ptr<Import> import = std::exchange(awaited, nullptr);
    if (!written)
        return failImport(text("无法把仓位写入日记，未导入任何内容",
                               "Could not add the positions to the journal; nothing was imported"));
    finishImport(import, import->filledDays);
}

void ExchangeCoordinator::finishImport(const std::shared_ptr<Import>& import, int filledDays) {
    import->filledDays = filledDays;
    // The rename and the folder's flush wait for the disk: the exchange thread does them as well. A
    // synced snapshot landing meanwhile is written whole before or after the rename, never around it.
    QMetaObject::invokeMethod(
        worker,
        [this, import] {
            if (atTradingCommit)
                atTradingCommit(false);
            bool committed = false;
            {
                const std::lock_guard lock(norvel::tradingFilesLock());
                if (atTradingCommit)
                    atTradingCommit(true);
                committed = import->trading && !import->tradingFiles.isAway() && import->trading->commit();
            }
            if (committed)
                import->trading->flushFolder();
            QMetaObject::invokeMethod(this, [this, import, committed] { onTradingCommitted(import, committed); },
                                      Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void ExchangeCoordinator::onTradingCommitted(const std::shared_ptr<Import>& import, bool committed) {
    if (!committed)
        return failImport(text("无法写入 trading.json", "Could not write trading.json"));
    if (const auto active = parseId(library->activeJournalId()); active && *active == import->journal)
        library->refreshTradingPositions();
    m_syncing = false;
    m_lastError.clear();
    m_statusText =
        resultText(import->created, import->filledDays, import->fundingMissing, import->unavailableBeforeMs);
    emit statusChanged();
}

void ExchangeCoordinator::failImport(const QString& message) {
    m_syncing = false;
    showError(message);
}

void ExchangeCoordinator::onSyncDeadline() {
    if (!m_syncing)
        return;
    abandonedThrough = runsQueued;
    worker->abandonThrough(runsQueued);
    m_syncing = false;
    const int minutes = std::max(1, (syncDeadline.interval() + 59'999) / 60'000);
    showError(text("导入在 %1 分钟内没有完成，已放弃，未导入任何内容",
                   "The import did not finish within %1 min and was given up; nothing was imported")
                  .arg(minutes));
}

QString ExchangeCoordinator::resultText(int positions, int filledDays, bool fundingMissing,
                                        qint64 unavailableBeforeMs) const {
    QString result;
    if (positions == 0)
        result = text("窗口内没有成交", "No trades in window");
    else if (filledDays >= 1)
        result = text("已同步 %1 个仓位，补了 %2 个日记日", "Synced %1 positions, backfilled %2 days")
                     .arg(positions)
                     .arg(filledDays);
    else
        result = text("已同步 %1 个仓位，日记条目已覆盖", "Synced %1 positions, covered in entries")
                     .arg(positions);

    // What the import could not fetch is said with its result, so it never passes for a full import.
    if (fundingMissing)
        result +=
            text("。资金费未能获取，仓位不含资金费", ". Funding could not be fetched; positions exclude it");
    if (unavailableBeforeMs > 0) {
        const QString date = QDateTime::fromMSecsSinceEpoch(unavailableBeforeMs).date().toString(Qt::ISODate);
        result += text("。交易所只保留 %1 之后的记录，更早的成交未能获取",
                       ". The exchange keeps records only from %1; earlier fills could not be fetched")
                      .arg(date);
    }
    return result;
}
