/*
 * Holds one day's macro events and earnings as lists of variant maps, together with almanac texts
 * that depend on the same day, the language and the events. A load sends one request per kind.
 * Each reply handler replaces its list or sets its error, and finish() ends the load once the last
 * reply is in, then reloads, arms a retry or lets the retry state rest. A new date or language
 * goes through startOver(), which empties the lists and raises the generation, so that replies to
 * earlier requests are ignored. All of this shares m_loading, m_pendingFetches and m_offlineKinds,
 * so a change to one step has to keep the three in agreement.
 */
#include "calendar/MacroCalendarStore.h"

#include "calendar/MacroCalendarReplies.h"
#include "calendar/TraderAlmanac.h"
#include "library/JournalLibrary.h"
#include "library/LunarCalendar.h"
#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTime>
#include <QTimeZone>
#include <QUrlQuery>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

const QUrl MacroCalendarStore::defaultEnglishEventsBase(QStringLiteral("https://calendar-api.fxstreet.com"));
const QUrl MacroCalendarStore::defaultChineseEventsBase(QStringLiteral("https://api-one-wscn.awtmt.com"));
const QUrl MacroCalendarStore::defaultEnglishEarningsBase(QStringLiteral("https://api.nasdaq.com"));
// The /apiv1 prefix is part of this base, while fetchMacro() puts it in the request path, so the
// two Chinese bases are not interchangeable.
const QUrl
    MacroCalendarStore::defaultChineseEarningsBase(QStringLiteral("https://api-one-wscn.awtmt.com/apiv1"));
// Pauses of 1, 2, 5 and 10 minutes between attempts while offline; finish() stays on the last one
// however many attempts follow.
const std::vector<int> MacroCalendarStore::defaultRetryDelaysMs = {60000, 120000, 300000, 600000};

namespace {

constexpr int kTransferTimeoutMs = 15000;

// eventMap() and earningMap() write the rows under these keys, and the filter, the comparators and
// isMacroDay() read them back. A key missing from a map reads as 0 or an empty text rather than
// failing.
const QString kKeyId = QStringLiteral("id");
const QString kKeyTime = QStringLiteral("time");
const QString kKeyUnix = QStringLiteral("unix");
const QString kKeyCountry = QStringLiteral("country");
const QString kKeyTitle = QStringLiteral("title");
const QString kKeyImportance = QStringLiteral("importance");
const QString kKeyValues = QStringLiteral("values");
const QString kKeyCode = QStringLiteral("code");
const QString kKeyCompany = QStringLiteral("company");
const QString kKeyMark = QStringLiteral("mark");
const QString kKeyEps = QStringLiteral("eps");

QString networkErrorText(bool english) {
    return english ? QStringLiteral("Macro calendar network error") : QStringLiteral("宏观日历网络错误");
}

QString earningsFailedText(bool english) {
    return english ? QStringLiteral("Earnings could not be loaded") : QStringLiteral("财报数据暂时无法获取");
}

// Failures of the connection itself (no route, refused, name unknown, timed out, the proxy's), not an answer
// of the service: the same request may well succeed once the network is back.
bool failedForWantOfNetwork(const QNetworkReply* reply) {
    const QNetworkReply::NetworkError error = reply->error();
    // Qt numbers connection errors below 100 and proxy errors from 101 to 199;
    // ContentAccessDenied, 201, opens the errors that a server's answer causes. An aborted reply
    // reports OperationCanceledError, 5, so a request ended by the deadline in get() counts as
    // offline and is retried, while an HTTP 500 is not.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Qt's network information, where the platform has a backend for it; loaded once for every store.
QNetworkInformation* networkInformation() {
    // A failed load is remembered as null too and is not tried again, so callers must check the
    // pointer.
    static QNetworkInformation* const information = [] {
        return QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)
                   ? QNetworkInformation::instance()
                   : nullptr;
    }();
    return information;
}

// A reply that came with success but is not the service's JSON, such as a captive portal's page.
QString unreadableText(bool english) {
    return english ? QStringLiteral("Calendar data could not be read") : QStringLiteral("日历数据无法读取");
}

// China has kept UTC+8 for decades; the fixed offset stands in where the zone database lacks Shanghai.
QTimeZone shanghai() {
    static const QTimeZone zone = [] {
        QTimeZone named(QByteArrayLiteral("Asia/Shanghai"));
        return named.isValid() ? named : QTimeZone(8 * 3600);
    }();
    return zone;
}

// The zero-padded 24-hour form matters beyond display, because earlierTime() compares these texts.
// For example, 1700000000 is 22:13:20 UTC and gives "06:13", the next morning in China.
QString chinaClock(qint64 unix) {
    // A provider's time may be any 64-bit number; beyond the years 1..9999 it names no day the card shows.
    constexpr qint64 kFarthest = 253402300800;
    if (unix <= -kFarthest || unix >= kFarthest)
        return QString();
    return QDateTime::fromSecsSinceEpoch(unix, shanghai()).toString(QStringLiteral("HH:mm"));
}

std::optional<qint64> localEpochMs(const norvel::LocalDateTime& t) {
    const QDateTime local(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second, t.millisecond),
                          Qt::LocalTime);
    // An impossible date such as 30 February leaves the QDateTime invalid, and the decoder is then
    // told that there is no such time.
    if (!local.isValid())
        return std::nullopt;
    return local.toMSecsSinceEpoch();
}

QVariantMap eventMap(const norvel::CalendarEvent& event) {
    return QVariantMap{
        {kKeyId, QString::fromStdString(event.id)},
        {kKeyTime, chinaClock(event.unix)},
        {kKeyUnix, QVariant::fromValue<qint64>(event.unix)},
        {kKeyCountry, QString::fromStdString(event.country)},
        {kKeyTitle, QString::fromStdString(event.title)},
        {kKeyImportance, event.importance},
        {kKeyValues, QString::fromStdString(event.values)},
    };
}

// Unlike an event, a report gets no clock text, so the comparators below do not suit earnings; the
// list keeps the order the decoder gave it. The epoch time is still stored, because keepWithin()
// needs it.
QVariantMap earningMap(const norvel::CalendarEarning& report) {
    return QVariantMap{
        {kKeyId, QString::fromStdString(report.id)},
        {kKeyUnix, QVariant::fromValue<qint64>(report.unix)},
        {kKeyCode, QString::fromStdString(report.code)},
        {kKeyCompany, QString::fromStdString(report.company)},
        {kKeyMark, QString::fromStdString(report.mark)},
        {kKeyEps, QString::fromStdString(report.eps)},
    };
}

template <typename Row, typename ToMap> QVariantList listOf(const std::vector<Row>& rows, ToMap toMap) {
    QVariantList list;
    list.reserve(qsizetype(rows.size()));
    for (const Row& row : rows)
        list.append(toMap(row));
    return list;
}

// The window is half-open: a row exactly at the start stays and one exactly at the end goes, so an
// event at midnight belongs to one day only. The rows that remain keep their order, which lets
// onMacroReply() filter after sorting.
void keepWithin(QVariantList& list, qint64 start, qint64 end) {
    list.removeIf([&](const QVariant& item) {
        const qint64 unix = item.toMap().value(kKeyUnix).toLongLong();
        return unix < start || unix >= end;
    });
}

bool earlierTime(const QVariant& a, const QVariant& b) {
    // Comparing text works because the hours are padded: "09:30" sorts before "10:00", where
    // "9:30" would not. The text carries no date, so the order is by time of day alone.
    return a.toMap().value(kKeyTime).toString() < b.toMap().value(kKeyTime).toString();
}

bool moreImportant(const QVariant& a, const QVariant& b) {
    const int ia = a.toMap().value(kKeyImportance).toInt();
    const int ib = b.toMap().value(kKeyImportance).toInt();
    // Higher ratings come first and equal ones fall back to the clock: a 3 at 14:00 precedes a 2
    // at 09:30, and two events rated 2 stand in time order.
    return ia != ib ? ia > ib : earlierTime(a, b);
}

// An important event makes the day call for caution: rated 2 or more, or one of the releases that move
// every market whatever the provider's rating.
bool isMacroDay(const QVariantList& events) {
    static const std::array<QString, 7> keywords = {
        QStringLiteral("CPI"),      QStringLiteral("FOMC"),     QStringLiteral("非农"),
        QStringLiteral("利率决议"), QStringLiteral("FED RATE"), QStringLiteral("NON-FARM"),
        QStringLiteral("GDP"),
    };
    return std::any_of(events.cbegin(), events.cend(), [](const QVariant& item) {
        const QVariantMap event = item.toMap();
        if (event.value(kKeyImportance).toInt() >= 2)
            return true;
        // The title is put in upper case before the search, so "Non-Farm Payrolls" matches
        // "NON-FARM". A keyword added to the list must be in upper case itself or it will not
        // match.
        const QString title = event.value(kKeyTitle).toString().toUpper();
        return std::any_of(keywords.cbegin(), keywords.cend(),
                           [&](const QString& keyword) { return title.contains(keyword); });
    });
}

} // namespace

MacroCalendarStore::MacroCalendarStore(QObject* parent)
    : MacroCalendarStore(defaultEnglishEventsBase, defaultChineseEventsBase, defaultEnglishEarningsBase,
                         defaultChineseEarningsBase, parent) {}

// The day is initialised by calling m_clock, so the class must declare m_clock before m_day,
// whatever the order written here. An empty clock is replaced by the system's. The day has just
// been read when followTheDate() runs at the end, so that call normally does no more than arm the
// date timer; the first load is left to the caller.
MacroCalendarStore::MacroCalendarStore(const QUrl& englishEventsBase, const QUrl& chineseEventsBase,
                                       const QUrl& englishEarningsBase, const QUrl& chineseEarningsBase,
                                       QObject* parent, Clock clock)
    : QObject(parent), m_englishEventsBase(englishEventsBase), m_chineseEventsBase(chineseEventsBase),
      m_englishEarningsBase(englishEarningsBase), m_chineseEarningsBase(chineseEarningsBase),
      m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTime)), m_day(m_clock().date()) {
    applyAlmanac();
    connect(AppSettings::instance(), &AppSettings::languageChanged, this,
            &MacroCalendarStore::onLanguageChanged);
    m_dateTimer.setSingleShot(true);
    // A coarse timer may be off by up to 5 percent of its interval, which on a wait of an hour is
    // three minutes around midnight.
    m_dateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dateTimer, &QTimer::timeout, this, &MacroCalendarStore::followTheDate);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &MacroCalendarStore::retryOffline);
    // The pauses stay as a fallback: a backend that already says "online" while the services cannot be
    // reached never says so again.
    if (QNetworkInformation* information = networkInformation())
        connect(information, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    onReachabilityChanged(int(reachability));
                });
    followTheDate();
}

void MacroCalendarStore::setRetryDelaysMs(std::vector<int> delays) {
    // An empty list is ignored because finish() indexes with size() - 1, which would wrap around
    // at zero.
    if (!delays.empty())
        m_retryDelaysMs = std::move(delays);
}

void MacroCalendarStore::windowShown() {
    // Tries at once instead of waiting out the pause. The step is not reset, so if this attempt
    // fails too, the pauses go on growing from where they were.
    retryOffline();
}

void MacroCalendarStore::onReachabilityChanged(int reachability) {
    if (reachability != int(QNetworkInformation::Reachability::Online))
        return;
    // With the network back, a further failure starts again from the shortest pause. This holds
    // even when a load is running and the call below does nothing, since finish() reads the step
    // afterwards.
    m_retryStep = 0;
    retryOffline();
}

void MacroCalendarStore::retryOffline() {
    // While a load runs nothing is lost by returning: its finish() looks at m_offlineKinds and
    // arms the timer again if needed.
    if (m_offlineKinds == 0 || m_loading)
        return;
    // This may have been called ahead of the timer, by the window or the network; stopping it
    // prevents a second attempt for the same failure.
    m_retryTimer.stop();
    load(m_offlineKinds);
}

bool MacroCalendarStore::isEnglish() const {
    return AppSettings::instance()->language() == QLatin1String("en");
}

MacroCalendarStore::DayWindow MacroCalendarStore::dayInChina() const {
    // The calendar date comes from the clock's own zone, but its midnight is taken in China. For
    // 15 January 2024 the window runs from 1705248000, which is 16:00 UTC on the 14th, up to but
    // not including 1705334400.
    const QDateTime start(m_day, QTime(0, 0), shanghai());
    return DayWindow{start.toSecsSinceEpoch(), start.addDays(1).toSecsSinceEpoch()};
}

QString MacroCalendarStore::dateLabel() const {
    return JournalLibrary::bigDateLabel(m_day);
}

QString MacroCalendarStore::weekday() const {
    return JournalLibrary::weekdayName(m_day);
}

QString MacroCalendarStore::lunar() const {
    return norvel::lunarLine(m_day);
}

void MacroCalendarStore::followTheDate() {
    const QDateTime now = m_clock();
    // Any difference counts, so a clock set back is followed as well. An invalid time leaves the
    // day as it is.
    if (now.isValid() && now.date() != m_day) {
        m_day = now.date();
        startOver();
    }
    // The timer is single-shot, so it must be armed again on every pass, whether or not the date
    // changed; otherwise the day would stand still from then on.
    m_dateTimer.start(TimeProgress::dateLookInterval(now));
}

void MacroCalendarStore::loadIfNeeded() {
    // Whatever the lists already hold, both kinds are requested again; what holds a call back is a
    // load already running.
    load(macroKind | earningsKind);
}

// One request of a kind at a time: nothing is sent while a load runs.
void MacroCalendarStore::load(int kinds) {
    if (m_loading || kinds == 0)
        return;
    m_loading = true;
    // The kinds being tried are no longer marked offline; a reply handler marks them again if the
    // connection fails. The mask arrives by value, so retryOffline() can pass m_offlineKinds
    // itself.
    m_offlineKinds &= ~kinds;
    // The count is complete before either request goes out, so the first reply cannot bring it to
    // zero while the other is still due.
    m_pendingFetches = 0;
    // Only the requested kinds lose their error text: a retry of the earnings alone leaves a
    // message about the events in place.
    if (kinds & macroKind) {
        m_error.clear();
        ++m_pendingFetches;
    }
    if (kinds & earningsKind) {
        m_earningsError.clear();
        ++m_pendingFetches;
    }
    // m_loading is already set here, so a slot that answers this signal with loadIfNeeded() is
    // turned back instead of starting a second load.
    emit changed();
    if (kinds & macroKind)
        fetchMacro();
    if (kinds & earningsKind)
        fetchEarnings();
}

QNetworkReply* MacroCalendarStore::get(const QUrl& base, const QString& path, const QUrlQuery& query) {
    QUrl url = base;
    QString basePath = url.path();
    // Trailing slashes go because each request path begins with one: "/apiv1/" and
    // "/finance/report/list" join as "/apiv1/finance/report/list".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Norvel/MacroCalendar");
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    // The transfer timeout counts only silence: a reply that trickles in is ended here. Aborting finishes
    // the reply as an error, which its handler treats like any other failure.
    QTimer::singleShot(m_requestDeadlineMs, reply, [reply] {
        // The reply is also the timer's context object, so this does not run once the reply has
        // been deleted.
        if (reply->isRunning())
            reply->abort();
    });
    return reply;
}

void MacroCalendarStore::fetchMacro() {
    const DayWindow window = dayInChina();
    const bool english = isEnglish();
    // Window, language and generation are taken when the request is sent and travel with the
    // reply, since the day or the language may have changed by the time it arrives.
    const int generation = m_generation;
    QUrlQuery query;
    QNetworkReply* reply = nullptr;
    if (english) {
        // UTC dates: China's day starts on the previous UTC date; "to" is the day after the last one.
        const QDate from = QDateTime::fromSecsSinceEpoch(window.start, Qt::UTC).date();
        // For 15 January 2024 the China day covers 16:00 UTC on the 14th to 15:59:59 UTC on the
        // 15th, so the query asks from 2024-01-14 to 2024-01-16. That is wider than the day, and
        // keepWithin() trims the surplus.
        const QDate to = QDateTime::fromSecsSinceEpoch(window.end - 1, Qt::UTC).date().addDays(1);
        query.addQueryItem(QStringLiteral("from"), from.toString(Qt::ISODate));
        query.addQueryItem(QStringLiteral("to"), to.toString(Qt::ISODate));
        reply = get(m_englishEventsBase, QStringLiteral("/api/calendar"), query);
    } else {
        query.addQueryItem(QStringLiteral("start"), QString::number(window.start));
        query.addQueryItem(QStringLiteral("end"), QString::number(window.end));
        reply = get(m_chineseEventsBase, QStringLiteral("/apiv1/finance/macrodatas"), query);
    }
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, window, generation, english] { onMacroReply(reply, window, generation, english); });
}

void MacroCalendarStore::fetchEarnings() {
    const DayWindow window = dayInChina();
    const bool english = isEnglish();
    const int generation = m_generation;
    QUrlQuery query;
    QNetworkReply* reply = nullptr;
    if (english) {
        // This service is asked by plain date, without conversion to UTC, and the reports it
        // returns are all dated at the window's start.
        query.addQueryItem(QStringLiteral("date"), m_day.toString(Qt::ISODate));
        reply = get(m_englishEarningsBase, QStringLiteral("/api/calendar/earnings"), query);
    } else {
        query.addQueryItem(QStringLiteral("start"), QString::number(window.start));
        query.addQueryItem(QStringLiteral("end"), QString::number(window.end));
        query.addQueryItem(QStringLiteral("country"), QStringLiteral("US,HK,CN"));
        reply = get(m_chineseEarningsBase, QStringLiteral("/finance/report/list"), query);
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply, window, generation, english] {
        onEarningsReply(reply, window, generation, english);
    });
}

void MacroCalendarStore::onMacroReply(QNetworkReply* reply, DayWindow window, int generation, bool english) {
    // The reply is still emitting its finished signal, so its deletion has to wait for the event
    // loop.
    reply->deleteLater();
    // A reply from before a startOver() belongs to another day or language and is not read. It
    // still reaches finish() below, because the pending count must drop for every request sent or
    // the load would never end.
    if (generation == m_generation) {
        if (reply->error() != QNetworkReply::NoError) {
            // With or without an HTTP status: an error page read as a calendar would claim a quiet day.
            m_error = networkErrorText(english);
            if (failedForWantOfNetwork(reply))
                m_offlineKinds |= macroKind;
        } else {
            // A body that is not the service's JSON says nothing about the day: the list stays.
            const QByteArray body = reply->readAll();
            // The language at sending picks the decoder, as it picked the service. When decoding
            // fails, the parse method returns before touching m_events.
            if (!(english ? parseEnglishMacro(body) : parseMacro(body)))
                m_error = unreadableText(english);
            keepWithin(m_events, window.start, window.end);
        }
    }
    finish();
}

void MacroCalendarStore::onEarningsReply(QNetworkReply* reply, DayWindow window, int generation,
                                         bool english) {
    reply->deleteLater();
    if (generation == m_generation) {
        // The earnings' failures are the earnings tab's: the events may well have arrived.
        if (reply->error() != QNetworkReply::NoError) {
            m_earningsError = earningsFailedText(english);
            // A server's error answer shows the message but is not retried by the timer; a failed
            // connection is.
            if (failedForWantOfNetwork(reply))
                m_offlineKinds |= earningsKind;
        } else {
            const QByteArray body = reply->readAll();
            if (!(english ? parseEnglishEarnings(body, window.start) : parseEarnings(body)))
                m_earningsError = unreadableText(english);
        }
        // English reports all carry the window's start; the Chinese list spans whatever the service sent.
        if (!english)
            keepWithin(m_earnings, window.start, window.end);
    }
    finish();
}

void MacroCalendarStore::finish() {
    // Each reply calls this once, and all but the last stop here.
    if (--m_pendingFetches > 0)
        return;
    m_loading = false;
    // The caution for the day depends on the events just received, so the texts are worked out
    // again before listeners are told.
    applyAlmanac();
    emit changed();
    // startOver() ran during this load and its replies were dropped, so the current day and
    // language are loaded now. m_loading had to be cleared first, or load() would refuse.
    if (m_reloadPending) {
        m_reloadPending = false;
        loadIfNeeded();
        return;
    }
    if (m_offlineKinds == 0) {
        m_retryStep = 0;
        m_retryTimer.stop();
        return;
    }
    // With the default pauses, steps 0 to 3 wait 1, 2, 5 and 10 minutes; step 4 is capped to index
    // 3 and waits 10 minutes again.
    m_retryTimer.start(m_retryDelaysMs[std::min(m_retryStep, m_retryDelaysMs.size() - 1)]);
    ++m_retryStep;
}

void MacroCalendarStore::onLanguageChanged() {
    startOver();
}

void MacroCalendarStore::startOver() {
    // Raised before anything else changes, so that requests still under way no longer match and
    // cannot fill the emptied lists.
    ++m_generation;
    m_events.clear();
    m_earnings.clear();
    m_error.clear();
    m_earningsError.clear();
    // The new load decides afresh whether there is a network.
    m_offlineKinds = 0;
    m_retryStep = 0;
    m_retryTimer.stop();
    applyAlmanac();
    emit changed();
    // Running requests are not aborted. The flag makes finish() start the new load once they have
    // ended, and several changes during one load lead to a single reload.
    if (m_loading)
        m_reloadPending = true;
    else
        loadIfNeeded();
}

void MacroCalendarStore::applyAlmanac() {
    // Reads both m_day and m_events, so this has to run again after either changes; the
    // constructor, startOver() and finish() see to that.
    const norvel::AlmanacEntry entry = norvel::traderAlmanac(m_day, isMacroDay(m_events));
    const bool english = isEnglish();
    m_yi = english ? entry.yiEn : entry.yiZh;
    m_ji = english ? entry.jiEn : entry.jiZh;
    m_seal = english ? entry.sealEn : entry.sealZh;
    m_lucky = english ? entry.luckyEn : entry.luckyZh;
    m_sha = english ? entry.shaEn : entry.shaZh;
    m_isWeekend = m_day.dayOfWeek() == Qt::Saturday || m_day.dayOfWeek() == Qt::Sunday;
}

bool MacroCalendarStore::parseEnglishMacro(const QByteArray& body) {
    // The decoder views a temporary string that ends with this statement, so the rows must own
    // their text, as their std::string fields do.
    const auto events = norvel::decodeEnglishMacroReply(body.toStdString(), localEpochMs);
    // An empty list is still a value: it replaces the old rows and counts as success. Only a body
    // that could not be read leaves the previous list standing.
    if (!events)
        return false;
    m_events = listOf(*events, eventMap);
    sortEvents();
    return true;
}

bool MacroCalendarStore::parseMacro(const QByteArray& body) {
    const auto events = norvel::decodeChineseMacroReply(body.toStdString());
    if (!events)
        return false;
    m_events = listOf(*events, eventMap);
    sortEvents();
    return true;
}

bool MacroCalendarStore::parseEnglishEarnings(const QByteArray& body, qint64 dayStart) {
    const auto earnings = norvel::decodeEnglishEarningsReply(body.toStdString(), dayStart);
    if (!earnings)
        return false;
    // There is no sorting for earnings; setSortByImportance() concerns the events alone.
    m_earnings = listOf(*earnings, earningMap);
    return true;
}

bool MacroCalendarStore::parseEarnings(const QByteArray& body) {
    const auto earnings = norvel::decodeChineseEarningsReply(body.toStdString());
    if (!earnings)
        return false;
    // The rows may lie outside the day at this point; onEarningsReply() trims them straight after.
    m_earnings = listOf(*earnings, earningMap);
    return true;
}

// A fresh list follows the order the user chose last, like a re-sorted one.
void MacroCalendarStore::sortEvents() {
    // Sorting is stable and starts from the present order, so rows that compare equal keep their
    // places. After a change from importance to time, events at the same minute therefore remain
    // with the more important first.
    std::stable_sort(m_events.begin(), m_events.end(), m_sortByImportance ? moreImportant : earlierTime);
}

void MacroCalendarStore::setSortByImportance(bool on) {
    if (on == m_sortByImportance)
        return;
    m_sortByImportance = on;
    // The rows at hand are reordered without a new request. The almanac texts need no update,
    // since isMacroDay() does not depend on order.
    sortEvents();
    emit changed();
}

// Gathers the store's present state into a card of its own, with the events in the order last
// chosen, so later changes to the store do not reach it.
AlmanacCard MacroCalendarStore::almanacCard() const {
    AlmanacCard card;
    card.date = m_day;
    card.yi = m_yi;
    card.ji = m_ji;
    card.seal = m_seal;
    card.lucky = m_lucky;
    card.sha = m_sha;
    card.isWeekend = m_isWeekend;
    card.events = m_events;
    return card;
}

QString MacroCalendarStore::copyAlmanacCard() {
    // Fonts and the clipboard need a GUI application; without one there is nothing to paint on.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QImage image = almanacCard().paint();
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setImage(image, QClipboard::Clipboard);
    }
    return QStringLiteral("已复制日历卡片到剪贴板");
}
