/*
 * Loads the journal window on a staged trading journal and takes it through two languages, two
 * widths and two palettes, checking which items and texts are shown and saving a screenshot of
 * each state. It is one long test whose steps build on each other: the day clicked in the list
 * stays chosen for the later pictures, and each switch of language, size or palette starts from
 * the state before it.
 */
#include "JournalViewRig.h"

namespace {

class JournalWindowLook : public JournalViewTest {};

// The seeded journal in both languages, at full width and as a side-by-side tile, with pictures.
TEST_F(JournalWindowLook, FullAndNarrowInBothLanguages) {
    stageTradingJournal();
    // Filled before open(), so the window's first bindings already read these values.
    calendar.set([](CalendarStandIn& c) {
        c.yi = QStringLiteral("复盘 · 减仓 · 设止损");
        c.ji = QStringLiteral("追高 · 满仓 · 逆势加仓");
        c.seal = QStringLiteral("守");
        c.lucky = QStringLiteral("东南");
        c.sha = QStringLiteral("正西");
        c.events = {
            QVariantMap{{"id", "cpi"},
                        {"time", "21:30"},
                        {"country", "美国"},
                        {"title", "11月CPI年率"},
                        {"importance", 3},
                        {"values", "前值 3.0% · 预期 2.9%"}},
            QVariantMap{{"id", "claims"},
                        {"time", "21:30"},
                        {"country", "美国"},
                        {"title", "当周初请失业金人数"},
                        {"importance", 2},
                        {"values", ""}},
            QVariantMap{{"id", "ecb"},
                        {"time", "22:45"},
                        {"country", "欧元区"},
                        {"title", "欧洲央行公布利率决议"},
                        {"importance", 3},
                        {"values", "前值 2.15%"}},
        };
    });
    open();
    // The count starts at zero with the fixture, so loading the window must ask for the calendar
    // exactly once.
    EXPECT_EQ(calendar.loadRequests, 1);

    for (const char* name :
         {"navColumn", "dayList", "dayPage", "inspector", "columnModeButton", "inspectorButton"})
        EXPECT_TRUE(shown(one(QString::fromLatin1(name)))) << name;
    // Each expected string must equal one item's whole text; a longer text that merely contains it
    // does not count.
    const QStringList zh = shownTexts();
    for (const char* text : {"交易日记", "长线仓位", "Scalping", "日记本", "标签", "BTC", "交易日历",
                             "月度总览", "宏观", "财报", "搜索条目…", "宜", "忌", "吉神 东南  ·  煞方 正西"})
        EXPECT_TRUE(zh.contains(QString::fromUtf8(text))) << text;
    // These two depend on the day the test runs, so they are compared with the library's own
    // wording.
    EXPECT_TRUE(zh.contains(library->todayDateLabel()));
    EXPECT_TRUE(zh.contains(library->selectedDayStamp()));
    screenshot(QStringLiteral("journal-full-zh"));

    settings->setLanguage(QStringLiteral("en"));
    settle();
    screenshot(QStringLiteral("journal-full-en"));

    // The day of the positions, chosen in the day list: the page scrolls to it.
    const auto rows = visible(QStringLiteral("dayRow"));
    // Stops the test here on any other count, as rows[2] below needs three rows.
    ASSERT_EQ(rows.size(), 3);
    click(rows[2]);
    // 1003 is the id that day(3, ...) gave the staged day with positions.
    EXPECT_EQ(library->selectedEntryId(), idText(numberedId(1003)));
    settle(300);
    // Only the labels change language: 东南 and 正西 come from the calendar as set above and stay as
    // they are.
    const QStringList en = shownTexts();
    for (const char* text :
         {"JOURNALS", "TAGS", "TRADING CALENDAR", "MONTHLY OVERVIEW", "Search entries…", "DO", "AVOID",
          "LUCKY 东南", "AVOID 正西", "BTCUSDT PERP", "Open → Close VWAP", "Net PnL"})
        EXPECT_TRUE(en.contains(QString::fromUtf8(text))) << text;
    screenshot(QStringLiteral("journal-full-en-positions"));
    settings->setLanguage(QStringLiteral("zh-Hans"));
    settle();
    EXPECT_TRUE(shownTexts(one(QStringLiteral("dayPage"))).contains(QStringLiteral("BTCUSDT 永续")));
    screenshot(QStringLiteral("journal-full-zh-positions"));

    // Half the screen: the page alone, without the column buttons.
    view->resize(720, 900);
    settle();
    for (const char* name : {"navColumn", "dayList", "inspector", "columnModeButton", "inspectorButton"})
        EXPECT_FALSE(shown(one(QString::fromLatin1(name)))) << name;
    EXPECT_TRUE(shown(one(QStringLiteral("dayPage"))));
    EXPECT_TRUE(shown(one(QStringLiteral("todayButton"))));
    screenshot(QStringLiteral("journal-narrow-zh"));
    settings->setLanguage(QStringLiteral("en"));
    // No settle() is needed after the switch, as screenshot() waits 120 ms before saving.
    screenshot(QStringLiteral("journal-narrow-en"));

    // The light palette, full width.
    settings->setLanguage(QStringLiteral("zh-Hans"));
    view->resize(1440, 900);
    settle();
    // SetUp() puts dark and night back before each test, so the light palette does not carry over.
    settings->setAppearance(QStringLiteral("light"));
    settings->setPhase(QStringLiteral("day"));
    screenshot(QStringLiteral("journal-full-zh-light"));

    // Checked last so that warnings from every switch above count too, not just those from
    // loading.
    expectNoWarnings();
}

} // namespace
