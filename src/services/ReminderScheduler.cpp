#include "services/ReminderScheduler.h"

#include "services/AppSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

constexpr qint64 kLongestWaitMs = 86400000;
constexpr int kExpiryMs = 8000;
// Very coarse timers keep whole-second accuracy; a wake-up further ahead of the reminder than this
// comes from the 24-hour cap on the wait, not from rounding.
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

void ReminderScheduler::reschedule() {
    timer.stop();
    armedFor = QDateTime();
    if (!settings || !settings->reminderEnabled())
        return;

    const QDateTime current = now();
    QDateTime target(current.date(), QTime(settings->reminderHour(), settings->reminderMinute()),
                     Qt::LocalTime);
    if (current >= target)
        target = target.addDays(1);
    if (target.date() == lastReminderDay)
        target = target.addDays(1);
    armedFor = target;
    timer.start(int(std::min(current.msecsTo(target), kLongestWaitMs)));
}

void ReminderScheduler::fire() {
    if (!settings || !settings->reminderEnabled())
        return;

    const QDateTime current = now();
    const bool wokeForTheCap = armedFor.isValid() && current.msecsTo(armedFor) > kEarlyWakeSlackMs;
    const QDate day = armedFor.isValid() ? armedFor.date() : current.date();
    if (!wokeForTheCap && day != lastReminderDay) {
        lastReminderDay = day;
        notify(settings->t(QStringLiteral("该写日记了"), QStringLiteral("Time to journal")),
               settings->t(QStringLiteral("记下今天想留住的内容。"), QStringLiteral("Write today’s entry.")));
    }
    reschedule();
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
