#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QQuickWindow>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The program's two windows, by their titles.
inline const QString kJournalTitle = QStringLiteral("诺维日记");
inline const QString kSettingsTitle = QStringLiteral("设置 — 诺维日记");

// A quit may spend up to 8 s on its last sync pass, and a loaded machine adds to that.
inline constexpr int kQuitWaitMs = 15000;

// Runs the event loop, waiting rather than spinning, until the condition holds or the time is up.
// The default is generous: CI runs these beside the whole suite on two cores, and a wait that holds
// ends as soon as it does.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Where the kernel holds a thread of a process while it sleeps (the main thread's when `task` is
// none); empty when it cannot be read.
inline std::string sleepingIn(qint64 pid, qint64 task = 0) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task ? task : pid) + "/wchan");
    std::string where;
    std::getline(file, where);
    return where == "0" ? std::string() : where;
}

inline void runEventsFor(int ms) {
    waitUntil([] { return false; }, ms);
}

// Two looks alike a moment apart: what is shown has been drawn. Null when no look came out alike.
inline QImage settledLook(const std::function<QImage()>& look, int quietMs = 100) {
    QImage shown;
    const bool settled = waitUntil([&] {
        const QImage before = look();
        runEventsFor(quietMs);
        shown = look();
        return !shown.isNull() && shown == before;
    });
    return settled ? shown : QImage();
}

// Does what the trader does, then waits until the look has changed and settled: what is typed or
// clicked next finds the page or dialog it is meant for, however slowly a busy machine draws it.
inline bool changesTheLook(const std::function<QImage()>& look, const std::function<void()>& act) {
    const QImage before = settledLook(look);
    if (before.isNull())
        return false;
    act();
    return waitUntil([&] {
               const QImage now = look();
               return !now.isNull() && now != before;
           }) &&
           !settledLook(look).isNull();
}

// Words in an area of plain paper: a pixel away from its edges unlike the top-left one.
inline bool holdsInk(const QImage& area) {
    if (area.isNull())
        return false;
    const QRgb paper = area.pixel(0, 0);
    for (int y = 4; y < area.height() - 4; ++y)
        for (int x = 0; x < area.width(); ++x)
            if (area.pixel(x, y) != paper)
                return true;
    return false;
}

// Relative luminance, as contrast ratios are reckoned.
inline double luminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The rows and columns of an image that carry ink, as a rectangle.
inline QRect inkedExtent(const QImage& image) {
    QRect extent;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                extent |= QRect(x, y, 1, 1);
    return extent;
}

// A home of its own for one test: HOME, the XDG folders and Qt's settings path point into a fresh
// temporary directory until the scope ends. The settings switch the release check off, so nothing
// in a test reaches outside the machine.
class HomeSandbox {
  public:
    HomeSandbox() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                                 "NORVEL_FORCE_TRAY", "NORVEL_HEADLESS_TRAY"}) {
            std::optional<QByteArray> value;
            if (qEnvironmentVariableIsSet(name))
                value = qgetenv(name);
            saved.emplace_back(name, value);
        }
        QDir root(dir.path());
        for (const char* sub : {"home", "config", "data", "state", "runtime"})
            root.mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", path("home").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", path("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", path("data").toLocal8Bit());
        qputenv("XDG_STATE_HOME", path("state").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", path("runtime").toLocal8Bit());
        qunsetenv("NORVEL_FORCE_TRAY");
        qunsetenv("NORVEL_HEADLESS_TRAY");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("config"));
        QSettings(QStringLiteral("norvel"), QStringLiteral("norvel"))
            .setValue(QStringLiteral("norvel.updates.checkAutomatically"), false);
    }

    ~HomeSandbox() {
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

    HomeSandbox(const HomeSandbox&) = delete;
    HomeSandbox& operator=(const HomeSandbox&) = delete;

    QString path(const QString& sub) const { return dir.path() + QLatin1Char('/') + sub; }
    QString home() const { return path(QStringLiteral("home")); }
    QString journalsRoot() const { return path(QStringLiteral("data/norvel/Journals")); }

  private:
    QTemporaryDir dir;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

// Collects every warning logged in its scope (QML load and binding warnings among them), so a view
// test can fail on any.
class WarningCollector {
  public:
    WarningCollector() {
        std::lock_guard lock(mutex());
        current() = this;
        previous = qInstallMessageHandler(&WarningCollector::handle);
    }
    ~WarningCollector() {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    WarningCollector(const WarningCollector&) = delete;
    WarningCollector& operator=(const WarningCollector&) = delete;

    QStringList warnings() const {
        std::lock_guard lock(mutex());
        return collected;
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static WarningCollector*& current() {
        static WarningCollector* collector = nullptr;
        return collector;
    }
    // What the display-less test platform says about itself.
    static bool fromTestPlatform(const QString& message) {
        return message == QLatin1String("This plugin does not support raise()") ||
               message.contains(QLatin1String("QPlatformNativeInterface::systemTrayWindowChanged"));
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) &&
            !fromTestPlatform(message)) {
            std::lock_guard lock(mutex());
            if (WarningCollector* collector = current()) {
                collector->collected.append(message);
                if (collector->previous)
                    collector->previous(type, context, message);
            }
        }
    }

    QtMessageHandler previous = nullptr;
    QStringList collected;
};

// Saves what a window shows into the build directory, for people to look at.
inline void saveScreenshot(QQuickWindow& window, const QString& name) {
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    const QImage image = window.grabWindow();
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    ASSERT_TRUE(image.save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
}
