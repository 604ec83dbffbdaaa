#include "app/SettingsWindow.h"

#include "app/SharedQmlEngine.h"
#include "app/WindowPlacement.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlError>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

// The page's QML module is linked in statically; this keeps it in whatever links the window.
Q_IMPORT_QML_PLUGIN(NorvelSettingsQmlPlugin)

namespace {

constexpr int kInitialWidth = 780;
constexpr int kInitialHeight = 580;

} // namespace

SettingsWindow::SettingsWindow(AppSettings* settings, JournalLibrary* library, QObject* syncCoordinator,
                               QObject* exchangeCoordinator, QWindow* parent)
    : QQuickView(SharedQmlEngine::engine(), parent), settings(settings) {
    setFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setTitle(QStringLiteral("设置 — 诺维日记"));
    setObjectName(QStringLiteral("norvel-settings"));
    // A closed window gives its graphics memory back: the program idles in the tray for hours. What the
    // scene graph frees stays in the allocator's free lists unless handed back to the system.
    setPersistentGraphics(false);
    setPersistentSceneGraph(false);
    connect(
        this, &QQuickWindow::sceneGraphInvalidated, this, [] { malloc_trim(0); }, Qt::QueuedConnection);
    setColor(QColor(0x24, 0x1C, 0x10));
    setMinimumSize(QSize(640, 480));
    resize(kInitialWidth, kInitialHeight);

    QList<QPair<QString, QObject*>> objects = {{QStringLiteral("appSettings"), settings},
                                               {QStringLiteral("journalLibrary"), library}};
    if (syncCoordinator)
        objects.append({QStringLiteral("syncCoordinator"), syncCoordinator});
    if (exchangeCoordinator)
        objects.append({QStringLiteral("exchangeCoordinator"), exchangeCoordinator});
    SharedQmlEngine::load(this, QUrl(QStringLiteral("qrc:/qml/settings/SettingsWindow.qml")), objects);
    if (status() == QQuickView::Error) {
        for (const QQmlError& error : errors())
            qWarning("SettingsWindow.qml: %s", qPrintable(error.toString()));
    }

    if (settings) {
        recolour();
        connect(settings, &AppSettings::appearanceChanged, this, &SettingsWindow::recolour);
        connect(settings, &AppSettings::phaseChanged, this, &SettingsWindow::recolour);
    }
}

void SettingsWindow::recolour() {
    // The paper of the light day and dark night palettes; it shows while the page loads.
    setColor(settings->resolvedScheme() == QLatin1String("light") ? QColor(0xFB, 0xF4, 0xE6)
                                                                  : QColor(0x24, 0x1C, 0x10));
}

void SettingsWindow::centreOnScreen() {
    QScreen* target = screen();
    if (!target)
        target = QGuiApplication::primaryScreen();
    if (!target)
        return;
    const int w = width() >= 1 ? width() : kInitialWidth;
    const int h = height() >= 1 ? height() : kInitialHeight;
    // Shrunk to the screen's area when larger, so that its title and its bottom row are on the screen.
    setGeometry(WindowPlacement::fitted(target->availableGeometry(), QRect(position(), QSize(w, h)),
                                        minimumSize(), frameMargins(), true));
}

void SettingsWindow::openOrRaise() {
    if (!isVisible())
        centreOnScreen();
    show();
    raise();
    requestActivate();
}

bool SettingsWindow::event(QEvent* event) {
    if (event->type() == QEvent::Close) {
        hide();
        event->ignore();
        return true;
    }
    return QQuickView::event(event);
}
