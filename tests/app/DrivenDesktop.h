#pragma once

#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include <QString>

// Why a test that drives the real program by keys and clicks, with its journals on a drive of the
// test's own, cannot run here (`driveUnavailable` is the drive's own answer); empty when it can.
inline QString drivenDesktopUnavailable(const PrivateDesktop& desktop, const X11Windows& windows,
                                        const X11Input& input, const QString& driveUnavailable) {
    if (!desktop.hasBus())
        return QStringLiteral("dbus-daemon could not be started");
    if (!PrivateDesktop::hasDisplay() || !windows.isOpen() || !input.isOpen())
        return QStringLiteral("needs an X display (run under xvfb-run)");
    return driveUnavailable;
}
