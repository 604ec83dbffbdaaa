#pragma once

#include "exchange/ExchangeWorker.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class JournalLibrary;

namespace norvel {
class SecretTokenStore;
}

// The settings window's exchange page: binds journals to a venue account, keeps their credentials in
// the secret store, runs imports on the exchange thread and turns each result into trading.json and
// journal items. Lives on the GUI thread.
class ExchangeCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString targetJournalId READ targetJournalId WRITE setTargetJournalId NOTIFY targetChanged)
    Q_PROPERTY(bool configured READ configured NOTIFY statusChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY statusChanged)
    Q_PROPERTY(QString venue READ venue NOTIFY targetChanged)
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY targetChanged)

  public:
    static inline const char* const kSecretService = "com.velto.norvel.exchange";
    static inline const char* const kSecretLabel = "Norvel exchange credentials";

    explicit ExchangeCoordinator(JournalLibrary* library, QObject* parent = nullptr);
    ExchangeCoordinator(JournalLibrary* library, ExchangeImportOptions options, QObject* parent = nullptr);
    ~ExchangeCoordinator() override;

    QString targetJournalId() const { return m_targetJournalId; }
    void setTargetJournalId(const QString& journalId);
    bool configured() const { return isConfigured(m_targetJournalId); }
    bool syncing() const { return m_syncing; }
    QString statusText() const { return m_statusText; }
    QString lastError() const { return m_lastError; }
    QString venue() const;
    QString accountLabel() const;

    Q_INVOKABLE bool isConfigured(const QString& journalId) const;
    Q_INVOKABLE void saveBinance(const QString& journalId, const QString& apiKey, const QString& secret);
    Q_INVOKABLE void saveOKX(const QString& journalId, const QString& apiKey, const QString& secret,
                             const QString& passphrase);
    Q_INVOKABLE void saveHyperliquid(const QString& journalId, const QString& address);
    Q_INVOKABLE void disconnectJournal(const QString& journalId);
    Q_INVOKABLE void syncNow(const QString& journalId);

    void refreshStatus();
    void bindAndSync(const QString& journalId, const QString& venueText, const QString& accountLabel,
                     const QString& blob);

    // The journal's entry in the secret store.
    static norvel::SecretTokenStore credentialStore(const QString& journalId);

  signals:
    void targetChanged();
    void statusChanged();

  private slots:
    // The import's result, on the GUI thread: trading.json, then the position items.
    void onWorkerFinished(const QString& journalId, const QString& error, const QString& positionsJson,
                          int created, qint64 unavailableBeforeMs);

  private:
    QString text(const char* zh, const char* en) const;
    void showError(const QString& message);
    std::optional<std::string> loadCredentials(const QString& journalId) const;
    // A venue's result on its way into the journal: read, planned and trading.json staged on the
    // exchange thread, then the items added here, then trading.json put in place once journal.json
    // holds them.
    struct Import;
    // Back from the exchange thread: the items are planned from what the journal holds and handed to it.
    void onImportPrepared(const std::shared_ptr<Import>& import);
    // The outcome of the journal write holding an import's items.
    void onPositionEntriesWritten(quint64 write, bool written);
    // trading.json put in place (on the exchange thread) and the result shown, or the reason it could
    // not be.
    void finishImport(const std::shared_ptr<Import>& import, int filledDays);
    void onTradingCommitted(const std::shared_ptr<Import>& import, bool committed);
    void failImport(const QString& message);
    QString resultText(int positions, int filledDays, bool fundingMissing, qint64 unavailableBeforeMs) const;

    // The run in flight did not report in time: the syncing state ends and its result will be dropped.
    void onSyncDeadline();

    ExchangeWorker* worker = nullptr;
    QThread thread;
    JournalLibrary* library = nullptr;
    QString m_targetJournalId;
    bool m_syncing = false;
    QString m_statusText;
    QString m_lastError;
    std::function<std::int64_t()> clock;
    std::function<void(bool)> atTradingCommit;
    QTimer syncDeadline;
    // Runs are queued and report in the same order, so the n-th result belongs to the n-th run.
    quint64 runsQueued = 0;
    quint64 resultsSeen = 0;
    quint64 abandonedThrough = 0;
    // The import whose journal write is awaited (at most one: the syncing state lasts until it ends),
    // and that write.
    std::shared_ptr<Import> awaited;
    quint64 awaitedWrite = 0;
};
