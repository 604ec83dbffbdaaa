#pragma once

// The plain reference model behind the library chaos test: what a trader typed on one computer and
// what the journal window told them, kept without any of the library's caches or stores.

#include "core/JournalModels.h"
#include "library/JournalLibrary.h"
#include "trading/TradingModels.h"

#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace librarychaos {

using norvel::JournalEntry;
using norvel::JournalItem;
using norvel::Uuid;
using Entries = std::vector<JournalEntry>;

inline QString qid(const Uuid& id) {
    return QString::fromStdString(id.toString());
}

inline QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Every word the test types is one token "k<n>q": unique, and never a part of another token.
inline std::vector<std::string> tokensIn(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t at = text.find('k'); at != std::string::npos; at = text.find('k', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > at + 1 && end < text.size() && text[end] == 'q')
            found.push_back(text.substr(at, end - at + 1));
    }
    return found;
}

inline void collectTokens(const JournalItem& item, std::set<std::string>& into) {
    for (const std::string* text : {&item.tag, &item.body})
        for (auto& token : tokensIn(*text))
            into.insert(token);
    if (item.review)
        for (auto& token : tokensIn(item.review->note))
            into.insert(token);
}

inline std::set<std::string> tokensOf(const JournalItem& item) {
    std::set<std::string> tokens;
    collectTokens(item, tokens);
    return tokens;
}

inline std::set<std::string> tokensOf(const Entries& entries) {
    std::set<std::string> tokens;
    for (const auto& entry : entries)
        for (const auto& item : entry.items)
            collectTokens(item, tokens);
    return tokens;
}

// What the trader sees of an item and what journal.json must hold of it; times are not compared.
inline bool sameItem(const JournalItem& a, const JournalItem& b) {
    if (a.id != b.id || a.tag != b.tag || a.body != b.body || a.imageFilenames != b.imageFilenames)
        return false;
    if (a.review.has_value() != b.review.has_value())
        return false;
    return !a.review || (a.review->verdict == b.review->verdict && a.review->note == b.review->note);
}

inline bool sameEntry(const JournalEntry& a, const JournalEntry& b) {
    return a.id == b.id && a.date == b.date && a.title == b.title && a.items.size() == b.items.size() &&
           std::equal(a.items.begin(), a.items.end(), b.items.begin(), sameItem);
}

inline std::string describe(const JournalItem& item) {
    std::ostringstream out;
    out << "[" << item.id.toString().substr(0, 8) << " tag='" << item.tag << "' body='" << item.body << "'";
    if (item.review)
        out << " review=" << norvel::toString(item.review->verdict) << " note='" << item.review->note << "'";
    for (const auto& image : item.imageFilenames)
        out << " img=" << image.substr(0, 8);
    out << "]";
    return out.str();
}

inline std::string describe(const JournalEntry& entry) {
    std::ostringstream out;
    out << entry.id.toString().substr(0, 8) << " " << JournalLibrary::dayKeyOf(entry) << ":";
    for (const auto& item : entry.items)
        out << " " << describe(item);
    return out.str();
}

// Entries compared as sets by id: the order of the store's list is its own affair.
inline std::optional<std::string> compareEntries(const Entries& expected, const Entries& actual) {
    std::map<Uuid, const JournalEntry*> want;
    std::map<Uuid, const JournalEntry*> have;
    for (const auto& entry : expected)
        want[entry.id] = &entry;
    for (const auto& entry : actual)
        have[entry.id] = &entry;
    std::ostringstream out;
    if (want.size() != expected.size() || have.size() != actual.size())
        out << "  duplicate day ids\n";
    for (const auto& [id, entry] : want) {
        const auto found = have.find(id);
        if (found == have.end())
            out << "  missing day " << describe(*entry) << "\n";
        else if (!sameEntry(*entry, *found->second))
            out << "  expected " << describe(*entry) << "\n  found    " << describe(*found->second) << "\n";
    }
    for (const auto& [id, entry] : have)
        if (!want.contains(id))
            out << "  unexpected day " << describe(*entry) << "\n";
    if (out.str().empty())
        return std::nullopt;
    return out.str();
}

// The library's own test of an empty item: blank tag and body (any white space), no review, no images.
inline bool itemIsEmpty(const JournalItem& item) {
    return fromUtf8(item.tag).trimmed().isEmpty() && fromUtf8(item.body).trimmed().isEmpty() && !item.review &&
           item.imageFilenames.empty();
}

inline bool textMatches(const std::string& text, const QString& query) {
    return fromUtf8(text).contains(query, Qt::CaseInsensitive);
}

inline bool itemMatches(const JournalEntry& entry, const JournalItem& item, const QString& search) {
    const QString query = search.trimmed();
    if (query.isEmpty())
        return true;
    return textMatches(entry.title, query) || textMatches(item.tag, query) || textMatches(item.body, query) ||
           (item.review && textMatches(item.review->note, query));
}

inline bool entryMatches(const JournalEntry& entry, const QString& search) {
    const QString query = search.trimmed();
    if (query.isEmpty() || textMatches(entry.title, query))
        return true;
    return std::any_of(entry.items.begin(), entry.items.end(),
                       [&](const JournalItem& item) { return itemMatches(entry, item, search); });
}

struct JournalModel {
    Uuid id;
    std::string name;
    Entries disk; // what journal.json holds
    std::vector<norvel::TradingPosition> positions; // what trading.json holds
    bool blocked = false;
};

enum class Saved { none, saved, failed };

struct ComputerModel {
    std::vector<JournalModel> journals; // in the catalog's order
    Uuid active;
    Entries memory; // the active journal as the window shows it, in the store's list order
    QString selected;
    QString search;
    bool dirty = false;
    bool timerArmed = false;
    Saved saved = Saved::none;
    // A picture attached or dropped that no write has carried yet.
    bool picturesPending = false;
    // catalog.json: the journals' order and names and the active one, as last written.
    std::vector<std::pair<Uuid, std::string>> savedCatalog;
    Uuid savedActive;
    bool catalogBlocked = false;

    void catalogWritten() {
        if (catalogBlocked)
            return;
        savedCatalog.clear();
        for (const auto& journal : journals)
            savedCatalog.emplace_back(journal.id, journal.name);
        savedActive = active;
    }

    JournalModel* journal(const Uuid& id) {
        for (auto& journal : journals)
            if (journal.id == id)
                return &journal;
        return nullptr;
    }
    JournalModel& activeJournal() { return *journal(active); }

    JournalEntry* entry(const QString& id) {
        for (auto& entry : memory)
            if (qid(entry.id) == id)
                return &entry;
        return nullptr;
    }
    std::pair<JournalEntry*, JournalItem*> item(const QString& id) {
        if (JournalEntry* chosen = entry(selected))
            for (auto& item : chosen->items)
                if (qid(item.id) == id)
                    return {chosen, &item};
        for (auto& entry : memory)
            for (auto& item : entry.items)
                if (qid(item.id) == id)
                    return {&entry, &item};
        return {nullptr, nullptr};
    }

    // Keeps the selection while it names a day the search shows, else the first such day.
    void ensureSelection() {
        if (const JournalEntry* chosen = entry(selected); chosen && entryMatches(*chosen, search))
            return;
        for (const auto& entry : memory) {
            if (entryMatches(entry, search)) {
                selected = qid(entry.id);
                return;
            }
        }
        selected.clear();
    }
    void reselect() {
        selected.clear();
        ensureSelection();
    }

    // A write of the active journal: everything in memory, or nothing at all.
    bool persist() {
        JournalModel& journal = activeJournal();
        if (journal.blocked) {
            dirty = true;
            saved = Saved::failed;
            return false;
        }
        journal.disk = memory;
        dirty = false;
        saved = Saved::saved;
        // The write that carries a picture's change stamps the journal's time of change in the catalog.
        if (picturesPending) {
            picturesPending = false;
            catalogWritten();
        }
        return true;
    }
    void picturesChanged() { picturesPending = true; }
    bool flush() {
        timerArmed = false;
        return !dirty || persist();
    }
    void textEdited() {
        dirty = true;
        timerArmed = true;
    }

    // A journal becomes active: its file is read, nothing is pending and nothing was said yet.
    void bind(const Uuid& id) {
        active = id;
        memory = activeJournal().disk;
        std::stable_sort(memory.begin(), memory.end(),
                         [](const JournalEntry& a, const JournalEntry& b) { return a.date > b.date; });
        dirty = false;
        saved = Saved::none;
        picturesPending = false;
        ensureSelection();
    }

    QString uniquify(const QString& name, const Uuid& excluded = Uuid()) const {
        QString base = name.trimmed();
        if (base.isEmpty())
            base = QStringLiteral("日记");
        const auto taken = [&](const QString& candidate) {
            return std::any_of(journals.begin(), journals.end(), [&](const JournalModel& journal) {
                return journal.id != excluded &&
                       fromUtf8(journal.name).toCaseFolded() == candidate.toCaseFolded();
            });
        };
        if (!taken(base))
            return base;
        for (int n = 2;; ++n)
            if (const QString candidate = base + QLatin1Char(' ') + QString::number(n); !taken(candidate))
                return candidate;
    }
};

// Which words the traders on both computers mean to keep, per journal: typed and not since taken
// away by their own hand (overwritten, deleted, replaced by an import, or lost to a crash before
// they were written).
class Intent {
  public:
    void typed(const Uuid& journal, const std::string& token) { alive.insert({journal, token}); }
    void dropped(const Uuid& journal, const std::set<std::string>& tokens) {
        for (const auto& token : tokens)
            alive.erase({journal, token});
    }
    // A journal deleted on one computer takes what that computer had seen of it; the other
    // computer's words it never saw stay meant, there, until that computer meets the deletion.
    void journalDeleted(const Uuid& journal, const std::set<std::string>& seenByDeleter) {
        std::erase_if(alive, [&](const auto& pair) {
            return pair.first == journal && seenByDeleter.contains(pair.second);
        });
    }
    // Words meant in `from` found in `to`: a journal that keeps the days of a deleted one.
    void moved(const Uuid& from, const Uuid& to, const std::string& token) {
        if (alive.erase({from, token}))
            alive.insert({to, token});
    }
    // An archive import keeps only the words it brings; those it brings back from before are not
    // asked for again: the other trader may have replaced them meanwhile.
    void replaced(const Uuid& journal, const std::set<std::string>& tokens) {
        std::erase_if(alive, [&](const auto& pair) { return pair.first == journal && !tokens.contains(pair.second); });
    }

    std::set<std::pair<Uuid, std::string>> alive;
};

} // namespace librarychaos
