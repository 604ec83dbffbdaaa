#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "library/JournalLibrary.h"

int main(int argc, char** argv) {
    // Test discovery runs without the test environment, so pick a display-less platform here.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and the developer secrets file live under these: each test process keeps its own, so
    // tests running side by side never write one another's files.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication app(argc, argv);
    // Each test waits for the library's outcomes; one of a drive that hangs sets the window's own limit.
    JournalLibrary::setDefaultAnswerWithin(std::chrono::milliseconds(-1));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
