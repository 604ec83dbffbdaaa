#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace WindowPlacement {

namespace {

// The start of a span of that length inside [low, low + room): kept where it is when it fits, moved in
// when not, and at the low end when it cannot fit.
int placeWithin(int start, int length, int low, int room) {
    if (length >= room)
        return low;
    return std::clamp(start, low, low + room - length);
}

} // namespace

QRect fitted(const QRect& available, const QRect& geometry, const QSize& minimum, const QMargins& frame,
             bool centre) {
    // The room for the window's contents once its frame is on screen too.
    const QRect room = available.marginsRemoved(frame);
    const int w = std::max(minimum.width(), std::min(geometry.width(), room.width()));
    const int h = std::max(minimum.height(), std::min(geometry.height(), room.height()));
    const int x = centre ? room.left() + std::max(0, (room.width() - w) / 2)
                         : placeWithin(geometry.x(), w, room.left(), room.width());
    const int y = centre ? room.top() + std::max(0, (room.height() - h) / 2)
                         : placeWithin(geometry.y(), h, room.top(), room.height());
    return QRect(x, y, w, h);
}

void fitInsideScreen(QWindow* window, bool centre) {
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Made now rather than at showing, so that a frame the platform already knows of is counted.
    window->create();
    const QRect target = fitted(screen->availableGeometry(), window->geometry(), window->minimumSize(),
                                window->frameMargins(), centre);
    if (target != window->geometry())
        window->setGeometry(target);
}

} // namespace WindowPlacement
