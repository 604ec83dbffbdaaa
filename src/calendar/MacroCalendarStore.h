#pragma once

#include "calendar/AlmanacCard.h"

#include <QByteArray>
#include <QDate>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>

class QNetworkReply;
class QUrlQuery;

// The journal window's side card: today's macro-economic events and earnings reports from the calendar
// services of the interface language, and today's trader almanac. One per journal window, GUI thread only.
// The lists keep their contents until a reply replaces them; a language change empties them and loads
// again, and replies of the earlier language are ignored.
class MacroCalendarStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList events READ events NOTIFY changed)
    Q_PROPERTY(QVariantList earnings READ earnings NOTIFY changed)
    Q_PROPERTY(QString yi READ yi NOTIFY changed)
    Q_PROPERTY(QString ji READ ji NOTIFY changed)
    Q_PROPERTY(QString seal READ seal NOTIFY changed)
    Q_PROPERTY(QString lucky READ lucky NOTIFY changed)
    Q_PROPERTY(QString sha READ sha NOTIFY changed)
    Q_PROPERTY(bool isWeekend READ isWeekend NOTIFY changed)

  public:
    // The local current date; tests fix it.
    using Today = std::function<QDate()>;

    static const QUrl defaultEnglishEventsBase;
    static const QUrl defaultChineseEventsBase;
    static const QUrl defaultEnglishEarningsBase;
    static const QUrl defaultChineseEarningsBase;

    explicit MacroCalendarStore(QObject* parent = nullptr);
    MacroCalendarStore(const QUrl& englishEventsBase, const QUrl& chineseEventsBase,
                       const QUrl& englishEarningsBase, const QUrl& chineseEarningsBase,
                       QObject* parent = nullptr, Today today = {});

    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    QVariantList events() const { return m_events; }
    QVariantList earnings() const { return m_earnings; }
    QString yi() const { return m_yi; }
    QString ji() const { return m_ji; }
    QString seal() const { return m_seal; }
    QString lucky() const { return m_lucky; }
    QString sha() const { return m_sha; }
    bool isWeekend() const { return m_isWeekend; }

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

    bool isEnglish() const;
    DayWindow todayInChina() const;
    QNetworkReply* get(const QUrl& base, const QString& path, const QUrlQuery& query);
    void fetchMacro();
    void fetchEarnings();
    void onMacroReply(QNetworkReply* reply, DayWindow window, int generation, bool english);
    void onEarningsReply(QNetworkReply* reply, DayWindow window, int generation, bool english);
    void finish();
    void applyAlmanac();
    void onLanguageChanged();

    void parseEnglishMacro(const QByteArray& body);
    void parseMacro(const QByteArray& body);
    void parseEnglishEarnings(const QByteArray& body, qint64 dayStart);
    void parseEarnings(const QByteArray& body);
    void sortEvents();

    QUrl m_englishEventsBase;
    QUrl m_chineseEventsBase;
    QUrl m_englishEarningsBase;
    QUrl m_chineseEarningsBase;
    Today m_today;

    bool m_loading = false;
    bool m_sortByImportance = false;
    bool m_isWeekend = false;
    bool m_reloadPending = false;
    int m_pendingFetches = 0;
    int m_generation = 0;
    QString m_error;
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
