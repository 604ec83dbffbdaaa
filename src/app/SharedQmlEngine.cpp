#include "app/SharedQmlEngine.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>

#include <cstring>
#include <utility>

namespace SharedQmlEngine {

namespace {

QQmlEngine* shared = nullptr;
int views = 0;

} // namespace

namespace {

// Two windows presenting at once from their own render threads have crashed Mesa's software
// rasteriser in its buffer swap. Where OpenGL is that rasteriser, the windows render one after
// another on this thread instead, which costs nothing there: it draws on the processor either way.
// Asked once, before the first window makes the render loop; a choice made by the environment stands.
void renderOnOneThreadOnSoftwareOpenGl() {
    static bool asked = false;
    if (std::exchange(asked, true) || qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ||
        QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    QOpenGLContext context;
    if (!context.create())
        return;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    if (renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ||
                     std::strstr(renderer, "swrast")))
        qputenv("QSG_RENDER_LOOP", "basic");
    context.doneCurrent();
}

} // namespace

QQmlEngine* engine() {
    if (!shared) {
        renderOnOneThreadOnSoftwareOpenGl();
        shared = new QQmlEngine;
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
