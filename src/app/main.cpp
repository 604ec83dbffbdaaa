#include "app/RendererChoice.h"
#include "app/TrayController.h"
#include "exchange/ExchangeCoordinator.h"
#include "sync/transport/JournalSyncCoordinator.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/NorvelIpc.h"
#include "services/ReminderScheduler.h"
#include "services/TimeProgress.h"

#include <QApplication>
#include <QIcon>
#include <QQuickStyle>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace {

// Whether the launch asks for something, as the single-instance channel reads its arguments.
bool carriesRequest(const QStringList& args) {
    const QString signIn = NorvelIpc::signInPrefix();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i).startsWith(signIn))
            return true;
    }
    return args.contains(QStringLiteral("--journal")) || args.contains(QStringLiteral("--settings")) ||
           args.contains(QStringLiteral("--quit"));
}

// SIGTERM (a logout, `kill`) and SIGINT end Norvel the way the tray's Quit does, except that nobody
// is asked about edits that cannot be written. The handler only writes a byte to a pipe; the event
// loop reads it and quits, with pending edits written and one last sync pass.
int quitSignalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitSignalPipe[1], &byte, 1);
    errno = saved;
}

bool catchQuitSignals() {
    if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // One allocator arena for every thread, set before any thread starts. With an arena per thread, the
    // journal read on the start-up worker stays in that worker's arena among the holes its parsing left,
    // which no other thread reuses and which are never given back: with a ten-year journal, a seventh of
    // the program's memory at rest. Norvel's threads seldom allocate at the same time.
    mallopt(M_ARENA_MAX, 1);
    // A widgets application: the tray menu is a widget menu.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvel"));
    // No display name: Qt's window system plugins append it to every window title, and the titles are
    // already the product's name.
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVEL_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("norvel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norvel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("norvel"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/candle.svg")));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    const QStringList args = QCoreApplication::arguments();
    if (const int status = NorvelIpc::maybeForwardAndExit(args); status >= 0)
        return status;
    // A plain launch beside a running instance shows that instance's journal: a second primary would
    // write the same journal files from its own, soon stale, copy.
    if (!carriesRequest(args) && NorvelIpc::send(QByteArrayLiteral("journal")) == 0)
        return 0;

    RendererChoice::chooseRenderer();

    // Caught before the journal is read: a signal from now on waits in the pipe for the event loop.
    const bool quitSignalsCaught = catchQuitSignals();

    AppSettings* settings = AppSettings::instance();

    // The tray comes first: a long journal is read on a worker meanwhile, and what needs it waits
    // for `bootstrapped`.
    JournalLibrary library;
    library.bootstrapInBackground();

    // Declared after the library, so both coordinators and their threads are gone before it is.
    std::unique_ptr<JournalSyncCoordinator> sync;
    std::unique_ptr<ExchangeCoordinator> exchange;

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &library, [&library, &sync] {
        library.flushNow();
        // One last pass when signed in, so today's edits reach the other computers.
        if (sync)
            sync->syncOnceBeforeQuit(std::chrono::milliseconds(8000));
    });

    TimeProgress progress;
    progress.setWeekStartsOnMonday(settings->weekStartsOnMonday());
    QObject::connect(settings, &AppSettings::weekStartsOnMondayChanged, &progress, [&progress, settings] {
        progress.setWeekStartsOnMonday(settings->weekStartsOnMonday());
    });

    TrayController tray(&progress, &library, settings);
    QObject::connect(&library, &JournalLibrary::bootstrapped, &tray, [&] {
        sync = std::make_unique<JournalSyncCoordinator>(&library, settings);
        exchange = std::make_unique<ExchangeCoordinator>(&library);
        tray.setCoordinators(sync.get(), exchange.get());
        tray.libraryReady();
    });

    NorvelIpc ipc;
    ipc.listen();
    QObject::connect(&ipc, &NorvelIpc::openJournalRequested, &tray, &TrayController::openJournal);
    QObject::connect(&ipc, &NorvelIpc::openSettingsRequested, &tray, &TrayController::openSettings);
    QObject::connect(&ipc, &NorvelIpc::quitRequested, &tray, &TrayController::quitApp);

    std::unique_ptr<QSocketNotifier> quitSignals;
    if (quitSignalsCaught) {
        quitSignals = std::make_unique<QSocketNotifier>(quitSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(quitSignals.get(), &QSocketNotifier::activated, &tray, [&tray] {
            char bytes[16];
            while (::read(quitSignalPipe[0], bytes, sizeof bytes) > 0) {
            }
            tray.quitUnasked();
        });
    }

    ReminderScheduler reminder(settings, tray.trayIcon());
    QObject::connect(&reminder, &ReminderScheduler::openJournalRequested, &tray,
                     &TrayController::openJournal);

    if (settings->checkForUpdatesAutomatically())
        settings->checkForUpdates();

    if (args.contains(QStringLiteral("--journal")))
        tray.openJournal();
    if (args.contains(QStringLiteral("--settings")))
        tray.openSettings();

    return app.exec();
}
