#pragma once

#include "calendar/AlmanacCard.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <vector>

class QNetworkReply;
class QUrlQuery;

// The journal window's side card: today's macro-economic events and earnings reports from the calendar
// services of the interface language, and today's trader almanac. One per journal window, GUI thread only.
// The lists keep their contents until a reply replaces them; a language change empties them and loads
// again, and replies of the earlier language are ignored. The card's day is the store's own: everything
// the card shows of a day (its date, weekday and lunar line, the almanac, the day window of the requests
// and the lists) is of that one day, and when the local date changes it all moves to the new day at once,
// as a language change does. Every request has an overall deadline besides Qt's transfer timeout, which
// counts only silence, so a reply that trickles in still ends. A request that failed for want of a network
// is sent again on its own: when the network comes back, after a growing pause, and when the window shows.
class MacroCalendarStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString earningsError READ earningsError NOTIFY changed)
    Q_PROPERTY(QVariantList events READ events NOTIFY changed)
    Q_PROPERTY(QVariantList earnings READ earnings NOTIFY changed)
    Q_PROPERTY(QString yi READ yi NOTIFY changed)
    Q_PROPERTY(QString ji READ ji NOTIFY changed)
    Q_PROPERTY(QString seal READ seal NOTIFY changed)
    Q_PROPERTY(QString lucky READ lucky NOTIFY changed)
    Q_PROPERTY(QString sha READ sha NOTIFY changed)
    Q_PROPERTY(bool isWeekend READ isWeekend NOTIFY changed)
    Q_PROPERTY(QString dateLabel READ dateLabel NOTIFY changed)
    Q_PROPERTY(QString weekday READ weekday NOTIFY changed)
    Q_PROPERTY(QString lunar READ lunar NOTIFY changed)

  public:
    // The local current date and time; tests set it, and move it across midnight.
    using Clock = std::function<QDateTime()>;

    // The longest a request may take from sending to its last byte.
    static constexpr int defaultRequestDeadlineMs = 30000;
    // The pauses before each new try of a request that found no network; the last one repeats.
    static const std::vector<int> defaultRetryDelaysMs;

    static const QUrl defaultEnglishEventsBase;
    static const QUrl defaultChineseEventsBase;
    static const QUrl defaultEnglishEarningsBase;
    static const QUrl defaultChineseEarningsBase;

    explicit MacroCalendarStore(QObject* parent = nullptr);
    MacroCalendarStore(const QUrl& englishEventsBase, const QUrl& chineseEventsBase,
                       const QUrl& englishEarningsBase, const QUrl& chineseEarningsBase,
                       QObject* parent = nullptr, Clock clock = {});

    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    // Why the earnings could not be shown, empty when nothing failed.
    QString earningsError() const { return m_earningsError; }
    QVariantList events() const { return m_events; }
    QVariantList earnings() const { return m_earnings; }
    QString yi() const { return m_yi; }
    QString ji() const { return m_ji; }
    QString seal() const { return m_seal; }
    QString lucky() const { return m_lucky; }
    QString sha() const { return m_sha; }
    bool isWeekend() const { return m_isWeekend; }
    // The card's day and its texts in the interface language.
    QDate day() const { return m_day; }
    QString dateLabel() const;
    QString weekday() const;
    QString lunar() const;

    // For tests: a shorter overall deadline for the requests sent from now on.
    void setRequestDeadlineMs(int ms) { m_requestDeadlineMs = ms; }
    // For tests: shorter pauses between the tries after a failure for want of a network.
    void setRetryDelaysMs(std::vector<int> delays);

    // The window was shown: a request that found no network is tried again at once.
    void windowShown();

    Q_INVOKABLE void loadIfNeeded();
    Q_INVOKABLE void setSortByImportance(bool on);
    // Paints today's almanac card onto the clipboard; returns the text to show.
    Q_INVOKABLE QString copyAlmanacCard();

    // What copyAlmanacCard paints.
    AlmanacCard almanacCard() const;

  signals:
    void changed();

  private:
    // [start, end) in epoch seconds: one calendar day in China.
    struct DayWindow {
        qint64 start = 0;
        qint64 end = 0;
    };

    // The two kinds of request, as flags.
    enum Kind { macroKind = 1, earningsKind = 2 };

    bool isEnglish() const;
    DayWindow dayInChina() const;
    QNetworkReply* get(const QUrl& base, const QString& path, const QUrlQuery& query);
    void fetchMacro();
    void fetchEarnings();
    void onMacroReply(QNetworkReply* reply, DayWindow window, int generation, bool english);
    void onEarningsReply(QNetworkReply* reply, DayWindow window, int generation, bool english);
    // Sends the requests of those kinds, unless a load is running.
    void load(int kinds);
    // Tries again the kinds that found no network, unless a load is running.
    void retryOffline();
    void onReachabilityChanged(int reachability);
    void finish();
    void applyAlmanac();
    void onLanguageChanged();
    // Empties the lists and the error, ignores the replies on their way and loads again.
    void startOver();
    // Moves the card to the clock's date when it changed, and sets the timer for the next look.
    void followTheDate();

    // Each replaces its list and returns true, or returns false and keeps the list when the body is not
    // the service's JSON.
    bool parseEnglishMacro(const QByteArray& body);
    bool parseMacro(const QByteArray& body);
    bool parseEnglishEarnings(const QByteArray& body, qint64 dayStart);
    bool parseEarnings(const QByteArray& body);
    void sortEvents();

    QUrl m_englishEventsBase;
    QUrl m_chineseEventsBase;
    QUrl m_englishEarningsBase;
    QUrl m_chineseEarningsBase;
    Clock m_clock;
    QDate m_day;
    QTimer m_dateTimer;
    int m_requestDeadlineMs = defaultRequestDeadlineMs;

    bool m_loading = false;
    bool m_sortByImportance = false;
    bool m_isWeekend = false;
    bool m_reloadPending = false;
    int m_pendingFetches = 0;
    int m_generation = 0;
    QString m_error;
    QString m_earningsError;
    // The kinds whose last request of this generation failed for want of a network.
    int m_offlineKinds = 0;
    QTimer m_retryTimer;
    std::vector<int> m_retryDelaysMs = defaultRetryDelaysMs;
    // How many tries in a row found no network: picks the next pause.
    std::size_t m_retryStep = 0;
    QVariantList m_events;
    QVariantList m_earnings;
    QString m_yi;
    QString m_ji;
    QString m_seal;
    QString m_lucky;
    QString m_sha;

    // Last, so that it and its replies go first when the store is destroyed; a reply's handler has the
    // store as its context and never runs after it.
    QNetworkAccessManager m_network;
};
