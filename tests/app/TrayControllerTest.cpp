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
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QQuickItem>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

QStringList menuLabels(const TrayController& tray) {
    QStringList labels;
    for (const QAction* action : tray.menu()->actions())
        labels.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    return labels;
}

// The slot's size, when the icon offers it and every one of its images is square; empty otherwise.
QSize iconSize(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    if (std::any_of(sizes.begin(), sizes.end(),
                    [](const QSize& size) { return size.width() != size.height(); }))
        return {};
    return sizes.contains(QSize(22, 22)) ? QSize(22, 22) : QSize();
}

// One ink is a template hosts may recolour; the edged candle, drawn where nothing is known of the bar, is
// not.
bool maskAsDrawn(const TrayController& tray) {
    return tray.trayIcon()->icon().isMask() == (tray.panelShade() != TrayController::PanelShade::unknown);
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

TEST_F(TrayControllerTest, PercentageSwitchSetsTheLabelBesideASquareCandle) {
    settings->setShowMenuBarPercentage(true);
    TrayController tray(&progress, nullptr, settings);
    const QSize size = iconSize(tray.trayIcon()->icon());
    ASSERT_GE(size.height(), 18);
    EXPECT_EQ(size.width(), size.height());
    EXPECT_TRUE(maskAsDrawn(tray));
    EXPECT_EQ(tray.trayLabel(), progress.dayPercentText());
    EXPECT_TRUE(tray.trayLabel().endsWith(QLatin1Char('%')));

    settings->setShowMenuBarPercentage(false);
    EXPECT_EQ(tray.trayLabel(), QString());
    EXPECT_EQ(iconSize(tray.trayIcon()->icon()), size);
    EXPECT_TRUE(maskAsDrawn(tray));
    // The tooltip keeps the figure either way.
    EXPECT_TRUE(tray.trayIcon()->toolTip().contains(progress.dayPercentText()));

    settings->setShowMenuBarPercentage(true);
    EXPECT_EQ(tray.trayLabel(), progress.dayPercentText());
    // A new minute's figure reaches the label.
    progress.recalculate(QDateTime(QDate::currentDate(), QTime(18, 0)));
    EXPECT_EQ(tray.trayLabel(), QStringLiteral("25.0%"));
    progress.recalculate(QDateTime(QDate::currentDate(), QTime(9, 0)));
    EXPECT_EQ(tray.trayLabel(), QStringLiteral("62.5%"));
}

TEST_F(TrayControllerTest, WithoutModelOrSettingsShowsTheNameAloneInChinese) {
    WarningCollector log;
    TrayController tray(nullptr, nullptr, nullptr);
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("诺维日记"));
    EXPECT_TRUE(maskAsDrawn(tray));
    EXPECT_EQ(menuLabels(tray).first(), QStringLiteral("日记"));
    // The panel still loads, with nothing to show.
    tray.onActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray.panel()->isVisible());
    EXPECT_EQ(log.warnings().filter(QStringLiteral("qml"), Qt::CaseInsensitive), QStringList());
}

// The ink at the middle of the candle's body.
QColor candleInk(const TrayController& tray) {
    return QColor::fromRgba(tray.makeCandleIcon().pixmap(QSize(22, 22)).toImage().pixel(11, 15));
}

TEST_F(TrayControllerTest, CandleInkFollowsTheDesktopNotTheApplicationPalette) {
    // Without a platform theme the palette's text is black, whatever the bar looks like.
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::WindowText, Qt::black);
    QGuiApplication::setPalette(palette);
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("XDG_CURRENT_DESKTOP");
    {
        TrayController tray(&progress, nullptr, settings);
        EXPECT_EQ(tray.panelShade(), TrayController::PanelShade::unknown);
        EXPECT_EQ(candleInk(tray), QColor(Qt::white));
    }

    // KDE with a light colour scheme.
    QFile kdeGlobals(home.path(QStringLiteral("config/kdeglobals")));
    ASSERT_TRUE(kdeGlobals.open(QIODevice::WriteOnly));
    kdeGlobals.write("[Colors:Window]\nBackgroundNormal=239,240,241\n");
    kdeGlobals.close();
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    {
        TrayController tray(&progress, nullptr, settings);
        EXPECT_EQ(tray.panelShade(), TrayController::PanelShade::light);
        EXPECT_LT(candleInk(tray).lightnessF(), 0.2);
    }
    if (savedDesktop.isNull())
        qunsetenv("XDG_CURRENT_DESKTOP");
    else
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    QGuiApplication::setPalette(saved);
}

TEST_F(TrayControllerTest, ClicksTogglePanelButNotTheMenuClick) {
    TrayController tray(&progress, nullptr, settings);
    tray.onActivated(QSystemTrayIcon::Trigger);
    ProgressWindow* panel = tray.panel();
    ASSERT_NE(panel, nullptr);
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

// The icon goes up before the panel: the panel and its page are made on the event loop's next turns,
// once, or at a click that comes sooner.
TEST_F(TrayControllerTest, ThePanelIsMadeAfterTheIcon) {
    {
        TrayController tray(&progress, nullptr, settings);
        EXPECT_TRUE(tray.trayIcon()->isVisible());
        EXPECT_EQ(tray.panel(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return tray.panel() != nullptr; }));
        ProgressWindow* panel = tray.panel();
        EXPECT_EQ(panel->status(), QQuickView::Ready);
        EXPECT_FALSE(panel->isVisible());
        runEventsFor(50);
        EXPECT_EQ(tray.panel(), panel);
    }
    {
        TrayController tray(&progress, nullptr, settings);
        tray.onActivated(QSystemTrayIcon::Trigger);
        ProgressWindow* panel = tray.panel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        runEventsFor(50);
        EXPECT_EQ(tray.panel(), panel);
        EXPECT_TRUE(panel->isVisible());
    }
}

TEST_F(TrayControllerTest, NoHostIsReportedOnceAfterAGraceInTheNormalModeOnly) {
    WarningCollector log;
    TrayController normal(&progress, nullptr, settings);
    qputenv("NORVEL_HEADLESS_TRAY", "1");
    TrayController tray(&progress, nullptr, settings);
    EXPECT_EQ(tray.trayMode(), TrayController::TrayMode::headless);
    // A bar starting beside the program has a few seconds to bring its tray.
    EXPECT_TRUE(log.warnings().filter(QStringLiteral("StatusNotifierItem")).isEmpty());
    runEventsFor(TrayController::kTrayHostGraceMs - 500);
    EXPECT_TRUE(log.warnings().filter(QStringLiteral("StatusNotifierItem")).isEmpty());
    // Then the normal one says it, once; the headless one never does.
    runEventsFor(1000);
    EXPECT_EQ(log.warnings().filter(QStringLiteral("StatusNotifierItem")).size(), 1);
    EXPECT_EQ(log.warnings().filter(QStringLiteral("no StatusNotifierItem host")).size(), 1);

    EXPECT_EQ(tray.panel(), nullptr);
    EXPECT_FALSE(tray.trayIcon()->isVisible());
    EXPECT_TRUE(tray.trayIcon()->toolTip().isEmpty());
    EXPECT_TRUE(tray.trayLabel().isEmpty());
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

// At start the tray comes before the journal is read: the windows asked for meanwhile are made
// once the library is bound, each once, and not before.
TEST_F(TrayControllerTest, WindowsAskedForBeforeTheJournalIsReadOpenWhenItIs) {
    const std::filesystem::path root = home.path(QStringLiteral("journals")).toStdString();
    JournalLibrary library(norvel::JournalPaths::inRoot(root));
    TrayController tray(&progress, &library, settings);
    tray.openJournal();
    tray.openSettings();
    tray.openJournal();
    EXPECT_EQ(tray.journalWindow(), nullptr);
    EXPECT_EQ(tray.settingsWindow(), nullptr);

    library.bootstrap();
    tray.libraryReady();
    ASSERT_NE(tray.journalWindow(), nullptr);
    ASSERT_NE(tray.settingsWindow(), nullptr);
    EXPECT_TRUE(tray.journalWindow()->isVisible());
    EXPECT_TRUE(tray.settingsWindow()->isVisible());
    // Nothing is left waiting: a second ready opens nothing again.
    tray.journalWindow()->hide();
    tray.libraryReady();
    EXPECT_FALSE(tray.journalWindow()->isVisible());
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
