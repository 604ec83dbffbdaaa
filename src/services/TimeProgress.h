#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>

// How much of the current day, week, month and year is still ahead, recomputed every minute from
// the local wall clock. The percent texts count down: they give the share that is left.
class TimeProgress : public QObject {
    Q_OBJECT
    Q_PROPERTY(double dayRemaining READ dayRemaining NOTIFY updated)
    Q_PROPERTY(double weekRemaining READ weekRemaining NOTIFY updated)
    Q_PROPERTY(double monthRemaining READ monthRemaining NOTIFY updated)
    Q_PROPERTY(double yearRemaining READ yearRemaining NOTIFY updated)
    Q_PROPERTY(double dayElapsed READ dayElapsed NOTIFY updated)
    Q_PROPERTY(double weekElapsed READ weekElapsed NOTIFY updated)
    Q_PROPERTY(double monthElapsed READ monthElapsed NOTIFY updated)
    Q_PROPERTY(double yearElapsed READ yearElapsed NOTIFY updated)
    Q_PROPERTY(QString dayPercentText READ dayPercentText NOTIFY updated)
    Q_PROPERTY(QString weekPercentText READ weekPercentText NOTIFY updated)
    Q_PROPERTY(QString monthPercentText READ monthPercentText NOTIFY updated)
    Q_PROPERTY(QString yearPercentText READ yearPercentText NOTIFY updated)
    Q_PROPERTY(QString dayPercentNumber READ dayPercentNumber NOTIFY updated)
    Q_PROPERTY(int monthTicks READ monthTicks NOTIFY updated)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(bool weekStartsOnMonday READ weekStartsOnMonday WRITE setWeekStartsOnMonday NOTIFY updated)

  public:
    explicit TimeProgress(QObject* parent = nullptr);

    double dayRemaining() const { return dayRemaining_; }
    double weekRemaining() const { return weekRemaining_; }
    double monthRemaining() const { return monthRemaining_; }
    double yearRemaining() const { return yearRemaining_; }
    double dayElapsed() const { return 1.0 - dayRemaining_; }
    double weekElapsed() const { return 1.0 - weekRemaining_; }
    double monthElapsed() const { return 1.0 - monthRemaining_; }
    double yearElapsed() const { return 1.0 - yearRemaining_; }
    QString dayPercentText() const { return dayPercentText_; }
    QString weekPercentText() const { return weekPercentText_; }
    QString monthPercentText() const { return monthPercentText_; }
    QString yearPercentText() const { return yearPercentText_; }
    QString dayPercentNumber() const { return dayPercentNumber_; }
    int monthTicks() const { return monthTicks_; }
    QString appVersion() const;
    bool weekStartsOnMonday() const { return weekStartsOnMonday_; }

    void setWeekStartsOnMonday(bool value);
    // Recomputes every figure for the given local moment and announces it once.
    void recalculate(const QDateTime& now);
    void armMinuteTimer();

    // Share of [start, end) still ahead of now, within 0..1; 0 for an empty or reversed span.
    static double remainingFraction(const QDateTime& start, const QDateTime& end, const QDateTime& now);
    // The fraction in percent with one decimal, whatever the locale: 0.375 -> "37.5".
    static QString percentNumber(double fraction);
    static QString percentText(double fraction);
    // Milliseconds from the given time of day to the next whole minute, never below 250.
    static int minuteTimerInterval(const QTime& timeOfDay);
    // How long a wait for a wall-clock moment may run before it looks at the clock again: until the
    // target, but never more than `longestMs` (at least 1 ms). A timer runs on the monotonic clock,
    // which stands still while the machine sleeps and ignores a clock or zone change, so a long wait
    // is cut into short ones that each compare the wall clock with the target.
    static int wallClockWaitMs(const QDateTime& now, const QDateTime& target, int longestMs = 60000);
    // Milliseconds until whatever follows the local date looks at the clock again: just after the
    // next local midnight, and at least every minute besides.
    static int dateLookInterval(const QDateTime& now);

  signals:
    void updated();

  public slots:
    void tick();

  private:
    QTimer minuteTimer;
    double dayRemaining_ = 0;
    double weekRemaining_ = 0;
    double monthRemaining_ = 0;
    double yearRemaining_ = 0;
    QString dayPercentText_;
    QString weekPercentText_;
    QString monthPercentText_;
    QString yearPercentText_;
    QString dayPercentNumber_;
    int monthTicks_ = 31;
    bool weekStartsOnMonday_ = true;
};
