#pragma once

#include "AppTestSupport.h"

#include <QProcess>
#include <QSize>
#include <QString>

// An X server with one screen of the given size, on a free display.
class OwnScreen {
  public:
    explicit OwnScreen(QSize size) {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(30000))
            return;
        waitUntil([&] { return server.canReadLine() || server.state() != QProcess::Running; }, 60000);
        const QString number = QString::fromLatin1(server.readLine()).trimmed();
        if (!number.isEmpty())
            display = QLatin1Char(':') + number;
    }
    ~OwnScreen() {
        server.terminate();
        if (!server.waitForFinished(3000)) {
            server.kill();
            server.waitForFinished(3000);
        }
    }
    OwnScreen(const OwnScreen&) = delete;
    OwnScreen& operator=(const OwnScreen&) = delete;

    QString display;

  private:
    QProcess server;
};

// Points this process's DISPLAY, and so every program and X connection the test makes after it, at a
// screen of its own: two panels on one screen paint over each other when tests run side by side.
class OnOwnScreen {
  protected:
    explicit OnOwnScreen(QSize size = QSize(1280, 800)) : previous(qgetenv("DISPLAY")), screen(size) {
        if (!screen.display.isEmpty())
            qputenv("DISPLAY", screen.display.toLocal8Bit());
    }
    ~OnOwnScreen() {
        if (previous.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", previous);
    }

  private:
    QByteArray previous;
    OwnScreen screen;
};
