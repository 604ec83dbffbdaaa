#include "app/TrayController.h"
#include "AppTestSupport.h"
#include "app/JournalWindow.h"
#include "app/ProgressWindow.h"
#include "app/SettingsWindow.h"
#include "core/JournalFiles.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QQuickItem>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

QStringList menuLabels(const TrayController& tray) {
    QStringList labels;
    for (const QAction* action : tray.menu()->actions())
        labels.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    return labels;
}

QSize iconSize(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.size() == 1 ? sizes.first() : QSize();
}

class TrayControllerTest : public ::testing::Test {
  protected:
    HomeSandbox home;
    AppSettings* settings = AppSettings::instance();
    TimeProgress progress;
};

TEST_F(TrayControllerTest, TooltipAndMenuSpeakTheLanguage) {
    settings->setLanguage(QStringLiteral("zh-Hans"));
    TrayController tray(&progress, nullptr, settings);
    ASSERT_EQ(tray.trayMode(), TrayController::TrayMode::normal);
    ASSERT_TRUE(tray.trayIcon()->isVisible());

    const QString chineseTip =
        QStringLiteral("诺维日记 · ") + progress.dayPercentText() + QStringLiteral(" 剩余");
    EXPECT_EQ(tray.trayIcon()->toolTip(), chineseTip);
    EXPECT_EQ(menuLabels(tray), (QStringList{QStringLiteral("日记"), QStringLiteral("设置"),
                                             QStringLiteral("|"), QStringLiteral("退出")}));

    settings->setLanguage(QStringLiteral("en"));
    // The menu follows at once; the tooltip at its next refresh.
    EXPECT_EQ(menuLabels(tray), (QStringList{QStringLiteral("Journal"), QStringLiteral("Settings"),
                                             QStringLiteral("|"), QStringLiteral("Quit")}));
    EXPECT_EQ(tray.trayIcon()->toolTip(), chineseTip);
    emit progress.updated();
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("诺维日记 · ") + progress.dayPercentText());
}

TEST_F(TrayControllerTest, PercentageSwitchWidensTheIcon) {
    settings->setShowMenuBarPercentage(true);
    TrayController tray(&progress, nullptr, settings);
    const int h = iconSize(tray.trayIcon()->icon()).height();
    ASSERT_GE(h, 18);
    EXPECT_EQ(iconSize(tray.trayIcon()->icon()).width(), h + int(1.7 * h));
    EXPECT_FALSE(tray.trayIcon()->icon().isMask());

    settings->setShowMenuBarPercentage(false);
    EXPECT_EQ(iconSize(tray.trayIcon()->icon()), QSize(h, h));
    EXPECT_TRUE(tray.trayIcon()->icon().isMask());
}

TEST_F(TrayControllerTest, WithoutModelOrSettingsShowsTheNameAloneInChinese) {
    WarningCollector log;
    TrayController tray(nullptr, nullptr, nullptr);
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("诺维日记"));
    EXPECT_TRUE(tray.trayIcon()->icon().isMask());
    EXPECT_EQ(menuLabels(tray).first(), QStringLiteral("日记"));
    // The panel still loads, with nothing to show.
    tray.onActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray.panel()->isVisible());
    EXPECT_EQ(log.warnings().filter(QStringLiteral("qml"), Qt::CaseInsensitive), QStringList());
}

TEST_F(TrayControllerTest, InvisibleTextColourGivesAWhiteCandle) {
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0, 0));
    QGuiApplication::setPalette(palette);
    settings->setShowMenuBarPercentage(false);
    TrayController tray(&progress, nullptr, settings);
    const QImage image = tray.makeCandleIcon().pixmap(QSize(22, 22)).toImage();
    QGuiApplication::setPalette(saved);
    EXPECT_EQ(QColor::fromRgba(image.pixel(11, 15)), QColor(Qt::white));
}

TEST_F(TrayControllerTest, ClicksTogglePanelButNotTheMenuClick) {
    TrayController tray(&progress, nullptr, settings);
    ProgressWindow* panel = tray.panel();
    ASSERT_NE(panel, nullptr);

    tray.onActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(panel->isVisible());
    tray.onActivated(QSystemTrayIcon::Context);
    EXPECT_TRUE(panel->isVisible());
    tray.onActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(panel->isVisible());
    tray.onActivated(QSystemTrayIcon::MiddleClick);
    EXPECT_TRUE(panel->isVisible());
    tray.onActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(TrayControllerTest, NoHostIsReportedOnceInTheNormalModeOnly) {
    {
        WarningCollector log;
        TrayController tray(&progress, nullptr, settings);
        EXPECT_EQ(log.warnings().filter(QStringLiteral("no StatusNotifierItem host")).size(), 1);
    }
    qputenv("NORVEL_HEADLESS_TRAY", "1");
    WarningCollector log;
    TrayController tray(&progress, nullptr, settings);
    EXPECT_EQ(tray.trayMode(), TrayController::TrayMode::headless);
    EXPECT_TRUE(log.warnings().filter(QStringLiteral("StatusNotifierItem")).isEmpty());
    EXPECT_EQ(tray.panel(), nullptr);
    EXPECT_FALSE(tray.trayIcon()->isVisible());
    EXPECT_TRUE(tray.trayIcon()->toolTip().isEmpty());
    // Requests still open windows.
    tray.openJournal();
    ASSERT_NE(tray.journalWindow(), nullptr);
    EXPECT_TRUE(tray.journalWindow()->isVisible());
}

TEST_F(TrayControllerTest, WindowsAreMadeOnceAndThePageOpensTheSameSettings) {
    TrayController tray(&progress, nullptr, settings);
    tray.openJournal();
    JournalWindow* journal = tray.journalWindow();
    ASSERT_NE(journal, nullptr);
    tray.openJournal();
    EXPECT_EQ(tray.journalWindow(), journal);
    EXPECT_EQ(tray.settingsWindow(), nullptr);

    ASSERT_NE(journal->rootObject(), nullptr);
    QMetaObject::invokeMethod(journal->rootObject(), "requestSettings");
    SettingsWindow* fromPage = tray.settingsWindow();
    ASSERT_NE(fromPage, nullptr);
    EXPECT_TRUE(fromPage->isVisible());
    tray.openSettings();
    EXPECT_EQ(tray.settingsWindow(), fromPage);
}

TEST_F(TrayControllerTest, QuitWritesPendingEditsAndHidesEverything) {
    const std::filesystem::path root = home.path(QStringLiteral("journals")).toStdString();
    JournalLibrary library(norvel::JournalPaths::inRoot(root));
    library.bootstrap();
    // Connected first, as the entry point's hook is: it sees what quitApp itself did.
    bool dirtyAtHook = true;
    bool anythingShownAtHook = true;
    TrayController* controller = nullptr;
    const auto hook = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
        dirtyAtHook = library.isDirty();
        anythingShownAtHook = controller->journalWindow()->isVisible() ||
                              controller->settingsWindow()->isVisible() || controller->panel()->isVisible() ||
                              controller->trayIcon()->isVisible();
    });
    TrayController tray(&progress, &library, settings);
    controller = &tray;
    tray.openJournal();
    tray.openSettings();
    tray.onActivated(QSystemTrayIcon::Trigger);

    library.openOrCreateToday();
    library.addItem();
    const QString itemId = library.items().value(0).toMap().value(QStringLiteral("itemId")).toString();
    ASSERT_FALSE(itemId.isEmpty());
    library.setItemBody(itemId, QStringLiteral("closed the short at the open"));
    ASSERT_TRUE(library.isDirty());

    // Quit as the program does, from inside its event loop; the loop ends with status 0.
    QTimer::singleShot(0, &tray, &TrayController::quitApp);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QObject::disconnect(hook);
    EXPECT_FALSE(dirtyAtHook);
    EXPECT_FALSE(anythingShownAtHook);
    EXPECT_FALSE(library.isDirty());
    const auto id = *norvel::Uuid::parse(library.activeJournalId().toStdString());
    EXPECT_NE(
        norvel::readFileBytes(library.dataPaths().journalJSON(id)).value_or("").find("closed the short"),
        std::string::npos);
    EXPECT_FALSE(tray.journalWindow()->isVisible());
    EXPECT_FALSE(tray.settingsWindow()->isVisible());
    EXPECT_FALSE(tray.panel()->isVisible());
    EXPECT_FALSE(tray.trayIcon()->isVisible());
}

} // namespace
