#include "services/ReminderScheduler.h"

#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

constexpr int kExpiryMs = 8000;
// Very coarse timers keep whole-second accuracy: a wake-up this close before the reminder is its own.
constexpr qint64 kEarlyWakeSlackMs = 1000;

} // namespace

ReminderScheduler::ReminderScheduler(AppSettings* settings, QSystemTrayIcon* trayIcon, QObject* parent)
    : ReminderScheduler(settings, trayIcon, QDBusConnection::sessionBus(), parent) {}

ReminderScheduler::ReminderScheduler(AppSettings* settings, QSystemTrayIcon* trayIcon,
                                     const QDBusConnection& connection, QObject* parent)
    : QObject(parent), settings(settings), trayIcon(trayIcon), bus(connection) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer, &QTimer::timeout, this, &ReminderScheduler::fire);

    if (settings) {
        connect(settings, &AppSettings::reminderChanged, this, &ReminderScheduler::reschedule);
        connect(settings, &AppSettings::languageChanged, this, &ReminderScheduler::reschedule);
    }
    if (trayIcon)
        connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &ReminderScheduler::openJournalRequested);

    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onNotificationAction(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));

    reschedule();
}

QDateTime ReminderScheduler::reminderOn(const QDate& day) const {
    const QTime time(settings->reminderHour(), settings->reminderMinute());
    const QDateTime at(day, time, Qt::LocalTime);
    return at.isValid() ? at : day.startOfDay(Qt::LocalTime).addMSecs(time.msecsSinceStartOfDay());
}

void ReminderScheduler::reschedule() {
    timer.stop();
    armedFor = QDateTime();
    if (settings && settings->reminderEnabled())
        armFrom(now());
}

void ReminderScheduler::armFrom(const QDateTime& current) {
    QDateTime target = reminderOn(current.date());
    if (current >= target)
        target = reminderOn(current.date().addDays(1));
    if (target.date() == lastReminderDay)
        target = reminderOn(target.date().addDays(1));
    armedFor = target;
    // The timer only looks at the wall clock now and then; the reminder comes when that clock says so,
    // however long the machine slept or however the clock was set on the way.
    timer.start(TimeProgress::wallClockWaitMs(current, target, lookIntervalMs));
}

void ReminderScheduler::fire() {
    if (!settings || !settings->reminderEnabled())
        return;

    // One look decides and re-arms: a second one could find the clock past the time that the first
    // found still ahead, and the reminder would be skipped.
    const QDateTime current = now();
    if (armedFor.isValid() && current.msecsTo(armedFor) <= kEarlyWakeSlackMs) {
        // Woken on a later day (a sleep across midnight), the missed reminder is over with its day: it
        // asks for today's entry. Today's comes once its own time has come.
        const QDateTime moment = current.addMSecs(kEarlyWakeSlackMs);
        const QDate day = moment.date();
        if (reminderOn(day) <= moment && day != lastReminderDay) {
            lastReminderDay = day;
            notify(settings->t(QStringLiteral("该写日记了"), QStringLiteral("Time to journal")),
                   settings->t(QStringLiteral("记下今天想留住的内容。"),
                               QStringLiteral("Write today’s entry.")));
        }
    }
    armFrom(current);
}

void ReminderScheduler::notify(const QString& summary, const QString& body) {
    if (!bus.isConnected()) {
        showTrayBalloon(summary, body);
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QStringList actions{QStringLiteral("default"), QString(), QStringLiteral("open"),
                              settings->t(QStringLiteral("打开日记"), QStringLiteral("Open Journal"))};
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue<int>(1)}};
    call << QStringLiteral("Norvel") << uint(0) << QStringLiteral("norvel") << summary << body << actions
         << hints << int(kExpiryMs);

    // Asynchronous, so the GUI never stalls on a service that is slow to answer.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError())
                    showTrayBalloon(summary, body);
                else
                    notificationIds.insert(reply.value());
                w->deleteLater();
            });
}

void ReminderScheduler::showTrayBalloon(const QString& summary, const QString& body) {
    if (trayIcon)
        trayIcon->showMessage(summary, body, QSystemTrayIcon::Information, kExpiryMs);
}

void ReminderScheduler::onNotificationAction(uint id, const QString& action) {
    if (!notificationIds.contains(id))
        return;
    if (action == QLatin1String("default") || action == QLatin1String("open"))
        emit openJournalRequested();
}

void ReminderScheduler::onNotificationClosed(uint id, uint /*reason*/) {
    notificationIds.remove(id);
}
