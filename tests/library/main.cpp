#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "library/JournalLibrary.h"

int main(int argc, char** argv) {
    // Test discovery runs without the test environment, so pick a display-less platform here.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tests switch the language, which the settings store keeps on disk: each process keeps its
    // own, so tests running side by side never see each other's choice.
    QTemporaryDir settingsHome;
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    // Each test waits for the library's outcomes; one of a drive that hangs sets the window's own limit.
    JournalLibrary::setDefaultAnswerWithin(std::chrono::milliseconds(-1));
    // A look at the journals' path made in vain comes again soon: a wait for what it finds ends then.
    JournalsFolderSide::retryMs = 100;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
