/*
 * Moves a settable clock past reminder times and checks when a ReminderScheduler arms, what it
 * sends to the desktop's notification service, and when it stays quiet. The fixture starts a
 * private D-Bus daemon for each test; the scheduler and a fake notification service sit on
 * separate connections to it, so a reminder crosses the daemon and tests must run the event loop
 * before they count calls. The in-process tests set `clock` and then invoke the scheduler's "fire"
 * slot by hand instead of waiting for its timer. The last test starts a separate process under
 * libfaketime, whose own timer runs, and listens to its reports.
 */
#include "services/ReminderScheduler.h"

#include "services/AppSettings.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

// Serves as both the bus name and the interface name: emitSignal passes it as the interface of the
// signals it builds.
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The condition is tested before the deadline, so one that already holds returns true without
// running any events, and one met in the last 5 ms slice still counts. D-Bus messages and queued
// signals are delivered inside the nested loop.
bool runEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop; // sleeps between looks rather than spinning
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the full 150 ms, since its condition never holds. It is for checks that nothing arrives,
// where there is no event to wait for.
void settle() {
    runEventsUntil([] { return false; }, 150);
}

// Converts to UTF-8, so that expectations compare with plain literals, Chinese ones included, and
// a failure prints as text.
std::string text(const QString& s) {
    return s.toStdString();
}

} // namespace

namespace {

// A bus of the test's own, without activatable services, so that tests running side by side never
// meet each other's notification service.
class PrivateBus {
  public:
    // Any failure leaves `address` empty: a config that cannot be written, a daemon that does not
    // start or exits, or no address within five seconds. SetUp asserts on that, because a
    // constructor cannot fail a test by itself.
    PrivateBus() {
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // With unix:dir the daemon picks its own socket name inside the temporary directory, so
        // the address is known only once the daemon prints it. The policy lets any connection own
        // any name, which the fake needs in order to claim the notification service.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   QFile::encodeName(dir.path()) +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
        // Closing flushes the buffered text; the daemon reads the file as soon as it starts.
        file.close();
        // Without forking, the daemon stays the direct child that the destructor stops. The
        // address goes to standard output, where the loop below reads it.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        QDeadlineTimer deadline(5000);
        // Waits for a whole line, so a partly written address is not taken. The 50 ms slices let
        // the loop notice the deadline or a daemon that has exited.
        while (!daemon.canReadLine() && !deadline.hasExpired() && daemon.state() != QProcess::NotRunning)
            daemon.waitForReadyRead(50);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    // Asks the daemon to end, kills it if it has not done so within three seconds, and waits again
    // so that the process is gone before its QProcess is destroyed.
    ~PrivateBus() {
        daemon.terminate();
        if (!daemon.waitForFinished(3000))
            daemon.kill();
        daemon.waitForFinished(1000);
    }

    QString address;

  private:
    // Declared before `daemon` and so destroyed after it: the directory holding the socket and the
    // config outlives the process that uses them.
    QTemporaryDir dir;
    QProcess daemon;
};

} // namespace

// The desktop's notification service, on a connection of its own on the test's private bus.
class ReminderFakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    // The object is exported before the name is claimed, so a caller that finds the name owned
    // also finds Notify. If the export fails, the name is not requested and `registered` stays
    // false. The connection name is fixed, so two of these at once would share one connection.
    explicit ReminderFakeNotifications(const QString& busAddress, bool refuse = false)
        : bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-notifications"))),
          refuse(refuse) {
        registered =
            bus.registerObject(kNotificationsPath, this, QDBusConnection::ExportAllSlots) && bus.registerService(kNotificationsService);
    }
    // Qt keeps a named connection until it is disconnected. Left open, it would be handed to the
    // next test's fake, which needs a connection to a different daemon.
    ~ReminderFakeNotifications() override {
        bus.unregisterService(kNotificationsService);
        bus.unregisterObject(kNotificationsPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    // Argument types make up the signal's signature, so ids must be passed as uint, as the steps
    // in the tests do.
    void emitSignal(const QString& name, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(kNotificationsPath, kNotificationsService, name);
        signal.setArguments(arguments);
        bus.send(signal);
    }

    QDBusConnection bus;
    bool registered = false;
    // When set, Notify still records the call but answers with an error.
    bool refuse = false;
    // The id the next accepted call will get. The first notification is 41 and leaves 42 here, so
    // the latest id given out is nextId - 1.
    uint nextId = 41;
    // Whole messages, refused ones included, so that a test can check the signature on the wire as
    // well as the values.
    QList<QDBusMessage> calls;

  public slots:
    // The parameter types determine which call signature Qt D-Bus matches to this slot; the values
    // are read later from the recorded message.
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int) {
        calls << message();
        if (refuse) {
            // Once an error reply is sent, Qt D-Bus ignores the slot's return value, so the 0
            // below never reaches the caller.
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
            return 0;
        }
        return nextId++;
    }
};

// Hears a reminder process's looks at its wall clock, on the notification service's own connection.
class ReminderLooks : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.norvel.ReminderProbe")

  public:
    // Shares the fake's connection because D-Bus keeps the order of messages between one sender
    // and one receiver: reports and Notify calls can then be told apart by time of arrival.
    // Declare it after the fake whose connection it borrows.
    explicit ReminderLooks(QDBusConnection& bus) {
        registered = bus.registerObject(QStringLiteral("/probe"), this, QDBusConnection::ExportAllSlots);
    }

    bool registered = false;
    QList<QDateTime> looks;

  public slots:
    // Text without a UTC offset is read as local time. Both this process and the reminder process
    // run with TZ=UTC0, so the result compares directly with at().
    void Looked(const QString& at) { looks << QDateTime::fromString(at, Qt::ISODateWithMs); }
};

namespace {

// Records the balloon fallback, which the offscreen platform cannot show.
class RecordingScheduler : public ReminderScheduler {
  public:
    using ReminderScheduler::ReminderScheduler;
    QStringList balloons;

  protected:
    void showTrayBalloon(const QString& summary, const QString& body) override {
        // Joins both texts so that one comparison covers them, then still runs the real method.
        balloons << summary + QLatin1Char('|') + body;
        ReminderScheduler::showTrayBalloon(summary, body);
    }
};

class ReminderSchedulerTest : public ::testing::Test {
  protected:
    // The order matters: environment, settings path and time zone are in place before AppSettings
    // is built, and the bus is connected before any scheduler is made.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Keeps a copy of each value, since the setenv calls that follow may invalidate the
        // pointer getenv returned. An empty optional means the variable was not set, which
        // TearDown must tell apart from one set to an empty string.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "TZ"}) {
            if (const char* value = std::getenv(name))
                savedEnv.emplace_back(name, std::string(value));
            else
                savedEnv.emplace_back(name, std::nullopt);
        }
        QDir(home.path()).mkpath(QStringLiteral("config"));
        QDir(home.path()).mkpath(QStringLiteral("data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
        // Affects only QSettings objects created afterwards, so it has to come before AppSettings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           home.path() + QStringLiteral("/config"));
        useZone("UTC0");

        ASSERT_FALSE(privateBus.address.isEmpty());
        // A connection name different from the fake's makes the two separate peers on the bus, as
        // a program and a desktop service would be.
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(privateBus.address, QStringLiteral("reminder-bus")));
        ASSERT_TRUE(bus->isConnected());

        settings = std::make_unique<AppSettings>();
        // The baseline the tests count on: Chinese texts and a reminder at 21:00.
        settings->setLanguage(QStringLiteral("zh"));
        settings->setReminderEnabled(true);
        settings->setReminderHour(21);
        settings->setReminderMinute(0);
    }
    // The test's own schedulers are locals and already gone, so settings and bus can be released.
    // Disconnecting by name keeps the next test from being given this test's connection, whose
    // daemon is about to stop.
    void TearDown() override {
        settings.reset();
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("reminder-bus"));
        for (const auto& [name, value] : savedEnv) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        tzset();
        // An unset or empty XDG_CONFIG_HOME means ~/.config, so the fallback mirrors that rule.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")
                               ? QDir::homePath() + QStringLiteral("/.config")
                               : qEnvironmentVariable("XDG_CONFIG_HOME"));
    }

    // tzset makes the C library take up the new TZ value. TearDown puts the old zone back.
    static void useZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // A local time, so the instant it stands for depends on the zone in force; call useZone first.
    static QDateTime at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    }

    // A scheduler whose clock reads `clock`, armed from that moment.
    template <class Scheduler = ReminderScheduler>
    std::unique_ptr<Scheduler> makeScheduler(QSystemTrayIcon* tray = nullptr) {
        auto scheduler = std::make_unique<Scheduler>(settings.get(), tray, *bus);
        // The clock can be set only after construction, so "reschedule" is invoked to work out the
        // target from it. The lambda reads the fixture's member, so a later assignment to `clock`
        // is seen at the scheduler's next look.
        scheduler->setClock([this] { return clock; });
        QMetaObject::invokeMethod(scheduler.get(), "reschedule", Qt::DirectConnection);
        QObject::connect(scheduler.get(), &ReminderScheduler::openJournalRequested,
                         [this] { ++openRequests; });
        return scheduler;
    }
    // Takes the place of the timer running out. The direct connection runs the slot before
    // returning, so nextReminder() can be checked at once, while the Notify call it sends still
    // needs the event loop.
    static void fire(ReminderScheduler& scheduler) {
        QMetaObject::invokeMethod(&scheduler, "fire", Qt::DirectConnection);
    }

    QTemporaryDir home;
    PrivateBus privateBus;
    std::unique_ptr<QDBusConnection> bus;
    std::vector<std::pair<const char*, std::optional<std::string>>> savedEnv;
    std::unique_ptr<AppSettings> settings;
    QDateTime clock = at(2026, 7, 16, 12, 0);
    int openRequests = 0;
};

// The expected interval is the time left, capped at 60000 ms: 20:59:30 leaves 30 s and gives
// 30000, while 20:58:59.500 leaves 60.5 s and gives 60000. A time equal to now counts as past, so
// 21:00 sharp arms for the next day. Only "reschedule" is invoked, so no day is used up by a
// reminder and the rows may go back in time.
TEST_F(ReminderSchedulerTest, ArmsForTheNextOccurrence) {
    struct Case {
        QDateTime now;
        int hour, minute;
        QDateTime target;
        int intervalMs; // until the reminder, or until the next look at the clock
    };
    const Case cases[] = {
        {at(2026, 7, 16, 20, 59, 30), 21, 0, at(2026, 7, 16, 21, 0), 30000},
        {at(2026, 7, 16, 21, 0), 21, 0, at(2026, 7, 17, 21, 0), 60000},
        {at(2026, 7, 16, 23, 0), 21, 0, at(2026, 7, 17, 21, 0), 60000},
        {at(2026, 7, 16, 20, 58, 59, 500), 21, 0, at(2026, 7, 16, 21, 0), 60000},
        {at(2026, 7, 16, 23, 59, 59), 0, 0, at(2026, 7, 17, 0, 0), 1000},
        {at(2026, 12, 31, 7, 45), 7, 30, at(2027, 1, 1, 7, 30), 60000},
    };
    auto scheduler = makeScheduler();
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.now.toString(Qt::ISODateWithMs)));
        clock = c.now;
        settings->setReminderHour(c.hour);
        settings->setReminderMinute(c.minute);
        // The first four rows leave the setting at 21:00, so the test does not rely on the setters
        // to make the scheduler read the new clock.
        QMetaObject::invokeMethod(scheduler.get(), "reschedule", Qt::DirectConnection);
        EXPECT_TRUE(scheduler->isArmed());
        EXPECT_EQ(scheduler->nextReminder(), c.target);
        EXPECT_EQ(scheduler->armedIntervalMs(), c.intervalMs);
    }
}

TEST_F(ReminderSchedulerTest, SettingsChangesRearmWithoutShowingAnything) {
    ReminderFakeNotifications fake(privateBus.address);
    ASSERT_TRUE(fake.registered);
    clock = at(2026, 7, 16, 20, 0);
    auto scheduler = makeScheduler();
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 16, 21, 0));

    settings->setReminderEnabled(false);
    EXPECT_FALSE(scheduler->isArmed());
    fire(*scheduler); // a stray wake-up while off shows nothing and arms nothing
    EXPECT_FALSE(scheduler->isArmed());

    settings->setReminderEnabled(true);
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 16, 21, 0));
    // The two setters act in turn. With the clock at 20:00, hour 20 alone means 20:00, which is
    // already reached and so falls on the 17th; minute 30 then brings the target back to 20:30
    // today.
    settings->setReminderHour(20);
    settings->setReminderMinute(30);
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 16, 20, 30));
    clock = at(2026, 7, 16, 20, 29, 40);
    // The language does not move the target, but 20000 shows that the change made the scheduler
    // measure again from 20:29:40 to 20:30.
    settings->setLanguage(QStringLiteral("en"));
    EXPECT_EQ(scheduler->armedIntervalMs(), 20000);

    // Gives a Notify call sent by mistake time to cross the bus before the list is checked.
    settle();
    EXPECT_TRUE(fake.calls.isEmpty());

    // Without settings there is nothing to remind of.
    ReminderScheduler bare(nullptr, nullptr);
    EXPECT_FALSE(bare.isArmed());
}

TEST_F(ReminderSchedulerTest, NotifyCallCarriesTheExactArguments) {
    ReminderFakeNotifications fake(privateBus.address);
    ASSERT_TRUE(fake.registered);
    clock = at(2026, 7, 16, 20, 59, 30);
    auto scheduler = makeScheduler();

    // 300 ms past the target, as when a timer wakes slightly late.
    clock = at(2026, 7, 16, 21, 0, 0, 300);
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return fake.calls.size() == 1; }));
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 17, 21, 0)) << "re-armed for the next day";

    const QDBusMessage call = fake.calls.at(0);
    EXPECT_EQ(text(call.signature()), "susssasa{sv}i");
    const QVariantList args = call.arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(text(args[0].toString()), "Norvel");
    // Zero replaces no earlier notification, so each reminder is a new one.
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(text(args[2].toString()), "norvel");
    EXPECT_EQ(text(args[3].toString()), "该写日记了");
    EXPECT_EQ(text(args[4].toString()), "记下今天想留住的内容。");
    // Actions are a flat list of key and label pairs. "default" has an empty label, hence the two
    // bars in a row.
    EXPECT_EQ(text(args[5].toStringList().join(QLatin1Char('|'))), "default||open|打开日记");
    // The recorded message keeps the a{sv} map as an undecoded QDBusArgument, so it has to be cast
    // before use; the string list arrives already decoded.
    const QVariantMap hints = qdbus_cast<QVariantMap>(args[6].value<QDBusArgument>());
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints.value(QStringLiteral("urgency")).metaType().id(), QMetaType::Int);
    EXPECT_EQ(hints.value(QStringLiteral("urgency")).toInt(), 1);
    // toInt() also converts from other types, so the type is checked apart from the value.
    EXPECT_EQ(args[7].metaType().id(), QMetaType::Int);
    EXPECT_EQ(args[7].toInt(), 8000);

    // The language at the moment of the reminder decides its texts.
    settings->setLanguage(QStringLiteral("en"));
    clock = at(2026, 7, 17, 21, 0);
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return fake.calls.size() == 2; }));
    const QVariantList english = fake.calls.at(1).arguments();
    EXPECT_EQ(text(english[3].toString()), "Time to journal");
    EXPECT_EQ(text(english[4].toString()), "Write today’s entry.");
    EXPECT_EQ(text(english[5].toStringList().join(QLatin1Char('|'))), "default||open|Open Journal");
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 18, 21, 0));
}

TEST_F(ReminderSchedulerTest, ActionsOnItsOwnNotificationsOpenTheJournal) {
    ReminderFakeNotifications fake(privateBus.address);
    ASSERT_TRUE(fake.registered);
    // Arming at 21:00 sharp puts the target on the 17th, which makes the first fire() below due.
    clock = at(2026, 7, 16, 21, 0);
    auto scheduler = makeScheduler();
    clock = at(2026, 7, 17, 21, 0);
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return fake.calls.size() == 1; }));
    // Notify has already moved nextId from 41 to 42, so the notification on show is 41.
    const uint id = fake.nextId - 1;

    struct Step {
        const char* signal;
        QVariantList args;
        int openRequestsAfter;
    };
    // The last field is a running total. Repeated actions each count, keys are case-sensitive
    // ("Open" does nothing), closing another id changes nothing, and once the scheduler's own id
    // is closed its actions are ignored.
    const Step steps[] = {
        {"ActionInvoked", {id + 100, QStringLiteral("default")}, 0}, // another program's notification
        {"ActionInvoked", {id, QStringLiteral("open")}, 1},
        {"ActionInvoked", {id, QStringLiteral("open")}, 2},
        {"ActionInvoked", {id, QStringLiteral("default")}, 3},
        {"ActionInvoked", {id, QStringLiteral("Open")}, 3},
        {"NotificationClosed", {id + 100, 2u}, 3},
        {"ActionInvoked", {id, QStringLiteral("open")}, 4},
        {"NotificationClosed", {id, 2u}, 4},
        {"ActionInvoked", {id, QStringLiteral("open")}, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.signal) + " " + text(step.args.at(1).toString()));
        fake.emitSignal(QString::fromLatin1(step.signal), step.args);
        // The signal has not been delivered yet, so openRequests still holds the count before this
        // step. A step that expects no change must wait the full settle(); the first step is one,
        // which also gives the reply carrying the id time to reach the scheduler.
        if (step.openRequestsAfter != openRequests)
            runEventsUntil([&] { return openRequests == step.openRequestsAfter; });
        else
            settle();
        EXPECT_EQ(openRequests, step.openRequestsAfter);
    }
}

TEST_F(ReminderSchedulerTest, FallsBackToTheTrayBalloon) {
    QSystemTrayIcon tray;
    clock = at(2026, 7, 16, 21, 0);
    auto scheduler = makeScheduler<RecordingScheduler>(&tray);

    // Nobody owns the notification service.
    clock = at(2026, 7, 17, 21, 0);
    // With no owner and nothing to activate, the daemon answers the call with an error, and that
    // reply leads to the balloon. It arrives asynchronously, hence the wait.
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return scheduler->balloons.size() == 1; }));
    EXPECT_EQ(text(scheduler->balloons.at(0)), "该写日记了|记下今天想留住的内容。");
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 18, 21, 0));

    // A service that answers with an error.
    ReminderFakeNotifications refusing(privateBus.address, true);
    ASSERT_TRUE(refusing.registered);
    clock = at(2026, 7, 18, 21, 0);
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return scheduler->balloons.size() == 2; }));
    // Shows that this balloon came from the refused call and not from a missing service.
    EXPECT_EQ(refusing.calls.size(), 1);

    // Any click on the balloon asks for the journal.
    emit tray.messageClicked();
    EXPECT_EQ(openRequests, 1);
}

// No tray and no notification service: the call fails and there is no balloon to fall back on.
// settle() lets the error reply arrive while the scheduler is still alive.
TEST_F(ReminderSchedulerTest, WithNothingToShowItStillRearms) {
    clock = at(2026, 7, 16, 21, 0);
    auto scheduler = makeScheduler();
    clock = at(2026, 7, 17, 21, 0);
    fire(*scheduler);
    settle();
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 18, 21, 0));
}

TEST_F(ReminderSchedulerTest, NeverTwiceForOneDay) {
    ReminderFakeNotifications fake(privateBus.address);
    ASSERT_TRUE(fake.registered);
    clock = at(2026, 7, 16, 20, 59, 30);
    auto scheduler = makeScheduler();

    // The coarse timer wakes a little before the minute.
    clock = at(2026, 7, 16, 20, 59, 59, 600);
    // 400 ms early, yet it counts as the reminder of 21:00 on the 16th, so the next target is the
    // 17th.
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return fake.calls.size() == 1; }));
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 17, 21, 0));

    // A stray wake-up at the minute itself, and a re-arm by a settings change, show nothing more.
    clock = at(2026, 7, 16, 21, 0, 0, 200);
    fire(*scheduler);
    // From 20:59:59.800 the plain next occurrence would be 21:00 today. The 17th is expected
    // because the 16th has had its reminder.
    clock = at(2026, 7, 16, 20, 59, 59, 800);
    settings->setLanguage(QStringLiteral("en"));
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 17, 21, 0));
    settle();
    EXPECT_EQ(fake.calls.size(), 1);

    // The next day's reminder still comes.
    clock = at(2026, 7, 17, 21, 0);
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return fake.calls.size() == 2; }));
}

// The timer runs on the monotonic clock, which stands still while the machine sleeps; every look at the
// wall clock decides afresh. Each step is one look at the clock, as the timer would take it.
TEST_F(ReminderSchedulerTest, FollowsTheWallClockAcrossSleepsAndClockChanges) {
    ReminderFakeNotifications fake(privateBus.address);
    ASSERT_TRUE(fake.registered);
    clock = at(2026, 7, 16, 12, 0);
    auto scheduler = makeScheduler();

    struct Step {
        const char* what;
        QDateTime now;
        int reminders;
        QDateTime next;
    };
    // `reminders` is a running total. Waking at 23:10 shows the 21:00 reminder late, as the day is
    // the same; waking on the 18th at 08:00 drops the one of the 17th. On the 25th at 21:45 the
    // armed target of the 19th is long over, but the 25th's own 21:00 has passed that same day, so
    // one reminder is shown, not one per missed day.
    const Step steps[] = {
        {"a sleep that ends before the time", at(2026, 7, 16, 20, 30), 0, at(2026, 7, 16, 21, 0)},
        {"a sleep across the time", at(2026, 7, 16, 23, 10), 1, at(2026, 7, 17, 21, 0)},
        {"the clock set back before the time", at(2026, 7, 16, 20, 30), 1, at(2026, 7, 17, 21, 0)},
        {"and past it again", at(2026, 7, 16, 21, 0, 30), 1, at(2026, 7, 17, 21, 0)},
        // The missed reminder asked for an entry of a day that is over by the time the machine wakes.
        {"a sleep across the time and midnight", at(2026, 7, 18, 8, 0), 1, at(2026, 7, 18, 21, 0)},
        {"the clock set forward past the time", at(2026, 7, 18, 22, 0), 2, at(2026, 7, 19, 21, 0)},
        {"a sleep of days", at(2026, 7, 25, 21, 45), 3, at(2026, 7, 26, 21, 0)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        clock = step.now;
        fire(*scheduler);
        EXPECT_EQ(scheduler->nextReminder(), step.next);
        // Each step leaves at least 30 minutes to the next target, so the wait is the one-minute
        // cap.
        EXPECT_EQ(scheduler->armedIntervalMs(), 60000);
        // Reminders reach the service in the order they were sent: one too many shows here or later.
        runEventsUntil([&] { return fake.calls.size() >= step.reminders; });
        EXPECT_EQ(fake.calls.size(), step.reminders);
    }

    // A later reminder time set on a day that had its reminder waits for the next day.
    clock = at(2026, 7, 25, 22, 0);
    // 23:00 is still an hour ahead on the 25th, but that day had its reminder.
    settings->setReminderHour(23);
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 7, 26, 23, 0));
}

TEST_F(ReminderSchedulerTest, DaylightSavingDaysKeepTheLocalTime) {
    // A POSIX rule: one hour ahead of UTC, summer time from the last Sunday of March to the last
    // Sunday of October, which in 2026 are the 29th and the 25th. It must be set before any at()
    // below.
    useZone("CET-1CEST,M3.5.0,M10.5.0/3");
    ReminderFakeNotifications fake(privateBus.address);
    ASSERT_TRUE(fake.registered);
    // From 21:00 before the clocks go back, the next 21:00 is 25 hours away: 24 hours on there is
    // nothing to show yet.
    clock = at(2026, 10, 24, 21, 0);
    auto scheduler = makeScheduler();
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 10, 25, 21, 0));
    // 21:00 summer time on the 24th is 19:00 UTC; 24 hours later it is 19:00 UTC again, which is
    // now 20:00 local time.
    clock = at(2026, 10, 25, 20, 0);
    fire(*scheduler);
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 10, 25, 21, 0));
    clock = at(2026, 10, 25, 21, 0);
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return fake.calls.size() == 1; }));

    // A time the clocks skip comes as far past midnight as on other days: 02:30 is 03:30 summer time.
    settings->setReminderHour(2);
    settings->setReminderMinute(30);
    clock = at(2026, 3, 29, 1, 0);
    // The setters above ran while the clock still read October, so the target has to be worked out
    // again. The reminder shown on 25 October does not hold back this earlier day.
    QMetaObject::invokeMethod(scheduler.get(), "reschedule", Qt::DirectConnection);
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 3, 29, 3, 30));
    clock = at(2026, 3, 29, 3, 30);
    fire(*scheduler);
    ASSERT_TRUE(runEventsUntil([&] { return fake.calls.size() == 2; }));
    // 02:30 exists again on the 30th: the target comes from the set hour and minute, not from the
    // shifted 03:30.
    EXPECT_EQ(scheduler->nextReminder(), at(2026, 3, 30, 2, 30));
}

// A sleep as the process sees it: its wall clock (libfaketime, read from a file on every call) jumps
// while its monotonic clock, which runs the timers, does not.
TEST_F(ReminderSchedulerTest, AReminderProcessFollowsItsWallClock) {
    const QString faketime = QStringLiteral(NORVEL_LIBFAKETIME);
    if (!QFile::exists(faketime))
        GTEST_SKIP() << "libfaketime is not installed at " << text(faketime) << " (Debian package faketime)";

    ReminderFakeNotifications fake(privateBus.address);
    ASSERT_TRUE(fake.registered);
    ReminderLooks probe(fake.bus);
    ASSERT_TRUE(probe.registered);

    const QString clockFile = home.filePath(QStringLiteral("clock"));
    // Where counting starts in probe.looks. It is taken before the file changes, so earlier looks
    // are left out and none at the new time is missed.
    qsizetype looksBefore = 0;
    auto setClock = [&](const QDateTime& moment) {
        looksBefore = probe.looks.size();
        QSaveFile file(clockFile); // replaced whole, never read half-written
        // A failed assertion here leaves only the lambda; the test body carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // In libfaketime a leading "@" sets a starting time from which the clock runs on, rather
        // than a frozen one.
        file.write("@" + moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1() + "\n");
        ASSERT_TRUE(file.commit());
    };
    // Each look sends its report before any reminder it shows and the next look's report after it, on
    // one connection: two looks at the new time mean every reminder of the first has arrived.
    auto looked = [&](const QDateTime& moment, int times) {
        return runEventsUntil(
            [&] {
                int seen = 0;
                for (qsizetype i = looksBefore; i < probe.looks.size(); ++i) {
                    const QDateTime look = probe.looks.at(i);
                    // The faked clock keeps running, so a look counts within ten minutes of the
                    // moment set. The moments used lie at least 30 minutes apart, so a look at one
                    // is not taken for a look at another.
                    if (look >= moment && look < moment.addSecs(600))
                        ++seen;
                }
                return seen >= times;
            },
            60000);
    };

    // The file must exist before the process starts, since its first look already reads it.
    setClock(at(2026, 7, 16, 20, 0));
    QProcess reminder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), faketime);
    env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), clockFile);
    env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // An inherited FAKETIME would take precedence over the timestamp file.
    env.remove(QStringLiteral("FAKETIME"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Makes the private bus the child's session bus, which is where the fake service listens.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), privateBus.address);
    reminder.setProcessEnvironment(env);
    reminder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Looks every second, so that the test need not wait the program's minute for each.
    reminder.start(QStringLiteral(NORVEL_REMINDER_PROBE),
                   {QStringLiteral("21"), QStringLiteral("0"), QStringLiteral("1000")});
    ASSERT_TRUE(reminder.waitForStarted(10000));
    // Runs on each way out of the test, a failed ASSERT included, and before `reminder` is
    // destroyed. It closes the child's standard input, allows ten seconds for it to end and then
    // kills it.
    auto stop = qScopeGuard([&] {
        reminder.closeWriteChannel();
        if (!reminder.waitForFinished(10000))
            reminder.kill();
        reminder.waitForFinished(5000);
    });

    struct Step {
        const char* what;
        QDateTime moment;
        int reminders;
    };
    // Running totals again: one reminder for the 16th however the clock moves that day, and a
    // second on the 17th.
    const Step steps[] = {
        {"a sleep across the reminder's time", at(2026, 7, 16, 23, 0), 1},
        {"the clock set back before the time", at(2026, 7, 16, 20, 30), 1},
        {"and past it again", at(2026, 7, 16, 21, 30), 1},
        {"the next evening", at(2026, 7, 17, 21, 5), 2},
    };
    // The process has armed itself from its start-up time before the clock moves.
    ASSERT_TRUE(looked(at(2026, 7, 16, 20, 0), 1)) << "the reminder process never looked at its clock";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        setClock(step.moment);
        ASSERT_TRUE(looked(step.moment, 2)) << "the reminder process never looked at its new time";
        // No further wait is needed: the second look's report arrived behind any reminder the
        // first one sent.
        EXPECT_EQ(fake.calls.size(), step.reminders);
    }
    // Catches a process that ended after its last report, which the counts alone would not show.
    EXPECT_EQ(reminder.state(), QProcess::Running);
}

} // namespace

#include "ReminderSchedulerTest.moc"
