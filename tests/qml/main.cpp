#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include "library/JournalLibrary.h"

Q_IMPORT_QML_PLUGIN(NorvelPanelQmlPlugin)
Q_IMPORT_QML_PLUGIN(NorvelJournalQmlPlugin)
Q_IMPORT_QML_PLUGIN(NorvelSettingsQmlPlugin)

int main(int argc, char** argv) {
    // Test discovery runs without the test environment, so pick a display-less platform here.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Each test waits for the library's outcomes; one of a drive that hangs sets the window's own limit.
    JournalLibrary::setDefaultAnswerWithin(std::chrono::milliseconds(-1));
    QCoreApplication::setApplicationName(QStringLiteral("norvel"));
    QCoreApplication::setOrganizationName(QStringLiteral("norvel"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
