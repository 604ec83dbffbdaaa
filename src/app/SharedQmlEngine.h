#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

class QQmlEngine;
class QQuickView;
class QUrl;

// One QML engine for all of the program's windows: each engine of its own would load the same modules,
// keep its own garbage-collected heap and type caches, and hold them while its window rests hidden.
namespace SharedQmlEngine {

// The engine, made when the first window asks for it, for the window's base class.
QQmlEngine* engine();

// Makes the page at the source in the view, which was made with engine(), in a context of the page's
// own that holds the objects it reaches by name, with the root's properties set before it completes.
// The view reports its status and errors as when it loads a source itself. The engine goes with the
// last such view.
void load(QQuickView* view, const QUrl& source, const QList<QPair<QString, QObject*>>& contextObjects,
          const QVariantMap& initialProperties = {});

} // namespace SharedQmlEngine
