#include "JournalViewRig.h"

// The store keeps the card's day itself, so that the card's date and the almanac below it are of one day;
// this stand-in keeps one too.
class DayKeepingCalendar : public CalendarStandIn {
    Q_OBJECT
    Q_PROPERTY(QString dateLabel MEMBER dateLabel NOTIFY dayChanged)
    Q_PROPERTY(QString weekday MEMBER weekday NOTIFY dayChanged)
    Q_PROPERTY(QString lunar MEMBER lunar NOTIFY dayChanged)

  public:
    void setDay(const QString& label, const QString& weekdayName, const QString& lunarLine) {
        dateLabel = label;
        weekday = weekdayName;
        lunar = lunarLine;
        emit dayChanged();
        emit changed();
    }

    QString dateLabel;
    QString weekday;
    QString lunar;

  signals:
    void dayChanged();
};

// The store tells the earnings' failure apart from the events'.
class EarningsFailingCalendar : public CalendarStandIn {
    Q_OBJECT
    Q_PROPERTY(QString earningsError MEMBER earningsError NOTIFY changed)

  public:
    QString earningsError;
};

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

QVariantMap earning(const QString& id, const QString& code, const QString& company) {
    return QVariantMap{{"id", id},         {"unix", 1715270400}, {"code", code},
                       {"company", company}, {"mark", "BMO"},      {"eps", "EPS 1.2"}};
}

class SideCard : public JournalViewTest {
  protected:
    // Puts the day-keeping calendar in the stand-in's place.
    void useDayKeepingCalendar() {
        view->rootContext()->setContextProperty(QStringLiteral("calendarStore"), &dayCalendar);
        settle();
    }
    QString shownText(const char* name) const {
        QQuickItem* item = one(QString::fromLatin1(name), card());
        return shown(item) ? item->property("text").toString() : QString();
    }
    QList<qreal> heights(const char* name) const {
        QList<qreal> out;
        for (QQuickItem* row : visible(QString::fromLatin1(name), card()))
            out << row->height();
        return out;
    }

    void useEarningsFailingCalendar() {
        view->rootContext()->setContextProperty(QStringLiteral("calendarStore"), &failingCalendar);
        settle();
    }

    // After the view in TearDown.
    DayKeepingCalendar dayCalendar;
    EarningsFailingCalendar failingCalendar;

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

namespace {

// The card's date, weekday and lunar line are the store's day, which moves at midnight with the almanac and
// the lists, never the library's today beside an almanac of another day.
TEST_F(SideCard, DateWeekdayAndLunarLineAreTheStoresDay) {
    stageTradingJournal();
    open();
    dayCalendar.set([](CalendarStandIn& c) {
        c.events = macroEvents(3);
        c.seal = QStringLiteral("守正");
        c.yi = QStringLiteral("轻仓防守 · 步步为营");
        c.ji = QStringLiteral("情绪上头 · 赌徒心态");
    });
    dayCalendar.setDay(QStringLiteral("5月10日"), QStringLiteral("周五"), QStringLiteral("农历四月初三"));
    useDayKeepingCalendar();
    EXPECT_EQ(shownText("cardDate"), QStringLiteral("5月10日"));
    EXPECT_EQ(shownText("cardWeekday"), QStringLiteral("周五"));
    EXPECT_EQ(shownText("cardLunar"), QStringLiteral("农历四月初三"));
    EXPECT_EQ(rows("macroRow"), 3);

    // Midnight: the store empties its lists, takes the new day's almanac and loads; the card follows.
    dayCalendar.set([](CalendarStandIn& c) {
        c.events = {};
        c.loading = true;
        c.seal = QStringLiteral("安居");
        c.yi = QStringLiteral("复盘总结 · 陪伴家人");
        c.ji = QStringLiteral("盯盘焦虑 · 周末加仓");
    });
    dayCalendar.setDay(QStringLiteral("5月11日"), QStringLiteral("周六"), QStringLiteral("农历四月初四"));
    EXPECT_EQ(shownText("cardDate"), QStringLiteral("5月11日"));
    EXPECT_EQ(shownText("cardWeekday"), QStringLiteral("周六"));
    EXPECT_EQ(shownText("cardLunar"), QStringLiteral("农历四月初四"));
    EXPECT_EQ(rows("macroRow"), 0);
    EXPECT_TRUE(texts().contains(QStringLiteral("加载中…")));
    dayCalendar.set([](CalendarStandIn& c) {
        c.loading = false;
        c.isWeekend = true;
        c.events = macroEvents(2);
    });
    EXPECT_EQ(rows("macroRow"), 2);
    screenshot(QStringLiteral("side-card-new-day-zh"));

    // A reply that could not be read: the kept rows and the reason, in the interface language; no stamp.
    settings->setLanguage(QStringLiteral("en"));
    dayCalendar.setDay(QStringLiteral("May 11"), QStringLiteral("Sat"), QStringLiteral("农历四月初四"));
    dayCalendar.set([](CalendarStandIn& c) {
        c.seal = QStringLiteral("REST");
        c.yi = QStringLiteral("Review the week · Family time");
        c.ji = QStringLiteral("Weekend FOMO · Adding risk");
        c.error = QStringLiteral("Calendar data could not be read");
    });
    settle();
    EXPECT_EQ(shownText("cardDate"), QStringLiteral("May 11"));
    EXPECT_EQ(shownText("cardWeekday"), QStringLiteral("Sat"));
    EXPECT_TRUE(texts().contains(QStringLiteral("Calendar data could not be read")));
    EXPECT_EQ(rows("macroRow"), 2);
    screenshot(QStringLiteral("side-card-unreadable-en"));
    dayCalendar.set([](CalendarStandIn& c) { c.events = {}; });
    EXPECT_TRUE(texts().contains(QStringLiteral("Calendar data could not be read")));
    EXPECT_EQ(rows("nothingStamp"), 0);
    EXPECT_FALSE(texts().contains(QStringLiteral("休市")));

    expectNoWarnings();
}

// Rows are expanded by their id, and the store's ids are unique (the same ticker given with and without its
// suffix gets "#2"): a click opens its own row alone.
TEST_F(SideCard, EachRowExpandsAlone) {
    stageTradingJournal();
    const QString longName = QStringLiteral("Berkshire Hathaway Inc. Class B common stock and its many subsidiaries");
    calendar.set([&](CalendarStandIn& c) {
        c.earnings = {earning(QStringLiteral("1715270400-BRK.US"), QStringLiteral("BRK.US"), longName),
                      earning(QStringLiteral("1715270400-BRK.US#2"), QStringLiteral("BRK.US"), longName),
                      earning(QStringLiteral("1715270400-AAPL.US"), QStringLiteral("AAPL.US"),
                              QStringLiteral("Apple Inc. designs, makes and sells phones and computers"))};
        // Three long titles; the first two as a reply that repeats an id leaves them.
        const QStringList ids = {QStringLiteral("same"), QStringLiteral("same#2"), QStringLiteral("other")};
        QVariantList events = macroEvents(3);
        for (qsizetype i = 0; i < events.size(); ++i) {
            QVariantMap event = events[i].toMap();
            event.insert(QStringLiteral("id"), ids[i]);
            event.insert(QStringLiteral("title"),
                         QStringLiteral("美国至5月10日当周季调后初请失业金人数与续请失业金人数以及四周均值"));
            events[i] = event;
        }
        c.events = events;
    });
    open();

    const QList<qreal> eventsFolded = heights("macroRow");
    ASSERT_EQ(eventsFolded.size(), 3);
    click(visible(QStringLiteral("macroRow"), card()).value(0));
    QList<qreal> now = heights("macroRow");
    EXPECT_GT(now[0], eventsFolded[0]);
    EXPECT_EQ(now[1], eventsFolded[1]);
    EXPECT_EQ(now[2], eventsFolded[2]);

    click(one(QStringLiteral("tab-earnings"), card()));
    const QList<qreal> folded = heights("earningsRow");
    ASSERT_EQ(folded.size(), 3);
    click(visible(QStringLiteral("earningsRow"), card()).value(0));
    now = heights("earningsRow");
    EXPECT_GT(now[0], folded[0]);
    EXPECT_EQ(now[1], folded[1]);
    EXPECT_EQ(now[2], folded[2]);
    click(visible(QStringLiteral("earningsRow"), card()).value(1));
    now = heights("earningsRow");
    EXPECT_GT(now[0], folded[0]);
    EXPECT_GT(now[1], folded[1]);
    EXPECT_EQ(now[2], folded[2]);
    click(visible(QStringLiteral("earningsRow"), card()).value(0));
    now = heights("earningsRow");
    EXPECT_EQ(now[0], folded[0]);
    EXPECT_GT(now[1], folded[1]);
    screenshot(QStringLiteral("side-card-earnings-expanded-zh"));

    expectNoWarnings();
}

// Earnings that could not be loaded say so on their tab, never that the day has none, and the events beside
// them are untouched; lists on the card stay while a new load runs.
TEST_F(SideCard, FailedEarningsSaySoOnTheirTab) {
    stageTradingJournal();
    open();
    failingCalendar.set([](CalendarStandIn& c) { c.events = macroEvents(3); });
    failingCalendar.earningsError = QStringLiteral("财报数据暂时无法获取");
    useEarningsFailingCalendar();
    EXPECT_EQ(rows("macroRow"), 3);
    EXPECT_FALSE(texts().contains(QStringLiteral("财报数据暂时无法获取")));

    click(one(QStringLiteral("tab-earnings"), card()));
    EXPECT_EQ(shownText("tabError"), QStringLiteral("财报数据暂时无法获取"));
    EXPECT_EQ(rows("nothingStamp"), 0);
    EXPECT_FALSE(texts().contains(QStringLiteral("本日无事")));
    screenshot(QStringLiteral("side-card-earnings-failed-zh"));

    settings->setLanguage(QStringLiteral("en"));
    failingCalendar.set([](CalendarStandIn& c) {
        static_cast<EarningsFailingCalendar&>(c).earningsError =
            QStringLiteral("Earnings could not be loaded");
    });
    settle();
    EXPECT_EQ(shownText("tabError"), QStringLiteral("Earnings could not be loaded"));
    EXPECT_EQ(rows("nothingStamp"), 0);
    screenshot(QStringLiteral("side-card-earnings-failed-en"));

    // Tried again and answered: the reports replace the message.
    failingCalendar.set([](CalendarStandIn& c) { c.loading = true; });
    EXPECT_TRUE(texts().contains(QStringLiteral("Loading…")));
    failingCalendar.set([](CalendarStandIn& c) {
        c.loading = false;
        c.earnings = {earning(QStringLiteral("e1"), QStringLiteral("NVDA.US"), QStringLiteral("NVIDIA"))};
        static_cast<EarningsFailingCalendar&>(c).earningsError.clear();
    });
    EXPECT_EQ(rows("earningsRow"), 1);
    EXPECT_FALSE(texts().contains(QStringLiteral("Earnings could not be loaded")));

    // The next load leaves the shown rows in place until its reply arrives.
    failingCalendar.set([](CalendarStandIn& c) { c.loading = true; });
    EXPECT_EQ(rows("earningsRow"), 1);
    click(one(QStringLiteral("tab-macro"), card()));
    EXPECT_EQ(rows("macroRow"), 3);
    EXPECT_TRUE(texts().contains(QStringLiteral("Loading…")));

    expectNoWarnings();
}

} // namespace

#include "SideCardTest.moc"
