// The program's tray icon as hosts see it: the stand-in watcher with a stand-in settings portal, and a
// real panel from the distribution.
#include "AppTestSupport.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "StatusNotifierReading.h"
#include "X11Windows.h"
#include "app/TrayController.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The freedesktop settings portal, answering the colour-scheme preference it is given. An older portal
// knows Read only, which wraps the value in one more variant.
class PortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    PortalSettings(uint scheme, bool knowsReadOne) : scheme(scheme), knowsReadOne(knowsReadOne) {}
    int questions = 0;

    void change(uint newScheme) {
        scheme = newScheme;
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(scheme));
    }

  public slots:
    QDBusVariant ReadOne(const QString& group, const QString& key) {
        ++questions;
        if (!knowsReadOne) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method"));
            return {};
        }
        return answer(group, key);
    }
    QDBusVariant Read(const QString& group, const QString& key) {
        ++questions;
        return QDBusVariant(QVariant::fromValue(answer(group, key)));
    }

  signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

  private:
    QDBusVariant answer(const QString& group, const QString& key) {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Not found"));
            return {};
        }
        return QDBusVariant(scheme);
    }

    uint scheme;
    bool knowsReadOne;
};

// Counts a signal it is connected to.
class SignalCounter : public QObject {
    Q_OBJECT

  public:
    int count = 0;

  public slots:
    void receive() { ++count; }
};

QVariant getProperty(const QDBusConnection& bus, const QStringList& item, const QString& name) {
    return ::getProperty(bus, item[1], item[2], kItemInterface, name);
}

// Every image of an IconPixmap property: (width, height, ARGB32 bytes in network order); a null image for
// one whose bytes do not match its size.
std::vector<QImage> itemPixmaps(const QVariant& value) {
    std::vector<QImage> images;
    for (const auto& [width, height, bytes] : readPixmaps(value.value<QDBusArgument>())) {
        if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4) {
            images.emplace_back();
            continue;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uchar* p = data + 4 * (y * width + x);
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        images.push_back(image);
    }
    return images;
}

QImage largestPixmap(const QVariant& value) {
    QImage largest;
    for (const QImage& image : itemPixmaps(value))
        if (image.width() > largest.width())
            largest = image;
    return largest;
}

double contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The luminance of the candle's strongest ink: the mean of its most opaque pixels' luminance.
double inkLuminance(const QImage& icon) {
    std::vector<std::pair<int, double>> inked;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (const QRgb pixel = icon.pixel(x, y); qAlpha(pixel) > 0)
                inked.emplace_back(qAlpha(pixel), luminance(pixel));
    if (inked.empty())
        return -1;
    std::sort(inked.begin(), inked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const size_t count = std::min<size_t>(inked.size(), 20);
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += inked[i].second;
    return sum / double(count);
}

// How many of the candle's pixels stand at 3:1 or more against a panel of that colour, and how many it has.
std::pair<int, int> readableOn(const QImage& icon, QRgb panel) {
    QImage onPanel(icon.size(), QImage::Format_RGB32);
    onPanel.fill(panel);
    QPainter(&onPanel).drawImage(0, 0, icon);
    int readable = 0, inked = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            inked += qAlpha(icon.pixel(x, y)) > 0;
            readable += contrast(luminance(onPanel.pixel(x, y)), luminance(panel)) >= 3.0;
        }
    return {readable, inked};
}

void saveEnlarged(const QImage& image, const QString& name, int factor) {
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

class TrayHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop.hasBus())
            GTEST_SKIP() << "dbus-daemon could not be started";
        if (!PrivateDesktop::hasDisplay() || !windows.isOpen())
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        desktop.writeQuietSettings();
    }

    // Offers the settings portal on the desktop's bus, as a desktop session would.
    void offerPortal(uint scheme, bool knowsReadOne = true) {
        portal = std::make_unique<PortalSettings>(scheme, knowsReadOne);
        QDBusConnection bus = desktop.bus();
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal.get(),
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    // Starts the stand-in watcher and the program; the item as "registered <bus name> <path>" splits.
    QStringList startOnStandInHost() {
        if (!watcher) {
            watcher = desktop.start(QStringLiteral(NORVEL_SNI_WATCHER), {}, desktop.environment());
            if (!waitForLine(watcher, QStringLiteral("ready"), nullptr))
                return {};
        }
        program = desktop.startNorvel();
        QString registration;
        if (!waitForLine(watcher, QStringLiteral("registered "), &registration))
            return {};
        return registration.split(QLatin1Char(' '));
    }

    QImage iconOf(const QStringList& item) {
        return largestPixmap(getProperty(desktop.bus(), item, QStringLiteral("IconPixmap")));
    }

    PrivateDesktop desktop;
    X11Windows windows;
    std::unique_ptr<PortalSettings> portal;
    QProcess* watcher = nullptr;
    QProcess* program = nullptr;
};

enum class Portal { none, readOne, readOnly };
// A light candle, a dark one, or a light one with a dark edge where nothing is known of the bar.
enum class Ink { light, dark, edged };

struct SchemeCase {
    const char* name;
    Portal portal;
    uint scheme;
    Ink ink;
};

void PrintTo(const SchemeCase& c, std::ostream* out) {
    *out << c.name;
}

class CandleOnStandInHost : public TrayHostTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(CandleOnStandInHost, InkFollowsTheSchemeAndReadsEverywhereWithoutOne) {
    const SchemeCase& c = GetParam();
    if (c.portal != Portal::none)
        offerPortal(c.scheme, c.portal == Portal::readOne);
    const QStringList item = startOnStandInHost();
    ASSERT_EQ(item.size(), 3);
    if (portal) {
        ASSERT_TRUE(waitUntil([&] { return portal->questions > 0; }));
    }

    // The icon is redrawn when the answer arrives: wait for the expected ink, then make sure it stays.
    const auto inkMatches = [&] {
        const QImage icon = iconOf(item);
        if (c.ink == Ink::edged) {
            // Reads on the light and the dark look of a common panel alike.
            for (const QRgb panel : {qRgb(0xf6, 0xf5, 0xf4), qRgb(0x2b, 0x2b, 0x2b)}) {
                const auto [readable, inked] = readableOn(icon, panel);
                if (inked == 0 || readable < inked * 3 / 10)
                    return false;
            }
            return true;
        }
        const double ink = inkLuminance(icon);
        return c.ink == Ink::light ? ink > 0.9 : (ink >= 0 && ink < 0.05);
    };
    EXPECT_TRUE(waitUntil(inkMatches, 3000)) << inkLuminance(iconOf(item));
    runEventsFor(200);
    EXPECT_TRUE(inkMatches()) << inkLuminance(iconOf(item));

    const QImage icon = iconOf(item);
    EXPECT_EQ(icon.width(), icon.height());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CandleOnStandInHost,
    ::testing::Values(SchemeCase{"NoPortal", Portal::none, 0, Ink::edged},
                      SchemeCase{"NoPreference", Portal::readOne, 0, Ink::edged},
                      SchemeCase{"Dark", Portal::readOne, 1, Ink::light},
                      SchemeCase{"Light", Portal::readOne, 2, Ink::dark},
                      SchemeCase{"LightFromAnOlderPortal", Portal::readOnly, 2, Ink::dark}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

TEST_F(TrayHostTest, CandleFollowsASchemeChangedWhileRunning) {
    offerPortal(1);
    const QStringList item = startOnStandInHost();
    ASSERT_EQ(item.size(), 3);
    ASSERT_TRUE(waitUntil([&] { return portal->questions > 0; }));
    runEventsFor(100);
    EXPECT_GT(inkLuminance(iconOf(item)), 0.9);

    // Hosts fetch the icon again when the item says it changed.
    SignalCounter newIcon;
    ASSERT_TRUE(desktop.bus().connect(item[1], item[2], kItemInterface, QStringLiteral("NewIcon"), &newIcon,
                                      SLOT(receive())));
    portal->change(2);
    EXPECT_TRUE(waitUntil([&] { return newIcon.count > 0; }, 3000));
    EXPECT_TRUE(waitUntil([&] { return inkLuminance(iconOf(item)) < 0.05; }, 3000));
    portal->change(1);
    EXPECT_TRUE(waitUntil([&] { return inkLuminance(iconOf(item)) > 0.9; }, 3000));
}

// A host picks the image nearest the size it draws: a panel at twice the program's scale finds one of
// twice the slot, drawn at that size rather than the slot's candle in a larger square.
TEST_F(TrayHostTest, ItemOffersTheCandleAtEachSizeDrawnAtThatSize) {
    const QStringList item = startOnStandInHost();
    ASSERT_EQ(item.size(), 3);
    QList<int> sides;
    for (const QImage& image : itemPixmaps(getProperty(desktop.bus(), item, QStringLiteral("IconPixmap")))) {
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), image.height());
        EXPECT_FALSE(sides.contains(image.width())) << "offered twice: " << image.width();
        sides << image.width();
        const QRect extent = inkedExtent(image);
        EXPECT_LE(extent.top(), 1) << image.width();
        EXPECT_GE(extent.bottom(), image.height() - 2) << image.width();
    }
    EXPECT_TRUE(sides.contains(22));
    EXPECT_TRUE(sides.contains(44));
    saveEnlarged(largestPixmap(getProperty(desktop.bus(), item, QStringLiteral("IconPixmap"))),
                 QStringLiteral("tray-item-largest"), 4);
}

// The host is looked for only once the grace is over: one that read the icon by then is there, and
// nothing says otherwise.
TEST_F(TrayHostTest, AHostThatShowsTheIconIsNeverSaidToBeMissing) {
    const QStringList item = startOnStandInHost();
    ASSERT_EQ(item.size(), 3);
    ASSERT_FALSE(iconOf(item).isNull());
    runEventsFor(TrayController::kTrayHostGraceMs + 1000);
    ASSERT_EQ(program->state(), QProcess::Running);
    EXPECT_FALSE(QString::fromUtf8(program->readAllStandardError()).contains(QStringLiteral("StatusNotifierItem")));
}

TEST_F(TrayHostTest, LabelCarriesThePercentageWhenSwitchedOn) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        QSettings(desktop.path(QStringLiteral("config/norvel/norvel.conf")), QSettings::IniFormat)
            .setValue(QStringLiteral("norvel.menubar.showPercentage"), on);
        const QStringList item = startOnStandInHost();
        ASSERT_EQ(item.size(), 3);
        const QDBusConnection bus = desktop.bus();

        // The tooltip always carries the figure: "诺维日记 · 37.5% 剩余".
        // Read together, unless a new minute's figure came between the two readings.
        QString tip, figure, label;
        for (int attempt = 0; attempt < 2 && (attempt == 0 || (on && label != figure)); ++attempt) {
            tip = toolTipTitle(getProperty(bus, item, QStringLiteral("ToolTip")));
            figure = tip.section(QLatin1Char(' '), 2, 2);
            label = getProperty(bus, item, QStringLiteral("XAyatanaLabel")).toString();
        }
        EXPECT_TRUE(figure.endsWith(QLatin1Char('%'))) << tip.toStdString();
        const QVariant guide = getProperty(bus, item, QStringLiteral("XAyatanaLabelGuide"));
        ASSERT_TRUE(guide.isValid());
        if (on) {
            EXPECT_EQ(label, figure);
            EXPECT_EQ(guide.toString(), QStringLiteral("100.0%"));
        } else {
            EXPECT_EQ(label, QString());
            EXPECT_EQ(guide.toString(), QString());
        }
        // The icon itself stays the square candle.
        const QImage icon = iconOf(item);
        EXPECT_EQ(icon.width(), icon.height());

        ASSERT_EQ(desktop.runNorvel({QStringLiteral("--quit")}).exitCode, 0);
        ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
        EXPECT_FALSE(QString::fromUtf8(program->readAllStandardError())
                         .contains(QStringLiteral("StatusNotifierItem")));
    }
}

// The panel of one line with nothing but a spacer and the status tray, in the distribution's dark look.
const char* const kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
)";

QString xfconfDaemon() {
    for (const QString& pattern :
         {QStringLiteral("/usr/lib/*/xfce4/xfconf"), QStringLiteral("/usr/lib/xfce4/xfconf"),
          QStringLiteral("/usr/libexec/xfce4/xfconf")}) {
        const QString dir = pattern.section(QLatin1Char('*'), 0, 0);
        if (!pattern.contains(QLatin1Char('*'))) {
            if (QFile::exists(pattern + QStringLiteral("/xfconfd")))
                return pattern + QStringLiteral("/xfconfd");
            continue;
        }
        for (const QString& arch : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString candidate =
                dir + arch + pattern.section(QLatin1Char('*'), 1) + QStringLiteral("/xfconfd");
            if (QFile::exists(candidate))
                return candidate;
        }
    }
    return {};
}

// What the panel's window shows, lifted above whatever other tests have put on the display first (no
// compositor: what is drawn on the screen is what is seen).
QImage grabWindow(quint32 window, const QRect& area) {
    quint32 root = 0;
    xcb_connection_t* connection = connectToDisplay(root);
    if (!connection)
        return {};
    QImage image;
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    const bool raised = !xcb_request_check(
        connection, xcb_configure_window_checked(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    if (raised)
        runEventsFor(20); // for the panel to draw what was covered
    const uint8_t depth = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root_depth;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr);
    if (reply && depth == 24 && xcb_get_image_data_length(reply) == area.width() * area.height() * 4)
        image = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
    std::free(reply);
    xcb_disconnect(connection);
    return image;
}

// The pixels that differ between two pictures of the same place, as a rectangle.
QRect changedArea(const QImage& before, const QImage& after) {
    QRect area;
    if (before.size() != after.size())
        return area;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                area |= QRect(x, y, 1, 1);
    return area;
}

// A real panel of the distribution with its settings service, on the test's display and bus.
// First among its bases, so that the desktop and the window reader below it take the screen.
class XfcePanelTest : private OnOwnScreen, public TrayHostTest {
  protected:
    // Starts the panel, dark or light, at that scale, and waits until it has drawn itself and holds still;
    // an empty text when it did, else why it could not.
    QString startPanel(bool darkMode, int scale) {
        const QString panelProgram = QStandardPaths::findExecutable(QStringLiteral("xfce4-panel"));
        const QString xfconfd = xfconfDaemon();
        if (panelProgram.isEmpty() || xfconfd.isEmpty())
            return QStringLiteral("xfce4-panel is not installed (scripts/packages.sh installs it)");

        // The panel keeps its settings in its settings service; given a layout, it skips its first-start
        // dialog.
        const QString channel = desktop.path(QStringLiteral("config/xfce4/xfconf/xfce-perchannel-xml"));
        if (!QDir().mkpath(channel))
            return QStringLiteral("no settings folder");
        QFile config(channel + QStringLiteral("/xfce4-panel.xml"));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("settings not written");
        QByteArray layout(kPanelConfig);
        if (!darkMode)
            layout.replace(R"(name="dark-mode" type="bool" value="true")",
                           R"(name="dark-mode" type="bool" value="false")");
        config.write(layout);
        config.close();

        environment = desktop.environment();
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        QProcessEnvironment panelEnvironment = environment;
        if (scale != 1)
            panelEnvironment.insert(QStringLiteral("GDK_SCALE"), QString::number(scale));
        desktop.start(xfconfd, {}, environment);
        panel = desktop.start(panelProgram, {QStringLiteral("--disable-wm-check")}, panelEnvironment);
        QDBusConnectionInterface* bus = desktop.bus().interface();
        const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
        panel->waitForStarted(5000);
        waitUntil(
            [&] { return panel->state() != QProcess::Running || bus->isServiceRegistered(watcherName); },
            60000);
        if (panel->state() != QProcess::Running)
            return QStringLiteral("xfce4-panel could not start (exit %1): %2")
                .arg(panel->exitCode())
                .arg(QString::fromUtf8(panel->readAllStandardError() + panel->readAllStandardOutput()));
        if (!bus->isServiceRegistered(watcherName).value()) {
            ADD_FAILURE() << panel->readAllStandardError().toStdString();
            return QStringLiteral("the panel offers no tray");
        }

        // The panel's bar: its widest shown window, once it has drawn itself and holds still.
        if (!waitUntil([&] {
                for (const X11Windows::Window& window : windows.windowsOf(panel->processId()))
                    if (window.viewable && window.geometry.width() > bar.width()) {
                        bar = window.geometry;
                        barWindow = window.id;
                    }
                return bar.width() > 100;
            })) {
            ADD_FAILURE() << "the panel never showed";
            return QStringLiteral("no bar");
        }
        if (!waitUntil(
                [&] {
                    const QImage now = grabWindow(barWindow, bar);
                    const bool still = !now.isNull() && now == before;
                    before = now;
                    return still;
                },
                30000)) {
            ADD_FAILURE() << "the panel never held still";
            return QStringLiteral("no still bar");
        }
        return {};
    }

    // Starts the program and returns where its candle shows on the bar, once the panel has drawn it.
    QRect startProgramAndFindTheCandle() {
        program = desktop.startNorvel();
        QRect icon;
        const bool shown = waitUntil(
            [&] {
                after = grabWindow(barWindow, bar);
                icon = changedArea(before, after);
                return icon.width() >= 6 && icon.height() >= 8;
            },
            30000);
        EXPECT_TRUE(shown) << "the icon never showed on the panel: "
                           << program->readAllStandardError().toStdString();
        // Let the panel finish drawing it (and take the shade the panel's settings tell).
        runEventsFor(500);
        after = grabWindow(barWindow, bar);
        return changedArea(before, after);
    }

    void saveCrop(const QRect& icon, const QString& name) {
        const QRect crop = icon.adjusted(-24, -8, 24, 8).intersected(QRect(QPoint(0, 0), bar.size()));
        saveEnlarged(after.copy(crop), name, 8);
    }

    QProcessEnvironment environment;
    QProcess* panel = nullptr;
    QRect bar;
    quint32 barWindow = 0;
    QImage before;
    QImage after;
};

// Pixels of the icon's area that stand at 3:1 or more against the panel's colour, and the best contrast.
struct Legibility {
    int readable = 0;
    double strongest = 1.0;
};

// The panel's colour right around the icon: the most common one in a band about it.
QRgb colourAround(const QImage& bar, const QRect& icon) {
    QHash<QRgb, int> counts;
    const QRect band = icon.adjusted(-6, -3, 6, 3).intersected(bar.rect());
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (!icon.contains(x, y))
                ++counts[bar.pixel(x, y)];
    return counts.isEmpty() ? qRgb(0, 0, 0) : std::max_element(counts.begin(), counts.end()).key();
}

Legibility legibility(const QImage& bar, const QRect& icon, QRgb panelColour) {
    const double background = luminance(panelColour);
    Legibility seen;
    for (int y = icon.top(); y <= icon.bottom(); ++y)
        for (int x = icon.left(); x <= icon.right(); ++x) {
            const double c = contrast(luminance(bar.pixel(x, y)), background);
            seen.strongest = std::max(seen.strongest, c);
            seen.readable += c >= 3.0;
        }
    return seen;
}

TEST_F(XfcePanelTest, CandleStandsOutOnTheDarkPanel) {
    if (const QString why = startPanel(true, 1); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QRect icon = startProgramAndFindTheCandle();
    saveCrop(icon, QStringLiteral("tray-xfce-panel"));
    const Legibility seen = legibility(after, icon, colourAround(before, icon));
    EXPECT_GE(seen.strongest, 3.0);
    // Not a lone pixel: a good part of the candle reads.
    EXPECT_GE(seen.readable, 12);
}

// The panel's light look is one switch away, and no portal says anything of it: the panel's own setting
// tells, and a change of it while the program runs is followed.
TEST_F(XfcePanelTest, CandleStandsOutOnTheLightPanelWithoutAPortalAndFollowsItsSwitch) {
    if (const QString why = startPanel(false, 1); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QRect icon = startProgramAndFindTheCandle();
    const QRgb light = colourAround(before, icon);
    ASSERT_GT(luminance(light), 0.5) << "the panel is not light";
    saveCrop(icon, QStringLiteral("tray-xfce-panel-light"));
    Legibility seen = legibility(after, icon, light);
    EXPECT_GE(seen.strongest, 3.0);
    EXPECT_GE(seen.readable, 12);

    // Switched to dark: the panel turns dark and the candle light.
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xfconf-query"));
    if (query.isEmpty())
        return;
    QProcess* set =
        desktop.start(query,
                      {QStringLiteral("-c"), QStringLiteral("xfce4-panel"), QStringLiteral("-p"),
                       QStringLiteral("/panels/dark-mode"), QStringLiteral("-s"), QStringLiteral("true")},
                      environment);
    ASSERT_TRUE(waitUntil([&] { return set->state() == QProcess::NotRunning; }));
    QRgb dark = light;
    EXPECT_TRUE(waitUntil(
        [&] {
            after = grabWindow(barWindow, bar);
            dark = colourAround(after, icon);
            seen = legibility(after, icon, dark);
            return luminance(dark) < 0.2 && seen.readable >= 12;
        },
        10000))
        << "panel " << luminance(dark) << ", " << seen.readable << " readable pixels";
    saveCrop(icon, QStringLiteral("tray-xfce-panel-switched-dark"));
}

// A panel at twice the program's scale: the candle fills the panel's larger slot, drawn at that size.
TEST_F(XfcePanelTest, CandleFillsItsSlotOnAPanelAtScale2) {
    if (const QString why = startPanel(true, 2); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QRect icon = startProgramAndFindTheCandle();
    saveCrop(icon, QStringLiteral("tray-xfce-panel-scale2"));
    const Legibility seen = legibility(after, icon, colourAround(before, icon));
    EXPECT_GE(seen.strongest, 3.0);
    EXPECT_GE(seen.readable, 48);
    EXPECT_GE(icon.height(), bar.height() * 6 / 10) << "bar " << bar.height();
}

} // namespace

#include "TrayHostProcessTest.moc"
