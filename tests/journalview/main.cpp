#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "library/JournalLibrary.h"

int main(int argc, char** argv) {
    // Test discovery runs without the test environment, so pick a display-less platform here.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The full layout needs a window nearly as wide as its screen: give the display-less platform a
    // desktop-sized screen instead of its small default.
    QTemporaryDir configDir;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const QString config = configDir.filePath(QStringLiteral("screens.json"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1440, "height": 900,)"
                       R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
        }
    }
    QGuiApplication app(argc, argv);
    // Each test waits for the library's outcomes; one of a drive that hangs sets the window's own limit.
    JournalLibrary::setDefaultAnswerWithin(std::chrono::milliseconds(-1));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
