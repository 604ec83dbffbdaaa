/*
 * Hosts a QML page in a frameless tool window that stays on top, and opens it next to a given
 * rectangle. Toggling hides a visible panel; otherwise it picks the screen, computes the position,
 * then shows the window and asks for activation. Losing the focus hides it again, so the same
 * object serves each opening.
 */
#include "app/ProgressWindow.h"

#include "app/SharedQmlEngine.h"

#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlError>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// The page's QML module is linked in statically; this keeps it in whatever links the window.
Q_IMPORT_QML_PLUGIN(NorvelPanelQmlPlugin)

namespace {

const QUrl kSource(QStringLiteral("qrc:/qml/ProgressPanel.qml"));
constexpr QSize kFallbackSize(352, 220);
constexpr int kGap = 8;
constexpr int kRightMargin = 12;
constexpr int kTopOffset = 44;

} // namespace

ProgressWindow::ProgressWindow(TimeProgress* progress, QWindow* parent)
    : QQuickView(SharedQmlEngine::engine(), parent) {
    // The window takes its size from the page's root item, and placeNear reads that size back to
    // compute the position.
    setResizeMode(QQuickView::SizeViewToRootObject);
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setColor(QColor(0x24, 0x1C, 0x10));
    setTitle(QStringLiteral("诺维日记"));
    setObjectName(QStringLiteral("norvel-pop"));
    SharedQmlEngine::load(this, kSource,
                          {{QStringLiteral("timeProgress"), progress},
                           {QStringLiteral("appSettings"), AppSettings::instance()}});
    if (status() == QQuickView::Error) {
        for (const QQmlError& error : errors())
            qWarning("ProgressPanel.qml: %s", qPrintable(error.toString()));
    }
}

void ProgressWindow::hidePanel() {
    hide();
}

QPoint ProgressWindow::panelPosition(const QRect& anchor, const QRect& available, const QSize& size) {
    const int w = size.width();
    const int h = size.height();
    int x = 0;
    int y = 0;
    if (anchor.isValid()) {
        x = anchor.right() - w;
        // Below the anchor if the panel fits there, else above it. In an area of 1920x1080 at the
        // origin, with a 352x220 panel, an anchor whose bottom is 23 gives y = 31; one with top
        // 1056 and bottom 1079 gives 1056 - 220 - 8 = 828.
        if (anchor.bottom() + kGap + h <= available.bottom())
            y = std::max(available.top(), anchor.bottom() + kGap);
        else
            y = std::max(available.top(), anchor.top() - h - kGap);
    } else {
        x = available.right() - w - kRightMargin;
        y = available.top() + kTopOffset;
    }
    // An anchor near the left edge would push the panel out: with right() at 100 and width 352, x
    // is -252 and is pulled back to the area's left.
    return {std::min(available.right() - w, std::max(available.left(), x)),
            std::min(available.bottom() - h, y)};
}

void ProgressWindow::placeNear(const QRect& anchor) {
    // An anchor whose centre lies on no screen falls back to the primary one, as an invalid anchor
    // does.
    QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Stands in for a size the page has not supplied, since the position depends on width and
    // height.
    QSize size = this->size();
    if (size.width() < 8 || size.height() < 8)
        size = kFallbackSize;
    setPosition(panelPosition(anchor, screen->availableGeometry(), size));
}

void ProgressWindow::toggleNear(const QRect& anchor) {
    if (isVisible()) {
        hidePanel();
        return;
    }
    // Placed anew at each opening, and before show(), because the anchor may have moved since the
    // last one.
    placeNear(anchor);
    show();
    raise();
    requestActivate();
}

bool ProgressWindow::event(QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        hidePanel();
        return true;
    }
    return QQuickView::event(event);
}
