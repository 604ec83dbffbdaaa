#include "app/RendererChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace RendererChoice {

bool hasGraphicsDevice(const QString& deviceRoot) {
    // A card node alone is no proof: display-only drivers have one, and OpenGL then falls back to the
    // software rasteriser.
    const QDir dri(deviceRoot + QStringLiteral("/dri"));
    if (!dri.entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty())
        return true;
    return QFileInfo::exists(deviceRoot + QStringLiteral("/nvidiactl"));
}

void chooseRenderer(const QString& deviceRoot) {
    for (const char* named : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        if (!qEnvironmentVariableIsEmpty(named))
            return;
    }
    if (!hasGraphicsDevice(deviceRoot))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace RendererChoice
