/*
 * Checks what counts as a graphics device and when the software renderer is chosen. Temporary
 * folders stand in for the device folder, so the machine's own hardware plays no part. The second
 * test changes the process-wide renderer and has a guard object put it back.
 */
#include "app/RendererChoice.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

void touch(const QString& path) {
    // Makes the parent folders first: for "dri/renderD128/x" this turns renderD128 into a folder,
    // which is what the last case below needs.
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(RendererChoice, OnlyARenderNodeOrNvidiasDriverCountsAsAGraphicsDevice) {
    const struct {
        const char* name;
        std::vector<const char*> nodes;
        bool device;
    } cases[] = {
        {"no device folder at all", {}, false},
        {"a display-only card", {"dri/card0", "dri/by-path/pci-0000:00:02.0-card"}, false},
        {"a render node", {"dri/card0", "dri/renderD128"}, true},
        {"a second render node only", {"dri/renderD129"}, true},
        {"NVIDIA's driver without DRM", {"nvidiactl", "nvidia0"}, true},
        {"a folder named like a node", {"dri/renderD128/x"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        for (const char* node : c.nodes)
            touch(root.path() + QLatin1Char('/') + QLatin1String(node));
        EXPECT_EQ(RendererChoice::hasGraphicsDevice(root.path()), c.device);
    }
}

// Restores the renderer this process had, since the choice is process-wide.
struct KeptRenderer {
    ~KeptRenderer() {
        QQuickWindow::setSceneGraphBackend(backendName);
        if (backend)
            qputenv("QT_QUICK_BACKEND", *backend);
        else
            qunsetenv("QT_QUICK_BACKEND");
    }
    QString backendName = QQuickWindow::sceneGraphBackend();
    // No value means the variable was unset, which differs from set but empty; the destructor
    // unsets it again in that case.
    std::optional<QByteArray> backend = qEnvironmentVariableIsSet("QT_QUICK_BACKEND")
                                            ? std::optional(qgetenv("QT_QUICK_BACKEND"))
                                            : std::nullopt;
};

TEST(RendererChoice, WithoutADeviceTheSoftwareRendererIsChosenUnlessTheEnvironmentNamesOne) {
    if (qEnvironmentVariableIsSet("QSG_RHI_BACKEND") || qEnvironmentVariableIsSet("QMLSCENE_DEVICE"))
        GTEST_SKIP() << "the environment names a renderer";
    KeptRenderer kept;
    QTemporaryDir bare;
    // Starts from an empty name, so a name that is still empty shows that no choice was made.
    QQuickWindow::setSceneGraphBackend(QString());

    // The bare folder alone would lead to software; the variable must prevent that.
    qputenv("QT_QUICK_BACKEND", "rhi");
    RendererChoice::chooseRenderer(bare.path());
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QString());

    qunsetenv("QT_QUICK_BACKEND");
    QTemporaryDir withDevice;
    touch(withDevice.path() + QStringLiteral("/dri/renderD128"));
    RendererChoice::chooseRenderer(withDevice.path());
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QString());

    // Same bare folder, now without the variable. It comes last because it sets the name the
    // earlier checks need empty.
    RendererChoice::chooseRenderer(bare.path());
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
}

} // namespace
