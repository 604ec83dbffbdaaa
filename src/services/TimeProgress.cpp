/*
 * Turns a moment of local time into the shares of the day, week, month and year still ahead. The
 * constructor and each tick read the clock, pass it to recalculate and re-arm a single-shot timer
 * for the next whole minute. Recalculate stores fractions first, derives the texts from them and
 * then signals once. The static helpers hold no state, so intervals and fractions depend on their
 * arguments alone.
 */
#include "services/TimeProgress.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>

#include <algorithm>

namespace {

constexpr int kMinuteMs = 60000;
constexpr int kShortestWaitMs = 250;

QDateTime startOf(const QDate& date) {
    return date.startOfDay(Qt::LocalTime);
}

int firstDayOfWeek(bool startsOnMonday) {
    if (startsOnMonday)
        return Qt::Monday;
    // With the Monday setting off, the locale decides, so the week may still start on Monday.
    const int day = QLocale().firstDayOfWeek();
    return day >= Qt::Monday && day <= Qt::Sunday ? day : Qt::Monday;
}

} // namespace

TimeProgress::TimeProgress(QObject* parent) : QObject(parent) {
    minuteTimer.setSingleShot(true);
    minuteTimer.setTimerType(Qt::VeryCoarseTimer);
    connect(&minuteTimer, &QTimer::timeout, this, &TimeProgress::tick);
    recalculate(QDateTime::currentDateTime());
    armMinuteTimer();
}

QString TimeProgress::appVersion() const {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.1.0") : version;
}

void TimeProgress::setWeekStartsOnMonday(bool value) {
    if (value == weekStartsOnMonday_)
        return;
    weekStartsOnMonday_ = value;
    recalculate(QDateTime::currentDateTime());
}

void TimeProgress::recalculate(const QDateTime& now) {
    const QDate today = now.date();

    dayRemaining_ = remainingFraction(startOf(today), startOf(today.addDays(1)), now);

    // Adding 7 keeps the remainder non-negative: Wednesday (3) with a Sunday start (7) gives (3 -
    // 7 + 7) % 7 = 3 days back.
    const int weekBack = (today.dayOfWeek() - firstDayOfWeek(weekStartsOnMonday_) + 7) % 7;
    const QDate weekStart = today.addDays(-weekBack);
    weekRemaining_ = remainingFraction(startOf(weekStart), startOf(weekStart.addDays(7)), now);

    const QDate monthStart(today.year(), today.month(), 1);
    monthRemaining_ = remainingFraction(startOf(monthStart), startOf(monthStart.addMonths(1)), now);

    const QDate yearStart(today.year(), 1, 1);
    yearRemaining_ = remainingFraction(startOf(yearStart), startOf(yearStart.addYears(1)), now);

    dayPercentText_ = percentText(dayRemaining_);
    weekPercentText_ = percentText(weekRemaining_);
    monthPercentText_ = percentText(monthRemaining_);
    yearPercentText_ = percentText(yearRemaining_);
    dayPercentNumber_ = percentNumber(dayRemaining_);
    monthTicks_ = today.daysInMonth();

    // Emitted last, so that a listener reading several properties gets figures from the same
    // moment.
    emit updated();
}

double TimeProgress::remainingFraction(const QDateTime& start, const QDateTime& end, const QDateTime& now) {
    const qint64 span = start.msecsTo(end);
    if (span <= 0)
        return 0.0;
    // The span is real elapsed time, not a fixed 24 hours: at noon on a 23-hour day 12/23 is left,
    // shown as 52.2.
    const double share = double(now.msecsTo(end)) / double(span);
    return std::clamp(share, 0.0, 1.0);
}

QString TimeProgress::percentNumber(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1);
}

QString TimeProgress::percentText(double fraction) {
    return percentNumber(fraction) + QLatin1Char('%');
}

int TimeProgress::wallClockWaitMs(const QDateTime& now, const QDateTime& target, int longestMs) {
    if (!now.isValid() || !target.isValid())
        return longestMs;
    // A target already past gives 1 ms. The upper bound is raised to at least 1 because clamp
    // needs ordered bounds, and clamping precedes the narrowing to int.
    return int(std::clamp(now.msecsTo(target), qint64(1), qint64(std::max(longestMs, 1))));
}

int TimeProgress::dateLookInterval(const QDateTime& now) {
    constexpr qint64 kMarginMs = 50;
    // A day without a midnight (a zone that skips it) starts at its first valid time.
    return wallClockWaitMs(now, now.date().addDays(1).startOfDay().addMSecs(kMarginMs));
}

int TimeProgress::minuteTimerInterval(const QTime& timeOfDay) {
    const int intoMinute = timeOfDay.second() * 1000 + timeOfDay.msec();
    // At 12.5 s into a minute this waits 47500 ms; at 59.9 s the 100 ms left become 250, which
    // ends just inside the next minute.
    return std::max(kMinuteMs - intoMinute, kShortestWaitMs);
}

void TimeProgress::armMinuteTimer() {
    minuteTimer.start(minuteTimerInterval(QTime::currentTime()));
}

void TimeProgress::tick() {
    recalculate(QDateTime::currentDateTime());
    armMinuteTimer();
}
