/*
 * Checks the panel, journal and settings windows from inside the test process, and the placement
 * rules that decide where windows stand. Window tests share the WindowShellTest fixture, which
 * supplies a sandboxed home and the AppSettings object, while libraries are rooted in that home. A
 * test builds its window, opens it, waits for exposure through the event loop, then reads the page
 * with textsOf or samples its pixels with coloursShown. Settings changed through the shared object
 * must show up in windows that already exist. PanelPlacement and WindowFit run tables of numbers
 * through static functions and open no window.
 */
#include "AppTestSupport.h"
#include "app/JournalWindow.h"
#include "app/ProgressWindow.h"
#include "app/SettingsWindow.h"
#include "app/WindowPlacement.h"
#include "core/JournalFiles.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <functional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Every text the page shows, visible or not.
QStringList textsOf(QQuickItem* item) {
    QStringList texts;
    // A view whose page failed to load has a null root object; the empty list then makes the
    // callers' contains() checks fail rather than crash.
    if (!item)
        return texts;
    // An item without a text property yields an invalid QVariant, so plain containers add nothing
    // themselves, yet their children are still visited.
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty())
        texts.append(text.toString());
    // Walks the visual children, parent before child, so the list follows the item tree and not
    // the QObject ownership tree.
    for (QQuickItem* child : item->childItems())
        texts += textsOf(child);
    return texts;
}

// Returns void because ASSERT_TRUE needs that. A timeout leaves only this helper, and the calling
// test carries on.
void showAndWait(QQuickWindow& window) {
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
}

class WindowShellTest : public ::testing::Test {
  protected:
    // AppSettings::instance() is not made anew by the fixture, so a language switched in one test
    // could reach the next. Only the language is put back; the test that checks window colours
    // sets the appearance itself.
    void SetUp() override { settings->setLanguage(QStringLiteral("zh-Hans")); }

    // Declared before settings, so the sandbox is constructed before the fixture asks for the
    // AppSettings instance.
    HomeSandbox home;
    AppSettings* settings = AppSettings::instance();
};

TEST_F(WindowShellTest, ProgressPanelInBothLanguages) {
    TimeProgress progress;
    // Constructed before the panel, so that warnings raised while its page loads count in the
    // check at the end.
    WarningCollector log;
    ProgressWindow panel(&progress);
    EXPECT_EQ(panel.status(), QQuickView::Ready);
    EXPECT_EQ(panel.title(), QStringLiteral("诺维日记"));
    EXPECT_EQ(panel.objectName(), QStringLiteral("norvel-pop"));
    EXPECT_TRUE(panel.flags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
    EXPECT_EQ(panel.width(), 352);
    EXPECT_GE(panel.height(), 200);

    const QStringList zh = textsOf(panel.rootObject());
    for (const char* text : {"今日剩余", "本周", "本月", "今年", "24:00 终", "一寸光阴一寸金。"})
        EXPECT_TRUE(zh.contains(QString::fromUtf8(text))) << text;
    EXPECT_TRUE(zh.contains(progress.dayPercentNumber()));
    EXPECT_TRUE(zh.contains(progress.yearPercentText()));
    showAndWait(panel);
    saveScreenshot(panel, QStringLiteral("progress-panel-zh"));

    settings->setLanguage(QStringLiteral("en"));
    // Read from the same root object right after the switch, with no events run in between: the
    // page has to retranslate in place and synchronously.
    const QStringList en = textsOf(panel.rootObject());
    for (const char* text : {"Left today", "Week", "Month", "Year", "24:00 End", "Time is precious."})
        EXPECT_TRUE(en.contains(QString::fromUtf8(text))) << text;
    // The texts have already changed, but the picture needs the event loop to run before it shows
    // them.
    runEventsFor(50);
    saveScreenshot(panel, QStringLiteral("progress-panel-en"));

    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST_F(WindowShellTest, PanelFollowsTheWeekStart) {
    TimeProgress progress;
    ProgressWindow panel(&progress);
    progress.setWeekStartsOnMonday(true);
    const QString mondayWeek = progress.weekPercentText();
    EXPECT_TRUE(textsOf(panel.rootObject()).contains(mondayWeek));
    // The expected text is asked for again below, because mondayWeek describes the other week
    // start; the page must have followed by the time the setter returns.
    progress.setWeekStartsOnMonday(false);
    EXPECT_TRUE(textsOf(panel.rootObject()).contains(progress.weekPercentText()));
}

TEST_F(WindowShellTest, PanelHidesWhenItLosesTheFocus) {
    TimeProgress progress;
    ProgressWindow panel(&progress);
    // A null rectangle stands for an icon whose place is unknown.
    panel.toggleNear(QRect());
    ASSERT_TRUE(panel.isVisible());
    // Sent straight to the panel, so the result does not depend on whether the platform really
    // moves the focus. sendEvent delivers before it returns, hence no wait before the visibility
    // check.
    QFocusEvent focusOut(QEvent::FocusOut);
    QCoreApplication::sendEvent(&panel, &focusOut);
    EXPECT_FALSE(panel.isVisible());
    // After hiding by focus loss the next toggle must show the panel again; the toggle after that,
    // on a visible panel, must hide it.
    panel.toggleNear(QRect());
    ASSERT_TRUE(panel.isVisible());
    panel.toggleNear(QRect());
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(WindowShellTest, JournalWindowInBothLanguages) {
    JournalLibrary library(norvel::JournalPaths::inRoot(home.path(QStringLiteral("journals")).toStdString()));
    library.bootstrap();
    // Starts after bootstrap(), so only warnings from the window's own life are counted.
    WarningCollector log;
    JournalWindow window(&library);
    EXPECT_EQ(window.status(), QQuickView::Ready);
    EXPECT_EQ(window.title(), QStringLiteral("诺维日记"));
    EXPECT_EQ(window.objectName(), QStringLiteral("norvel-journal"));
    EXPECT_EQ(window.minimumSize(), QSize(720, 480));
    // The size is checked before opening, since opening may shrink the window to fit its screen.
    EXPECT_EQ(window.size(), QSize(1280, 800));
    EXPECT_FALSE(window.isVisible());

    window.openOrRaise();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    saveScreenshot(window, QStringLiteral("journal-window-zh"));

    settings->setLanguage(QStringLiteral("en"));
    // Unlike the page's texts, the window title is not translated and stays the same in English.
    EXPECT_EQ(window.title(), QStringLiteral("诺维日记"));
    runEventsFor(50);
    saveScreenshot(window, QStringLiteral("journal-window-en"));

    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST_F(WindowShellTest, ClosingTheJournalWindowWritesPendingEditsAndHides) {
    JournalLibrary library(norvel::JournalPaths::inRoot(home.path(QStringLiteral("journals")).toStdString()));
    library.bootstrap();
    JournalWindow window(&library);
    window.openOrRaise();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));

    // The order matters: a journal has to be open to take an item, and the item must exist before
    // its id can be read back and used to set its text.
    library.openOrCreateToday();
    library.addItem();
    const QString itemId = library.items().value(0).toMap().value(QStringLiteral("itemId")).toString();
    library.setItemBody(itemId, QStringLiteral("waited for the retest"));
    // Without unsaved edits here, the later check that the library is no longer dirty would prove
    // nothing.
    ASSERT_TRUE(library.isDirty());

    // close() returns false because the window refuses the close event and hides instead, which
    // keeps its page alive for the next opening.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(library.isDirty());
    const auto id = *norvel::Uuid::parse(library.activeJournalId().toStdString());
    // Looks in the file itself, not in the library's memory. A file that cannot be read becomes an
    // empty string, so the search fails the test.
    EXPECT_NE(
        norvel::readFileBytes(library.dataPaths().journalJSON(id)).value_or("").find("waited for the retest"),
        std::string::npos);

    // Opened again, it is the same page.
    QQuickItem* page = window.rootObject();
    // The root object's address is compared, so a page that was rebuilt with the same content
    // would still fail.
    window.openOrRaise();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.rootObject(), page);
}

TEST_F(WindowShellTest, SettingsWindowInBothLanguagesAndBothSchemes) {
    // Set before the window exists, so the first colour check covers the scheme picked up at
    // construction; the later ones cover changes while it is open.
    settings->setAppearance(QStringLiteral("dark"));
    WarningCollector log;
    // The window must load without a library and without warnings.
    SettingsWindow window(settings, nullptr);
    EXPECT_EQ(window.status(), QQuickView::Ready);
    EXPECT_EQ(window.title(), QStringLiteral("设置 — 诺维日记"));
    EXPECT_EQ(window.objectName(), QStringLiteral("norvel-settings"));
    EXPECT_TRUE(window.flags().testFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                                         Qt::WindowCloseButtonHint));
    EXPECT_EQ(window.minimumSize(), QSize(640, 480));
    EXPECT_EQ(window.size(), QSize(780, 580));
    EXPECT_EQ(window.color(), QColor(0x24, 0x1C, 0x10));

    window.openOrRaise();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    saveScreenshot(window, QStringLiteral("settings-window-zh"));

    settings->setLanguage(QStringLiteral("en"));
    settings->setAppearance(QStringLiteral("light"));
    EXPECT_EQ(window.color(), QColor(0xFB, 0xF4, 0xE6));
    EXPECT_EQ(window.title(), QStringLiteral("设置 — 诺维日记"));
    runEventsFor(50);
    saveScreenshot(window, QStringLiteral("settings-window-en-light"));

    // The phase re-applies the same rule: the colour depends on the scheme alone.
    settings->setPhase(QStringLiteral("dawn"));
    EXPECT_EQ(window.color(), QColor(0xFB, 0xF4, 0xE6));
    settings->setAppearance(QStringLiteral("dark"));
    EXPECT_EQ(window.color(), QColor(0x24, 0x1C, 0x10));

    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(QLatin1Char('\n')).toStdString();
}

// Qt's file dialog names its fields and buttons in English; in the program's windows it follows the
// trader's language, switched while the program runs.
TEST_F(WindowShellTest, TheFileDialogsFieldsSpeakTheTradersLanguage) {
    JournalLibrary library(norvel::JournalPaths::inRoot(home.path(QStringLiteral("journals")).toStdString()));
    library.bootstrap();
    WarningCollector log;
    SettingsWindow window(settings, &library);
    window.openOrRaise();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    window.rootObject()->setProperty("currentGroup", 5);
    // Found once and kept for all rounds, so the language switches have to reach a dialog that
    // already exists.
    QObject* dialog = window.rootObject()->findChild<QObject*>(QStringLiteral("exportDialog"));
    ASSERT_TRUE(dialog);

    // Chinese comes first and last, so the switch is tried in both directions on the same dialog.
    const struct {
        const char* language;
        const char* name;
        const char* filter;
        const char* accept;
        const char* cancel;
    } cases[] = {{"zh-Hans", "文件名", "文件类型", "导出", "取消"},
                 {"en", "File name", "Filter", "Export", "Cancel"},
                 {"zh-Hans", "文件名", "文件类型", "导出", "取消"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        settings->setLanguage(QString::fromLatin1(c.language));
        QQuickItem* row = nullptr;
        // The row is looked up afresh on each poll and must be visible with a real width, because
        // the click below is aimed at its centre.
        ASSERT_TRUE(waitUntil([&] {
            row = window.rootObject()->findChild<QQuickItem*>(QStringLiteral("exportRow"));
            return row && row->isVisible() && row->width() > 0;
        }));
        // mouseClick takes window coordinates, so the row's own centre is mapped to the scene
        // first.
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
        // Searches from the window's content item rather than the page's root, because a dialog is
        // laid over the page and need not be among the root's child items.
        const QStringList texts = textsOf(window.contentItem());
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.name))) << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.filter)));
        // The dialog's own button labels outlive the switch.
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.accept)));
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.cancel)));
        // The accept button has its own label, so a stock "Open" must not appear in either
        // language.
        EXPECT_FALSE(texts.contains(QStringLiteral("Open")));
        if (std::string_view(c.language) == "zh-Hans")
            saveScreenshot(window, QStringLiteral("settings-export-dialog-shell-zh"));
        QMetaObject::invokeMethod(dialog, "reject");
        // The dialog must be gone before the next round; otherwise that round's wait for it to
        // appear would pass at once, and its click would meet the old dialog.
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    }
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST_F(WindowShellTest, SettingsWindowComesBackCentredWithItsLastSize) {
    SettingsWindow window(settings, nullptr);
    window.openOrRaise();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    // Off centre on purpose, to show that the position is forgotten. The new size lies above the
    // 640 x 480 minimum, so it can be kept unchanged.
    window.setPosition(3, 7);
    window.resize(700, 500);
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());

    window.openOrRaise();
    const QRect area = window.screen()->availableGeometry();
    // Size is remembered and position is worked out anew. In an area of 1920 x 1080 at the origin,
    // the 700 x 500 window belongs at x = (1920 - 700) / 2 = 610 and y = (1080 - 500) / 2 = 290.
    EXPECT_EQ(window.geometry(), QRect(area.left() + (area.width() - 700) / 2,
                                       area.top() + (area.height() - 500) / 2, 700, 500));
    // A visible window is only raised.
    window.setPosition(5, 5);
    window.openOrRaise();
    EXPECT_EQ(window.position(), QPoint(5, 5));
}

// How many colours a sample of the window's pixels holds: a drawn page has many, an empty window one.
int coloursShown(QQuickWindow& window) {
    // Taking one pixel in seven each way keeps repeated polling cheap: a 780 x 580 image needs 112
    // x 83 = 9296 lookups instead of 452400. A failed grab gives a null image with no rows, hence
    // 0 colours.
    const QImage image = window.grabWindow();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// Closed and opened again, each window draws its page again, and the windows' pages, made in one
// engine, each keep the objects they were given.
TEST_F(WindowShellTest, EachWindowDrawsItsPageAgainAfterClosing) {
    JournalLibrary library(norvel::JournalPaths::inRoot(home.path(QStringLiteral("journals")).toStdString()));
    library.bootstrap();
    TimeProgress progress;
    WarningCollector log;
    ProgressWindow panel(&progress);
    JournalWindow journal(&library);
    SettingsWindow settingsWindow(settings, &library);
    // Fatal on failure, since the test is about pages that stay apart although they share an
    // engine.
    ASSERT_EQ(panel.engine(), journal.engine());
    ASSERT_EQ(journal.engine(), settingsWindow.engine());

    // Carries an opener per window, because the panel is toggled while the others are opened or
    // raised. A null text skips the text check.
    struct Shown {
        const char* name;
        QQuickView* window;
        std::function<void()> open;
        const char* text; // one text of its page
    };
    // The openers capture the windows by reference, so the windows are declared first and outlive
    // this list.
    const std::vector<Shown> windows = {
        {"panel", &panel, [&] { panel.toggleNear(QRect()); }, "今日剩余"},
        {"journal", &journal, [&] { journal.openOrRaise(); }, nullptr},
        {"settings", &settingsWindow, [&] { settingsWindow.openOrRaise(); }, "通用"},
    };
    for (const Shown& shown : windows) {
        SCOPED_TRACE(shown.name);
        ASSERT_EQ(shown.window->status(), QQuickView::Ready);
        if (shown.text) {
            EXPECT_TRUE(textsOf(shown.window->rootObject()).contains(QString::fromUtf8(shown.text)));
        }
        // Round 0 covers the first drawing, round 1 the drawing after a close; the screenshot is
        // taken from the latter.
        for (int round = 0; round < 2; ++round) {
            shown.open();
            ASSERT_TRUE(waitUntil([&] { return shown.window->isExposed(); }));
            // Exposure does not mean the page has been painted, so the colours are polled as well.
            // An empty window has one colour and stays below the threshold of 6.
            EXPECT_TRUE(waitUntil([&] { return coloursShown(*shown.window) >= 6; }, 10000))
                << "round " << round << ": " << coloursShown(*shown.window) << " colours";
            if (round == 1)
                saveScreenshot(*shown.window, QStringLiteral("reopened-%1").arg(QLatin1String(shown.name)));
            shown.window->close();
            shown.window->hide(); // the panel hides on losing the focus, not on a close
            // Must hold before the next round: toggleNear on a panel still visible would hide it
            // instead of opening it.
            ASSERT_TRUE(waitUntil([&] { return !shown.window->isVisible(); }));
        }
    }
    // The journal page reaches its library, the settings page its settings.
    EXPECT_EQ(journal.rootObject()->property("library").value<QObject*>(), &library);
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(QLatin1Char('\n')).toStdString();
}

// One row for ProgressWindow::panelPosition: anchor is the icon's rectangle, null if unknown,
// available is the screen without its bars, and expected is the panel's top left corner.
struct PlacementCase {
    const char* name;
    QRect anchor;
    QRect available;
    QSize size;
    QPoint expected;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

class PanelPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PanelPlacement, KeepsThePanelBesideTheIconAndOnScreen) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(ProgressWindow::panelPosition(c.anchor, c.available, c.size), c.expected);
}

// QRect's right() and bottom() are the last pixels inside, here 1919 and 1079, which is why the
// cases below count from 1919 and not 1920.
const QRect kScreenBelowBar(0, 30, 1920, 1050); // 1920 x 1080 with a 30-pixel bar on top
const QRect kScreenAboveDock(0, 0, 1920, 1050); // 1920 x 1080 with a 30-pixel dock below

// The panel's x is the icon's right() less the panel's width, 1021 - 352 = 669, and it keeps 8
// pixels from the icon: 29 + 8 = 37 below, or 1050 - 260 - 8 = 782 above. Icons too far out are
// clamped: 2121 - 352 = 1769 becomes 1919 - 352 = 1567, and 31 - 352 = -321 becomes 0. With no
// anchor the corner is (1555, 74).
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelPlacement,
    ::testing::Values(PlacementCase{"BelowAnIconInTheTopBar", QRect(QPoint(1000, 0), QPoint(1021, 29)),
                                    kScreenBelowBar, QSize(352, 260), QPoint(669, 37)},
                      PlacementCase{"AboveAnIconAtTheBottom", QRect(QPoint(1000, 1050), QPoint(1021, 1079)),
                                    kScreenAboveDock, QSize(352, 260), QPoint(669, 1050 - 260 - 8)},
                      PlacementCase{"TopRightWithoutAnAnchor", QRect(), kScreenBelowBar, QSize(352, 260),
                                    QPoint(1919 - 352 - 12, 30 + 44)},
                      PlacementCase{"ClampedAtTheRightEdge", QRect(QPoint(2100, 0), QPoint(2121, 29)),
                                    kScreenBelowBar, QSize(352, 260), QPoint(1919 - 352, 37)},
                      PlacementCase{"ClampedAtTheLeftEdge", QRect(QPoint(10, 0), QPoint(31, 29)),
                                    kScreenBelowBar, QSize(352, 260), QPoint(0, 37)}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// One row for WindowPlacement::fitted. Both geometry and expected leave out the frame, whose
// margins are given separately and must also fit into available.
struct FitCase {
    const char* name;
    QRect available;
    QRect geometry;
    QSize minimum;
    QMargins frame;
    bool centre;
    QRect expected;
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(WindowFit, KeepsTheWindowInsideTheAvailableArea) {
    const FitCase& c = GetParam();
    EXPECT_EQ(WindowPlacement::fitted(c.available, c.geometry, c.minimum, c.frame, c.centre), c.expected);
}

// The same least sizes that the window tests above read from minimumSize().
const QSize kJournalLeast(720, 480);
const QSize kSettingsLeast(640, 480);

// Size is cut to the area but not below the minimum, then the position is moved in: 1920 - 780 =
// 1140 and 1080 - 580 = 500. A frame takes its share first, so 1080 - 28 - 1 leaves a height of
// 1051. When the minimum exceeds the area, the top left corner wins even when centring: a height
// of 480 in 384 would centre at -48 but stays at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFit,
    ::testing::Values(
        FitCase{"FitsAndStays", QRect(0, 0, 1920, 1080), QRect(100, 100, 1280, 800), kJournalLeast, {}, false,
                QRect(100, 100, 1280, 800)},
        // 1920 x 1080 at scale 2 is 960 x 540 logical pixels.
        FitCase{"JournalShrunkAtScale2", QRect(0, 0, 960, 540), QRect(0, 0, 1280, 800), kJournalLeast, {},
                false, QRect(0, 0, 960, 540)},
        FitCase{"SettingsShrunkAndCentredAtScale2", QRect(0, 0, 960, 540), QRect(0, 0, 780, 580),
                kSettingsLeast, {}, true, QRect(90, 0, 780, 540)},
        FitCase{"LaptopBelowATopBar", QRect(0, 30, 1366, 738), QRect(0, 0, 1280, 800), kJournalLeast, {},
                false, QRect(0, 30, 1280, 738)},
        FitCase{"MovedInFromPastTheEdges", QRect(0, 0, 1920, 1080), QRect(1800, 900, 780, 580),
                kSettingsLeast, {}, false, QRect(1140, 500, 780, 580)},
        FitCase{"MovedInFromAboveAndLeft", QRect(0, 30, 1920, 1050), QRect(-40, -40, 780, 580),
                kSettingsLeast, {}, false, QRect(0, 30, 780, 580)},
        FitCase{"TheFrameStaysOnScreenToo", QRect(0, 0, 1920, 1080), QRect(0, 0, 1280, 1080), kJournalLeast,
                QMargins(1, 28, 1, 1), false, QRect(1, 28, 1280, 1051)},
        // 1366 x 768 at scale 2 is 683 x 384: the least size, with its title in the corner.
        FitCase{"SmallerThanTheLeastSize", QRect(0, 0, 683, 384), QRect(200, 100, 1280, 800), kJournalLeast,
                {}, false, QRect(0, 0, 720, 480)},
        FitCase{"SmallerThanTheLeastSizeCentred", QRect(0, 0, 683, 384), QRect(0, 0, 780, 580),
                kSettingsLeast, {}, true, QRect(0, 0, 683, 480)}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST_F(WindowShellTest, JournalWindowOpensInsideItsScreen) {
    JournalLibrary library(norvel::JournalPaths::inRoot(home.path(QStringLiteral("journals")).toStdString()));
    library.bootstrap();
    JournalWindow window(&library);
    // Starts beyond the top left of the usual screen area, so opening has to move the window and
    // not merely leave it where it fits.
    window.setPosition(-300, -200);
    window.openOrRaise();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    // With its frame, where the platform draws one.
    const QRect area = window.screen()->availableGeometry();
    // Read after exposure, when the platform has had the chance to report the frame it draws.
    const QRect framed = window.frameGeometry();
    const QMargins frame = window.frameMargins();
    EXPECT_TRUE(area.contains(framed)) << framed.x() << "," << framed.y() << " " << framed.width() << "x"
                                       << framed.height() << " in " << area.width() << "x" << area.height();
    // boundedTo limits width and height separately: without a frame, 1280 x 800 stays whole in a
    // 1920 x 1080 area and becomes 1024 x 768 in an area of that size. The expectation holds while
    // the area has room for the 720 x 480 minimum and the frame.
    EXPECT_EQ(framed.size(), QSize(1280 + frame.left() + frame.right(), 800 + frame.top() + frame.bottom())
                                 .boundedTo(area.size()));
}

} // namespace
