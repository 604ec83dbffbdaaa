#pragma once

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h" // HomeSandbox, WarningCollector, waitUntil

#include <functional>
#include <memory>

// Close enough for colours that went through QML's 8-bit and floating-point forms.
inline bool sameColor(const QColor& a, const QColor& b) {
    const auto near = [](float x, float y) { return qAbs(x - y) < 0.006f; };
    return near(a.redF(), b.redF()) && near(a.greenF(), b.greenF()) && near(a.blueF(), b.blueF()) &&
           near(a.alphaF(), b.alphaF());
}

inline QColor rgba(const char* hex, float alpha = 1.0f) {
    QColor c(QString::fromLatin1(hex));
    c.setAlphaF(alpha);
    return c;
}

// A QML engine with the given context properties; objects it makes are checked for load errors.
class QmlHost {
  public:
    explicit QmlHost(const QVariantMap& context = {}) {
        engine.setOutputWarningsToStandardError(false);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
            for (const QQmlError& e : errors)
                engineWarnings.append(e.toString());
        });
        for (auto it = context.cbegin(); it != context.cend(); ++it)
            engine.rootContext()->setContextProperty(it.key(), it.value());
    }

    std::unique_ptr<QObject> create(const QString& url, const QVariantMap& initial = {}) {
        QQmlComponent component(&engine, QUrl(url));
        EXPECT_EQ(component.status(), QQmlComponent::Ready) << qPrintable(component.errorString());
        std::unique_ptr<QObject> object(component.createWithInitialProperties(initial));
        EXPECT_TRUE(object) << qPrintable(component.errorString());
        return object;
    }

    // Makes an item from inline QML text whose imports are resolved against the given folder URL.
    std::unique_ptr<QObject> createInline(const QByteArray& qml, const QString& folderUrl) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(folderUrl + QStringLiteral("/Inline.qml")));
        EXPECT_EQ(component.status(), QQmlComponent::Ready) << qPrintable(component.errorString());
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << qPrintable(component.errorString());
        return object;
    }

    QQmlEngine engine;
    QStringList engineWarnings;
};

// An offscreen window showing one item, for pictures and input.
class ItemWindow {
  public:
    ItemWindow(QQuickItem* item, int width, int height, const QColor& background = Qt::white) {
        window.setColor(background);
        window.resize(width, height);
        item->setParentItem(window.contentItem());
        window.show();
        EXPECT_TRUE(waitUntil([this] { return window.isExposed(); }));
    }
    ~ItemWindow() { window.close(); }

    QImage grab() {
        runEventsFor(20);
        return window.grabWindow();
    }

    QQuickWindow window;
};

// Items in the visual tree below the given one (a Repeater's items are not its QObject children).
inline QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        found += itemsNamed(child, name);
    }
    return found;
}

inline QString screenshotPath(const QString& name) {
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    return QStringLiteral(NORVEL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}
