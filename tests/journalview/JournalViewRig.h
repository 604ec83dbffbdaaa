#pragma once

// The journal window's views loaded as the shell loads them, on a journal staged in a temporary home,
// with helpers to find items and to drive them with the mouse and the keyboard.

#include "app/AppTestSupport.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "support/StagedFile.h"

#include <QColor>
#include <QDate>
#include <QImage>
#include <QJSValue>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the side card reads of the market calendar, settable by the test.
class CalendarStandIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading MEMBER loading NOTIFY changed)
    Q_PROPERTY(QString error MEMBER error NOTIFY changed)
    Q_PROPERTY(QVariantList events MEMBER events NOTIFY changed)
    Q_PROPERTY(QVariantList earnings MEMBER earnings NOTIFY changed)
    Q_PROPERTY(QString yi MEMBER yi NOTIFY changed)
    Q_PROPERTY(QString ji MEMBER ji NOTIFY changed)
    Q_PROPERTY(QString seal MEMBER seal NOTIFY changed)
    Q_PROPERTY(QString lucky MEMBER lucky NOTIFY changed)
    Q_PROPERTY(QString sha MEMBER sha NOTIFY changed)
    Q_PROPERTY(bool isWeekend MEMBER isWeekend NOTIFY changed)

  public:
    Q_INVOKABLE void loadIfNeeded() { ++loadRequests; }
    Q_INVOKABLE void setSortByImportance(bool on) { sortRequests.append(on); }

    // Changes made through `set` reach the views at once, as the store's own would.
    void set(const std::function<void(CalendarStandIn&)>& change) {
        change(*this);
        emit changed();
    }

    bool loading = false;
    QString error;
    QVariantList events;
    QVariantList earnings;
    QString yi;
    QString ji;
    QString seal;
    QString lucky;
    QString sha;
    bool isWeekend = false;

    int loadRequests = 0;
    QList<bool> sortRequests;

  signals:
    void changed();
};

inline norvel::Uuid numberedId(int n) {
    const QString text =
        QStringLiteral("%1-0000-4000-8000-000000000000").arg(n % 100000000, 8, 10, QLatin1Char('0'));
    return *norvel::Uuid::parse(text.toStdString());
}

inline QString idText(const norvel::Uuid& id) {
    return QString::fromStdString(id.toString());
}

inline norvel::JournalItem note(int n, const std::string& tag, const std::string& body) {
    norvel::JournalItem item;
    item.id = numberedId(5000 + n);
    item.tag = tag;
    item.body = body;
    return item;
}

inline norvel::JournalItem reviewed(norvel::JournalItem item, norvel::JournalReviewVerdict verdict,
                                    const std::string& text) {
    norvel::JournalReview review;
    review.verdict = verdict;
    review.note = text;
    review.createdAt = norvel::timeFromUnix(1790000000);
    review.updatedAt = review.createdAt;
    item.review = review;
    return item;
}

inline norvel::JournalEntry day(int n, const QDate& date, std::vector<norvel::JournalItem> items) {
    norvel::JournalEntry entry;
    entry.id = numberedId(1000 + n);
    entry.date = JournalLibrary::startOfDay(date);
    entry.items = std::move(items);
    entry.createdAt = entry.date;
    entry.updatedAt = entry.date;
    return entry;
}

inline norvel::JournalInfo journal(int n, const std::string& name) {
    norvel::JournalInfo info;
    info.id = numberedId(n);
    info.name = name;
    info.createdAt = norvel::timeFromUnix(1780000000);
    info.updatedAt = info.createdAt;
    return info;
}

// A small price chart, as a trader would paste it.
inline QImage chartPicture(int seed) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(0x1B, 0x1F, 0x27));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x2A, 0x30, 0x3B));
    for (int y = 25; y < 200; y += 35)
        painter.drawLine(0, y, 320, y);
    double price = 120 + seed * 10;
    for (int i = 0; i < 15; ++i) {
        const double open = price;
        price += ((i * 7 + seed * 5) % 9 - 4) * 7 + (seed % 2 ? 3 : -3);
        const double close = price;
        const QColor colour = close >= open ? QColor(0x3F, 0xB9, 0x8A) : QColor(0xE0, 0x5A, 0x4C);
        const double x = 14 + i * 20;
        const double high = std::max(open, close) + 9, low = std::min(open, close) - 9;
        painter.setPen(QPen(colour, 1.5));
        painter.drawLine(QPointF(x + 6, 200 - high), QPointF(x + 6, 200 - low));
        painter.fillRect(QRectF(x, 200 - std::max(open, close), 12, std::max(2.0, std::abs(close - open))),
                         colour);
    }
    return image;
}

class JournalViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings->setLanguage(QStringLiteral("zh-Hans"));
        settings->setAppearance(QStringLiteral("dark"));
        settings->setPhase(QStringLiteral("night"));
    }

    void TearDown() override {
        view.reset();
        if (library)
            library->flushNow();
        library.reset();
    }

    std::filesystem::path journalFile(int n) const { return paths.journalJSON(numberedId(n)); }
    // As the files are once the writer has written what it was handed.
    std::string onDisk(int n = 1) const {
        if (library)
            library->waitForWrites();
        return norvel::readFileBytes(journalFile(n)).value_or("");
    }

    // Item n of journal 1 as the library holds it.
    const norvel::JournalItem* itemInMemory(int n) const {
        if (!library || !library->activeStore())
            return nullptr;
        for (const auto& entry : library->activeStore()->entries)
            for (const auto& item : entry.items)
                if (item.id == numberedId(5000 + n))
                    return &item;
        return nullptr;
    }
    // Item n as journal.json of journal 1 holds it now.
    std::optional<norvel::JournalItem> itemOnDisk(int n) const {
        const auto entries =
            norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(numberedId(1)));
        if (entries)
            for (const auto& entry : *entries)
                for (const auto& item : entry.items)
                    if (item.id == numberedId(5000 + n))
                        return item;
        return std::nullopt;
    }

    void writeCatalog(const std::vector<norvel::JournalInfo>& journals) {
        norvel::JournalCatalogSnapshot catalog;
        catalog.activeJournalID = journals.front().id;
        catalog.journals = journals;
        ASSERT_TRUE(
            norvel::test::stageFile(paths.catalogURL(), norvel::JournalSyncEncoding::encode(catalog)));
    }

    void writeJournal(int n, const std::vector<norvel::JournalEntry>& entries) {
        norvel::JournalSnapshot snapshot;
        snapshot.entries = entries;
        ASSERT_TRUE(norvel::test::stageFile(journalFile(n), norvel::JournalSyncEncoding::encode(snapshot)));
    }

    void writeImage(int journalNumber, const std::string& name, int seed) {
        const auto dir = paths.imagesDirectory(numberedId(journalNumber));
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(chartPicture(seed).save(QString::fromStdString((dir / name).string()), "PNG"));
    }

    static std::string chartName(int n) {
        return "3B0C2B1E-1111-4000-8000-00000000000" + std::to_string(n) + ".png";
    }

    // The trader's journal: today with two items, a reviewed day three days ago with a chart, and the
    // day of the positions in the trading fixture with the items their tags name.
    void stageTradingJournal() {
        writeCatalog({journal(1, "交易日记"), journal(2, "长线仓位"), journal(3, "Scalping")});
        const QDate today = QDate::currentDate();
        for (int i = 1; i <= 3; ++i)
            writeImage(1, chartName(i), i);
        writeJournal(1, {day(1, today,
                             {note(1, "BTC", "开盘前计划：等回踩 67k 附近企稳再考虑做多，止损放在前低下方。"),
                              note(2, "ETH", "ETH/BTC 汇率走弱，今天只观察，不追。")}),
                         day(2, today.addDays(-3),
                             {[] {
                                  auto item = reviewed(note(3, "SOL", "突破后回踩确认再进，分两笔建仓。"),
                                                       norvel::JournalReviewVerdict::correct,
                                                       "等确认的规则有效，继续执行。");
                                  item.imageFilenames = {chartName(1), chartName(2), chartName(3)};
                                  return item;
                              }(),
                              reviewed(note(4, "DOGE", "消息面追高，没有计划。"),
                                       norvel::JournalReviewVerdict::wrong, "不做没有计划的单。")}),
                         day(3, QDate(2026, 11, 20),
                             {note(5, "BTC", "美盘开盘前后两笔：先顺势做多，后来逆势空了一笔，止损。"),
                              note(6, "ETH", "ETH 现货 ETF 流入，持有底仓。")})});
        const auto fixture = norvel::readFileBytes(std::filesystem::path(NORVEL_TEST_DATA_DIR) /
                                                   "journalview" / "trading.json");
        ASSERT_TRUE(fixture.has_value());
        ASSERT_TRUE(norvel::test::stageFile(paths.tradingJSON(numberedId(1)), *fixture));
    }

    // Loads the window as the shell does, at the given size, and waits until it is shown (and, unless
    // told not to, until the journal's positions are read and shown).
    void open(int width = 1440, int height = 900, bool withPositions = true) {
        library = std::make_unique<JournalLibrary>(paths);
        library->setJournalsKeptRecord(keptRecord);
        library->setRescueFolder(rescueFolder);
        library->setWaitsForPositions(false); // as the window does
        library->bootstrap();
        prepareView(width, height);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/journal/JournalWindow.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->isExposed(); }));
        if (withPositions)
            library->tradingPositions(); // read; the window hears of them below
        settle();
    }

    // A window for the library, as the shell makes it, before its QML is loaded.
    void prepareView(int width, int height) {
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setColor(QColor(0x24, 0x1C, 0x10));
        view->rootContext()->setContextProperty(QStringLiteral("journalLibrary"), library.get());
        view->rootContext()->setContextProperty(QStringLiteral("appSettings"), settings);
        view->rootContext()->setContextProperty(QStringLiteral("calendarStore"), &calendar);
        view->resize(width, height);
        view->setInitialProperties({{QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
    }

    // Lets bindings, deferred calls, animations and asynchronous images finish.
    void settle(int ms = 60) { runEventsFor(ms); }

    QQuickItem* root() const { return view->rootObject(); }

    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
        if (!item)
            return;
        if (item->objectName() == name)
            found.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child, name, found);
    }

    // Items by object name in the visual tree below an item (the whole window, popups included,
    // without one), delegates included, shown or not.
    QList<QQuickItem*> all(const QString& name, QQuickItem* below = nullptr) const {
        QList<QQuickItem*> found;
        collect(below ? below : view->contentItem(), name, found);
        return found;
    }

    // Shown on screen: visible, not transparent, and not outside what clips it.
    static bool shown(const QQuickItem* item) { return item && item->isVisible() && item->opacity() > 0; }

    QList<QQuickItem*> visible(const QString& name, QQuickItem* below = nullptr) const {
        QList<QQuickItem*> found;
        for (QQuickItem* item : all(name, below))
            if (shown(item))
                found.append(item);
        return found;
    }

    QQuickItem* one(const QString& name, QQuickItem* below = nullptr) const {
        const auto found = visible(name, below);
        if (!found.isEmpty())
            return found.front();
        const auto any = all(name, below);
        return any.isEmpty() ? nullptr : any.front();
    }

    static void collectText(QQuickItem* item, const QString& text, QList<QQuickItem*>& found) {
        if (!item || !item->isVisible())
            return;
        if (item->property("text").toString() == text)
            found.append(item);
        for (QQuickItem* child : item->childItems())
            collectText(child, text, found);
    }

    // The first shown item below another (the window, popups included, without one) that displays
    // exactly this text.
    QQuickItem* withText(const QString& text, QQuickItem* below = nullptr) const {
        QList<QQuickItem*> found;
        collectText(below ? below : view->contentItem(), text, found);
        return found.isEmpty() ? nullptr : found.front();
    }

    // A member of a map that QML holds (a "var" property).
    static QVariant field(const QVariant& value, const char* key) {
        if (value.userType() == qMetaTypeId<QJSValue>())
            return value.value<QJSValue>().property(QString::fromLatin1(key)).toVariant();
        return value.toMap().value(QString::fromLatin1(key));
    }

    // The page's sheet for a day, by the day's entry.
    QQuickItem* sheetOf(const norvel::Uuid& entryId) const {
        for (QQuickItem* sheet : all(QStringLiteral("daySheet")))
            if (field(sheet->property("day"), "entryId").toString() == idText(entryId))
                return sheet;
        return nullptr;
    }

    // The day list's shown row for day n of journal 1.
    QQuickItem* dayRowOf(int entry) const {
        for (QQuickItem* row : visible(QStringLiteral("dayRow")))
            if (field(row->parentItem()->property("day"), "entryId").toString() == idText(numberedId(1000 + entry)))
                return row;
        return nullptr;
    }
    // The month calendar's shown cell for a date.
    QQuickItem* calendarCellOf(const QDate& date) const {
        const QString key = QString::fromStdString(JournalLibrary::dayKeyOf(date));
        for (QQuickItem* cell : visible(QStringLiteral("calendarCell")))
            if (field(cell->property("modelData"), "dayKey").toString() == key)
                return cell;
        return nullptr;
    }

    static void texts(QQuickItem* item, bool onlyShown, QStringList& out) {
        if (!item || (onlyShown && !item->isVisible()))
            return;
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty())
            out.append(text.toString());
        for (QQuickItem* child : item->childItems())
            texts(child, onlyShown, out);
    }

    // The texts on screen below an item (the whole window without one).
    QStringList shownTexts(QQuickItem* item = nullptr) const {
        QStringList out;
        texts(item ? item : view->contentItem(), true, out);
        return out;
    }

    QPoint centre(QQuickItem* item, QPointF at = QPointF(-1, -1)) const {
        const QPointF local = at.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : at;
        return item->mapToScene(local).toPoint();
    }

    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton, QPointF at = QPointF(-1, -1)) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(view.get(), button, Qt::NoModifier, centre(item, at));
        settle(15);
    }

    void hover(QQuickItem* item) {
        QTest::mouseMove(view.get(), centre(item));
        settle(15);
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view.get(), Qt::Key(key), modifiers);
        settle(10);
    }

    // Types text key by key into whatever has the focus.
    void type(const QString& text) {
        for (const QChar ch : text) {
            const char16_t up = ch.toUpper().unicode();
            const Qt::Key code = up < 128 && ch.isLetterOrNumber()
                                     ? Qt::Key(up)
                                     : (ch == u' ' ? Qt::Key_Space : Qt::Key_unknown);
            QTest::sendKeyEvent(QTest::Click, view.get(), code, QString(ch), Qt::NoModifier);
        }
        settle(10);
    }

    // Waits out the stamping seals and the pictures decoded in the background first.
    void screenshot(const QString& name) {
        settle(120);
        saveScreenshot(*view, name);
    }

    void expectNoWarnings() {
        EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(QLatin1Char('\n')).toStdString();
    }

    HomeSandbox home;
    // Made before the window so that loading it is watched too.
    WarningCollector log;
    AppSettings* settings = AppSettings::instance();
    norvel::JournalPaths paths = norvel::JournalPaths::inRoot(home.journalsRoot().toStdString());
    // Where the library learns that journals were kept here before; none: every start without a
    // catalog is a first one.
    std::optional<norvel::JournalsKeptRecord> keptRecord;
    // Where the library keeps words it could not write and those typed in a set used; none: nowhere.
    std::optional<std::filesystem::path> rescueFolder;
    CalendarStandIn calendar;
    std::unique_ptr<JournalLibrary> library;
    std::unique_ptr<QQuickView> view;
};
