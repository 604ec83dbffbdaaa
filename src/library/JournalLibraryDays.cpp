// The day list, the day page and the month calendar of the active journal.
#include "core/JournalStore.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"
#include "library/LunarCalendar.h"
#include "library/SearchText.h"
#include "trading/SymbolTagMatcher.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <unordered_map>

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

// "MM-dd HH:mm" in local time. Formatted by hand: two of them for each of tens of thousands of
// receipts, and QDateTime's format parser was a third of a receipt's cost.
QString localStamp(std::int64_t ms) {
    const std::time_t seconds = std::time_t(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("MM-dd HH:mm"));
    const auto two = [](QChar* at, int value) {
        at[0] = QChar(u'0' + value / 10 % 10);
        at[1] = QChar(u'0' + value % 10);
    };
    QString text(11, Qt::Uninitialized);
    QChar* at = text.data();
    two(at, local.tm_mon + 1);
    at[2] = u'-';
    two(at + 3, local.tm_mday);
    at[5] = u' ';
    two(at + 6, local.tm_hour);
    at[8] = u':';
    two(at + 9, local.tm_min);
    return text;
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

JournalLibrary::PositionIndex indexByDay(const std::vector<QString>& keys) {
    JournalLibrary::PositionIndex index;
    for (std::size_t i = 0; i < keys.size(); ++i)
        index[keys[i]].push_back(i);
    return index;
}

// A key's first eight characters are its month's prefix, as `monthPrefix` makes it.
JournalLibrary::MonthTallies tallyMonths(const std::vector<TradingPosition>& positions,
                                         const std::vector<QString>& keys) {
    JournalLibrary::MonthTallies months;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (!positions[i].closeTime)
            continue;
        JournalLibrary::MonthTally& month = months[keys[i].left(8)];
        month.closed = true;
        month.result += netResult(positions[i]);
    }
    return months;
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
    return entryById(*id);
}

JournalEntry* JournalLibrary::selectedEntry() {
    return const_cast<JournalEntry*>(std::as_const(*this).selectedEntry());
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
//
// Every day of the journal has a kept row, made from a copy of the day as it was then. A row is made
// again only when its day is no longer equal to that copy, or when what every row depends on changed
// (the language, today's date, the positions); the list is assembled from the kept rows, a search
// filters them, and an edit makes its own day's row again at once. Rows are shared, never copied: the
// list, the rows and the maps inside them are Qt's implicitly shared values.

namespace {

const QString kItemsKey = QStringLiteral("items");
const QString kSelectedKey = QStringLiteral("isSelected");
const QString kHeaderKey = QStringLiteral("showMonthHeader");
const QString kSavedKey = QStringLiteral("savedState");

} // namespace

struct JournalLibrary::DayRows {
    struct UuidHash {
        std::size_t operator()(const norvel::Uuid& id) const noexcept {
            std::uint64_t high = 0;
            std::uint64_t low = 0;
            std::memcpy(&high, id.bytes.data(), 8);
            std::memcpy(&low, id.bytes.data() + 8, 8);
            return std::size_t((high * 0x9E3779B97F4A7C15ull) ^ low ^ (low >> 29));
        }
    };

    struct Kept {
        JournalEntry source; // the day as last seen in the journal
        QDate date;          // its local date, once asked for
        // The row, made from `source` when a view first reads it.
        bool made = false;
        QString madeSaved;  // the saved state written into `row`
        QVariantMap row;    // every item, not selected, without its month header
        QVariantList items; // every item's map
        QVariant plain;     // `row`, as listed
        QVariant headed;    // with its month header, made when first listed so
        // The search's view of the day, made by the first search that reads it: every text it looks
        // in, case-folded, as UTF-8 in one string (a letter typed into the search looks through
        // every day of the journal), each ended by a NUL; and where each item's texts end.
        bool textReady = false;
        std::string haystack;
        std::size_t titleEnd = 0;
        std::vector<std::size_t> itemEnds;
        // The row showing some of its items, as the last search that needed it asked.
        std::vector<bool> filterMask;
        QVariant filtered;
        QVariant filteredHeaded;
    };
    struct Listed {
        explicit Listed(Kept* day) : kept(day), id(day->source.id) {}
        Kept* kept;
        norvel::Uuid id; // the day's, beside the others': the list is looked through by id
        std::vector<bool> mask; // the items shown; empty when all are
    };

    // What every row depends on besides its own day.
    bool stamped = false;
    bool english = false;
    QDate today;
    QString savedState;

    std::unordered_map<norvel::Uuid, Kept, UuidHash> kept;

    // Whether the journal may have changed since the days were last checked against it, and the
    // kept days, newest first, as they were then.
    bool journalChanged = true;
    std::vector<Kept*> order;
    // The one day a command added or removed since, having changed no other (or none): only it is
    // brought up to date. `listInStep`: the list was true to the days when it came.
    std::optional<norvel::Uuid> onlyDay;
    bool listInStep = false;

    // The list: its days in order and the search it was made for (case-folded). Not valid after a
    // change until listed again.
    bool listValid = false;
    std::vector<Listed> listed;
    QString listedQuery;
    // Counts the days changed, added and removed: the list is still true while none did since.
    quint64 changed = 0;
    quint64 changedWhenListed = 0;
    // Whether a row of the list was read since it was made, and what the search showed of each day
    // in the last list that was.
    bool listedRead = false;
    // Whether, since the day list's model last asked, the list changed only by rows added or removed
    // (every other row as it was): the model then tells the views of those rows alone.
    bool othersKept = false;
    struct Shown {
        std::set<norvel::Uuid> all;
        std::set<norvel::Uuid> shown;
    };
    std::unordered_map<norvel::Uuid, Shown, UuidHash> shownBefore;

    // Every day's search texts, newest first, in one string: a letter typed into the search looks
    // through the whole journal in one pass instead of visiting thousands of days one by one.
    struct IndexedDay {
        std::size_t end = 0;      // where the day's texts end
        std::size_t titleEnd = 0; // where its title ends
        std::size_t firstItem = 0;
        std::size_t items = 0;
    };
    struct SearchIndex {
        quint64 builtAt = 0; // `changed` when it was built
        std::string text;
        std::vector<IndexedDay> days; // as `order`
        std::vector<std::size_t> itemEnds;
    } index;

    const SearchIndex& searchIndex() {
        if (index.builtAt == changed && index.days.size() == order.size())
            return index;
        index.text.clear();
        index.days.clear();
        index.itemEnds.clear();
        std::size_t size = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            // The next day's texts are asked for while this one's are folded: each lies elsewhere
            // in memory, and waiting for every first byte of them was a good part of the fold.
            if (i + 1 < order.size())
                for (const auto& item : order[i + 1]->source.items)
                    __builtin_prefetch(item.body.data());
            prepareText(*order[i]);
            size += order[i]->haystack.size();
        }
        index.text.reserve(size);
        index.days.reserve(order.size());
        for (Kept* kept : order) {
            const std::size_t begin = index.text.size();
            index.text += kept->haystack;
            IndexedDay day;
            day.end = index.text.size();
            day.titleEnd = begin + kept->titleEnd;
            day.firstItem = index.itemEnds.size();
            day.items = kept->itemEnds.size();
            for (const std::size_t end : kept->itemEnds)
                index.itemEnds.push_back(begin + end);
            index.days.push_back(day);
        }
        index.builtAt = changed;
        return index;
    }

    // The ids of the days whose texts hold `folded`, from the search's index while it is still true
    // to the kept days (no day changed since it was built); no value otherwise.
    std::optional<std::vector<norvel::Uuid>> daysInIndexHolding(std::string_view folded) const {
        if (index.builtAt != changed || index.days.size() != order.size())
            return std::nullopt;
        std::vector<norvel::Uuid> found;
        const std::string_view text(index.text);
        std::size_t day = 0;
        for (std::size_t at = text.find(folded); at != std::string_view::npos; at = text.find(folded, at)) {
            while (index.days[day].end <= at)
                ++day;
            found.push_back(order[day]->source.id);
            at = index.days[day].end;
        }
        return found;
    }

    // The items each day shows under a search, for the days that show any, in the order of the days.
    std::vector<std::pair<std::size_t, std::vector<bool>>> search(std::string_view folded) {
        std::vector<std::pair<std::size_t, std::vector<bool>>> found;
        if (folded.find('\0') != std::string_view::npos)
            return found; // no text holds a NUL where the search sees it
        const SearchIndex& in = searchIndex();
        const std::string_view text(in.text);
        std::size_t day = 0;
        // A match never runs across a NUL, so it lies inside one text: the title shows every item,
        // and an item's first match is all that is needed of it.
        for (std::size_t at = text.find(folded); at != std::string_view::npos; at = text.find(folded, at)) {
            while (in.days[day].end <= at)
                ++day;
            const IndexedDay& indexed = in.days[day];
            if (found.empty() || found.back().first != day)
                found.emplace_back(day, std::vector<bool>(indexed.items, false));
            std::vector<bool>& mask = found.back().second;
            if (at < indexed.titleEnd) {
                mask.assign(indexed.items, true);
                at = indexed.end;
                continue;
            }
            std::size_t item = 0;
            while (in.itemEnds[indexed.firstItem + item] <= at)
                ++item;
            mask[item] = true;
            at = in.itemEnds[indexed.firstItem + item];
        }
        return found;
    }

    // The kept days brought up to date after a command added or removed `id` and changed no other
    // day: its kept day is added where the sort by date puts it, or taken out (and handed back, to go
    // once the list no longer points at it). No value when the journal does not look like that, or
    // when a day of the same date leaves the place in doubt: every day is then looked at.
    enum class OneDayChange { none, added, removed };
    struct OneDay {
        OneDayChange change = OneDayChange::none;
        std::size_t at = 0; // in `order`
        Kept* day = nullptr;
        decltype(kept)::node_type gone;
    };
    std::optional<OneDay> takeOneDay(const JournalLibrary& library, const norvel::Uuid& id,
                                     const std::vector<JournalEntry>& entries) {
        const JournalEntry* entry = nullptr;
        std::size_t copies = 0;
        for (const JournalEntry& day : entries) {
            if (day.id == id) {
                entry = &day;
                ++copies;
            }
        }
        const auto found = kept.find(id);
        if (found != kept.end() && copies == 0 && order.size() == entries.size() + 1) {
            OneDay removed{OneDayChange::removed, 0, &found->second, {}};
            const auto at = std::find(order.begin(), order.end(), removed.day);
            if (at == order.end())
                return std::nullopt;
            removed.at = std::size_t(at - order.begin());
            order.erase(at);
            removed.gone = kept.extract(found);
            ++changed;
            return removed;
        }
        JournalEntry copy;
        if (entry)
            entry = &library.shownDay(*entry, copy);
        if (found == kept.end() && copies == 1 && order.size() + 1 == entries.size()) {
            const norvel::TimePoint date = entry->date;
            const auto at = std::partition_point(order.begin(), order.end(),
                                                 [&](const Kept* day) { return day->source.date > date; });
            // Among days of one date the journal's own order decides, which is not kept.
            if (at != order.end() && (*at)->source.date == date)
                return std::nullopt;
            OneDay added{OneDayChange::added, std::size_t(at - order.begin()), nullptr, {}};
            added.day = &kept[id];
            update(*added.day, *entry);
            order.insert(at, added.day);
            return added;
        }
        // Nothing changed: the day named is there, as kept.
        if (found != kept.end() && copies == 1 && order.size() == entries.size() && found->second.source == *entry)
            return OneDay{};
        return std::nullopt;
    }

    static const PositionIndex& byDay(const JournalLibrary& library) {
        static const PositionIndex none;
        if (!library.positionsShown())
            return none;
        if (!library.positionsByDay)
            library.positionsByDay = indexByDay(library.positionKeys);
        return *library.positionsByDay;
    }

    // The day is now this: its row is made again when next read.
    void update(Kept& day, const JournalEntry& entry) {
        ++changed;
        day.source = entry;
        day.date = QDate();
        day.made = false;
        day.row = QVariantMap();
        day.items = QVariantList();
        day.plain = QVariant();
        day.headed = QVariant();
        day.textReady = false;
        day.haystack.clear();
        day.itemEnds.clear();
        day.filterMask.clear();
        day.filtered = QVariant();
        day.filteredHeaded = QVariant();
    }

    static QDate dateOf(const JournalLibrary& library, Kept& kept) {
        if (!kept.date.isValid())
            kept.date = library.dayFacts(kept.source.date).date;
        return kept.date;
    }

    // Makes a day's row from the day as it is now.
    static void make(const JournalLibrary& library, Kept& kept) {
        DayRows& rows = library.keptRows();
        const JournalEntry& entry = kept.source;
        kept.made = true;
        kept.madeSaved = rows.savedState;
        kept.headed = QVariant();
        kept.filtered = QVariant();
        kept.filteredHeaded = QVariant();

        const DayFacts& facts = library.dayFacts(entry.date);
        const QDate date = facts.date;
        kept.date = date;
        const QString& key = facts.key;
        const DayTallies& tallies = library.dayTallies();
        const bool english = rows.english;
        const QDate today = rows.today;
        const int itemCount = int(entry.items.size());
        const int closed = tallies.closed.value(key);
        const int open = tallies.open.value(key);
        const bool hasPnl = tallies.result.contains(key);
        const double pnl = hasPnl ? tallies.result.value(key) : 0.0;

        QString stats;
        if (library.positions.empty()) {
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
        for (const auto& item : entry.items) {
            if (!item.review)
                continue;
            (item.review->verdict == norvel::JournalReviewVerdict::correct ? hasCorrect : hasWrong) = true;
        }

        const auto& positionsByDay = byDay(library);
        const auto day = positionsByDay.constFind(key);
        kept.items = library.itemsForEntry(entry, day == positionsByDay.constEnd() ? std::vector<std::size_t>{} : *day,
                                           false);

        SortedMapBuilder row;
        row.insert(QStringLiteral("burnElapsed"), burnFor(date, today));
        row.insert(QStringLiteral("closedPositions"), closed);
        row.insert(QStringLiteral("dateLabel"), bigDateLabel(date));
        row.insert(QStringLiteral("dayKey"), key);
        row.insert(QStringLiteral("dayPnl"), pnl);
        row.insert(QStringLiteral("entryId"), idText(entry.id));
        row.insert(QStringLiteral("hasCorrect"), hasCorrect);
        row.insert(QStringLiteral("hasPnl"), hasPnl);
        row.insert(QStringLiteral("hasVerdicts"), hasCorrect || hasWrong);
        row.insert(QStringLiteral("hasWrong"), hasWrong);
        row.insert(kSelectedKey, false);
        row.insert(QStringLiteral("isToday"), date == today);
        row.insert(QStringLiteral("itemCount"), itemCount);
        row.insert(kItemsKey, kept.items);
        row.insert(QStringLiteral("journalId"), idText(library.catalog.activeJournalID));
        row.insert(QStringLiteral("lunar"), norvel::lunarLine(date));
        row.insert(QStringLiteral("monthLabel"), monthLabel(date.month()));
        row.insert(QStringLiteral("openPositions"), open);
        row.insert(QStringLiteral("pnlText"), hasPnl ? dayPnlText(pnl) : QString());
        row.insert(QStringLiteral("reviewEligible"), date < today);
        row.insert(kSavedKey, rows.savedState);
        row.insert(kHeaderKey, false);
        row.insert(QStringLiteral("statsLine"), stats);
        row.insert(QStringLiteral("weekday"), weekdayName(date));
        row.insert(QStringLiteral("year"), date.year());
        kept.row = row.take();
        kept.plain = kept.row;
    }

    static void prepareText(Kept& kept) {
        if (kept.textReady)
            return;
        const auto add = [&](const std::string& text) {
            library_search::appendFolded(kept.haystack, text);
            kept.haystack += '\0';
        };
        kept.haystack.clear();
        kept.itemEnds.clear();
        std::size_t size = kept.source.title.size() + 1;
        for (const auto& item : kept.source.items)
            size += item.tag.size() + item.body.size() + (item.review ? item.review->note.size() : 0) + 3;
        kept.haystack.reserve(size + 8);
        add(kept.source.title);
        kept.titleEnd = kept.haystack.size();
        for (const auto& item : kept.source.items) {
            add(item.tag);
            add(item.body);
            if (item.review)
                add(item.review->note);
            kept.itemEnds.push_back(kept.haystack.size());
        }
        kept.textReady = true;
    }

    // Which items of a day a search shows, as entryMatchesSearch and itemMatchesSearch decide; none
    // shown leaves the day out.
    static std::vector<bool> matches(Kept& kept, std::string_view folded) {
        prepareText(kept);
        const std::size_t count = kept.itemEnds.size();
        std::vector<bool> mask(count, false);
        if (folded.find('\0') != std::string_view::npos)
            return mask; // no text holds a NUL where the search sees it
        const std::string_view haystack(kept.haystack);
        std::size_t item = 0;
        // A match never runs across a NUL, so it lies inside one text: the title shows every item,
        // and an item's first match is all that is needed of it.
        for (std::size_t at = haystack.find(folded); at != std::string_view::npos; at = haystack.find(folded, at)) {
            if (at < kept.titleEnd) {
                mask.assign(count, true);
                return mask;
            }
            while (item < count && kept.itemEnds[item] <= at)
                ++item;
            if (item == count)
                break;
            mask[item] = true;
            at = kept.itemEnds[item++];
        }
        return mask;
    }

    static QVariant headedOf(Kept& kept) {
        if (!kept.headed.isValid()) {
            QVariantMap map = kept.row;
            map.insert(kHeaderKey, true);
            kept.headed = map;
        }
        return kept.headed;
    }

    static QVariant filteredOf(Kept& kept, const std::vector<bool>& mask, bool header) {
        if (kept.filterMask != mask) {
            kept.filterMask = mask;
            kept.filtered = QVariant();
            kept.filteredHeaded = QVariant();
        }
        QVariant& made = header ? kept.filteredHeaded : kept.filtered;
        if (!made.isValid()) {
            QVariantList items;
            for (qsizetype i = 0; i < kept.items.size(); ++i)
                if (std::size_t(i) < mask.size() && mask[std::size_t(i)])
                    items.append(kept.items.at(i));
            QVariantMap map = kept.row;
            map.insert(kItemsKey, items);
            if (header)
                map.insert(kHeaderKey, true);
            made = map;
        }
        return made;
    }

    // Where a day is in the list, -1 when it is not: a look through a few thousand ids is quicker
    // than keeping a map of them up to date with every search.
    int indexOf(const norvel::Uuid& id) const {
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i].id == id)
                return int(i);
        return -1;
    }

    static bool showsAll(const std::vector<bool>& mask) {
        return std::all_of(mask.begin(), mask.end(), [](bool shown) { return shown; });
    }

    // The listed row at `index`, made now if it was not yet.
    static QVariant rowAt(const JournalLibrary& library, std::size_t index, bool selected) {
        DayRows& rows = library.keptRows();
        Listed& listed = rows.listed[index];
        Kept& kept = *listed.kept;
        if (!kept.made) {
            make(library, kept);
        } else if (kept.madeSaved != rows.savedState) {
            // The saved state is the same on every row: written in when a row is next read.
            kept.row.insert(kSavedKey, rows.savedState);
            kept.madeSaved = rows.savedState;
            kept.plain = kept.row;
            kept.headed = QVariant();
            kept.filtered = QVariant();
            kept.filteredHeaded = QVariant();
        }
        // A month header opens the list and every new month.
        bool header = index == 0;
        if (!header) {
            const QDate date = dateOf(library, kept);
            const QDate before = dateOf(library, *rows.listed[index - 1].kept);
            header = date.year() != before.year() || date.month() != before.month();
        }
        QVariant row = listed.mask.empty() ? (header ? headedOf(kept) : kept.plain)
                                           : filteredOf(kept, listed.mask, header);
        if (!selected)
            return row;
        QVariantMap map = row.toMap();
        map.insert(kSelectedKey, true);
        return map;
    }
};

void JournalLibrary::DayRowsDeleter::operator()(DayRows* rows) const {
    delete rows;
}

JournalLibrary::DayRows& JournalLibrary::keptRows() const {
    if (!dayRows)
        dayRows.reset(new DayRows);
    return *dayRows;
}

void JournalLibrary::invalidateDaysCache() {
    if (dayRows) {
        dayRows->journalChanged = true;
        dayRows->onlyDay.reset();
        dayRows->listValid = false;
    }
}

void JournalLibrary::dayAddedOrRemoved(const norvel::Uuid& day) {
    if (!dayRows)
        return; // nothing kept: the next read looks at every day anyway
    DayRows& rows = *dayRows;
    if (rows.journalChanged || rows.onlyDay) {
        // A second change before the list caught up with the first: every day is looked at.
        rows.journalChanged = true;
        rows.onlyDay.reset();
    } else {
        rows.onlyDay = day;
        rows.listInStep = rows.listValid && rows.changedWhenListed == rows.changed;
    }
    rows.listValid = false;
}

bool JournalLibrary::dayListStartsAfresh() const {
    listDays();
    std::vector<norvel::Uuid> ids;
    ids.reserve(dayRows->listed.size());
    for (const DayRows::Listed& listed : dayRows->listed)
        ids.push_back(listed.id);
    return dayModel->startsAfreshWith(ids);
}

void JournalLibrary::searchDays() {
    if (dayRows)
        dayRows->listValid = false;
}

std::optional<bool> JournalLibrary::keptDayMatches(const JournalEntry& entry, std::string_view folded) const {
    // The kept texts hold each text once, ended by a NUL: a query holding one looks text by text.
    if (!dayRows || folded.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto found = dayRows->kept.find(entry.id);
    JournalEntry copy;
    if (found == dayRows->kept.end() || !found->second.textReady ||
        !(found->second.source == shownDay(entry, copy)))
        return std::nullopt;
    return found->second.haystack.find(folded) != std::string::npos;
}

std::optional<std::vector<norvel::Uuid>> JournalLibrary::keptDaysFinding(std::string_view folded) const {
    // The kept days are every day of the journal (and a day a command just removed, which the
    // journal no longer holds) only while no change has gone past them and no day came or went
    // since the list was last made.
    if (!dayRows || dayRows->journalChanged || dayRows->onlyDay || dayRows->order.size() != dayRows->kept.size() ||
        folded.find('\0') != std::string_view::npos)
        return std::nullopt;
    // The search's index, where it holds: one look through one text.
    if (auto found = dayRows->daysInIndexHolding(folded))
        return found;
    std::vector<norvel::Uuid> found;
    for (DayRows::Kept* kept : dayRows->order) {
        DayRows::prepareText(*kept); // a day edited since the search looked
        if (kept->haystack.find(folded) != std::string::npos)
            found.push_back(kept->source.id);
    }
    return found;
}

void JournalLibrary::forgetDayRows() {
    dayRows.reset();
}

const JournalLibrary::DayTallies& JournalLibrary::dayTallies() const {
    static const DayTallies none;
    if (!positionsShown())
        return none;
    if (!tallyCache)
        tallyCache = tally(positions, positionKeys);
    return *tallyCache;
}

const JournalLibrary::DayFacts& JournalLibrary::dayFacts(norvel::TimePoint date) const {
    const qint64 seconds = norvel::unixFromTime(date);
    auto found = dayFactsCache.constFind(seconds);
    if (found != dayFactsCache.constEnd())
        return *found;
    const auto [day, offset] = localDateAndOffset(seconds);
    DayFacts facts{day, QString::fromStdString(norvel::JournalDayKey::make(date, offset))};
    return *dayFactsCache.insert(seconds, std::move(facts));
}

const JournalEntry* JournalLibrary::dayOn(const QDate& date) const {
    if (!store || !date.isValid())
        return nullptr;
    // Only days stored within a day of it can fall on it in any zone; the rest are passed over
    // without turning their instants into local dates, which costs microseconds a day.
    const norvel::TimePoint from = startOfDay(date.addDays(-1));
    const norvel::TimePoint to = startOfDay(date.addDays(2));
    for (const JournalEntry& entry : store->entries) {
        if (entry.date >= from && entry.date < to && dayFacts(entry.date).date == date)
            return &entry;
    }
    return nullptr;
}

void JournalLibrary::listDays() const {
    DayRows& rows = keptRows();
    if (!store) {
        rows.listed.clear();
        rows.listValid = false;
        rows.othersKept = false;
        return;
    }

    // What every row shows besides its day: a change of language or of today's date makes every row
    // again; the saved state, the same on every row, is written into a kept row when it is next read.
    const bool english = isEnglish();
    const QDate today = QDate::currentDate();
    if (rows.stamped && (rows.english != english || rows.today != today)) {
        rows.kept.clear();
        rows.order.clear();
        rows.listed.clear();
        rows.journalChanged = true;
        rows.listValid = false;
    }
    rows.stamped = true;
    rows.english = english;
    rows.today = today;
    rows.savedState = pageSavedState();
    if (rows.listValid)
        return;
    const std::optional<norvel::Uuid> onlyDay = std::exchange(rows.onlyDay, std::nullopt);

    // Nothing changed since the list was made for this search (a space typed after a word): it
    // stands as it is.
    const QString folded = m_searchText.trimmed().toCaseFolded();
    const auto unchanged = [&] {
        return rows.changed == rows.changedWhenListed && folded == rows.listedQuery;
    };
    if (!rows.journalChanged && rows.order.size() == store->entries.size() && unchanged()) {
        rows.listValid = true;
        return;
    }

    // The same search again after a change (an edit, a new day): the items it showed stay shown, and
    // so do items added since, as while they were being edited. "Showed" is the list as it was last
    // read, before the days are brought up to date below: a list made and made again within one
    // change (a sync pass) was never seen.
    auto& sticky = rows.shownBefore;
    if (folded.isEmpty() || folded != rows.listedQuery) {
        sticky.clear();
    } else if (rows.listedRead) {
        sticky.clear();
        for (const DayRows::Listed& listed : rows.listed) {
            DayRows::Shown& shown = sticky[listed.kept->source.id];
            const auto& items = listed.kept->source.items;
            for (std::size_t i = 0; i < items.size(); ++i) {
                shown.all.insert(items[i].id);
                if (listed.mask.empty() || (i < listed.mask.size() && listed.mask[i]))
                    shown.shown.insert(items[i].id);
            }
        }
    }

    // Each day kept as it is now; days no longer there go.
    using Kept = DayRows::Kept;
    std::vector<Kept*>& order = rows.order;
    // A command that added or removed one day says which: that day alone is brought up to date.
    std::optional<DayRows::OneDay> oneDay;
    if (onlyDay && !rows.journalChanged)
        oneDay = rows.takeOneDay(*this, *onlyDay, store->entries);
    if (!oneDay && (rows.journalChanged || order.size() != store->entries.size())) {
        rows.journalChanged = false;
        std::unordered_map<norvel::Uuid, Kept, DayRows::UuidHash> next;
        next.reserve(store->entries.size());
        std::vector<Kept*> before;
        before.swap(order);
        order.reserve(store->entries.size());
        JournalEntry copy;
        for (const auto& stored : store->entries) {
            if (next.count(stored.id))
                continue; // a day listed twice in the file is shown once
            const JournalEntry& entry = shownDay(stored, copy);
            auto found = rows.kept.find(entry.id);
            Kept* kept = nullptr;
            if (found != rows.kept.end()) {
                kept = &next.insert(rows.kept.extract(found)).position->second;
                if (!(kept->source == entry))
                    rows.update(*kept, entry);
            } else {
                kept = &next[entry.id];
                rows.update(*kept, entry);
            }
            order.push_back(kept);
        }
        rows.kept.swap(next); // `next` now holds the days that went
        std::stable_sort(order.begin(), order.end(),
                         [](const Kept* a, const Kept* b) { return a->source.date > b->source.date; });
        if (!next.empty() || order != before)
            ++rows.changed;
    }

    // Nor in the journal (a save): the list stands as well.
    if (unchanged()) {
        rows.listValid = true;
        return;
    }

    const std::string query = folded.toStdString();
    // A day's row under the search: the items it finds, and those the trader was shown before. False
    // when it shows none.
    const auto listedUnderSearch = [&](DayRows::Listed& listed, std::vector<bool> mask) {
        const Kept* kept = listed.kept;
        const auto held = sticky.find(kept->source.id);
        if (held != sticky.end()) {
            for (std::size_t i = 0; i < mask.size(); ++i) {
                const norvel::Uuid& id = kept->source.items[i].id;
                mask[i] = mask[i] || held->second.shown.count(id) || !held->second.all.count(id);
            }
        }
        if (std::none_of(mask.begin(), mask.end(), [](bool shown) { return shown; }))
            return false;
        if (!DayRows::showsAll(mask))
            listed.mask = std::move(mask);
        return true;
    };
    // The list was true to the days and to this search before the command: its other rows stand, and
    // the one day's row is added or taken out. Under a search, the rows stand only as they were read
    // (as the search's list made afresh would keep them), and only a day's going is taken so: the
    // commands that add a day end the search.
    const bool listStands = oneDay && oneDay->change != DayRows::OneDayChange::none && rows.listInStep &&
                            folded == rows.listedQuery && (folded.isEmpty() || rows.listedRead);
    if (listStands && oneDay->change == DayRows::OneDayChange::removed) {
        const auto at = std::find_if(rows.listed.begin(), rows.listed.end(),
                                     [&](const DayRows::Listed& listed) { return listed.kept == oneDay->day; });
        if (at != rows.listed.end())
            rows.listed.erase(at);
    } else if (listStands && folded.isEmpty() && rows.listed.size() + 1 == order.size()) {
        rows.listed.insert(rows.listed.begin() + std::ptrdiff_t(oneDay->at), DayRows::Listed(oneDay->day));
    } else {
        auto found = folded.isEmpty() ? decltype(rows.search(query)){} : rows.search(query);
        auto nextFound = found.begin();
        rows.listed.clear();
        rows.listed.reserve(folded.isEmpty() ? order.size() : found.size() + sticky.size());
        for (std::size_t day = 0; day < order.size(); ++day) {
            Kept* kept = order[day];
            DayRows::Listed listed(kept);
            if (!folded.isEmpty()) {
                const bool matched = nextFound != found.end() && nextFound->first == day;
                if (!matched && !sticky.count(kept->source.id))
                    continue;
                if (!listedUnderSearch(listed, matched ? std::move((nextFound++)->second)
                                                       : std::vector<bool>(kept->source.items.size(), false)))
                    continue;
            }
            rows.listed.push_back(std::move(listed));
        }
        rows.othersKept = false;
    }
    rows.listedQuery = folded;
    rows.changedWhenListed = rows.changed;
    rows.listedRead = rows.listed.empty(); // nothing to read: seen as it is
    rows.listValid = true;
}

int JournalLibrary::dayCount() const {
    listDays();
    return dayRows ? int(dayRows->listed.size()) : 0;
}

std::vector<norvel::Uuid> JournalLibrary::listedDayIds(bool& othersKept) const {
    listDays();
    DayRows& rows = keptRows();
    std::vector<norvel::Uuid> ids;
    ids.reserve(rows.listed.size());
    for (const DayRows::Listed& listed : rows.listed)
        ids.push_back(listed.id);
    othersKept = rows.othersKept;
    rows.othersKept = true;
    return ids;
}

QVariant JournalLibrary::dayRowAt(int index) const {
    listDays();
    if (!store || index < 0 || std::size_t(index) >= dayRows->listed.size())
        return {};
    dayRows->listedRead = true;
    const DayRows::Kept& kept = *dayRows->listed[std::size_t(index)].kept;
    const bool selected = !m_selectedEntryId.isEmpty() && idText(kept.source.id) == m_selectedEntryId;
    return DayRows::rowAt(*this, std::size_t(index), selected);
}

int JournalLibrary::dayIndexOf(const QString& entryId) const {
    listDays();
    const auto id = parseUuid(entryId);
    return id && dayRows ? dayRows->indexOf(*id) : -1;
}

QVariantList JournalLibrary::days() const {
    ensurePositions(); // the whole list, as it is: nothing left to show later
    const int count = dayCount();
    QVariantList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(dayRowAt(i));
    return list;
}

void JournalLibrary::dayEdited(const norvel::Uuid& entryId) {
    // A day with an item more or less is made afresh on the page, its fields with it.
    takeViewEdits();
    const JournalEntry* entry = findEntry(entryId);
    dayTagsChanged(entryId, entry);
    DayRows* rows = dayRows.get();
    auto found = rows && entry ? rows->kept.find(entryId) : decltype(rows->kept.end()){};
    if (!entry || !rows || found == rows->kept.end()) {
        invalidateDaysCache();
        emit daysChanged();
        emit itemsChanged();
        return;
    }
    DayRows::Kept& kept = found->second;
    JournalEntry copy;
    const JournalEntry& shown = shownDay(*entry, copy);
    // Under a search, the items shown stay shown while the day is edited, and new ones show.
    std::set<norvel::Uuid> before;
    std::set<norvel::Uuid> shownBefore;
    const int listedAt = rows->listValid ? rows->indexOf(entryId) : -1;
    DayRows::Listed* listed = listedAt >= 0 ? &rows->listed[std::size_t(listedAt)] : nullptr;
    for (std::size_t i = 0; i < kept.source.items.size(); ++i) {
        before.insert(kept.source.items[i].id);
        if (listed && (listed->mask.empty() || (i < listed->mask.size() && listed->mask[i])))
            shownBefore.insert(kept.source.items[i].id);
    }
    rows->update(kept, shown);
    if (listed) {
        if (!listed->mask.empty()) {
            std::vector<bool> mask = DayRows::matches(kept, rows->listedQuery.toStdString());
            for (std::size_t i = 0; i < mask.size(); ++i) {
                const norvel::Uuid& id = kept.source.items[i].id;
                mask[i] = mask[i] || shownBefore.count(id) || !before.count(id);
            }
            listed->mask = DayRows::showsAll(mask) ? std::vector<bool>{} : std::move(mask);
        }
        const bool showsNothing = !listed->mask.empty() &&
                                  std::none_of(listed->mask.begin(), listed->mask.end(), [](bool shown) { return shown; });
        if (showsNothing) {
            // The item the search found was deleted: the day leaves the list, as on any rebuild.
            searchDays();
            emit daysChanged();
        } else {
            rows->changedWhenListed = rows->changed; // the list is true to the day again
            dayModel->rowsChanged(listedAt, listedAt);
        }
    } else if (!rows->listValid || !rows->listedQuery.isEmpty()) {
        searchDays(); // an edit may bring the day into the search's list
        emit daysChanged();
    }
    emit itemsChanged();
}

void JournalLibrary::selectDay(const QString& entryId) {
    takeViewEdits();
    const QString previous = m_selectedEntryId;
    m_selectedEntryId = entryId;
    // Only the two selection marks change: the rows in between stay as they are.
    for (const QString& id : {previous, entryId}) {
        const int row = id.isEmpty() ? -1 : dayIndexOf(id);
        if (row >= 0)
            dayModel->rowsChanged(row, row);
    }
    emit selectionChanged();
    emit itemsChanged();
}

// ---------------------------------------------------------------------------------------------
// Day page

const QVariantMap& JournalLibrary::positionMap(std::size_t index, bool chinese, bool secondTilt) const {
    if (positionMapCache.size() != positions.size()) {
        positionMapCache.assign(positions.size(), {});
        tzset(); // the receipts' local times, by the zone as it is now
    }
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

    // In the keys' order, as the builder needs.
    SortedMapBuilder map;
    map.insert(QStringLiteral("commissionTotal"), commissions);
    map.insert(QStringLiteral("dateRange"), dateRange);
    map.insert(QStringLiteral("feesText"), signedTypographic(commissions) + kDot + signedTypographic(position->fundingPnl));
    map.insert(QStringLiteral("fundingPnl"), position->fundingPnl);
    map.insert(QStringLiteral("headerTitle"), fromUtf8(position->headerTitle(chinese)));
    map.insert(QStringLiteral("id"), fromUtf8(position->id));
    map.insert(QStringLiteral("isClosed"), position->closeTime.has_value());
    map.insert(QStringLiteral("isLong"), isLong);
    map.insert(QStringLiteral("laneLabel"), chinese ? (isLong ? QStringLiteral("多") : QStringLiteral("空"))
                                                    : (isLong ? QStringLiteral("Long") : QStringLiteral("Short")));
    map.insert(QStringLiteral("netPnl"), net);
    map.insert(QStringLiteral("netPnlText"), signedTypographic(net) + QLatin1Char(' ') + fromUtf8(position->quoteAsset()));
    map.insert(QStringLiteral("priceText"), priceText);
    map.insert(QStringLiteral("realizedPnl"), position->realizedPnl);
    map.insert(QStringLiteral("sizeText"), formatPositionSize(position->peakSize) + QLatin1Char(' ') +
                                               fromUtf8(norvel::SymbolTagMatcher::baseAsset(position->symbol)) + kDot +
                                               fromUtf8(position->durationText(chinese)));
    map.insert(QStringLiteral("symbol"), fromUtf8(position->symbol));
    // Receipts under one item lean alternately left and right.
    map.insert(QStringLiteral("tilt"), secondTilt ? 0.5 : -0.4);
    cached = map.take();
    return cached;
}

std::vector<std::size_t> JournalLibrary::positionsOnDay(const QString& key) const {
    ensurePositions(); // what these callers show is not made again when the positions arrive
    return DayRows::byDay(*this).value(key);
}

QVariantList JournalLibrary::itemsForEntry(const JournalEntry& entry) const {
    return itemsForEntry(entry, positionsOnDay(QString::fromStdString(dayKeyOf(entry))));
}

QVariantList JournalLibrary::itemsForEntry(const JournalEntry& entry, const std::vector<std::size_t>& dayPositions,
                                           bool searched) const {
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
    // A copy of this journal may hold items of the same ids: the page hands each edit over with it.
    const QString journalId = idText(catalog.activeJournalID);
    QVariantList maps;
    int index = 0;
    for (const auto& item : entry.items) {
        ++index;
        if (searched && !itemMatchesSearch(entry, item))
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
        map.insert(QStringLiteral("journalId"), journalId);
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
    JournalEntry copy;
    return entry ? itemsForEntry(shownDay(*entry, copy)) : QVariantList{};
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
        // Only the month's own days: a long journal has thousands of others.
        const norvel::TimePoint from = startOfDay(first);
        const norvel::TimePoint until = startOfDay(first.addDays(length));
        for (const auto& entry : store->entries) {
            if (entry.date < from || entry.date >= until)
                continue;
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

void JournalLibrary::indexPositions(ReadPositions& read) {
    read.tallies = tally(read.positions, read.keys);
    read.byDay = indexByDay(read.keys);
    read.months = tallyMonths(read.positions, read.keys);
}

// The month total takes each position's day by the same rule as the cells, so they always add up.
const JournalLibrary::MonthTally* JournalLibrary::calendarMonthTally() const {
    if (!positionsShown() || !m_calendarMonth.isValid())
        return nullptr;
    if (!monthTallies)
        monthTallies = tallyMonths(positions, positionKeys);
    const auto found = monthTallies->constFind(monthPrefix(m_calendarMonth));
    return found == monthTallies->constEnd() ? nullptr : &*found;
}

bool JournalLibrary::hasCalendarMonthPnl() const {
    const MonthTally* month = calendarMonthTally();
    return month && month->closed;
}

double JournalLibrary::calendarMonthPnl() const {
    const MonthTally* month = calendarMonthTally();
    return month ? month->result : 0.0;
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
    if (const JournalEntry* day = dayOn(QDate::fromString(dayKey, QStringLiteral("yyyy-MM-dd"))))
        selectDay(idText(day->id));
}
