#include "JournalViewRig.h"

namespace {

QVariantList macroEvents(int count) {
    QVariantList events;
    for (int i = 0; i < count; ++i) {
        QVariantMap event{{"id", QStringLiteral("e%1").arg(i)},
                          {"time", QStringLiteral("%1:30").arg(8 + i, 2, 10, QLatin1Char('0'))},
                          {"unix", 1797000000 + i * 3600},
                          {"country", i % 2 ? QStringLiteral("美国") : QStringLiteral("欧元区")},
                          {"title", QStringLiteral("经济数据 %1：季调后非农就业人口变动与失业率").arg(i + 1)},
                          {"values", i % 3 ? QStringLiteral("前值 %1%").arg(i) : QString()}};
        if (i > 0)
            event.insert(QStringLiteral("importance"), i % 4);
        events << event;
    }
    return events;
}

class SideCard : public JournalViewTest {
  protected:
    QQuickItem* card() const { return one(QStringLiteral("inspector")); }
    int rows(const char* name) const { return visible(QString::fromLatin1(name), card()).size(); }
    QStringList texts() const { return shownTexts(card()); }
    int stars(QQuickItem* row) const {
        int n = 0;
        for (QQuickItem* icon : visible(QString(), row))
            n += icon->property("name").toString() == QStringLiteral("star.fill");
        return n;
    }
};

// The side card's events, earnings and almanac from the calendar store, and its month calendar.
TEST_F(SideCard, EventsEarningsAlmanacAndMonth) {
    stageTradingJournal();
    calendar.set([](CalendarStandIn& c) { c.loading = true; });
    open();
    EXPECT_EQ(calendar.loadRequests, 1);
    EXPECT_TRUE(texts().contains(QStringLiteral("加载中…")));
    EXPECT_EQ(rows("macroRow"), 0);

    // Twelve events: eight shown, and the rest behind the more-rows text.
    calendar.set([](CalendarStandIn& c) {
        c.loading = false;
        c.events = macroEvents(12);
        c.seal = QStringLiteral("守");
    });
    settle();
    EXPECT_EQ(rows("macroRow"), 8);
    QQuickItem* more = one(QStringLiteral("moreRows"), card());
    ASSERT_TRUE(shown(more));
    EXPECT_TRUE(shownTexts(more).contains(QStringLiteral("还有 4 项 ›")));
    // Importance 0 or none shows one star, 2 two and 3 three.
    const auto macro = visible(QStringLiteral("macroRow"), card());
    EXPECT_EQ(stars(macro[0]), 1);
    EXPECT_EQ(stars(macro[4]), 1);
    EXPECT_EQ(stars(macro[2]), 2);
    EXPECT_EQ(stars(macro[3]), 3);
    screenshot(QStringLiteral("side-card-events-zh"));

    click(withText(QStringLiteral("还有 4 项 ›"), card()));
    EXPECT_EQ(rows("macroRow"), 12);
    EXPECT_FALSE(shown(one(QStringLiteral("moreRows"), card())));
    ASSERT_TRUE(shown(one(QStringLiteral("pinnedMonthHeader"), card())));
    EXPECT_EQ(rows("calendarCell"), 0);
    screenshot(QStringLiteral("side-card-all-events-zh"));
    click(one(QStringLiteral("pinnedMonthHeader"), card()));
    EXPECT_EQ(rows("macroRow"), 8);
    EXPECT_GE(rows("calendarCell"), 28);

    // A row opens to its whole title and closes again.
    const auto title = [&](int i) { return visible(QStringLiteral("macroRow"), card()).value(i); };
    const qreal folded = title(1)->height();
    click(title(1));
    EXPECT_GE(title(1)->height(), folded);
    click(title(1));
    EXPECT_EQ(title(1)->height(), folded);

    // The sort button tells the store and says which order is shown.
    click(one(QStringLiteral("sortButton"), card()));
    EXPECT_EQ(calendar.sortRequests, QList<bool>{true});
    EXPECT_TRUE(texts().contains(QStringLiteral("按重要")));
    click(one(QStringLiteral("sortButton"), card()));
    EXPECT_EQ(calendar.sortRequests, (QList<bool>{true, false}));
    EXPECT_TRUE(texts().contains(QStringLiteral("按时间")));

    // Earnings: no sort button, and the quiet stamp when there are none, even at the weekend.
    calendar.set([](CalendarStandIn& c) { c.isWeekend = true; });
    click(one(QStringLiteral("tab-earnings"), card()));
    EXPECT_FALSE(shown(one(QStringLiteral("sortButton"), card())));
    EXPECT_TRUE(texts().contains(QStringLiteral("本日无事")));
    calendar.set([](CalendarStandIn& c) {
        c.earnings = {QVariantMap{{"id", "nvda"},
                                  {"unix", 1797000000},
                                  {"code", "NVDA"},
                                  {"company", "英伟达"},
                                  {"mark", "盘后"},
                                  {"eps", "0.85"}}};
    });
    EXPECT_EQ(rows("earningsRow"), 1);
    EXPECT_FALSE(texts().contains(QStringLiteral("本日无事")));

    // No macro events: the market is closed at the weekend and quiet on a weekday.
    click(one(QStringLiteral("tab-macro"), card()));
    calendar.set([](CalendarStandIn& c) { c.events = {}; });
    EXPECT_TRUE(texts().contains(QStringLiteral("休市")));
    calendar.set([](CalendarStandIn& c) { c.isWeekend = false; });
    EXPECT_TRUE(texts().contains(QStringLiteral("本日无事")));
    // A failed fetch says so, rather than that nothing happens today.
    calendar.set([](CalendarStandIn& c) { c.error = QStringLiteral("日历服务暂时不可用"); });
    EXPECT_TRUE(texts().contains(QStringLiteral("日历服务暂时不可用")));
    EXPECT_FALSE(texts().contains(QStringLiteral("本日无事")));

    // The almanac in English: the avoid badge, and the lucky and evil directions on two lines.
    calendar.set([](CalendarStandIn& c) {
        c.error.clear();
        c.yi = QStringLiteral("Review, trim, set stops");
        c.ji = QStringLiteral("Chase, all-in");
        c.lucky = QStringLiteral("southeast");
        c.sha = QStringLiteral("west");
    });
    settings->setLanguage(QStringLiteral("en"));
    settle();
    for (const char* text :
         {"DO", "AVOID", "LUCKY southeast", "AVOID west", "Macro", "Earnings", "Realized Total"})
        EXPECT_EQ(texts().contains(QString::fromLatin1(text)), std::string(text) != "Realized Total") << text;

    // The month: back to November shows the month's result; a day with an entry can be chosen.
    const QString december = library->calendarMonthLabel();
    click(one(QStringLiteral("previousMonth"), card()));
    EXPECT_NE(library->calendarMonthLabel(), december);
    EXPECT_TRUE(texts().contains(QStringLiteral("Realized Total")));
    EXPECT_TRUE(texts().contains(QStringLiteral("+328.23 USDT")));
    QQuickItem* twentieth = nullptr;
    QQuickItem* nineteenth = nullptr;
    for (QQuickItem* cell : visible(QStringLiteral("calendarCell"), card())) {
        const QVariant data = cell->property("modelData");
        if (field(data, "dayNumber").toString() == QStringLiteral("20"))
            twentieth = cell;
        if (field(data, "dayNumber").toString() == QStringLiteral("19"))
            nineteenth = cell;
    }
    ASSERT_NE(twentieth, nullptr);
    EXPECT_EQ(field(twentieth->property("modelData"), "state").toString(), QStringLiteral("up"));
    const QString selected = library->selectedEntryId();
    click(nineteenth);
    EXPECT_EQ(library->selectedEntryId(), selected);
    click(twentieth);
    EXPECT_EQ(library->selectedEntryId(), idText(numberedId(1003)));
    // Never past the current month.
    click(one(QStringLiteral("nextMonth"), card()));
    click(one(QStringLiteral("nextMonth"), card()));
    EXPECT_EQ(library->calendarMonthLabel(), december);

    // Folding the events leaves the month at the top.
    click(withText(QStringLiteral("TRADING CALENDAR"), card()));
    EXPECT_EQ(rows("macroRow") + rows("nothingStamp"), 0);
    EXPECT_GE(rows("calendarCell"), 28);

    expectNoWarnings();
}

} // namespace
