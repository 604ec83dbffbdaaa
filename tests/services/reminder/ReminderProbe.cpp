// Usage: norvel_reminder_probe <hour> <minute> <look interval ms>
// A daily reminder on the session bus that reads the process's own wall clock. Every look at the clock
// is told to the notification service's connection as Looked(<local time>) on the object "/probe", on
// the same connection as the reminders, so a listener gets looks and reminders in the order they
// happened. Ends when its standard input closes.
#include "services/AppSettings.h"
#include "services/ReminderScheduler.h"
#include "support/qt/EndsWithStandardInput.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QGuiApplication>

#include <unistd.h>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 4)
        return 2;

    AppSettings settings;
    settings.setReminderEnabled(true);
    settings.setReminderHour(QByteArray(argv[1]).toInt());
    settings.setReminderMinute(QByteArray(argv[2]).toInt());

    ReminderScheduler scheduler(&settings, nullptr);
    scheduler.setLookIntervalMs(QByteArray(argv[3]).toInt());
    scheduler.setClock([] {
        const QDateTime now = QDateTime::currentDateTime();
        QDBusMessage looked = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/probe"),
            QStringLiteral("org.norvel.ReminderProbe"), QStringLiteral("Looked"));
        looked << now.toString(Qt::ISODateWithMs);
        looked.setAutoStartService(false);
        QDBusConnection::sessionBus().send(looked);
        return now;
    });
    QMetaObject::invokeMethod(&scheduler, "reschedule", Qt::DirectConnection);

    const auto input = norvel::test::quitWhenStandardInputCloses(app);
    return app.exec();
}
