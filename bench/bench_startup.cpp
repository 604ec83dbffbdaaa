// Start-up and idle memory of the program, each beside its floor in the same run: a minimal Qt Quick
// window. Run under an X display:
//   xvfb-run -a -s '-screen 0 1280x800x24' build/bench/bench_startup
// The argument of each benchmark is the renderer: 0 for Qt Quick's default (OpenGL), 1 for its
// software renderer.
#include "AppTestSupport.h"
#include "PrivateDesktop.h"
#include "SyntheticJournal.h"
#include "X11Windows.h"
#include "startup/Renderer.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalSyncEncoding.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <map>
#include <optional>

namespace {

const QString kJournalTitle = QStringLiteral("诺维日记");
const QString kSettingsTitle = QStringLiteral("设置 — 诺维日记");
// Lets late start-up work and freed memory settle before the resident size is read.
constexpr int kSettleMs = 1500;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "bench_startup";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

struct Resident {
    double totalMb = 0;
    double anonymousMb = 0; // heap and other private memory; the rest is mapped files (libraries, fonts)
    // Each shared page counted in part, by the processes that map it; and the pages no other
    // process maps, which a quit gives back.
    double proportionalMb = 0;
    double privateMb = 0;
};

Resident residentSize(qint64 pid) {
    Resident resident;
    const auto megabytes = [](const QByteArray& line) {
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    };
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                resident.totalMb = megabytes(line);
            else if (line.startsWith("RssAnon:"))
                resident.anonymousMb = megabytes(line);
        }
    }
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:"))
                resident.proportionalMb = megabytes(line);
            else if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:"))
                resident.privateMb += megabytes(line);
        }
    }
    return resident;
}

void reportResident(benchmark::State& state, const Resident& resident) {
    state.counters["rss_MB"] = resident.totalMb;
    state.counters["anon_MB"] = resident.anonymousMb;
    state.counters["pss_MB"] = resident.proportionalMb;
    state.counters["private_MB"] = resident.privateMb;
}

// Blocks on the process's output until a line with the prefix arrives.
bool readLineBlocking(QProcess* process, const QString& prefix, QString* line = nullptr,
                      int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (process->canReadLine()) {
            const QString next = QString::fromUtf8(process->readLine()).trimmed();
            if (next.startsWith(prefix)) {
                if (line)
                    *line = next;
                return true;
            }
        }
        if (process->state() == QProcess::NotRunning)
            return false;
        process->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return false;
}

struct Measured {
    bool ok = false;
    double seconds = 0;
    Resident resident;
};

// Spawn to the first frame on screen; then, idle, its resident size.
Measured runMinimalWindow(PrivateDesktop& desktop, bool software, bool measureMemory) {
    Measured result;
    QElapsedTimer clock;
    clock.start();
    QProcess* window = desktop.start(QStringLiteral(NORVEL_MINIMAL_WINDOW), {},
                                     withRenderer(desktop.environment(), software));
    if (!readLineBlocking(window, QStringLiteral("frame")))
        return result;
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (measureMemory) {
        QThread::msleep(kSettleMs);
        result.resident = residentSize(window->processId());
    }
    window->closeWriteChannel();
    window->waitForFinished(5000);
    result.ok = true;
    return result;
}

bool openAndClose(PrivateDesktop& desktop, X11Windows& windows, QProcess* primary, const QString& request,
                  const QString& title) {
    if (desktop.runNorvel({request}).exitCode != 0)
        return false;
    if (!waitUntil([&] { return windows.isShown(primary->processId(), title); }, 10000))
        return false;
    runEventsFor(300); // a few frames drawn
    windows.requestClose(windows.findShown(primary->processId(), title)->id);
    return waitUntil([&] { return !windows.isShown(primary->processId(), title); }, 10000);
}

// What a start measures of the idle program's memory besides the time to the tray: nothing, the
// program at rest in the tray, or at rest after both windows were opened and closed.
enum class Memory { none, atTray, afterWindows };

// Spawn to the tray icon registered with the host and the program answering on the bus, which it
// does only from its running event loop; then, as asked, the idle program's resident size. A map kept
// for finding where the memory is carries the journal's name in its file's.
Measured runNorvel(PrivateDesktop& desktop, QProcess* watcher, bool software, Memory memory,
                   const QString& journal = {}) {
    Measured result;
    QElapsedTimer clock;
    clock.start();
    QProcess* primary =
        desktop.start(PrivateDesktop::norvel(), {}, withRenderer(desktop.environment(), software));
    QString registration;
    if (!readLineBlocking(watcher, QStringLiteral("registered "), &registration))
        return result;
    const QStringList item = registration.split(QLatin1Char(' '));
    QDBusMessage call = QDBusMessage::createMethodCall(item.value(1), item.value(2),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    if (desktop.bus().call(call, QDBus::Block, 10000).type() != QDBusMessage::ReplyMessage)
        return result;
    result.seconds = double(clock.nsecsElapsed()) / 1e9;

    if (memory == Memory::atTray) {
        if (!desktop.waitForPrimary(primary))
            return result;
        runEventsFor(kSettleMs);
        result.resident = residentSize(primary->processId());
    } else if (memory == Memory::afterWindows) {
        X11Windows windows;
        if (!desktop.waitForPrimary(primary) ||
            !openAndClose(desktop, windows, primary, QStringLiteral("--journal"), kJournalTitle) ||
            !openAndClose(desktop, windows, primary, QStringLiteral("--settings"), kSettingsTitle))
            return result;
        runEventsFor(kSettleMs);
        result.resident = residentSize(primary->processId());
        if (const QByteArray dump = qgetenv("NORVEL_BENCH_SMAPS"); !dump.isEmpty())
        {
            // For finding where the memory is: the idle program's map, as it was measured.
            QFile maps(QStringLiteral("/proc/%1/smaps").arg(primary->processId()));
            QFile out(QString::fromLocal8Bit(dump) + journal +
                      (software ? QStringLiteral(".software") : QStringLiteral(".gl")));
            if (maps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
                out.write(maps.readAll());
        }
    }
    if (!desktop.waitForPrimary(primary) || desktop.runNorvel({QStringLiteral("--quit")}).exitCode != 0)
        return result;
    result.ok = waitUntil([primary] { return primary->state() == QProcess::NotRunning; }, 10000);
    return result;
}

// The floors of this run, by renderer, for the ratios.
std::map<int, double> minimalStartSeconds;
std::map<int, Resident> minimalResident;
std::map<int, double> emptyJournalStartSeconds;

// A ten-year journal (one day a day, three items each) with 20,000 imported positions, where the
// program finds its journals.
void stageTenYears(const PrivateDesktop& desktop) {
    const norvel::TradingPositionSnapshot positions = norvel::bench::syntheticPositions();
    norvel::bench::stageJournal(
        norvel::JournalPaths::inRoot(desktop.path(QStringLiteral("data/norvel/Journals")).toStdString()),
        norvel::Uuid::generate(), "Ten years", norvel::bench::syntheticJournal(), &positions);
}

struct Session {
    PrivateDesktop desktop;
    QProcess* watcher = nullptr;

    bool start(benchmark::State& state) {
        ensureApplication();
        if (!PrivateDesktop::hasDisplay()) {
            state.SkipWithError("needs an X display: run under xvfb-run");
            return false;
        }
        if (!desktop.hasBus()) {
            state.SkipWithError("dbus-daemon could not be started");
            return false;
        }
        // No release check: nothing here may reach outside the machine.
        desktop.writeQuietSettings();
        watcher = desktop.start(QStringLiteral(NORVEL_SNI_WATCHER), {}, desktop.environment());
        if (!readLineBlocking(watcher, QStringLiteral("ready"))) {
            state.SkipWithError("the tray host's watcher did not start");
            return false;
        }
        return true;
    }
};

void BM_StartMinimalQuickWindow(benchmark::State& state) {
    Session session;
    if (!session.start(state))
        return;
    const bool software = state.range(0) == 1;
    double total = 0;
    for (auto _ : state) {
        const Measured run = runMinimalWindow(session.desktop, software, false);
        if (!run.ok) {
            state.SkipWithError("the minimal window showed no frame");
            return;
        }
        state.SetIterationTime(run.seconds);
        total += run.seconds;
    }
    minimalStartSeconds[int(state.range(0))] = total / double(state.iterations());
    // Its memory at rest, untimed: the floor of the idle figures below.
    const Measured idle = runMinimalWindow(session.desktop, software, true);
    if (idle.ok) {
        minimalResident[int(state.range(0))] = idle.resident;
        reportResident(state, idle.resident);
    }
}

// Starts the program to its tray icon once untimed (the first start of a journals folder differs
// from a user's), then once a round; the mean of the rounds, or nothing when a start failed.
std::optional<double> meanStartToTray(benchmark::State& state, Session& session) {
    const bool software = state.range(0) == 1;
    runNorvel(session.desktop, session.watcher, software, Memory::none);
    double total = 0;
    for (auto _ : state) {
        const Measured run = runNorvel(session.desktop, session.watcher, software, Memory::none);
        if (!run.ok) {
            state.SkipWithError("the program did not start, register its tray icon and quit");
            return std::nullopt;
        }
        state.SetIterationTime(run.seconds);
        total += run.seconds;
    }
    return total / double(state.iterations());
}

void BM_StartNorvelToTrayAndIdle(benchmark::State& state) {
    Session session;
    if (!session.start(state))
        return;
    // The first start creates the first journal; a user's starts find it in place.
    const std::optional<double> mean = meanStartToTray(state, session);
    if (!mean)
        return;
    emptyJournalStartSeconds[int(state.range(0))] = *mean;
    if (const auto floor = minimalStartSeconds.find(int(state.range(0))); floor != minimalStartSeconds.end())
        state.counters["x_minimal_window"] = *mean / floor->second;
    // Idle in the tray, no window opened yet, after one more start (untimed).
    const Measured idle = runNorvel(session.desktop, session.watcher, state.range(0) == 1, Memory::atTray);
    if (!idle.ok) {
        state.SkipWithError("the program did not settle in the tray");
        return;
    }
    reportResident(state, idle.resident);
    if (const auto floor = minimalResident.find(int(state.range(0))); floor != minimalResident.end())
        state.counters["idle_x_minimal_window"] = idle.resident.totalMb / floor->second.totalMb;
}

// The same start with a ten-year journal, against the new journal's start above.
void BM_StartNorvelToTrayTenYearJournal(benchmark::State& state) {
    Session session;
    if (!session.start(state))
        return;
    stageTenYears(session.desktop);
    const std::optional<double> mean = meanStartToTray(state, session);
    if (!mean)
        return;
    if (const auto floor = emptyJournalStartSeconds.find(int(state.range(0))); floor != emptyJournalStartSeconds.end())
        state.counters["x_empty_journal"] = *mean / floor->second;
}

void BM_IdleMemoryMinimalQuickWindow(benchmark::State& state) {
    Session session;
    if (!session.start(state))
        return;
    for (auto _ : state) {
        const Measured run = runMinimalWindow(session.desktop, state.range(0) == 1, true);
        if (!run.ok) {
            state.SkipWithError("the minimal window showed no frame");
            return;
        }
        reportResident(state, run.resident);
        minimalResident[int(state.range(0))] = run.resident;
    }
}

// Both windows opened and closed, then at rest; on the ten-year journal, the memory a trader's
// journal adds beside the same floor.
void idleAfterBothWindows(benchmark::State& state, bool tenYears) {
    Session session;
    if (!session.start(state))
        return;
    if (tenYears)
        stageTenYears(session.desktop);
    const bool software = state.range(0) == 1;
    for (auto _ : state) {
        const Measured run = runNorvel(session.desktop, session.watcher, software, Memory::afterWindows,
                                       tenYears ? QStringLiteral(".ten-years") : QString());
        if (!run.ok) {
            state.SkipWithError("the program's windows did not open and close");
            return;
        }
        reportResident(state, run.resident);
        if (const auto floor = minimalResident.find(int(state.range(0))); floor != minimalResident.end()) {
            state.counters["x_minimal_window"] = run.resident.totalMb / floor->second.totalMb;
            state.counters["pss_x_minimal_window"] = run.resident.proportionalMb / floor->second.proportionalMb;
        }
    }
}

void BM_IdleMemoryNorvelAfterBothWindows(benchmark::State& state) {
    idleAfterBothWindows(state, false);
}

void BM_IdleMemoryNorvelAfterBothWindowsTenYearJournal(benchmark::State& state) {
    idleAfterBothWindows(state, true);
}

} // namespace

BENCHMARK(BM_StartMinimalQuickWindow)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartNorvelToTrayAndIdle)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartNorvelToTrayTenYearJournal)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemoryMinimalQuickWindow)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemoryNorvelAfterBothWindows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemoryNorvelAfterBothWindowsTenYearJournal)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
