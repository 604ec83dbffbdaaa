// The editing commands of the day page, and the exchange bindings and imported position days.
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalEntry;
using norvel::JournalItem;
using norvel::Uuid;

namespace {

JournalItem blankItem() {
    JournalItem item;
    item.id = Uuid::generate();
    return item;
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

std::pair<JournalEntry*, JournalItem*> JournalLibrary::findItemAndEntry(const QString& itemId) {
    if (!store)
        return {};
    const auto id = parseUuid(itemId);
    if (!id)
        return {};
    if (JournalEntry* selected = selectedEntry())
        for (auto& item : selected->items)
            if (item.id == *id)
                return {selected, &item};
    auto& entries = store->entries;
    if (const auto at = lastFoundAt(*id); at && *at < entries.size())
        for (auto& item : entries[*at].items)
            if (item.id == *id)
                return {&entries[*at], &item};
    for (std::size_t e = 0; e < entries.size(); ++e) {
        for (auto& item : entries[e].items) {
            if (item.id == *id) {
                rememberFoundAt(*id, e);
                return {&entries[e], &item};
            }
        }
    }
    return {};
}

void JournalLibrary::reselect() {
    m_selectedEntryId.clear();
    ensureSelection();
}

void JournalLibrary::addItemTo(const QString& entryId) {
    if (!isWritable())
        return;
    JournalEntry* entry = nullptr;
    if (!entryId.isEmpty()) {
        const auto id = parseUuid(entryId);
        if (!id)
            return;
        entry = findEntry(*id);
    } else {
        entry = selectedEntry();
    }
    if (!entry)
        return;
    entry->items.push_back(blankItem());
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    persistActive();
    dayEdited(entry->id);
}

void JournalLibrary::addItem() {
    addItemTo(m_selectedEntryId);
}

void JournalLibrary::deleteItem(const QString& itemId) {
    if (!isWritable())
        return;
    const auto id = parseUuid(itemId);
    if (!id)
        return;
    auto& entries = store->entries;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        auto& items = entries[e].items;
        const auto found = std::find_if(items.begin(), items.end(), [&](const JournalItem& item) { return item.id == *id; });
        if (found == items.end())
            continue;
        const Uuid entryID = entries[e].id;
        auto& entry = entries[e];
        // The item's pictures go with it, once journal.json no longer names them.
        const std::vector<std::string> images = found->imageFilenames;
        for (const auto& name : images)
            detachImage(entry, *found, name);
        entry.items.erase(found);
        if (entry.items.empty()) {
            const QString removedId = idText(entry.id);
            entries.erase(entries.begin() + std::ptrdiff_t(e));
            if (m_selectedEntryId == removedId)
                reselect();
            persistActive();
            rebuildAfterStructuralChange();
            return;
        }
        entry.updatedAt = nowTp();
        store->entryEdited(entryID);
        persistActive();
        dayEdited(entryID);
        emit tagsChanged();
        emit calendarChanged();
        return;
    }
}

void JournalLibrary::deleteEmptyItem(const QString& itemId) {
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (item && itemIsEmpty(*item))
        deleteItem(itemId);
}

void JournalLibrary::deleteDay(const QString& entryId) {
    if (!isWritable())
        return;
    const auto id = parseUuid(entryId);
    if (!id)
        return;
    auto& entries = store->entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const JournalEntry& entry) { return entry.id == *id; }),
                  entries.end());
    if (m_selectedEntryId == entryId)
        reselect();
    persistActive();
    rebuildAfterStructuralChange();
}

void JournalLibrary::deleteSelectedDay() {
    if (!isWritable())
        return;
    const JournalEntry* selected = selectedEntry();
    if (!selected)
        return;
    const Uuid id = selected->id;
    auto& entries = store->entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const JournalEntry& entry) { return entry.id == id; }),
                  entries.end());
    reselect();
    persistActive();
    rebuildAfterStructuralChange();
}

void JournalLibrary::setItemTag(const QString& itemId, const QString& tag) {
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return;
    std::string text = utf8(tag);
    if (text == item->tag)
        return;
    item->tag = std::move(text);
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    schedulePersist();
    dayEdited(entry->id);
    emit tagsChanged();
}

void JournalLibrary::setItemBody(const QString& itemId, const QString& body) {
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return;
    std::string text = utf8(body);
    if (text == item->body)
        return;
    item->body = std::move(text);
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    schedulePersist();
    dayEdited(entry->id);
}

void JournalLibrary::setItemReviewNote(const QString& itemId, const QString& note) {
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item || !item->review)
        return;
    std::string text = utf8(note);
    if (text == item->review->note)
        return;
    item->review->note = std::move(text);
    item->review->updatedAt = nowTp();
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    schedulePersist();
    dayEdited(entry->id);
}

void JournalLibrary::setItemReview(const QString& itemId, const QString& verdict, const QString& note) {
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return;
    if (verdict.isEmpty()) {
        item->review.reset();
    } else {
        norvel::JournalReviewVerdict value;
        if (verdict == QLatin1String("correct"))
            value = norvel::JournalReviewVerdict::correct;
        else if (verdict == QLatin1String("wrong"))
            value = norvel::JournalReviewVerdict::wrong;
        else
            return;
        const auto now = nowTp();
        norvel::JournalReview review = item->review.value_or(norvel::JournalReview{value, {}, now, now});
        if (!note.isNull())
            review.note = utf8(note);
        review.verdict = value;
        review.updatedAt = now;
        item->review = review;
    }
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    persistActive();
    dayEdited(entry->id);
    emit calendarChanged();
}

void JournalLibrary::openOrCreateToday() {
    if (catalogReadOnly)
        return;
    takeViewEdits();
    if (!store) {
        if (catalog.journals.empty())
            return;
        bindActive(catalog.activeJournalID);
    }
    const QDate today = QDate::currentDate();
    const std::string key = dayKeyOf(today);
    for (const auto& entry : store->entries) {
        if (dayKeyOf(entry) == key) {
            m_searchText.clear();
            emit searchTextChanged();
            m_selectedEntryId = idText(entry.id);
            rebuildAfterStructuralChange();
            return;
        }
    }
    if (isReadOnly())
        return;
    JournalEntry entry;
    entry.id = Uuid::generate();
    entry.date = startOfDay(today);
    entry.createdAt = nowTp();
    entry.updatedAt = entry.createdAt;
    entry.items.push_back(blankItem());
    store->entries.insert(store->entries.begin(), entry);
    m_searchText.clear();
    emit searchTextChanged();
    m_selectedEntryId = idText(entry.id);
    persistActive();
    rebuildAfterStructuralChange();
}

// ---------------------------------------------------------------------------------------------
// Exchange bindings and position days

std::optional<norvel::JournalExchangeBinding> JournalLibrary::exchangeBindingFor(const Uuid& journalId) const {
    for (const auto& info : catalog.journals)
        if (info.id == journalId)
            return info.exchangeBinding;
    return std::nullopt;
}

void JournalLibrary::setExchangeBinding(const Uuid& journalId,
                                        const std::optional<norvel::JournalExchangeBinding>& binding) {
    if (catalogReadOnly)
        return;
    for (auto& info : catalog.journals) {
        if (info.id != journalId)
            continue;
        info.exchangeBinding = binding;
        info.updatedAt = nowTp();
        writeCatalog();
        emit journalsChanged();
        return;
    }
}

void JournalLibrary::refreshTradingPositions() {
    reloadTradingPositions();
    invalidateDaysCache();
    emit itemsChanged();
    emit journalsChanged();
    emit daysChanged();
    emit calendarChanged();
}

int JournalLibrary::ensurePositionEntries(const Uuid& journalId,
                                          const std::vector<std::pair<QDate, std::vector<JournalItem>>>& days) {
    if (catalogReadOnly || days.empty() || !hasJournal(journalId))
        return 0;

    const bool active = journalId == catalog.activeJournalID && store;
    std::unique_ptr<norvel::JournalFileStore> other;
    std::vector<JournalEntry>* entries = nullptr;
    if (active) {
        if (isReadOnly())
            return 0;
        entries = &store->entries;
    } else {
        const fs::path directory = paths.journalDirectory(journalId);
        std::error_code error;
        std::vector<JournalEntry> loaded;
        if (fs::exists(paths.journalJSON(journalId), error) || fs::exists(paths.journalBackup(journalId), error)) {
            auto read = norvel::JournalFileStore::loadEntriesReadOnly(directory);
            if (!read)
                return 0;
            loaded = std::move(*read);
        }
        other = std::make_unique<norvel::JournalFileStore>(directory);
        other->ensureDirectories();
        other->entries = std::move(loaded);
        entries = &other->entries;
    }

    // Kept so that a day list the disk refused does not stay in memory as if it were imported.
    const std::vector<JournalEntry> before = active ? *entries : std::vector<JournalEntry>{};
    const auto now = nowTp();
    int count = 0;
    for (const auto& [date, planned] : days) {
        if (planned.empty())
            continue;
        auto found = std::find_if(entries->begin(), entries->end(),
                                  [&](const JournalEntry& entry) { return dateOf(entry) == date; });
        if (found == entries->end()) {
            JournalEntry entry;
            entry.id = Uuid::generate();
            entry.date = startOfDay(date);
            entry.items = planned;
            entry.createdAt = now;
            entry.updatedAt = now;
            entries->insert(entries->begin(), std::move(entry));
            ++count;
            continue;
        }
        std::set<Uuid> held;
        for (const auto& item : found->items)
            held.insert(item.id);
        std::vector<JournalItem> missing;
        for (const auto& item : planned)
            if (!held.count(item.id))
                missing.push_back(item);
        if (missing.empty())
            continue;
        const bool onlyBlank = std::all_of(found->items.begin(), found->items.end(), [](const JournalItem& item) {
            return item.isEmpty() && !item.review;
        });
        if (onlyBlank)
            found->items.clear();
        found->items.insert(found->items.end(), missing.begin(), missing.end());
        found->updatedAt = now;
        if (active)
            store->entryEdited(found->id);
        ++count;
    }
    if (count == 0)
        return 0;

    if (active) {
        // Whether the days reached the disk decides what the import reports: wait for the writer.
        persistActive();
        waitForWrites();
        if (store->lastPersistError) {
            store->entries = before;
            rebuildAfterStructuralChange();
            return 0;
        }
        rebuildAfterStructuralChange();
        return count;
    }
    other->persist();
    if (other->lastPersistError)
        return 0; // nothing reached the disk: the import must not report success
    emit journalsChanged();
    emit journalContentChanged();
    return count;
}
