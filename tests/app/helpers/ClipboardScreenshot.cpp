// Holds a screenshot on the X clipboard, as a screen-capture tool leaves one, until it is ended:
// a paste in the program under test then takes a picture the size of a screen.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QImage shot(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&shot);
    for (int y = 0; y < shot.height(); y += 40)
        painter.fillRect(0, y, shot.width(), 40, QColor::fromHsv((y / 40 * 23) % 360, 160, 200));
    painter.end();
    QGuiApplication::clipboard()->setImage(shot);
    // Said once the clipboard is ours.
    QTimer::singleShot(0, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return app.exec();
}
