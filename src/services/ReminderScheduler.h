#pragma once

#include <QDBusConnection>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class AppSettings;
class QSystemTrayIcon;

// Once a day, at the time the settings give, asks the user to write in the journal: a desktop
// notification with an "open" action, or a balloon on the tray icon when no notification service
// answers.
class ReminderScheduler : public QObject {
    Q_OBJECT

  public:
    ReminderScheduler(AppSettings* settings, QSystemTrayIcon* trayIcon, QObject* parent = nullptr);
    // The same on a given bus instead of the session bus.
    ReminderScheduler(AppSettings* settings, QSystemTrayIcon* trayIcon, const QDBusConnection& connection,
                      QObject* parent = nullptr);

    // Tests pin the wall clock; the program leaves the local current time.
    void setClock(std::function<QDateTime()> clock) { now = std::move(clock); }
    // The longest the timer runs before it looks at the wall clock again; takes effect on the next arming.
    void setLookIntervalMs(int ms) { lookIntervalMs = ms; }

    bool isArmed() const { return timer.isActive(); }
    // The reminder the timer runs towards; invalid while stopped.
    QDateTime nextReminder() const { return isArmed() ? armedFor : QDateTime(); }
    // Until the reminder, or until the next look at the wall clock when that comes first.
    int armedIntervalMs() const { return timer.interval(); }

  signals:
    void openJournalRequested();

  protected:
    // The fallback when no notification service answers.
    virtual void showTrayBalloon(const QString& summary, const QString& body);

  private slots:
    void reschedule();
    void fire();
    void onNotificationAction(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

  private:
    // The reminder time on the given local day; a time that the clocks skip that day comes as far
    // past midnight as it would on any other.
    QDateTime reminderOn(const QDate& day) const;
    void armFrom(const QDateTime& current);
    void notify(const QString& summary, const QString& body);

    AppSettings* settings = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QDBusConnection bus;
    QTimer timer;
    QSet<quint32> notificationIds;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    QDateTime armedFor;
    int lookIntervalMs = 60000;
    // The day of the last reminder, so that an early or repeated wake-up, or a clock set back, never
    // shows a second one.
    QDate lastReminderDay;
};
