#include "app/SharedQmlEngine.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

#include <utility>

namespace SharedQmlEngine {

namespace {

QQmlEngine* shared = nullptr;
int views = 0;

} // namespace

QQmlEngine* engine() {
    if (!shared)
        shared = new QQmlEngine;
    return shared;
}

void load(QQuickView* view, const QUrl& source, const QList<QPair<QString, QObject*>>& contextObjects,
          const QVariantMap& initialProperties) {
    QQmlEngine* engine = view->engine();
    if (engine == shared) {
        ++views;
        // Deleted later, not at once: the view's page context goes with its children, after this.
        QObject::connect(view, &QObject::destroyed, [] {
            if (--views == 0)
                std::exchange(shared, nullptr)->deleteLater();
        });
    }
    // The view's child: gone with the window, after the page it serves.
    auto* context = new QQmlContext(engine, view);
    for (const auto& [name, object] : contextObjects)
        context->setContextProperty(name, object);
    auto* component = new QQmlComponent(engine, source, QQmlComponent::PreferSynchronous, view);
    QObject* root = nullptr;
    if (component->isReady())
        root = component->createWithInitialProperties(initialProperties, context);
    view->setContent(source, component, root);
}

} // namespace SharedQmlEngine
