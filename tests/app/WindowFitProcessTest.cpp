// The windows on the screens traders have: a full-HD monitor and a laptop's 1366 x 768, at the
// scales 1 and 2, each on an X server of its own with a screen of that size.
#include "AppTestSupport.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Windows.h"
#include "app/RendererChoice.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

// The windows of a process on another display: X11Windows reads DISPLAY when it connects.
class WindowsOn {
  public:
    explicit WindowsOn(const QString& display) : previous(qgetenv("DISPLAY")) {
        qputenv("DISPLAY", display.toLocal8Bit());
        windows.emplace();
        qputenv("DISPLAY", previous);
    }
    X11Windows& operator*() { return *windows; }
    X11Windows* operator->() { return &*windows; }

  private:
    QByteArray previous;
    std::optional<X11Windows> windows;
};

// What the whole screen of that display shows.
QImage grabScreen(const QString& display) {
    QImage image;
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return image;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                          uint16_t(w), uint16_t(h), ~0u),
                            nullptr);
    if (reply && screen->root_depth == 24 && xcb_get_image_data_length(reply) == w * h * 4)
        image = QImage(xcb_get_image_data(reply), w, h, QImage::Format_RGB32).copy();
    std::free(reply);
    xcb_disconnect(connection);
    return image;
}

// Saves the screen for people to look at, once both pages are drawn and hold still: the top window's
// own area too, which the journal's many colours beside it would otherwise vouch for.
void saveScreen(const QString& display, const QString& name, const QRect& topWindow) {
    QImage last;
    const auto drawnAndStill = [&] {
        const QImage now = grabScreen(display);
        const bool still = !now.isNull() && now == last;
        last = now;
        if (!still)
            return false;
        const auto manyColours = [&](const QRect& area, int least) {
            QSet<QRgb> colours;
            for (int y = area.top(); y <= area.bottom() && colours.size() <= least; y += 7)
                for (int x = area.left(); x <= area.right(); x += 7)
                    colours.insert(now.pixel(x, y));
            return colours.size() > least;
        };
        return manyColours(now.rect(), 64) && manyColours(topWindow.intersected(now.rect()), 8);
    };
    EXPECT_TRUE(waitUntil(drawnAndStill, 60000)) << "the pages were never drawn";
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    last.save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

// How many threads of its own render the process's windows, and whether it has loaded an OpenGL driver.
int renderThreads(qint64 pid) {
    int count = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QSGRenderThread")
            ++count;
    }
    return count;
}
bool mapsOpenGl(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray mapped = maps.readAll();
    // The GL dispatch libraries come with the window system plugin; the rasteriser only with a context.
    return mapped.contains("/dri/");
}

struct ScreenCase {
    const char* name;
    QSize screen;
    int scale;
    // Whether both windows fit at their minimum size, or only their top left corner can be kept in.
    bool fits;
};

void PrintTo(const ScreenCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowsOnTheScreen : public ::testing::TestWithParam<ScreenCase> {
  protected:
    void SetUp() override {
        if (!desktop.hasBus())
            GTEST_SKIP() << "dbus-daemon could not be started";
        desktop.writeQuietSettings();
    }

    PrivateDesktop desktop;
};

TEST_P(WindowsOnTheScreen, OpenInsideTheScreen) {
    const ScreenCase& c = GetParam();
    OwnScreen screen(c.screen);
    if (screen.display.isEmpty())
        GTEST_SKIP() << "Xvfb could not be started";
    WindowsOn windows(screen.display);
    ASSERT_TRUE(windows->isOpen());
    ASSERT_EQ(windows->screenSize(), c.screen);

    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("DISPLAY"), screen.display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(c.scale));
    environment.insert(QStringLiteral("NORVEL_HEADLESS_TRAY"), QStringLiteral("1"));
    QProcess* program = desktop.start(
        PrivateDesktop::norvel(), {QStringLiteral("--journal"), QStringLiteral("--settings")}, environment);

    const QRect whole(QPoint(0, 0), c.screen);
    // Device pixels of the smallest window each may be.
    const QSize journalLeast = QSize(720, 480) * c.scale;
    const QSize settingsLeast = QSize(640, 480) * c.scale;
    for (const auto& [title, least] :
         {std::pair(kJournalTitle, journalLeast), std::pair(kSettingsTitle, settingsLeast)}) {
        SCOPED_TRACE(title.toStdString());
        QRect geometry;
        const auto placed = [&] {
            const auto window = windows->findShown(program->processId(), title);
            if (!window)
                return false;
            geometry = window->geometry;
            return c.fits ? whole.contains(geometry) : geometry.topLeft() == whole.topLeft();
        };
        EXPECT_TRUE(waitUntil(placed, 15000))
            << "at " << geometry.x() << "," << geometry.y() << " size " << geometry.width() << "x"
            << geometry.height() << "; " << program->readAllStandardError().toStdString();
        EXPECT_GE(geometry.width(), least.width());
        EXPECT_GE(geometry.height(), least.height());
        // Never larger than the screen, unless the least size is.
        EXPECT_LE(geometry.width(), std::max(c.screen.width(), least.width()));
        EXPECT_LE(geometry.height(), std::max(c.screen.height(), least.height()));
    }
    // The settings window over the journal, for a look at the pages at the fitted sizes.
    const auto settings = windows->findShown(program->processId(), kSettingsTitle);
    ASSERT_TRUE(settings);
    saveScreen(screen.display, QStringLiteral("windows-on-") + QString::fromLatin1(c.name), settings->geometry);
    // The settings window stands in the middle across.
    if (c.fits) {
        EXPECT_NEAR(settings->geometry.center().x(), whole.center().x(), c.scale + 1);
    }

    // Both windows drew their first frames at once. Without a graphics device, two render threads
    // presenting together have crashed Mesa's software rasteriser: there the program draws with Qt
    // Quick's software renderer on its GUI thread, and never loads an OpenGL driver.
    if (!RendererChoice::hasGraphicsDevice(QStringLiteral("/dev"))) {
        EXPECT_EQ(renderThreads(program->processId()), 0);
        EXPECT_FALSE(mapsOpenGl(program->processId()));
    }

    ASSERT_EQ(desktop.runNorvel({QStringLiteral("--quit")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(program->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowsOnTheScreen,
    ::testing::Values(ScreenCase{"FullHdAtScale1", QSize(1920, 1080), 1, true},
                      ScreenCase{"FullHdAtScale2", QSize(1920, 1080), 2, true},
                      ScreenCase{"LaptopAtScale1", QSize(1366, 768), 1, true},
                      // 683 x 384 logical pixels: smaller than either window's least size.
                      ScreenCase{"LaptopAtScale2", QSize(1366, 768), 2, false}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

} // namespace
