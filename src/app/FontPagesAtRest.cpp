/*
 * Drops the loaded pages of mapped font files once no top-level window is visible. A window's hide
 * signal queues a check on the event loop; if that check still finds nothing shown, the process's
 * own memory map is read and the matching ranges go to madvise. The ranges stay mapped, so a later
 * access simply faults the pages in from the file again.
 */
#include "app/FontPagesAtRest.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <iterator>

#include <sys/mman.h>

namespace FontPagesAtRest {

namespace {

bool isFontFile(const QByteArray& path) {
    static const char* const suffixes[] = {".ttf", ".otf", ".ttc", ".otc"};
    const QByteArray lower = path.toLower();
    return std::any_of(std::begin(suffixes), std::end(suffixes),
                       [&](const char* suffix) { return lower.endsWith(suffix); });
}

bool anyWindowShown() {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](const QWindow* w) { return w->isVisible(); });
}

} // namespace

qint64 letGoNow() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    qint64 covered = 0;
    // "start-end perms offset device inode path"
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // simplified() collapses the padding before the path, which puts it in field 5; an
        // anonymous mapping has no path and falls short of six fields.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Only mappings that can never have been written: their pages are the file's bytes.
        if (fields.size() < 6 || fields.at(1) != "r--p" || !isFontFile(fields.at(5)))
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        bool startOk = false;
        bool endOk = false;
        const quintptr start = range.value(0).toULongLong(&startOk, 16);
        const quintptr end = range.value(1).toULongLong(&endOk, 16);
        if (!startOk || !endOk || end <= start)
            continue;
        // The total counts address range, not memory freed: 7f0000000000-7f0000200000 adds 2097152
        // however few of its pages were loaded.
        if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0)
            covered += qint64(end - start);
    }
    return covered;
}

void letGoSoonIfAllHidden(QObject* context) {
    // After the current work, and only if no window was shown meanwhile.
    QTimer::singleShot(0, context, [] {
        if (!anyWindowShown())
            letGoNow();
    });
}

void letGoWhenAllHidden(QWindow* window) {
    // The window is also the context object, so the connection ends with it.
    QObject::connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        if (!visible)
            letGoSoonIfAllHidden(window);
    });
}

} // namespace FontPagesAtRest
