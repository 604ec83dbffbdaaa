/*
 * Runs a MacroCalendarStore against HTTP servers on the loopback address and checks what it asks
 * for, what it shows and when it signals a change. The fixture serves good replies for both
 * languages, makeStore injects a clock the test controls, and load starts a request and runs the
 * event loop until the store is idle. Tests then swap a route, the language or the clock and watch
 * the store react, often by recording its state inside the changed signal. The interface language
 * is a global setting, so each test holds it in a scope and sets it before the load that depends
 * on it.
 */
#include "calendar/MacroCalendarStore.h"

#include "CalendarTestSupport.h"
#include "support/qt/LoopbackHttpServer.h"

#include <QDate>
#include <QDateTime>
#include <QHostAddress>
#include <QNetworkInformation>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// One server answers for the services of both languages, so the path is what tells which service
// the store asked. Paths are compared whole, because the English macro path is also the beginning
// of the English earnings path.
const QString kEnglishMacroPath = QStringLiteral("/api/calendar");
const QString kChineseMacroPath = QStringLiteral("/apiv1/finance/macrodatas");
const QString kEnglishEarningsPath = QStringLiteral("/api/calendar/earnings");
const QString kChineseEarningsPath = QStringLiteral("/apiv1/finance/report/list");

// The China day of 2024-05-10 (a Friday): [start, end).
constexpr qint64 kDayStart = 1715270400;
// One day is 86400 seconds. The start is 16:00 UTC on 9 May, which is midnight in China at UTC+8.
// An event at exactly this end belongs to 11 May.
constexpr qint64 kDayEnd = 1715356800;

LoopbackHttpResponse delayed(LoopbackHttpResponse response, int ms) {
    response.delayMs = ms;
    return response;
}

// No HTTP status reaches the store in this case. The tests below rely on that difference: a
// dropped connection is tried again, while an error status is not.
LoopbackHttpResponse dropped() {
    LoopbackHttpResponse response;
    response.dropConnection = true;
    return response;
}

// A page a captive portal sends in place of the service's reply, with status 200.
LoopbackHttpResponse portalPage() {
    return LoopbackHttpResponse::text(
        200, "<!DOCTYPE html><html><head><title>Hotel Wi-Fi</title></head><body>Please sign in.</body></html>");
}

// An HTTP server that answers each request with status 200 and then sends its body one byte at a time, a
// space every few milliseconds after an opening "[", and never finishes it. Qt's transfer timeout, which
// counts only silence, never ends such a reply. With `answer` set it answers at once with that body.
class TrickleServer {
  public:
    // Listening without a port number lets the system pick a free one, which baseUrl() reads back.
    explicit TrickleServer(int everyMs = 25) : m_everyMs(everyMs) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    int requests() const { return m_requests; }
    int bytesTrickled() const { return m_bytes; }
    // QTcpServer makes itself the parent of the sockets it hands out, so its children are the
    // connections. A socket that has disconnected may still wait for its deferred deletion, which
    // is why the state is checked instead of counting children.
    int openConnections() const {
        int open = 0;
        for (const QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
            open += socket->state() == QAbstractSocket::ConnectedState;
        return open;
    }

    // Looked at when a request has arrived in full, so a test can set or clear it between two
    // loads to switch the behaviour of the running server.
    QByteArray answer;

  private:
    void accept() {
        // Several connections may be waiting when newConnection is handled, so the queue is
        // emptied in a loop.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        }
    }

    void read(QTcpSocket* socket) {
        // A request may arrive in pieces, so the bytes are collected on the socket until the blank
        // line that ends the headers. The "answered" mark keeps later bytes on the same connection
        // from starting a second reply or a second timer.
        const QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
        socket->setProperty("seen", seen);
        if (socket->property("answered").toBool() || !seen.contains("\r\n\r\n"))
            return;
        socket->setProperty("answered", true);
        ++m_requests;
        if (!answer.isEmpty()) {
            // The reply closes its connection, so the next request comes on a new socket with no
            // "answered" mark. disconnectFromHost() lets the written bytes go out before it
            // closes.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                          "Content-Length: " +
                          QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
            socket->disconnectFromHost();
            return;
        }
        // The promised length cannot be reached during a test: at one byte every 25 ms, 100000000
        // bytes take about 29 days. The spaces are legal JSON whitespace, so nothing received so
        // far is malformed, just unfinished.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n[");
        // The timer is a child of the socket and stops with it once the client has gone and the
        // socket is deleted.
        auto* tick = new QTimer(socket);
        QObject::connect(tick, &QTimer::timeout, socket, [this, socket] {
            // Counts a byte when the socket accepted it, which shows that the reply was still
            // moving and had not gone silent.
            if (socket->state() == QAbstractSocket::ConnectedState && socket->write(" ") == 1)
                ++m_bytes;
        });
        tick->start(m_everyMs);
    }

    QTcpServer m_server;
    int m_everyMs;
    int m_requests = 0;
    int m_bytes = 0;
};

// Builds a reply with one event. The importance is placed in the JSON without quotes, so "2"
// becomes the number 2, and the name is not escaped, so it must hold no quotes or backslashes. For
// kDayStart + 3600 the time reads 2024-05-09T17:00:00.000Z, which is 01:00 on 10 May in China.
QByteArray englishEventAt(qint64 unix, const char* name, const char* importance) {
    const QString time = QDateTime::fromSecsSinceEpoch(unix, Qt::UTC).toString(Qt::ISODateWithMs);
    return QStringLiteral(R"([{"time":"%1","name":"%2","countryCode":"US","importance":%3}])")
        .arg(time, QString::fromUtf8(name), QString::fromUtf8(importance))
        .toUtf8();
}

// GoogleTest builds a new fixture for each test, so routes and the request log start fresh. Stores
// are locals of the test body and are gone before the server is.
class CalendarStoreTest : public ::testing::Test {
  protected:
    // Tests also call this in their middle to put the good replies back after they have replaced a
    // route. It leaves the request log alone, so a test that counts requests afterwards clears the
    // log itself.
    void SetUp() override {
        ASSERT_TRUE(server.isListening());
        serve(kEnglishMacroPath, calendarFixture("english-macro.json"));
        serve(kChineseMacroPath, calendarFixture("chinese-macro.json"));
        serve(kEnglishEarningsPath, calendarFixture("english-earnings.json"));
        serve(kChineseEarningsPath, calendarFixture("chinese-earnings.json"));
    }

    void serve(const QString& path, const QByteArray& body) {
        server.route("GET", path, LoopbackHttpResponse::json(200, body));
    }

    // The Chinese earnings service sits below a path, which the request must keep.
    std::unique_ptr<MacroCalendarStore> makeStore(MacroCalendarStore::Clock clock,
                                                  const QUrl& englishEventsBase = QUrl()) {
        // The first address can be replaced on its own, which lets a test send the English events
        // to a slow server while the earnings still come from the ordinary one. The last address
        // ends in /apiv1/, and the store must append to it to arrive at kChineseEarningsPath.
        return std::make_unique<MacroCalendarStore>(englishEventsBase.isEmpty() ? server.baseUrl()
                                                                                : englishEventsBase,
                                                    server.baseUrl(), server.baseUrl(),
                                                    server.url(QStringLiteral("/apiv1/")), nullptr,
                                                    std::move(clock));
    }

    // Noon of that day, always.
    std::unique_ptr<MacroCalendarStore> makeStore(QDate today = QDate(2024, 5, 10)) {
        // At a fixed noon no day change can fall into a test that is not about one.
        return makeStore([today] { return QDateTime(today, QTime(12, 0)); });
    }

    // Works because loadIfNeeded() sets loading() before it returns; otherwise the wait would end
    // at once. The ASSERT leaves just this helper when the time runs out, and the test goes on
    // with its next line. A second call loads again even when the lists are already filled.
    static void load(MacroCalendarStore& store) {
        store.loadIfNeeded();
        ASSERT_TRUE(waitUntil([&] { return !store.loading(); }));
    }

    // Returns the first match, so a test that has loaded before clears the log first. A function
    // that returns a value cannot use ASSERT, so a failed search is recorded and an empty request
    // handed back.
    LoopbackHttpRequest requestTo(const QString& path) const {
        for (const LoopbackHttpRequest& request : server.requests())
            if (request.path() == path)
                return request;
        ADD_FAILURE() << "no request to " << path.toStdString();
        return {};
    }

    LoopbackHttpServer server;
};

using QueryItems = QList<QPair<QString, QString>>;

// The two requests one language must produce, with the query items in the order they are sent.
struct RequestShape {
    const char* language;
    QString macroPath;
    QueryItems macroQuery;
    QString earningsPath;
    QueryItems earningsQuery;
};

TEST_F(CalendarStoreTest, RequestsFollowTheLanguage) {
    // The Chinese services take the day as seconds, start and end. The English macro service takes
    // dates, and since the China day begins at 16:00 UTC on 9 May, the request has to reach back
    // to that date.
    const QString start = QString::number(kDayStart), end = QString::number(kDayEnd);
    const std::vector<RequestShape> shapes = {
        {"en",
         kEnglishMacroPath,
         {{"from", "2024-05-09"}, {"to", "2024-05-11"}},
         kEnglishEarningsPath,
         {{"date", "2024-05-10"}}},
        {"zh-Hans",
         kChineseMacroPath,
         {{"start", start}, {"end", end}},
         kChineseEarningsPath,
         {{"start", start}, {"end", end}, {"country", "US,HK,CN"}}},
    };
    for (const RequestShape& shape : shapes) {
        SCOPED_TRACE(shape.language);
        LanguageScope language(QString::fromLatin1(shape.language));
        // The server outlives the loop's turns, so without this the second language would find the
        // requests of the first.
        server.clearRequests();
        auto store = makeStore();
        load(*store);
        ASSERT_EQ(server.requestCount(), 2);
        for (const auto& [path, query] : {std::pair(shape.macroPath, shape.macroQuery),
                                          std::pair(shape.earningsPath, shape.earningsQuery)}) {
            const LoopbackHttpRequest request = requestTo(path);
            EXPECT_EQ(request.method, "GET");
            // Decoding in full turns an escaped comma back into "US,HK,CN". The list comparison
            // also fixes the order of the items.
            EXPECT_EQ(request.query().queryItems(QUrl::FullyDecoded), query);
            EXPECT_EQ(request.header("User-Agent"), "Norvel/MacroCalendar");
            EXPECT_EQ(request.header("Accept"), "application/json");
        }
    }
}

TEST_F(CalendarStoreTest, EnglishLoadFillsTheCardWithTodaysChinaDay) {
    LanguageScope language(QStringLiteral("en"));
    auto store = makeStore();
    EXPECT_EQ(store->seal(), QStringLiteral("SIMPLE")); // no events yet: an ordinary Friday
    int changes = 0;
    QObject::connect(store.get(), &MacroCalendarStore::changed, [&] { ++changes; });
    store->loadIfNeeded();
    EXPECT_TRUE(store->loading());
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    // One signal for the start and one for the end. The two replies do not signal separately, so a
    // listener sees both lists appear together.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(store->error(), QString());

    // The window's start is kept and its end dropped; the list is in China time order.
    const QVariantList events = store->events();
    EXPECT_EQ(column(events, "title"),
              QStringList({"Retail Sales", "Household Spending", "Trade Balance", "CPI (YoY)"}));
    EXPECT_EQ(column(events, "time"), QStringList({"00:00", "07:50", "10:00", "20:30"}));
    // Time and second name the same moment: 07:50 is 28200 seconds into the day, and 1715270400 +
    // 28200 = 1715298600.
    EXPECT_EQ(column(events, "unix"), QStringList({"1715270400", "1715298600", "1715306400", "1715344200"}));
    EXPECT_EQ(column(events, "importance"), QStringList({"1", "1", "3", "3"}));
    const QVariantMap cpi = events.last().toMap();
    // The exact set of keys is checked, so adding a field to an event means changing this line as
    // well.
    EXPECT_EQ(QSet<QString>(cpi.keyBegin(), cpi.keyEnd()),
              QSet<QString>({"id", "time", "unix", "country", "title", "importance", "values"}));
    EXPECT_EQ(cpi.value("id").toString(), "us-cpi-2404");
    EXPECT_EQ(cpi.value("country").toString(), "US");
    EXPECT_EQ(cpi.value("values").toString(), "Act 3.4  Fcst 3.4  Prev 3.5");

    const QVariantList earnings = store->earnings();
    EXPECT_EQ(column(earnings, "code"), QStringList({"AAPL.US", "BRK.US", "XYZ.US"}));
    EXPECT_EQ(column(earnings, "mark"), QStringList({"AMC", "BMO", "TBD"}));
    EXPECT_EQ(column(earnings, "eps"), QStringList({"EPS 1.5", "EPS -0.05", ""}));
    // The English reports carry no time of day here; each gets the first second of the China day.
    EXPECT_EQ(column(earnings, "unix"), QStringList(3, QString::number(kDayStart)));
    const QVariantMap apple = earnings.first().toMap();
    EXPECT_EQ(QSet<QString>(apple.keyBegin(), apple.keyEnd()),
              QSet<QString>({"id", "unix", "code", "company", "mark", "eps"}));
    EXPECT_EQ(apple.value("company").toString(), "Apple Inc.");

    // Important events arrived: the almanac turns cautious.
    EXPECT_EQ(store->seal(), QStringLiteral("GUARD"));
    EXPECT_EQ(store->yi(), QStringLiteral("Cautious stance · Stay agile"));
    EXPECT_EQ(store->ji(), QStringLiteral("Emotional bets · Tilting"));
    EXPECT_EQ(store->lucky(), QStringLiteral("Strict discipline · Own plan"));
    EXPECT_EQ(store->sha(), QStringLiteral("Live hype streams · Revenge sizing"));
    EXPECT_FALSE(store->isWeekend());
}

TEST_F(CalendarStoreTest, ChineseLoadKeepsTodaysEventsAndReports) {
    LanguageScope language(QStringLiteral("zh-Hans"));
    auto store = makeStore();
    EXPECT_EQ(store->seal(), QStringLiteral("若拙"));
    load(*store);
    const QVariantList events = store->events();
    EXPECT_EQ(column(events, "title"), QStringList({"零点事件", "日本3月贸易帐", "中国4月CPI年率", "美国"}));
    EXPECT_EQ(column(events, "time"), QStringList({"00:00", "08:00", "09:30", "20:30"}));
    EXPECT_EQ(column(events, "importance"), QStringList({"1", "1", "2", "3"}));
    // A value that is not there drops out together with its label, so the second event shows its
    // previous value alone and the first shows an empty text.
    EXPECT_EQ(column(events, "values"), QStringList({"", "前 -3.6", "今 0.3  预 0.2  前 0.1", ""}));
    // The first id is put together from the event's second and its title, 1715270400 being 00:00
    // of that day. The others differ in form.
    EXPECT_EQ(column(events, "id"),
              QStringList({"1715270400-零点事件", "jp-trade-2403", "CN-CPI-2404", "98765"}));

    // The report at the window's end belongs to tomorrow.
    EXPECT_EQ(column(store->earnings(), "code"), QStringList({"00700.HK", "BABA.US"}));
    EXPECT_EQ(column(store->earnings(), "mark"), QStringList({"盘后", "盘前"}));
    EXPECT_EQ(column(store->earnings(), "eps"), QStringList({"EPS 4.12", ""}));

    EXPECT_EQ(store->seal(), QStringLiteral("守正"));
    EXPECT_EQ(store->yi(), QStringLiteral("轻仓防守 · 步步为营"));
    EXPECT_EQ(store->ji(), QStringLiteral("情绪上头 · 赌徒心态"));
}

// A macro reply and the seal it must lead to. On this Friday SIMPLE is the ordinary row and GUARD
// the one for a day with important events.
struct MacroDayCase {
    const char* name;
    QByteArray body;
    const char* seal;
};

// The seal shows from outside whether the store took the day for a macro day. A rating of 2 is
// enough by itself, and a keyword is enough at rating 0 or 1 and in lower case. An event with
// neither leaves the day ordinary.
TEST_F(CalendarStoreTest, MacroDayFromImportanceOrKeyword) {
    const std::vector<MacroDayCase> cases = {
        {"no events", "[]", "SIMPLE"},
        {"minor event", englishEventAt(kDayStart + 3600, "Consumer Confidence", "1"), "SIMPLE"},
        {"keyword in lower case", englishEventAt(kDayStart + 3600, "core cpi m/m", "1"), "GUARD"},
        {"nonfarm keyword", englishEventAt(kDayStart + 3600, "Non-Farm Payrolls", "0"), "GUARD"},
        {"medium rating", englishEventAt(kDayStart + 3600, "Consumer Confidence", "2"), "GUARD"},
    };
    LanguageScope language(QStringLiteral("en"));
    for (const MacroDayCase& c : cases) {
        SCOPED_TRACE(c.name);
        serve(kEnglishMacroPath, c.body);
        auto store = makeStore();
        load(*store);
        EXPECT_EQ(store->seal(), QString::fromLatin1(c.seal));
    }
}

TEST_F(CalendarStoreTest, WeekendAlmanac) {
    LanguageScope language(QStringLiteral("zh-Hans"));
    auto store = makeStore(QDate(2024, 5, 11));
    EXPECT_TRUE(store->isWeekend());
    EXPECT_EQ(store->seal(), QStringLiteral("安居"));
    load(*store);
    // The same reply leaves one event on this Saturday, as the midnight test below shows, and the
    // weekend seal stays as it was.
    EXPECT_EQ(store->seal(), QStringLiteral("安居"));
    EXPECT_TRUE(store->isWeekend());
}

TEST_F(CalendarStoreTest, SortByImportanceAndBack) {
    LanguageScope language(QStringLiteral("zh-Hans"));
    auto store = makeStore();
    int changes = 0;
    QObject::connect(store.get(), &MacroCalendarStore::changed, [&] { ++changes; });
    store->setSortByImportance(false); // already the choice: nothing happens
    EXPECT_EQ(changes, 0);

    // Importances 1, 1, 2, 3 at 00:00, 08:00, 09:30, 20:30.
    load(*store);
    // The load has signalled on its own, so the count starts again before the switch.
    changes = 0;
    store->setSortByImportance(true);
    EXPECT_EQ(changes, 1);
    // Highest importance first; the two events rated 1 keep their time order, 00:00 before 08:00.
    EXPECT_EQ(column(store->events(), "time"), QStringList({"20:30", "09:30", "00:00", "08:00"}));
    store->setSortByImportance(true);
    EXPECT_EQ(changes, 1);

    // A reload keeps the chosen order.
    load(*store);
    EXPECT_EQ(column(store->events(), "time"), QStringList({"20:30", "09:30", "00:00", "08:00"}));

    changes = 0;
    store->setSortByImportance(false);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(column(store->events(), "time"), QStringList({"00:00", "08:00", "09:30", "20:30"}));
}

TEST_F(CalendarStoreTest, SortByImportanceBreaksTiesByTime) {
    LanguageScope language(QStringLiteral("en"));
    // The events are served out of time order: A at 09:30 rated 1, B at 20:30 rated 3, C at 08:00
    // rated 3. Sorting by importance while keeping the order of arrival would give B, C, A. The
    // tie has to be settled by time, which gives C, B, A.
    serve(kEnglishMacroPath,
          QStringLiteral(R"([
        {"time":"%1","name":"A","importance":1},
        {"time":"%2","name":"B","importance":3},
        {"time":"%3","name":"C","importance":3}])")
              .arg(QDateTime::fromSecsSinceEpoch(kDayStart + 9 * 3600 + 1800, Qt::UTC).toString(Qt::ISODate),
                   QDateTime::fromSecsSinceEpoch(kDayStart + 20 * 3600 + 1800, Qt::UTC).toString(Qt::ISODate),
                   QDateTime::fromSecsSinceEpoch(kDayStart + 8 * 3600, Qt::UTC).toString(Qt::ISODate))
              .toUtf8());
    auto store = makeStore();
    load(*store);
    store->setSortByImportance(true);
    EXPECT_EQ(column(store->events(), "time"), QStringList({"08:00", "20:30", "09:30"}));
}

// How the macro request fails in one language and the text the store must then show.
struct FailureCase {
    const char* name;
    const char* language;
    LoopbackHttpResponse response;
    const char* error;
};

TEST_F(CalendarStoreTest, FailedMacroReplyKeepsTheEventsAndSaysSo) {
    // The server error carries "[]", which under status 200 would mean a day without events. The
    // status must be looked at first, or the list would be emptied.
    const std::vector<FailureCase> cases = {
        {"no connection", "en", dropped(), "Macro calendar network error"},
        {"server error", "en", LoopbackHttpResponse::json(500, "[]"), "Macro calendar network error"},
        {"not found", "zh-Hans", LoopbackHttpResponse::text(404, "not found"), "宏观日历网络错误"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageScope language(QString::fromLatin1(c.language));
        const QString path = QString::fromLatin1(c.language) == "en" ? kEnglishMacroPath : kChineseMacroPath;
        // Restores the good replies, since the case before may have left a failing route for this
        // language.
        SetUp();
        auto store = makeStore();
        load(*store);
        const QVariantList before = store->events();
        ASSERT_EQ(before.size(), 4);

        // Just the macro route fails; the earnings route goes on answering.
        server.route("GET", path, c.response);
        load(*store);
        EXPECT_EQ(store->events(), before);
        EXPECT_EQ(store->error(), QString::fromUtf8(c.error));

        SetUp();
        // load() is not used here because the error has to be looked at between the start of the
        // load and its end.
        store->loadIfNeeded();
        EXPECT_EQ(store->error(), QString()); // a new load clears it at once
        ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
        EXPECT_EQ(store->error(), QString());
    }
}

struct EarningsFailureCase {
    const char* name;
    const char* language;
    LoopbackHttpResponse response;
    const char* error;
};

// A failed earnings request is the earnings tab's to tell, never the events', and never a quiet day.
TEST_F(CalendarStoreTest, FailedEarningsReplyKeepsTheReportsAndSaysSoOnItsOwn) {
    // The English 503 carries a well-formed reply with no rows. Read as data it would empty the
    // tab, so the case shows that the status decides.
    const std::vector<EarningsFailureCase> cases = {
        {"no connection", "en", dropped(), "Earnings could not be loaded"},
        {"unavailable", "en", LoopbackHttpResponse::json(503, R"({"data":{"rows":[]}})"),
         "Earnings could not be loaded"},
        {"no connection in Chinese", "zh-Hans", dropped(), "财报数据暂时无法获取"},
        {"unavailable in Chinese", "zh-Hans", LoopbackHttpResponse::json(503, "{}"), "财报数据暂时无法获取"},
    };
    for (const EarningsFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageScope language(QString::fromLatin1(c.language));
        const QString path =
            QString::fromLatin1(c.language) == "en" ? kEnglishEarningsPath : kChineseEarningsPath;
        // Puts back the route that the previous case of the same language replaced.
        SetUp();
        auto store = makeStore();
        load(*store);
        const QVariantList before = store->earnings();
        ASSERT_FALSE(before.isEmpty());
        EXPECT_EQ(store->earningsError(), QString());

        server.route("GET", path, c.response);
        load(*store);
        EXPECT_EQ(store->earnings(), before);
        EXPECT_EQ(store->earningsError(), QString::fromUtf8(c.error));
        EXPECT_EQ(store->error(), QString());
        EXPECT_EQ(store->events().size(), 4);

        // Nothing shown yet: the tab says the reports could not be loaded rather than that there are none.
        auto fresh = makeStore();
        // This store meets the failing route on its first load, so it has no earlier reports to
        // keep.
        load(*fresh);
        EXPECT_TRUE(fresh->earnings().isEmpty());
        EXPECT_EQ(fresh->earningsError(), QString::fromUtf8(c.error));
        EXPECT_EQ(fresh->error(), QString());

        SetUp();
        load(*store);
        EXPECT_EQ(store->earningsError(), QString());
    }
}

TEST_F(CalendarStoreTest, LoadWhileLoadingDoesNothing) {
    // The delay keeps the first load running while the second call is made.
    server.route("GET", kChineseMacroPath,
                 delayed(LoopbackHttpResponse::json(200, calendarFixture("chinese-macro.json")), 100));
    LanguageScope language(QStringLiteral("zh-Hans"));
    auto store = makeStore();
    int changes = 0;
    QObject::connect(store.get(), &MacroCalendarStore::changed, [&] { ++changes; });
    store->loadIfNeeded();
    store->loadIfNeeded();
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    // Gives a wrongly started second load time to show up in the two counts. Two requests and two
    // signals are what a single load produces.
    runEventsFor(50);
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(changes, 2);
}

TEST_F(CalendarStoreTest, LanguageChangeMidLoadIgnoresLateRepliesAndLoadsAgain) {
    server.route("GET", kEnglishMacroPath,
                 delayed(LoopbackHttpResponse::json(200, calendarFixture("english-macro.json")), 150));
    server.route("GET", kEnglishEarningsPath,
                 delayed(LoopbackHttpResponse::json(200, calendarFixture("english-earnings.json")), 200));
    LanguageScope english(QStringLiteral("en"));
    auto store = makeStore();
    load(*store); // something on the card to be emptied
    ASSERT_EQ(store->events().size(), 4);

    // Taken inside the signal, because some of these states last so briefly that a test looking
    // from outside would miss them.
    struct Snapshot {
        bool loading;
        qsizetype events;
        qsizetype earnings;
    };
    std::vector<Snapshot> snapshots;
    QObject::connect(store.get(), &MacroCalendarStore::changed, [&] {
        snapshots.push_back({store->loading(), store->events().size(), store->earnings().size()});
    });
    store->loadIfNeeded();
    // Two requests of the first load and two of the second. Waiting for all four makes sure the
    // language changes while the server already holds the requests.
    ASSERT_TRUE(server.waitForRequests(4));
    snapshots.clear();
    {
        LanguageScope chinese(QStringLiteral("zh-Hans"));
        // The scope's constructor changes the setting, and the store has signalled before it
        // returns. The lists are empty, yet loading stays true because the English replies are
        // still on their way.
        ASSERT_EQ(snapshots.size(), 1u);
        EXPECT_TRUE(snapshots[0].loading);
        EXPECT_EQ(snapshots[0].events, 0);
        EXPECT_EQ(snapshots[0].earnings, 0);
        EXPECT_EQ(store->yi(), QStringLiteral("大巧若拙 · 善守者胜"));
        EXPECT_EQ(store->seal(), QStringLiteral("若拙"));

        // Both conditions are needed: loading is false for a moment between the two loads. The
        // four signals are the language change, the end of the old load, the start of the new one
        // and its end.
        ASSERT_TRUE(waitUntil([&] { return snapshots.size() >= 4 && !store->loading(); }));
        // The English replies ended the old load without touching the lists; the new load ran in Chinese.
        ASSERT_EQ(snapshots.size(), 4u);
        EXPECT_FALSE(snapshots[1].loading);
        EXPECT_EQ(snapshots[1].events, 0);
        EXPECT_EQ(snapshots[1].earnings, 0);
        EXPECT_TRUE(snapshots[2].loading);
        EXPECT_EQ(column(store->events(), "title").first(), QStringLiteral("零点事件"));
        EXPECT_EQ(column(store->earnings(), "code"), QStringList({"00700.HK", "BABA.US"}));
        EXPECT_EQ(store->seal(), QStringLiteral("守正"));
        QStringList paths;
        // Skips the four English requests. The two that follow may arrive in either order, so
        // their paths are sorted before the comparison.
        for (const LoopbackHttpRequest& request : server.requests().mid(4))
            paths << request.path();
        paths.sort();
        EXPECT_EQ(paths, QStringList({kChineseMacroPath, kChineseEarningsPath}));
        // Leaving the block puts English back and signals again, so the log is emptied for the
        // checks that follow.
        snapshots.clear();
    }
    // Back to English while idle: the lists empty and a load starts at once.
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.front().events, 0);
    EXPECT_TRUE(store->loading());
    EXPECT_EQ(store->seal(), QStringLiteral("SIMPLE"));
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    EXPECT_EQ(column(store->events(), "title").last(), QStringLiteral("CPI (YoY)"));
}

TEST_F(CalendarStoreTest, DestroyedWithRepliesOnTheirWay) {
    // The replies are due 100 ms after the requests, and the loop then runs for 250 ms, so they
    // come in after the store is gone. There is nothing left to compare; the test passes if the
    // late replies touch no deleted object.
    server.route("GET", kChineseMacroPath, delayed(LoopbackHttpResponse::json(200, "{}"), 100));
    server.route("GET", kChineseEarningsPath, delayed(LoopbackHttpResponse::json(200, "{}"), 100));
    LanguageScope language(QStringLiteral("zh-Hans"));
    auto store = makeStore();
    store->loadIfNeeded();
    ASSERT_TRUE(server.waitForRequests(2));
    store.reset();
    runEventsFor(250);
}

// ---- Replies that trickle in ----------------------------------------------------------------------------

TEST_F(CalendarStoreTest, ATrickleEndsAtTheDeadlineAndKeepsTheEvents) {
    TrickleServer trickle;
    // The first load gets a complete reply, so there are events on the card that the failed load
    // has to keep.
    trickle.answer = calendarFixture("english-macro.json");
    LanguageScope language(QStringLiteral("en"));
    auto store = makeStore([] { return QDateTime(QDate(2024, 5, 10), QTime(12, 0)); }, trickle.baseUrl());
    // Far shorter than the five seconds waitUntil allows, so the deadline is seen to act within
    // the test. At 25 ms a byte, about 24 bytes can arrive in that time.
    store->setRequestDeadlineMs(600);
    load(*store);
    const QVariantList before = store->events();
    ASSERT_EQ(before.size(), 4);

    trickle.answer.clear();
    store->loadIfNeeded();
    // The reply keeps arriving, so only the deadline can end it.
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    // At least two bytes after the opening bracket show that the reply was still arriving, so a
    // timeout that counts silence did not end it.
    EXPECT_GE(trickle.bytesTrickled(), 2);
    EXPECT_EQ(store->events(), before);
    EXPECT_EQ(store->error(), QStringLiteral("Macro calendar network error"));
    EXPECT_EQ(store->earnings().size(), 3);
    // Ending the load is not enough: the store must also drop the connection, which the server
    // would otherwise go on feeding.
    ASSERT_TRUE(waitUntil([&] { return trickle.openConnections() == 0; }));
}

TEST_F(CalendarStoreTest, LanguageChangeDuringATrickleLoadsTheOtherLanguage) {
    TrickleServer trickle;
    LanguageScope english(QStringLiteral("en"));
    auto store = makeStore([] { return QDateTime(QDate(2024, 5, 10), QTime(12, 0)); }, trickle.baseUrl());
    store->setRequestDeadlineMs(600);
    store->loadIfNeeded();
    // Changes the language while the reply is under way, not before it has begun.
    ASSERT_TRUE(waitUntil([&] { return trickle.bytesTrickled() >= 2; }));
    server.clearRequests();
    {
        LanguageScope chinese(QStringLiteral("zh-Hans"));
        EXPECT_TRUE(store->loading());
        // The English load runs until its deadline, and the Chinese one follows. In between
        // loading is false with empty lists, so the wait asks for events as well.
        ASSERT_TRUE(waitUntil([&] { return !store->loading() && !store->events().isEmpty(); }));
        EXPECT_EQ(column(store->events(), "title").first(), QStringLiteral("零点事件"));
        EXPECT_EQ(column(store->earnings(), "code"), QStringList({"00700.HK", "BABA.US"}));
        EXPECT_EQ(store->error(), QString()); // the English failure belongs to the English load
        QStringList paths;
        for (const LoopbackHttpRequest& request : server.requests())
            paths << request.path();
        paths.sort();
        EXPECT_EQ(paths, QStringList({kChineseMacroPath, kChineseEarningsPath}));
    }
}

// ---- Replies that are not the service's -----------------------------------------------------------------

struct UnreadableCase {
    const char* name;
    const char* language;
    QString path;
    const char* error;
};

TEST_F(CalendarStoreTest, APageInPlaceOfTheReplyKeepsTheListsAndSaysSo) {
    // The page comes with status 200, so the status alone raises no alarm. The body is not what
    // the service sends, and the text for this differs from that for a network error.
    const std::vector<UnreadableCase> cases = {
        {"English events", "en", kEnglishMacroPath, "Calendar data could not be read"},
        {"English earnings", "en", kEnglishEarningsPath, "Calendar data could not be read"},
        {"Chinese events", "zh-Hans", kChineseMacroPath, "日历数据无法读取"},
        {"Chinese earnings", "zh-Hans", kChineseEarningsPath, "日历数据无法读取"},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageScope language(QString::fromLatin1(c.language));
        SetUp();
        auto store = makeStore();
        load(*store);
        const QVariantList events = store->events(), earnings = store->earnings();
        ASSERT_FALSE(events.isEmpty());
        ASSERT_FALSE(earnings.isEmpty());

        // The events' failure shows above the events, the earnings' on their own tab.
        const bool ofEarnings = c.path.contains(QStringLiteral("report")) || c.path.contains("earnings");
        const auto failure = [ofEarnings](const MacroCalendarStore& s) {
            return ofEarnings ? s.earningsError() : s.error();
        };
        server.route("GET", c.path, portalPage());
        load(*store);
        EXPECT_EQ(store->events(), events);
        EXPECT_EQ(store->earnings(), earnings);
        EXPECT_EQ(failure(*store), QString::fromUtf8(c.error));
        // The other list loaded well in the same run, so its error must stay empty.
        EXPECT_EQ(ofEarnings ? store->error() : store->earningsError(), QString());

        // Nothing read yet: the lists stay empty, and the error says why, so no quiet day is claimed.
        auto fresh = makeStore();
        load(*fresh);
        EXPECT_EQ(failure(*fresh), QString::fromUtf8(c.error));
    }
}

TEST_F(CalendarStoreTest, AnEmptyReplyIsAQuietDay) {
    LanguageScope language(QStringLiteral("en"));
    auto store = makeStore();
    load(*store);
    ASSERT_FALSE(store->events().isEmpty());
    serve(kEnglishMacroPath, "[]");
    // Rows that are null count as no reports. Unlike the failures above, this is a valid answer,
    // so the old lists are replaced by empty ones and no error is shown.
    serve(kEnglishEarningsPath, R"({"data":{"rows":null}})");
    load(*store);
    EXPECT_TRUE(store->events().isEmpty());
    EXPECT_TRUE(store->earnings().isEmpty());
    EXPECT_EQ(store->error(), QString());
}

// ---- Midnight --------------------------------------------------------------------------------------------

struct DaySnapshot {
    QDate day;
    bool loading;
    qsizetype events;
    qsizetype earnings;
    QString dateLabel;
};

TEST_F(CalendarStoreTest, MidnightMovesTheCardTheWindowAndTheListsToTheNewDay) {
    LanguageScope language(QStringLiteral("en"));
    // The clock's function holds a shared pointer, so the test moves the time by writing to *now
    // while the store keeps calling the same function.
    auto now = std::make_shared<QDateTime>(QDate(2024, 5, 10), QTime(23, 59, 59, 900));
    auto store = makeStore([now] { return *now; });
    const auto saturday = makeStore(QDate(2024, 5, 11)); // what a card made on the new day shows
    load(*store);
    ASSERT_EQ(store->events().size(), 4);
    EXPECT_EQ(store->day(), QDate(2024, 5, 10));
    EXPECT_EQ(store->dateLabel(), QStringLiteral("May 10"));
    EXPECT_EQ(store->weekday(), QStringLiteral("Fri"));
    EXPECT_EQ(store->lunar(), QStringLiteral("农历四月初三"));
    EXPECT_FALSE(store->isWeekend());
    EXPECT_EQ(store->seal(), QStringLiteral("GUARD"));

    // One hour after kDayEnd is 01:00 on 11 May in China. From here on the server answers for the
    // new day.
    serve(kEnglishMacroPath, englishEventAt(kDayEnd + 3600, "Consumer Confidence", "1"));
    serve(kEnglishEarningsPath, R"({"data":{"rows":[{"symbol":"SAT","name":"Saturday Corp"}]}})");
    server.clearRequests();
    std::vector<DaySnapshot> snapshots;
    QObject::connect(store.get(), &MacroCalendarStore::changed, [&] {
        snapshots.push_back({store->day(), store->loading(), store->events().size(), store->earnings().size(),
                             store->dateLabel()});
    });
    // The 300 ms that pass are more than the 100 ms the clock has left before midnight. The store
    // must therefore read the clock again before it moves the day, instead of trusting that a wait
    // has run its length.
    runEventsFor(300); // the clock stands before midnight: nothing moves
    EXPECT_TRUE(snapshots.empty());
    EXPECT_EQ(server.requestCount(), 0);

    *now = QDateTime(QDate(2024, 5, 11), QTime(0, 0, 0, 100));
    // The test calls nothing on the store; it has to notice the new date by itself.
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    // At once: the new day, no list of the old one, and the new day's load running.
    EXPECT_EQ(snapshots.front().day, QDate(2024, 5, 11));
    EXPECT_EQ(snapshots.front().dateLabel, QStringLiteral("May 11"));
    EXPECT_EQ(snapshots.front().events, 0);
    EXPECT_EQ(snapshots.front().earnings, 0);
    EXPECT_TRUE(store->isWeekend());
    EXPECT_EQ(store->weekday(), QStringLiteral("Sat"));
    EXPECT_EQ(store->lunar(), QStringLiteral("农历四月初四"));
    EXPECT_EQ(store->seal(), saturday->seal());
    EXPECT_EQ(store->yi(), saturday->yi());
    EXPECT_EQ(store->almanacCard().date, QDate(2024, 5, 11));

    // Three signals at least: the change of day, the start of the new load and its end. Asking for
    // the count keeps the wait from ending before the load has run.
    ASSERT_TRUE(waitUntil([&] { return !store->loading() && snapshots.size() >= 3; }));
    EXPECT_TRUE(snapshots[1].loading);
    EXPECT_EQ(snapshots[1].day, QDate(2024, 5, 11));
    EXPECT_EQ(requestTo(kEnglishMacroPath).query().queryItems(QUrl::FullyDecoded),
              (QueryItems{{"from", "2024-05-10"}, {"to", "2024-05-12"}}));
    EXPECT_EQ(requestTo(kEnglishEarningsPath).query().queryItems(QUrl::FullyDecoded),
              (QueryItems{{"date", "2024-05-11"}}));
    EXPECT_EQ(column(store->events(), "title"), QStringList({"Consumer Confidence"}));
    EXPECT_EQ(column(store->earnings(), "code"), QStringList({"SAT.US"}));
    // kDayEnd is the end of Friday and the first second of Saturday, so it is now the start of the
    // day shown.
    EXPECT_EQ(column(store->earnings(), "unix"), QStringList({QString::number(kDayEnd)}));
    EXPECT_EQ(store->seal(), saturday->seal());
    // Counted since the log was cleared: the change of day leads to one load, with one request for
    // each list.
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(CalendarStoreTest, MidnightDuringALoadIgnoresTheOldDaysReplies) {
    // 600 ms leave time for the day to change while both requests are open. With quick replies the
    // old load would be over first and this test would repeat the one above.
    server.route("GET", kChineseMacroPath,
                 delayed(LoopbackHttpResponse::json(200, calendarFixture("chinese-macro.json")), 600));
    server.route("GET", kChineseEarningsPath,
                 delayed(LoopbackHttpResponse::json(200, calendarFixture("chinese-earnings.json")), 600));
    LanguageScope language(QStringLiteral("zh-Hans"));
    auto now = std::make_shared<QDateTime>(QDate(2024, 5, 10), QTime(23, 59, 59, 900));
    auto store = makeStore([now] { return *now; });
    std::vector<DaySnapshot> snapshots;
    QObject::connect(store.get(), &MacroCalendarStore::changed, [&] {
        snapshots.push_back({store->day(), store->loading(), store->events().size(), store->earnings().size(),
                             store->dateLabel()});
    });
    store->loadIfNeeded();
    ASSERT_TRUE(server.waitForRequests(2));
    snapshots.clear();

    *now = QDateTime(QDate(2024, 5, 11), QTime(0, 0, 0, 100));
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    EXPECT_EQ(snapshots.front().day, QDate(2024, 5, 11));
    EXPECT_EQ(snapshots.front().dateLabel, QStringLiteral("5月11日"));
    EXPECT_TRUE(snapshots.front().loading);

    // Two requests for each day. The count keeps the wait from stopping at the short idle moment
    // between the two loads.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 4 && !store->loading(); }));
    // The old day's replies ended its load without touching the lists; the new load asked for the new day.
    ASSERT_GE(snapshots.size(), 4u);
    EXPECT_FALSE(snapshots[1].loading);
    EXPECT_EQ(snapshots[1].events, 0);
    EXPECT_EQ(snapshots[1].earnings, 0);
    EXPECT_TRUE(snapshots[2].loading);
    // Skips the two requests of the old day. Both new ones must start at kDayEnd, the midnight
    // that has just passed.
    for (const LoopbackHttpRequest& request : server.requests().mid(2))
        EXPECT_EQ(request.queryValue(QStringLiteral("start")), QString::number(kDayEnd));
    // Of the same replies only what falls on the new day stays.
    EXPECT_EQ(column(store->events(), "title"), QStringList({"次日零点事件"}));
    EXPECT_EQ(column(store->earnings(), "code"), QStringList({"600519.SH"}));
    EXPECT_EQ(store->seal(), QStringLiteral("安居"));
}

// ---- A network that comes late ---------------------------------------------------------------------------

// The calendar services behind a port that refuses every connection until it is opened, as when the
// program starts before the network is up; once open, each connection is passed on to the stand-in server.
class ServicesBehindAClosedPort {
  public:
    explicit ServicesBehindAClosedPort(quint16 servicePort) : m_servicePort(servicePort) {
        // The probe finds a free port and gives it up again, so the address is known while
        // connections to it are refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
        probe.close();
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { relay(); });
    }

    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    // Another program may have taken the port since the probe closed, so the caller has to check
    // the result.
    bool open() { return m_server.listen(QHostAddress::LocalHost, m_port); }

  private:
    void relay() {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            // As a child of the client socket, the second socket is deleted together with it.
            auto* service = new QTcpSocket(client);
            // Holds request bytes that arrive before the connection to the service stands. Written
            // straight away they could be lost. Both handlers share the buffer, and it is emptied
            // once, when the connection is made.
            auto pending = std::make_shared<QByteArray>();
            QObject::connect(client, &QTcpSocket::readyRead, client, [client, service, pending] {
                if (service->state() == QAbstractSocket::ConnectedState)
                    service->write(client->readAll());
                else
                    pending->append(client->readAll());
            });
            QObject::connect(service, &QTcpSocket::connected, client,
                             [service, pending] { service->write(std::exchange(*pending, {})); });
            QObject::connect(service, &QTcpSocket::readyRead, client,
                             [client, service] { client->write(service->readAll()); });
            QObject::connect(service, &QTcpSocket::disconnected, client,
                             [client] { client->disconnectFromHost(); });
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            // Connecting comes last, when the handlers for its signals are in place.
            service->connectToHost(QHostAddress::LocalHost, m_servicePort);
        }
    }

    QTcpServer m_server;
    quint16 m_servicePort;
    quint16 m_port = 0;
};

// The paths of the requests received, in order.
QStringList pathsOf(const QList<LoopbackHttpRequest>& requests) {
    QStringList paths;
    for (const LoopbackHttpRequest& request : requests)
        paths << request.path();
    return paths;
}

TEST_F(CalendarStoreTest, StartedBeforeTheNetworkTheCardFillsItselfOnceTheServicesOpen) {
    LanguageScope language(QStringLiteral("en"));
    ServicesBehindAClosedPort services(server.port());
    const QUrl base = services.baseUrl();
    MacroCalendarStore store(base, base, base, base, nullptr,
                             [] { return QDateTime(QDate(2024, 5, 10), QTime(12, 0)); });
    // Short pauses, so that the store's own tries fall within the test.
    store.setRetryDelaysMs({150, 300, 600});
    load(store);
    EXPECT_TRUE(store.events().isEmpty());
    EXPECT_EQ(store.error(), QStringLiteral("Macro calendar network error"));
    EXPECT_EQ(store.earningsError(), QStringLiteral("Earnings could not be loaded"));
    // The connections were refused at the closed port, so nothing has come through to the server.
    EXPECT_EQ(server.requestCount(), 0);

    ASSERT_TRUE(services.open());
    // Nobody asks: the store tries again by itself.
    ASSERT_TRUE(waitUntil(
        [&] { return !store.loading() && store.events().size() == 4 && store.earnings().size() == 3; },
        20000));
    EXPECT_EQ(store.error(), QString());
    EXPECT_EQ(store.earningsError(), QString());
    EXPECT_EQ(store.seal(), QStringLiteral("GUARD"));
    QStringList paths = pathsOf(server.requests());
    paths.sort();
    // Each path appears once: the tries before the port opened left no trace here, and after the
    // first success nothing more is sent.
    EXPECT_EQ(paths, QStringList({kEnglishMacroPath, kEnglishEarningsPath}));
}

TEST_F(CalendarStoreTest, OnlyTheRequestThatFoundNoNetworkIsSentAgainAndTheShownListsStay) {
    LanguageScope language(QStringLiteral("en"));
    auto store = makeStore();
    // A list of one pause. The wait for four requests below needs at least two further tries, so
    // the store must go on after the list is used up.
    store->setRetryDelaysMs({100});
    load(*store);
    const QVariantList events = store->events(), earnings = store->earnings();
    ASSERT_EQ(events.size(), 4);

    // Every state the card goes through keeps the lists it had, until the late reply replaces the reports.
    bool listsKept = true;
    QObject::connect(store.get(), &MacroCalendarStore::changed, [&] {
        // Once false, this stays false, so a list that vanished for a single signal is still
        // caught at the end.
        listsKept =
            listsKept && store->events() == events &&
            (store->earnings() == earnings || column(store->earnings(), "code") == QStringList({"LATE.US"}));
    });
    server.route("GET", kEnglishEarningsPath, dropped());
    server.clearRequests();
    load(*store);
    EXPECT_EQ(store->earningsError(), QStringLiteral("Earnings could not be loaded"));
    EXPECT_EQ(store->error(), QString());
    // The network is still away: the tries go on.
    ASSERT_TRUE(server.waitForRequests(4, 15000));

    serve(kEnglishEarningsPath, R"({"data":{"rows":[{"symbol":"LATE","name":"Late Corp"}]}})");
    // The fixture has three reports and the late reply one, so the size tells them apart.
    ASSERT_TRUE(waitUntil([&] { return !store->loading() && store->earnings().size() == 1; }, 15000));
    EXPECT_EQ(store->earningsError(), QString());
    EXPECT_TRUE(listsKept);
    EXPECT_EQ(store->events(), events);
    const QStringList paths = pathsOf(server.requests());
    EXPECT_EQ(paths.count(kEnglishMacroPath), 1); // the one of the user's load
    // The user's load sent one and two more tries made up the four requests waited for, all of
    // them dropped. At least one further request had to bring the late reply.
    EXPECT_GE(paths.count(kEnglishEarningsPath), 4);
}

TEST_F(CalendarStoreTest, ShowingTheWindowTriesAgainAtOnceOneRequestOfAKindAtATime) {
    LanguageScope language(QStringLiteral("en"));
    auto store = makeStore();
    store->setRetryDelaysMs({3600 * 1000}); // no pause ends within the test
    server.route("GET", kEnglishMacroPath, dropped());
    load(*store);
    ASSERT_EQ(store->error(), QStringLiteral("Macro calendar network error"));

    server.route("GET", kEnglishMacroPath,
                 delayed(LoopbackHttpResponse::json(200, calendarFixture("english-macro.json")), 200));
    server.clearRequests();
    // The pause is an hour long, so a load that starts now comes from this call and not from the
    // timer.
    store->windowShown();
    EXPECT_TRUE(store->loading());
    store->windowShown();
    store->loadIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    EXPECT_EQ(store->events().size(), 4);
    EXPECT_EQ(store->error(), QString());
    // The earnings had arrived in the first load, so they are not asked for again. The second
    // windowShown() and loadIfNeeded() fell into the running load and added nothing.
    EXPECT_EQ(pathsOf(server.requests()), QStringList({kEnglishMacroPath}));

    // Nothing failed: showing the window again sends nothing.
    store->windowShown();
    EXPECT_FALSE(store->loading());
}

TEST_F(CalendarStoreTest, AnAnswerOfTheServiceIsNotTriedAgain) {
    LanguageScope language(QStringLiteral("en"));
    auto store = makeStore();
    // With a pause of one millisecond a wrongly planned try would follow almost at once.
    store->setRetryDelaysMs({1});
    server.route("GET", kEnglishMacroPath, LoopbackHttpResponse::json(503, "[]"));
    server.route("GET", kEnglishEarningsPath, LoopbackHttpResponse::json(500, "{}"));
    load(*store);
    EXPECT_EQ(store->error(), QStringLiteral("Macro calendar network error"));
    EXPECT_EQ(store->earningsError(), QStringLiteral("Earnings could not be loaded"));
    store->windowShown();
    EXPECT_FALSE(store->loading());
    // An error status shows that the network works and the service has answered. Neither the timer
    // nor windowShown() sends these two requests again, although both errors stay on show.
    EXPECT_EQ(server.requestCount(), 2);
}

// Where Qt knows the network's state, its return is the moment to try again, whatever the pause says.
TEST_F(CalendarStoreTest, TheNetworkComingBackTriesAgainAtOnce) {
    LanguageScope language(QStringLiteral("en"));
    auto store = makeStore();
    QNetworkInformation* information = QNetworkInformation::instance();
    // Without a loaded backend Qt has no instance to give, and the signal this test needs cannot
    // be sent.
    if (!information)
        GTEST_SKIP() << "no network information backend on this system";
    store->setRetryDelaysMs({3600 * 1000});
    server.route("GET", kEnglishMacroPath, dropped());
    server.route("GET", kEnglishEarningsPath, dropped());
    load(*store);
    ASSERT_EQ(store->error(), QStringLiteral("Macro calendar network error"));
    ASSERT_EQ(store->earningsError(), QStringLiteral("Earnings could not be loaded"));

    SetUp();
    server.clearRequests();
    // The signals are emitted by hand, so the machine's own network does not matter. Losing the
    // network must start nothing; its return must start the load before the emit is over, since
    // loading() is checked on the very next line.
    emit information->reachabilityChanged(QNetworkInformation::Reachability::Disconnected);
    EXPECT_FALSE(store->loading());
    emit information->reachabilityChanged(QNetworkInformation::Reachability::Online);
    EXPECT_TRUE(store->loading());
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    EXPECT_EQ(store->events().size(), 4);
    EXPECT_EQ(store->earnings().size(), 3);
    EXPECT_EQ(store->error(), QString());
    EXPECT_EQ(store->earningsError(), QString());
    // Both requests had failed without an answer, so each is sent once more, counted since the log
    // was cleared.
    EXPECT_EQ(server.requestCount(), 2);
}

} // namespace
