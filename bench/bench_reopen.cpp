// Reopening a closed window of the running program: from the request on the program's socket to the
// window on screen with its page drawn, beside the floor of the same run, a minimal Qt Quick window's
// first frame. Run under an X display:
//   xvfb-run -a -s '-screen 0 1280x800x24' dbus-run-session build/bench/bench_reopen
// The argument is the renderer: 0 for Qt Quick's default (OpenGL), 1 for its software renderer.
#include "AppTestSupport.h"
#include "PrivateDesktop.h"
#include "X11Windows.h"
#include "startup/Renderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSet>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

const QString kJournalTitle = QStringLiteral("诺维日记");
const QString kSettingsTitle = QStringLiteral("设置 — 诺维日记");

void ensureApplication() {
    static int argc = 1;
    static char name[] = "bench_reopen";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// How many colours a grid of the window's pixels holds: a drawn page has many, a window not yet drawn
// shows one or two.
int coloursShown(xcb_connection_t* connection, quint32 window, const QRect& geometry) {
    const int w = std::min(geometry.width(), 400);
    const int h = std::min(geometry.height(), 400);
    if (w <= 0 || h <= 0)
        return 0;
    const xcb_get_image_cookie_t cookie =
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, quint16(w), quint16(h), ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->depth < 24)
        return 0;
    const auto* pixels = reinterpret_cast<const quint32*>(xcb_get_image_data(reply.get()));
    const int count = xcb_get_image_data_length(reply.get()) / 4;
    QSet<quint32> colours;
    for (int i = 0; i < count; i += 13)
        colours.insert(pixels[i] & 0xFFFFFF);
    return int(colours.size());
}

bool request(const PrivateDesktop& desktop, const QByteArray& what) {
    QLocalSocket socket;
    socket.connectToServer(desktop.socketPath());
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(what);
    socket.flush();
    socket.waitForBytesWritten(5000);
    socket.disconnectFromServer();
    return true;
}

// The request sent to the window shown with its page drawn, in seconds; negative when it never was.
double openUntilDrawn(const PrivateDesktop& desktop, const X11Windows& windows, xcb_connection_t* connection,
                      qint64 pid, const QByteArray& what, const QString& title) {
    QElapsedTimer clock;
    clock.start();
    if (!request(desktop, what))
        return -1;
    const bool drawn = waitUntil(
        [&] {
            const auto shown = windows.findShown(pid, title);
            return shown && coloursShown(connection, shown->id, shown->geometry) >= 6;
        },
        20000);
    return drawn ? double(clock.nsecsElapsed()) / 1e9 : -1;
}

bool closeWindow(const X11Windows& windows, qint64 pid, const QString& title) {
    const auto shown = windows.findShown(pid, title);
    if (!shown)
        return false;
    windows.requestClose(shown->id);
    return waitUntil([&] { return !windows.isShown(pid, title); }, 10000);
}

std::map<int, double> minimalFirstFrame;

// The floor: a minimal Qt Quick window's first frame, from its start.
void BM_MinimalQuickWindowFirstFrame(benchmark::State& state) {
    ensureApplication();
    if (!PrivateDesktop::hasDisplay()) {
        state.SkipWithError("needs an X display: run under xvfb-run");
        return;
    }
    PrivateDesktop desktop;
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess* window = desktop.start(QStringLiteral(NORVEL_MINIMAL_WINDOW), {},
                                         withRenderer(desktop.environment(), state.range(0) == 1));
        if (!waitForLine(window, QStringLiteral("frame"), nullptr, 20000)) {
            state.SkipWithError("the minimal window showed no frame");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        window->closeWriteChannel();
        window->waitForFinished(5000);
    }
    minimalFirstFrame[int(state.range(0))] = total / double(state.iterations());
}

// Opens the window once (untimed: its page is made then), closes it, then times each reopening.
void reopen(benchmark::State& state, const QByteArray& what, const QString& title) {
    ensureApplication();
    if (!PrivateDesktop::hasDisplay()) {
        state.SkipWithError("needs an X display: run under xvfb-run");
        return;
    }
    PrivateDesktop desktop;
    if (!desktop.hasBus()) {
        state.SkipWithError("dbus-daemon could not be started");
        return;
    }
    desktop.writeQuietSettings();
    QProcess* primary =
        desktop.start(PrivateDesktop::norvel(), {}, withRenderer(desktop.environment(), state.range(0) == 1));
    X11Windows windows;
    quint32 root = 0;
    xcb_connection_t* connection = connectToDisplay(root);
    if (!connection || !desktop.waitForPrimary(primary)) {
        state.SkipWithError("the program did not start");
        return;
    }
    const qint64 pid = primary->processId();
    if (openUntilDrawn(desktop, windows, connection, pid, what, title) < 0 ||
        !closeWindow(windows, pid, title)) {
        state.SkipWithError("the window did not open and close");
        xcb_disconnect(connection);
        return;
    }
    double total = 0;
    for (auto _ : state) {
        runEventsFor(500); // the closed window at rest, as between a trader's openings
        const double seconds = openUntilDrawn(desktop, windows, connection, pid, what, title);
        if (seconds < 0 || !closeWindow(windows, pid, title)) {
            state.SkipWithError("the window did not come back drawn");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    xcb_disconnect(connection);
    request(desktop, QByteArrayLiteral("quit"));
    waitUntil([primary] { return primary->state() == QProcess::NotRunning; }, 10000);
    if (const auto floor = minimalFirstFrame.find(int(state.range(0)));
        floor != minimalFirstFrame.end() && state.iterations() > 0)
        state.counters["x_minimal_window"] = total / double(state.iterations()) / floor->second;
}

void BM_ReopenJournalWindow(benchmark::State& state) {
    reopen(state, QByteArrayLiteral("journal"), kJournalTitle);
}

void BM_ReopenSettingsWindow(benchmark::State& state) {
    reopen(state, QByteArrayLiteral("settings"), kSettingsTitle);
}

} // namespace

BENCHMARK(BM_MinimalQuickWindowFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReopenJournalWindow)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReopenSettingsWindow)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
