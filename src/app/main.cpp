#include "app/RendererChoice.h"
#include "app/TrayController.h"
#include "core/JournalPaths.h"
#include "exchange/ExchangeCoordinator.h"
#include "sync/transport/JournalSyncCoordinator.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/ChildProcesses.h"
#include "services/NorvelIpc.h"
#include "services/ReminderScheduler.h"
#include "services/TimeProgress.h"

#include <QApplication>
#include <QIcon>
#include <QQuickStyle>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// SIGTERM (a logout, `kill`), SIGINT and SIGHUP (the terminal Norvel was started from closed) end it
// the way the tray's Quit does, except that nobody is asked about edits that cannot be written. They
// are blocked in every thread but the last resort's below, which does nothing else: a thread asleep in
// the kernel on a drive that does not answer never runs a handler, and a signal the kernel handed to it
// would wait there with it. The handler only writes a byte to two pipes: the event loop reads one and
// quits, with pending edits written and one last sync pass; the other arms the last resort.
int quitSignalPipe[2] = {-1, -1};
int lastResortPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(quitSignalPipe[1], &byte, 1);
    written = ::write(lastResortPipe[1], &byte, 1);
    errno = saved;
}

// SIGHUP stays ignored when Norvel was started with nohup: the trader asked to outlive the terminal.
sigset_t quitSignalSet() {
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGTERM);
    sigaddset(&taken, SIGINT);
    struct sigaction before {};
    if (!(::sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN))
        sigaddset(&taken, SIGHUP);
    return taken;
}

bool catchQuitSignals(const sigset_t& taken) {
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigismember(&taken, signal) == 1 && ::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

// Once Norvel is asked to end, it ends within this whatever it still waits for. A thread in the kernel
// on a drive that does not answer (a write of a journal or of trading.json, a read) cannot be stopped,
// and the teardown would wait for it for ever; so could the event loop itself, before it ever reads
// a signal's byte. Longer than any quit takes while nothing hangs: a few seconds for the writer, up
// to 8 s for the last sync pass, then the sync thread's stop.
constexpr std::chrono::seconds kLastResort{20};

class LastResort {
  public:
    // Started before any other thread, so that every later one inherits the quit signals blocked;
    // this thread alone takes them. Until they are caught, one ends Norvel at once as by default.
    explicit LastResort(const sigset_t& quitSignals) {
        if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
            ::pipe2(lastResortPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        sigset_t startMask;
        if (::pthread_sigmask(SIG_BLOCK, &quitSignals, &startMask) != 0)
            return;
        ChildProcesses::keepStartMask(startMask);
        thread = std::thread([this, quitSignals] {
            ::pthread_setname_np(::pthread_self(), "norvel-signals");
            ::pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
            run();
        });
    }
    ~LastResort() {
        if (!thread.joinable())
            return;
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = ::write(lastResortPipe[1], &stop, 1);
        thread.join();
    }
    LastResort(const LastResort&) = delete;
    LastResort& operator=(const LastResort&) = delete;

    bool isRunning() const { return thread.joinable(); }

    void arm() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(lastResortPipe[1], &byte, 1);
    }

  private:
    void run() {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> deadline;
        for (;;) {
            int timeout = -1;
            if (deadline)
                timeout = int(std::max<std::chrono::milliseconds::rep>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count()));
            pollfd watched{lastResortPipe[0], POLLIN, 0};
            const int ready = ::poll(&watched, 1, timeout);
            // A quit signal's handler ran here; its byte is read next.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return;
            if (ready == 0 && deadline && Clock::now() >= *deadline) {
                static const char said[] = "norvel: the quit did not finish in time; ending at once\n";
                [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, sizeof said - 1);
                ::_exit(0);
            }
            char bytes[16];
            const ssize_t got = ready > 0 ? ::read(lastResortPipe[0], bytes, sizeof bytes) : -1;
            if (got == 0)
                return;
            for (ssize_t i = 0; i < got; ++i) {
                if (bytes[i] == 0)
                    return;
                if (!deadline)
                    deadline = Clock::now() + kLastResort;
            }
        }
    }

    std::thread thread;
};

} // namespace

int main(int argc, char** argv) {
    // One allocator arena for every thread, set before any thread starts. With an arena per thread, the
    // journal read on the start-up worker stays in that worker's arena among the holes its parsing left,
    // which no other thread reuses and which are never given back: with a ten-year journal, a seventh of
    // the program's memory at rest. Norvel's threads seldom allocate at the same time.
    mallopt(M_ARENA_MAX, 1);
    // Before any thread reads the environment: Qt's paths and Norvel's own then name the same folders.
    norvel::forgetRelativeXdgBaseFolders();
    const sigset_t quitSignalMask = quitSignalSet();
    // Gone last, so that it watches every other part's teardown.
    LastResort lastResort(quitSignalMask);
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
    // The channel is claimed and listened on before anything touches the data folder: a primary whose
    // drive hangs still holds its journals, and takes a later launch's request once it answers. A plain
    // launch beside a running instance shows that instance's journal: a second primary would write the
    // same journal files from its own, soon stale, copy.
    if (const int status = NorvelIpc::claimOrForward(args); status >= 0)
        return status;
    auto ipc = std::make_unique<NorvelIpc>();
    ipc->listen();

    RendererChoice::chooseRenderer();

    // Caught before the journal is read: a signal from now on waits in the pipe for the event loop.
    const bool quitSignalsCaught = lastResort.isRunning() && catchQuitSignals(quitSignalMask);

    AppSettings* settings = AppSettings::instance();

    int status = 0;
    // The tray comes first: a long journal is read on a worker meanwhile, and what needs it waits
    // for `bootstrapped`.
    JournalLibrary library;
    library.bootstrapInBackground();
    // A write the disk never answered holds the writer's thread in the kernel, and so does the start's
    // read of a drive that never answered; destroying the library would wait for them for ever: once
    // everything else is torn down, the program ends without them. The write's edits were asked about,
    // or named on standard error, when the quit gave up on it; the read held nothing typed.
    struct EndPastAStuckWrite {
        JournalLibrary& library;
        const int& status;
        ~EndPastAStuckWrite() {
            if (!library.letWriterFinish()) {
                std::fflush(nullptr);
                ::_exit(status);
            }
        }
    } endPastAStuckWrite{library, status};

    // Declared after the library, so both coordinators and their threads are gone before it is.
    std::unique_ptr<JournalSyncCoordinator> sync;
    std::unique_ptr<ExchangeCoordinator> exchange;

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &library, [&library, &sync, &lastResort] {
        lastResort.arm();
        library.flushNow();
        // One last pass when signed in, so today's edits reach the other computers; none while the
        // disk does not answer the journal's write, which the pass would wait for as well.
        if (sync && !library.isWriteUnanswered())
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

    // With the journals' drive away at the start the program could not name itself in the data folder.
    QObject::connect(&library, &JournalLibrary::journalsFolderFound, ipc.get(), &NorvelIpc::dataFolderFound);
    QObject::connect(ipc.get(), &NorvelIpc::openJournalRequested, &tray, &TrayController::openJournal);
    QObject::connect(ipc.get(), &NorvelIpc::openSettingsRequested, &tray, &TrayController::openSettings);
    QObject::connect(ipc.get(), &NorvelIpc::quitRequested, &tray, &TrayController::quitApp);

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

    status = app.exec();
    // No request is taken while the rest goes; the lock stays held until the process ends.
    ipc.reset();
    return status;
}
