// The day list, the day page and the month calendar of the active journal.
#include "core/JournalStore.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"
#include "library/LunarCalendar.h"
#include "trading/SymbolTagMatcher.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace library_text;
using norvel::JournalEntry;
using norvel::JournalItem;
using norvel::TradingPosition;

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");
const QString kDot = QStringLiteral(" \u00b7 ");
const QChar kMinusSign(0x2212);

double netResult(const TradingPosition& position) {
    double sum = 0.0;
    for (const auto& [asset, amount] : position.commissions)
        sum += amount;
    return sum + position.realizedPnl + position.fundingPnl;
}

double commissionTotal(const TradingPosition& position) {
    double sum = 0.0;
    for (const auto& [asset, amount] : position.commissions)
        sum += amount;
    return sum;
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// "+" from zero up, U+2212 below: the receipts and the month total.
QString signedTypographic(double value) {
    return (value >= 0 ? QStringLiteral("+") : QString(kMinusSign)) + fixed(std::fabs(value), 2);
}

// "+" or the ASCII hyphen, with the unit: the day list and the day page totals.
QString dayPnlText(double value) {
    return (value >= 0 ? QStringLiteral("+") : QStringLiteral("-")) + fixed(std::fabs(value), 2) +
           QStringLiteral(" USDT");
}

QString shortest(double value, int significant) {
    return QString::number(value, 'g', significant);
}

// "YYYY-MM-" of a month, the start of every day key inside it.
QString monthPrefix(const QDate& month) {
    return QString::fromStdString(JournalLibrary::dayKeyOf(QDate(month.year(), month.month(), 1))).left(8);
}

QString localStamp(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("MM-dd HH:mm"));
}

using DayTallies = JournalLibrary::DayTallies;

DayTallies tally(const std::vector<TradingPosition>& positions, const std::vector<QString>& keys) {
    DayTallies tallies;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const TradingPosition& position = positions[i];
        const QString& key = keys[i];
        if (position.closeTime) {
            ++tallies.closed[key];
            tallies.result[key] += netResult(position);
        } else {
            ++tallies.open[key];
        }
    }
    return tallies;
}

} // namespace

QString formatPositionPrice(double value) {
    const double magnitude = std::fabs(value);
    if (magnitude >= 1000)
        return fixed(value, 1);
    if (magnitude >= 1)
        return fixed(value, 2);
    if (magnitude >= 0.01)
        return fixed(value, 4);
    return shortest(value, 6);
}

QString formatPositionSize(double value) {
    const double whole = std::round(value);
    if (std::fabs(value - whole) < 0.00001)
        return QString::number(whole, 'f', 0);
    const double magnitude = std::fabs(value);
    if (magnitude >= 100)
        return fixed(value, 1);
    if (magnitude >= 1)
        return fixed(value, 3);
    return shortest(value, 4);
}

// ---------------------------------------------------------------------------------------------
// Selection and lookups

const JournalEntry* JournalLibrary::selectedEntry() const {
    if (!store || m_selectedEntryId.isEmpty())
        return nullptr;
    const auto id = parseUuid(m_selectedEntryId);
    if (!id)
        return nullptr;
    for (const auto& entry : store->entries)
        if (entry.id == *id)
            return &entry;
    return nullptr;
}

JournalEntry* JournalLibrary::selectedEntry() {
    return const_cast<JournalEntry*>(std::as_const(*this).selectedEntry());
}

void JournalLibrary::selectDay(const QString& entryId) {
    const QString previous = m_selectedEntryId;
    m_selectedEntryId = entryId;
    // Only the selection marks change: rebuilding thousands of rows for a click would be wasted.
    if (daysCache) {
        const QString key = QStringLiteral("isSelected");
        const QString idKey = QStringLiteral("entryId");
        for (QVariant& row : *daysCache) {
            const QString id = row.toMap().value(idKey).toString();
            if (id != previous && id != entryId)
                continue;
            QVariantMap map = row.toMap();
            map.insert(key, id == entryId);
            row = map;
        }
    }
    emit selectionChanged();
    emit daysChanged();
    emit itemsChanged();
}

bool JournalLibrary::itemIsEmpty(const JournalItem& item) {
    return fromUtf8(item.tag).trimmed().isEmpty() && fromUtf8(item.body).trimmed().isEmpty() && !item.review &&
           item.imageFilenames.empty();
}

double JournalLibrary::todayBurnFraction() {
    const QDate today = QDate::currentDate();
    const qint64 start = today.startOfDay().toMSecsSinceEpoch();
    const qint64 end = today.addDays(1).startOfDay().toMSecsSinceEpoch();
    if (end - start < 1)
        return 0.0;
    const double elapsed = double(QDateTime::currentMSecsSinceEpoch() - start) / double(end - start);
    return std::clamp(elapsed, 0.0, 1.0);
}

namespace {

double burnFor(const QDate& date, const QDate& today) {
    if (date == today)
        return JournalLibrary::todayBurnFraction();
    return date < today ? 1.0 : 0.0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Day list

const JournalLibrary::DayTallies& JournalLibrary::dayTallies() const {
    if (!tallyCache)
        tallyCache = tally(positions, positionKeys);
    return *tallyCache;
}

const JournalLibrary::DayFacts& JournalLibrary::dayFacts(norvel::TimePoint date) const {
    const qint64 seconds = norvel::unixFromTime(date);
    auto found = dayFactsCache.constFind(seconds);
    if (found != dayFactsCache.constEnd())
        return *found;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    DayFacts facts{local.date(), QString::fromStdString(norvel::JournalDayKey::make(date, local.offsetFromUtc())),
                   norvel::lunarLine(local.date())};
    return *dayFactsCache.insert(seconds, std::move(facts));
}

QVariantList JournalLibrary::days() const {
    if (daysCache)
        return *daysCache;
    if (!store)
        return {};

    std::vector<const JournalEntry*> listed;
    for (const auto& entry : store->entries)
        if (entryMatchesSearch(entry))
            listed.push_back(&entry);
    std::sort(listed.begin(), listed.end(), [](const JournalEntry* a, const JournalEntry* b) { return a->date > b->date; });

    const DayTallies& tallies = dayTallies();
    QHash<QString, std::vector<std::size_t>> byDay;
    for (std::size_t i = 0; i < positionKeys.size(); ++i)
        byDay[positionKeys[i]].push_back(i);
    const std::vector<std::size_t> none;
    const bool english = isEnglish();
    const bool journalHasPositions = !positions.empty();
    const QDate today = QDate::currentDate();
    const QString saved = pageSavedState();

    QVariantList rows;
    rows.reserve(qsizetype(listed.size()));
    int previousYear = 0;
    int previousMonth = 0;
    for (const JournalEntry* entry : listed) {
        const DayFacts& facts = dayFacts(entry->date);
        const QDate date = facts.date;
        const QString& key = facts.key;
        const int itemCount = int(entry->items.size());
        const int closed = tallies.closed.value(key);
        const int open = tallies.open.value(key);
        const bool hasPnl = tallies.result.contains(key);
        const double pnl = hasPnl ? tallies.result.value(key) : 0.0;

        QString stats;
        if (!journalHasPositions) {
            stats = english ? (itemCount == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(itemCount))
                            : QStringLiteral("%1 条").arg(itemCount);
        } else if (english) {
            stats = QStringLiteral("%1 items").arg(itemCount);
            if (closed > 0)
                stats += kDot + QStringLiteral("%1 closed").arg(closed);
            if (open > 0)
                stats += kDot + QStringLiteral("%1 open").arg(open);
            if (closed == 0 && open == 0)
                stats += kDot + QStringLiteral("flat");
        } else {
            stats = QStringLiteral("%1 条").arg(itemCount);
            if (closed > 0)
                stats += kDot + QStringLiteral("%1 笔已平仓").arg(closed);
            if (open > 0)
                stats += kDot + QStringLiteral("%1 笔持仓中").arg(open);
            if (closed == 0 && open == 0)
                stats += kDot + QStringLiteral("无持仓");
        }

        bool hasCorrect = false;
        bool hasWrong = false;
        for (const auto& item : entry->items) {
            if (!item.review)
                continue;
            (item.review->verdict == norvel::JournalReviewVerdict::correct ? hasCorrect : hasWrong) = true;
        }

        const QString entryId = idText(entry->id);
        const auto day = byDay.constFind(key);
        SortedMapBuilder row;
        row.insert(QStringLiteral("burnElapsed"), burnFor(date, today));
        row.insert(QStringLiteral("closedPositions"), closed);
        row.insert(QStringLiteral("dateLabel"), bigDateLabel(date));
        row.insert(QStringLiteral("dayKey"), key);
        row.insert(QStringLiteral("dayPnl"), pnl);
        row.insert(QStringLiteral("entryId"), entryId);
        row.insert(QStringLiteral("hasCorrect"), hasCorrect);
        row.insert(QStringLiteral("hasPnl"), hasPnl);
        row.insert(QStringLiteral("hasVerdicts"), hasCorrect || hasWrong);
        row.insert(QStringLiteral("hasWrong"), hasWrong);
        row.insert(QStringLiteral("isSelected"), entryId == m_selectedEntryId);
        row.insert(QStringLiteral("isToday"), date == today);
        row.insert(QStringLiteral("itemCount"), itemCount);
        row.insert(QStringLiteral("items"), itemsForEntry(*entry, day == byDay.constEnd() ? none : *day));
        row.insert(QStringLiteral("lunar"), facts.lunar);
        row.insert(QStringLiteral("monthLabel"), monthLabel(date.month()));
        row.insert(QStringLiteral("openPositions"), open);
        row.insert(QStringLiteral("pnlText"), hasPnl ? dayPnlText(pnl) : QString());
        row.insert(QStringLiteral("reviewEligible"), date < today);
        row.insert(QStringLiteral("savedState"), saved);
        row.insert(QStringLiteral("showMonthHeader"),
                   rows.isEmpty() || date.year() != previousYear || date.month() != previousMonth);
        row.insert(QStringLiteral("statsLine"), stats);
        row.insert(QStringLiteral("weekday"), weekdayName(date));
        row.insert(QStringLiteral("year"), date.year());
        rows.append(row.take());
        previousYear = date.year();
        previousMonth = date.month();
    }
    daysCache = rows;
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Day page

const QVariantMap& JournalLibrary::positionMap(std::size_t index, bool chinese, bool secondTilt) const {
    if (positionMapCache.size() != positions.size())
        positionMapCache.assign(positions.size(), {});
    QVariantMap& cached = positionMapCache[index][(chinese ? 0 : 2) + (secondTilt ? 1 : 0)];
    if (!cached.isEmpty())
        return cached;
    const TradingPosition* position = &positions[index];
    const double commissions = commissionTotal(*position);
    const double net = netResult(*position);
    QString dateRange = localStamp(position->openTime);
    if (position->closeTime)
        dateRange += kArrow + localStamp(*position->closeTime);
    QString priceText = formatPositionPrice(position->entryPrice);
    if (position->exitPrice)
        priceText += kArrow + formatPositionPrice(*position->exitPrice);
    const bool isLong = position->side == TradingPosition::Side::Long;

    SortedMapBuilder map;
    map.insert(QStringLiteral("id"), fromUtf8(position->id));
    map.insert(QStringLiteral("symbol"), fromUtf8(position->symbol));
    map.insert(QStringLiteral("isLong"), isLong);
    map.insert(QStringLiteral("laneLabel"), chinese ? (isLong ? QStringLiteral("多") : QStringLiteral("空"))
                                                    : (isLong ? QStringLiteral("Long") : QStringLiteral("Short")));
    map.insert(QStringLiteral("headerTitle"), fromUtf8(position->headerTitle(chinese)));
    map.insert(QStringLiteral("dateRange"), dateRange);
    map.insert(QStringLiteral("priceText"), priceText);
    map.insert(QStringLiteral("sizeText"), formatPositionSize(position->peakSize) + QLatin1Char(' ') +
                                               fromUtf8(norvel::SymbolTagMatcher::baseAsset(position->symbol)) + kDot +
                                               fromUtf8(position->durationText(chinese)));
    map.insert(QStringLiteral("feesText"), signedTypographic(commissions) + kDot + signedTypographic(position->fundingPnl));
    map.insert(QStringLiteral("commissionTotal"), commissions);
    map.insert(QStringLiteral("fundingPnl"), position->fundingPnl);
    map.insert(QStringLiteral("realizedPnl"), position->realizedPnl);
    map.insert(QStringLiteral("netPnl"), net);
    map.insert(QStringLiteral("netPnlText"), signedTypographic(net) + QLatin1Char(' ') + fromUtf8(position->quoteAsset()));
    map.insert(QStringLiteral("isClosed"), position->closeTime.has_value());
    // Receipts under one item lean alternately left and right.
    map.insert(QStringLiteral("tilt"), secondTilt ? 0.5 : -0.4);
    cached = map.take();
    return cached;
}

std::vector<std::size_t> JournalLibrary::positionsOnDay(const QString& key) const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < positionKeys.size(); ++i)
        if (positionKeys[i] == key)
            found.push_back(i);
    return found;
}

QVariantList JournalLibrary::itemsForEntry(const JournalEntry& entry) const {
    return itemsForEntry(entry, positionsOnDay(QString::fromStdString(dayKeyOf(entry))));
}

QVariantList JournalLibrary::itemsForEntry(const JournalEntry& entry,
                                           const std::vector<std::size_t>& dayPositions) const {
    const bool chinese = !isEnglish();

    // The positions of this day, each with the item it belongs under: the first whose tag names it.
    std::vector<std::pair<const TradingPosition*, const JournalItem*>> attached;
    for (const std::size_t index : dayPositions) {
        const TradingPosition& position = positions[index];
        const JournalItem* owner = nullptr;
        for (const auto& item : entry.items) {
            if (norvel::SymbolTagMatcher::matches(item.tag, position.symbol)) {
                owner = &item;
                break;
            }
        }
        if (owner)
            attached.emplace_back(&position, owner);
    }

    const QString entryId = idText(entry.id);
    QVariantList maps;
    int index = 0;
    for (const auto& item : entry.items) {
        ++index;
        if (!itemMatchesSearch(entry, item))
            continue;
        QVariantList positionMaps;
        for (const auto& [position, owner] : attached)
            if (owner == &item)
                positionMaps.append(positionMap(std::size_t(position - positions.data()), chinese,
                                                positionMaps.size() % 2 == 1));

        QStringList images;
        for (const auto& name : item.imageFilenames)
            images.append(fromUtf8(name));

        SortedMapBuilder map;
        map.insert(QStringLiteral("body"), fromUtf8(item.body));
        map.insert(QStringLiteral("entryId"), entryId);
        map.insert(QStringLiteral("images"), images);
        map.insert(QStringLiteral("index"), index);
        map.insert(QStringLiteral("indexLabel"),
                   (chinese ? QStringLiteral("条目 %1") : QStringLiteral("Item %1")).arg(index));
        map.insert(QStringLiteral("isEmpty"), itemIsEmpty(item));
        map.insert(QStringLiteral("itemId"), idText(item.id));
        map.insert(QStringLiteral("positions"), positionMaps);
        map.insert(QStringLiteral("review"),
                   item.review ? QString::fromLatin1(norvel::toString(item.review->verdict)) : QString());
        map.insert(QStringLiteral("reviewNote"), item.review ? fromUtf8(item.review->note) : QString());
        map.insert(QStringLiteral("tag"), fromUtf8(item.tag));
        maps.append(map.take());
    }
    return maps;
}

QVariantList JournalLibrary::items() const {
    const JournalEntry* entry = selectedEntry();
    return entry ? itemsForEntry(*entry) : QVariantList{};
}

QString JournalLibrary::selectedDayKey() const {
    const JournalEntry* entry = selectedEntry();
    return entry ? QString::fromStdString(dayKeyOf(*entry)) : QString();
}

QString JournalLibrary::pageDateLabel() const {
    const JournalEntry* entry = selectedEntry();
    return entry ? bigDateLabel(dateOf(*entry)) : QString();
}

QString JournalLibrary::pageWeekday() const {
    const JournalEntry* entry = selectedEntry();
    return entry ? weekdayName(dateOf(*entry)) : QString();
}

QString JournalLibrary::pageLunar() const {
    const JournalEntry* entry = selectedEntry();
    return entry ? norvel::lunarLine(dateOf(*entry)) : QString();
}

bool JournalLibrary::pageIsToday() const {
    const JournalEntry* entry = selectedEntry();
    return entry && dateOf(*entry) == QDate::currentDate();
}

bool JournalLibrary::pageReviewEligible() const {
    const JournalEntry* entry = selectedEntry();
    return entry && dateOf(*entry) < QDate::currentDate();
}

double JournalLibrary::pageBurnElapsed() const {
    const JournalEntry* entry = selectedEntry();
    return entry ? burnFor(dateOf(*entry), QDate::currentDate()) : 0.0;
}

bool JournalLibrary::pageHasPnl() const {
    const QString key = selectedDayKey();
    if (key.isEmpty())
        return false;
    for (const std::size_t i : positionsOnDay(key))
        if (positions[i].closeTime)
            return true;
    return false;
}

double JournalLibrary::pagePnl() const {
    const QString key = selectedDayKey();
    double sum = 0.0;
    if (key.isEmpty())
        return sum;
    for (const std::size_t i : positionsOnDay(key))
        if (positions[i].closeTime)
            sum += netResult(positions[i]);
    return sum;
}

QString JournalLibrary::pagePnlText() const {
    return pageHasPnl() ? dayPnlText(pagePnl()) : QString();
}

QString JournalLibrary::selectedDayStamp() const {
    const JournalEntry* entry = selectedEntry();
    const QDate date = entry ? dateOf(*entry) : QDate::currentDate();
    return bigDateLabel(date) + kDot + weekdayName(date);
}

// ---------------------------------------------------------------------------------------------
// Month calendar

QVariantList JournalLibrary::calendarDays() const {
    QVariantList cells;
    if (!m_calendarMonth.isValid())
        return cells;
    const QDate first(m_calendarMonth.year(), m_calendarMonth.month(), 1);
    const int lead = (first.dayOfWeek() + 6) % 7;
    const int length = first.daysInMonth();
    const int count = (lead + length + 6) / 7 * 7;
    const QDate today = QDate::currentDate();

    const DayTallies& tallies = dayTallies();
    QSet<QString> journaled;
    QHash<QString, QString> marks;
    if (store) {
        for (const auto& entry : store->entries) {
            const QString& key = dayFacts(entry.date).key;
            journaled.insert(key);
            bool wrong = false;
            bool correct = false;
            for (const auto& item : entry.items) {
                if (!item.review)
                    continue;
                (item.review->verdict == norvel::JournalReviewVerdict::wrong ? wrong : correct) = true;
            }
            if (wrong)
                marks.insert(key, QStringLiteral("down"));
            else if (correct)
                marks.insert(key, QStringLiteral("up"));
        }
    }

    cells.reserve(count);
    for (int i = 0; i < count; ++i) {
        SortedMapBuilder cell;
        if (i < lead || i >= lead + length) {
            cell.insert(QStringLiteral("inMonth"), false);
            cell.insert(QStringLiteral("dayNumber"), QString());
            cell.insert(QStringLiteral("dayKey"), QString());
            cell.insert(QStringLiteral("state"), QStringLiteral("empty"));
            cell.insert(QStringLiteral("isToday"), false);
            cell.insert(QStringLiteral("isFuture"), false);
            cells.append(cell.take());
            continue;
        }
        const QDate date = first.addDays(i - lead);
        const QString key = QString::fromStdString(dayKeyOf(date));
        QString state = QStringLiteral("empty");
        if (tallies.result.contains(key))
            state = tallies.result.value(key) >= 0 ? QStringLiteral("up") : QStringLiteral("down");
        else if (marks.contains(key))
            state = marks.value(key);
        else if (journaled.contains(key))
            state = QStringLiteral("journaled");
        cell.insert(QStringLiteral("inMonth"), true);
        cell.insert(QStringLiteral("dayNumber"), QString::number(date.day()));
        cell.insert(QStringLiteral("dayKey"), key);
        cell.insert(QStringLiteral("state"), state);
        cell.insert(QStringLiteral("isToday"), date == today);
        cell.insert(QStringLiteral("isFuture"), date > today);
        cell.insert(QStringLiteral("hasEntry"), journaled.contains(key));
        cells.append(cell.take());
    }
    return cells;
}

// The month total takes each position's day by the same rule as the cells, so they always add up.
bool JournalLibrary::hasCalendarMonthPnl() const {
    if (!m_calendarMonth.isValid())
        return false;
    const QString prefix = monthPrefix(m_calendarMonth);
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (positions[i].closeTime && positionKeys[i].startsWith(prefix))
            return true;
    return false;
}

double JournalLibrary::calendarMonthPnl() const {
    double sum = 0.0;
    if (!m_calendarMonth.isValid())
        return sum;
    const QString prefix = monthPrefix(m_calendarMonth);
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (positions[i].closeTime && positionKeys[i].startsWith(prefix))
            sum += netResult(positions[i]);
    return sum;
}

QString JournalLibrary::calendarMonthPnlText() const {
    if (!hasCalendarMonthPnl())
        return {};
    return signedTypographic(calendarMonthPnl()) + QStringLiteral(" USDT");
}

void JournalLibrary::shiftCalendarMonth(int delta) {
    QDate moved = m_calendarMonth.addMonths(delta);
    moved = QDate(moved.year(), moved.month(), 1);
    const QDate today = QDate::currentDate();
    const QDate limit(today.year(), today.month(), 1);
    if (moved > limit)
        moved = limit;
    if (moved == m_calendarMonth)
        return;
    m_calendarMonth = moved;
    emit calendarChanged();
}

void JournalLibrary::selectCalendarDay(const QString& dayKey) {
    if (!store)
        return;
    const std::string key = dayKey.toUtf8().toStdString();
    for (const auto& entry : store->entries) {
        if (dayKeyOf(entry) == key) {
            selectDay(idText(entry.id));
            return;
        }
    }
}
