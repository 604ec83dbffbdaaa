#pragma once

#include <QProcessEnvironment>

// The environment of a measured process, with the renderer named either way: without a graphics
// device the program would pick the software renderer itself.
inline QProcessEnvironment withRenderer(QProcessEnvironment environment, bool software) {
    if (software) {
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    } else {
        environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
        environment.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
    }
    return environment;
}
