#include "app/SharedQmlEngine.h"
#include "app/QtDialogWords.h"
#include "services/AppSettings.h"

#include <QCoreApplication>
#include <QPointer>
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

// Qt's dialogs read their labels through the application's translators; the pages choose their own
// words. The translator stays installed as long as the engine and follows the setting: installing or
// removing one makes Qt's button boxes put back their English standard labels over the dialogs' own.
void followLanguage(QQmlEngine* engine) {
    AppSettings* settings = AppSettings::instance();
    QCoreApplication::installTranslator(new QtDialogWords([settings] { return settings->isChinese(); }, engine));
    QObject::connect(settings, &AppSettings::languageChanged, engine, [engine] { engine->retranslate(); });
}

} // namespace

QQmlEngine* engine() {
    if (!shared) {
        shared = new QQmlEngine;
        followLanguage(shared);
    }
    return shared;
}

void load(QQuickView* view, const QUrl& source, const QList<QPair<QString, QObject*>>& contextObjects,
          const QVariantMap& initialProperties) {
    QQmlEngine* engine = view->engine();
    auto* context = new QQmlContext(engine, view);
    for (const auto& [name, object] : contextObjects)
        context->setContextProperty(name, object);
    auto* component = new QQmlComponent(engine, source, QQmlComponent::PreferSynchronous, view);
    if (engine == shared) {
        ++views;
        // By now the window has deleted its page and its content; its children would go next, but the
        // page's component and context need the engine, so they go first, and the engine with the
        // last window.
        QObject::connect(
            view, &QObject::destroyed,
            [component = QPointer<QQmlComponent>(component), context = QPointer<QQmlContext>(context)] {
                delete component.data();
                delete context.data();
                if (--views == 0)
                    delete std::exchange(shared, nullptr);
            });
    }
    QObject* root = nullptr;
    if (component->isReady())
        root = component->createWithInitialProperties(initialProperties, context);
    view->setContent(source, component, root);
}

} // namespace SharedQmlEngine
