#include "app/JournalWindow.h"

#include "app/SharedQmlEngine.h"
#include "app/WindowPlacement.h"
#include "calendar/MacroCalendarStore.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"

#include <QColor>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

// The page's QML module is linked in statically; this keeps it in whatever links the window.
Q_IMPORT_QML_PLUGIN(NorvelJournalQmlPlugin)

JournalWindow::JournalWindow(JournalLibrary* library, QWindow* parent)
    : QQuickView(SharedQmlEngine::engine(), parent), library(library),
      calendarStore(new MacroCalendarStore(this)) {
    setResizeMode(QQuickView::SizeRootObjectToView);
    setTitle(QStringLiteral("诺维日记"));
    setObjectName(QStringLiteral("norvel-journal"));
    // A closed window gives its graphics memory back: the program idles in the tray for hours. What the
    // scene graph frees stays in the allocator's free lists unless handed back to the system.
    setPersistentGraphics(false);
    setPersistentSceneGraph(false);
    connect(
        this, &QQuickWindow::sceneGraphInvalidated, this, [] { malloc_trim(0); }, Qt::QueuedConnection);
    setColor(QColor(0x24, 0x1C, 0x10));
    setMinimumSize(QSize(720, 480));
    resize(1280, 800);

    if (library) {
        library->setWaitsForPositions(false);
        // The trader back at the window: a list another hand (a sync client) changed meanwhile is shown
        // as it is, not at the next save.
        connect(this, &QWindow::activeChanged, library, [this] {
            if (isActive())
                this->library->lookAtCatalog();
        });
    }
    // Made at the window's size: laid out first at no size, the page would take the whole width
    // before the columns beside it show, and every body on it would be shaped again at each width.
    SharedQmlEngine::load(this, QUrl(QStringLiteral("qrc:/qml/journal/JournalWindow.qml")),
                          {{QStringLiteral("journalLibrary"), library},
                           {QStringLiteral("appSettings"), AppSettings::instance()},
                           {QStringLiteral("calendarStore"), calendarStore}},
                          {{QStringLiteral("width"), width()}, {QStringLiteral("height"), height()}});
    if (status() == QQuickView::Error) {
        for (const QQmlError& error : errors())
            qWarning("JournalWindow.qml: %s", qPrintable(error.toString()));
        return;
    }
    if (QQuickItem* root = rootObject())
        connect(root, SIGNAL(requestSettings()), this, SIGNAL(openSettingsRequested()));
}

void JournalWindow::openOrRaise() {
    if (!isVisible())
        WindowPlacement::fitInsideScreen(this, false);
    show();
    raise();
    requestActivate();
    // The side card may have found no network before; the trader is looking now.
    calendarStore->windowShown();
}

bool JournalWindow::event(QEvent* event) {
    if (event->type() == QEvent::Close) {
        if (library)
            library->flushNow();
        hide();
        event->ignore();
        return true;
    }
    return QQuickView::event(event);
}
