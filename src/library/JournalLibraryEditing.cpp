// The editing commands of the day page, and the exchange bindings and imported position days.
#include "core/DeletedDaysRecord.h"
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalWriter.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalEntry;
using norvel::JournalItem;
using norvel::Uuid;

namespace {

// Edits the open journal in memory and sends each change on to disk and to the page. A command
// checks that writing is allowed and which journal is meant, finds the item or day, changes it,
// stamps it, tells the store, persists at once or on a schedule, and then announces the edit or
// rebuilds the day list. Field words that belong to a journal that is not open are written
// straight to that journal's own file. Position imports fill many days at once and stay pending
// until their write is decided, so that a failed one can be taken back out of memory.
JournalItem blankItem() {
    JournalItem item;
    item.id = Uuid::generate();
    return item;
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Whether an instant lies near one of some local days, from two days before a day's start to three
// after it, wider than any zone's offset: only such days need their local date worked out.
class NearDays {
  public:
    void add(const QDate& date) {
        // Each day is kept as one number, the start of its window. A day starting at 1,000,000 is
        // stored as 827,200 and covers instants from there up to, but not including, 1,259,200.
        starts.push_back(norvel::unixFromTime(JournalLibrary::startOfDay(date)) - 2 * kDay);
        sorted = false;
    }
    // Sorting waits for the first lookup after an add, so add all days before asking. With no days
    // added both searches give the end, and the answer is false.
    bool contains(norvel::TimePoint time) {
        if (!sorted) {
            std::sort(starts.begin(), starts.end());
            sorted = true;
        }
        const qint64 seconds = norvel::unixFromTime(time);
        // The two searches differ exactly when some stored start lies after the instant minus five
        // days and not after the instant itself, which means the instant falls inside that day's
        // window.
        return std::upper_bound(starts.begin(), starts.end(), seconds - 5 * kDay) !=
               std::upper_bound(starts.begin(), starts.end(), seconds);
    }

  private:
    static constexpr qint64 kDay = 86'400;
    std::vector<qint64> starts;
    bool sorted = true;
};

} // namespace

// Tries the selected day, then the day where the item was last found, then every day. The pointers
// lead into the store's own vectors, so adding or erasing days or items can leave them dangling.
// Both are null when there is no store, the id does not parse or no item has it.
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
    // The remembered index is only a hint: days may have been inserted or erased since. It is
    // checked against the size and the item id is compared again before it is believed.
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

// An empty id stands for whichever journal is open, while one that does not parse matches none.
bool JournalLibrary::isOpenJournal(const QString& journalId) const {
    if (journalId.isEmpty())
        return true;
    const auto id = parseUuid(journalId);
    return id && isBound(*id);
}

// Loads the whole file of a journal that is not open, changes one item and writes it all back. The
// callback reports whether it changed anything. A journal that is open is refused here, since its
// words belong in the store in memory. Failures are printed to stderr, because nothing is returned
// to the caller.
void JournalLibrary::writeWordsToTheirJournal(const QString& journalId, const QString& itemId,
                                              const std::function<bool(JournalItem&)>& apply) {
    const auto journal = parseUuid(journalId);
    const auto id = parseUuid(itemId);
    if (!journal || !id || isBound(*journal))
        return;
    const auto lost = [&](const char* why) {
        std::fprintf(stderr, "Norvel: words typed in journal %s could not be written there: %s\n",
                     journalId.toUtf8().constData(), why);
    };
    if (!hasJournal(*journal))
        return lost("the journal is no longer listed");
    awaitUnboundSyncWrite(*journal); // read and written whole: a synced write of it ends first
    norvel::JournalFileStore other(filePaths(), *journal);
    other.load();
    if (other.readOnly)
        return lost(other.readOnlyReason ? other.readOnlyReason->c_str() : "its journal.json cannot be read");
    for (JournalEntry& entry : other.entries) {
        for (JournalItem& item : entry.items) {
            if (item.id != *id)
                continue;
            // Words equal to those already held leave both the day's stamp and the file untouched.
            if (!apply(item))
                return;
            entry.updatedAt = nowTp();
            if (!other.persist())
                return lost(other.lastPersistError ? other.lastPersistError->c_str()
                                                   : "it could not be written");
            emit journalsChanged();
            emit journalContentChanged();
            return;
        }
    }
    lost("its item is gone");
}

void JournalLibrary::reselect() {
    m_selectedEntryId.clear();
    ensureSelection();
}

void JournalLibrary::reselectAfterRemoval() {
    m_selectedEntryId.clear();
    ensureSelection(true);
}

void JournalLibrary::addItemTo(const QString& entryId, const QString& journalId) {
    if (!isWritable() || !isOpenJournal(journalId))
        return;
    JournalEntry* entry = nullptr;
    // An empty id means the selected day. An id that is given but does not parse, or names no day,
    // adds nothing and does not fall back to the selection.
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

// Removing a day's only item removes the day too, which needs a note of the deletion, perhaps a
// new selection, and a rebuild of the list. Otherwise the day stays and is merely announced as
// edited. An id that no item has changes nothing and writes nothing.
void JournalLibrary::deleteItem(const QString& itemId, const QString& journalId) {
    if (!isWritable() || !isOpenJournal(journalId))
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
        // Copied, because the day itself may be erased below while its id is still needed.
        const Uuid entryID = entries[e].id;
        auto& entry = entries[e];
        if (entry.items.size() == 1)
            noteDeletedDay(entry); // as it was, pictures and all
        // The item's pictures go with it, once journal.json no longer names them.
        const std::vector<std::string> images = found->imageFilenames;
        // The loop walks a copy of the names, so it holds whatever detachImage does to the item's
        // own list. The item must still exist here, as it is passed along.
        for (const auto& name : images)
            detachImage(entry, *found, name);
        entry.items.erase(found);
        if (entry.items.empty()) {
            const QString removedId = idText(entry.id);
            // From here on the reference to the day is no longer valid, so the rest of this branch
            // works only with the two ids copied beforehand.
            entries.erase(entries.begin() + std::ptrdiff_t(e));
            if (m_selectedEntryId == removedId)
                reselectAfterRemoval();
            persistActive();
            rebuildAfterStructuralChange(entryID);
            return;
        }
        entry.updatedAt = nowTp();
        store->entryEdited(entryID);
        persistActive();
        dayEdited(entryID);
        announceTags();
        emit calendarChanged();
        return;
    }
}

// An item that has gained content is left alone. An empty one goes through deleteItem, so if it is
// the last of its day, the day goes as well.
void JournalLibrary::deleteEmptyItem(const QString& itemId, const QString& journalId) {
    if (!isWritable() || !isOpenJournal(journalId))
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (item && itemIsEmpty(*item))
        deleteItem(itemId);
}

void JournalLibrary::deleteDay(const QString& entryId, const QString& journalId) {
    if (!isWritable() || !isOpenJournal(journalId))
        return;
    const auto id = parseUuid(entryId);
    if (!id)
        return;
    removeDay(*id);
    if (m_selectedEntryId == entryId)
        reselectAfterRemoval();
    persistActive();
    rebuildAfterStructuralChange(*id);
}

void JournalLibrary::deleteSelectedDay() {
    if (!isWritable())
        return;
    const JournalEntry* selected = selectedEntry();
    if (!selected)
        return;
    // The id is copied because removeDay erases the day this pointer leads to.
    const Uuid id = selected->id;
    removeDay(id);
    reselectAfterRemoval();
    persistActive();
    rebuildAfterStructuralChange(id);
}

// Takes the day out of memory only: reselecting, persisting and rebuilding are left to the caller.
// The note is made first, as it needs the day's full content for the hash.
void JournalLibrary::removeDay(const Uuid& id) {
    auto& entries = store->entries;
    for (const JournalEntry& entry : entries)
        if (entry.id == id)
            noteDeletedDay(entry);
    std::erase_if(entries, [&](const JournalEntry& entry) { return entry.id == id; });
}

// Records the deletion twice: in a list in memory for this run, and in a file through the writer.
// The hash describes the day as passed in, so call this before anything is stripped from it.
void JournalLibrary::noteDeletedDay(const JournalEntry& day) {
    std::string hash;
    try {
        hash = norvel::JournalSyncEncoding::contentHash(day);
    } catch (const std::exception&) {
        return; // a day that does not encode was never uploaded as it is
    }
    const Uuid journalID = catalog.activeJournalID;
    const norvel::DeletedDaysRecord::Day noted{day.id, std::move(hash),
                                               norvel::DeletedDaysRecord::Clock::now()};
    std::vector<norvel::DeletedDaysRecord::Day>& thisRun = deletedThisRun[journalID];
    // One note per day is kept: a day deleted, brought back and deleted again holds only its
    // latest hash and time.
    std::erase_if(thisRun,
                  [&](const norvel::DeletedDaysRecord::Day& earlier) { return earlier.entryID == day.id; });
    thisRun.push_back(noted);
    // Handed in before the journal's write that drops the day, so it is on disk first; a record that
    // cannot be written costs only the case it is for (see syncDeletedEntryHashes).
    writer->submitTask([files = filePaths(), journalID, noted] {
        // This may run after the method has returned and the day is gone, so it works on captured
        // copies.
        std::string failure;
        if (!norvel::DeletedDaysRecord(files.journalDirectory(journalID)).note({noted}, noted.deletedAt, &failure))
            std::fprintf(stderr, "Norvel: the record of deleted days could not be written: %s\n", failure.c_str());
    });
}

// Called for a finished tag. keepTypedTag stores the words, then the page and tag list are told,
// but only if the item has an entry in typedTags. That entry may come from this call or from
// earlier typing, so the announcement still follows when the final text equals what was already
// stored.
void JournalLibrary::setItemTag(const QString& itemId, const QString& tag, const QString& journalId) {
    if (!takesFieldWords())
        return;
    keepTypedTag(itemId, tag, journalId);
    if (!isOpenJournal(journalId))
        return;
    // What follows a finished tag, for words kept now or while they were typed.
    const auto [entry, item] = findItemAndEntry(itemId);
    if (item && typedTags.erase(item->id) > 0) {
        dayEdited(entry->id);
        announceTags();
    }
}

// Saves a tag while it is being typed. Besides the new text it keeps the tag from before the
// typing, which shownDay goes on showing until setItemTag or settleTypedTags ends it.
void JournalLibrary::keepTypedTag(const QString& itemId, const QString& tag, const QString& journalId) {
    if (!takesFieldWords())
        return;
    std::string text = utf8(tag);
    // The exchange puts the new text in and hands back the old, so the comparison is true only
    // when the tag really changed.
    if (!isOpenJournal(journalId))
        return writeWordsToTheirJournal(
            journalId, itemId, [&](JournalItem& item) { return std::exchange(item.tag, text) != text; });
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return;
    if (text == item->tag)
        return;
    // Must come before the tag is overwritten. An existing entry is not replaced: typing "A" into
    // "AB" and then "ABC" leaves "A" here, the tag before the typing began.
    typedTags.try_emplace(item->id, item->tag);
    item->tag = std::move(text);
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    // Only the file: the page, the tag list and the positions are not told, so the field is left
    // as it is and nothing follows a tag half typed.
    schedulePersist();
}

// Ends all unfinished typing at once, announcing each tag as it now stands. An item that has been
// deleted meanwhile is dropped without an announcement.
void JournalLibrary::settleTypedTags() {
    while (!typedTags.empty()) {
        const norvel::Uuid id = typedTags.begin()->first;
        // Erased before the announcement, so that shownDay already gives the new tag to whoever
        // asks during it. Taking the first entry anew each round also means no iterator is held
        // across calls that could alter the map.
        typedTags.erase(typedTags.begin());
        const auto [entry, item] = findItemAndEntry(idText(id));
        if (!entry)
            continue;
        dayEdited(entry->id);
        announceTags();
    }
}

// Gives the day with half-typed tags replaced by the ones from before the typing. The result
// refers either to the entry or to the caller's copy, so both must outlive its use. The copy is
// filled only when a tag in this day is being typed.
const JournalEntry& JournalLibrary::shownDay(const JournalEntry& entry, JournalEntry& copy) const {
    if (typedTags.empty())
        return entry;
    const auto typed = [&](const JournalItem& item) { return typedTags.count(item.id) > 0; };
    if (std::none_of(entry.items.begin(), entry.items.end(), typed))
        return entry;
    copy = entry;
    for (JournalItem& item : copy.items)
        if (const auto found = typedTags.find(item.id); found != typedTags.end())
            item.tag = found->second;
    return copy;
}

bool JournalLibrary::typedTagAmong(const std::vector<norvel::Uuid>& days) {
    for (const auto& [id, finished] : typedTags) {
        const auto [entry, item] = findItemAndEntry(idText(id));
        // An item that can no longer be found counts as a match, since its day cannot be ruled
        // out.
        if (!item || std::find(days.begin(), days.end(), entry->id) != days.end())
            return true;
    }
    return false;
}

// Unlike a tag being typed, a changed body is announced to the page straight away, while the write
// itself is only scheduled. Unchanged text returns before the day is stamped.
void JournalLibrary::setItemBody(const QString& itemId, const QString& body, const QString& journalId) {
    if (!takesFieldWords())
        return;
    std::string text = utf8(body);
    if (!isOpenJournal(journalId))
        return writeWordsToTheirJournal(
            journalId, itemId, [&](JournalItem& item) { return std::exchange(item.body, text) != text; });
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return;
    if (text == item->body)
        return;
    item->body = std::move(text);
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    schedulePersist();
    dayEdited(entry->id);
}

// Changes the note of an existing review only. Without a review there is no verdict to attach the
// words to, so they are not kept. Both the review and its day are stamped.
void JournalLibrary::setItemReviewNote(const QString& itemId, const QString& note, const QString& journalId) {
    if (!takesFieldWords())
        return;
    std::string text = utf8(note);
    if (!isOpenJournal(journalId))
        return writeWordsToTheirJournal(journalId, itemId, [&](JournalItem& item) {
            if (!item.review || item.review->note == text)
                return false;
            item.review->note = text;
            item.review->updatedAt = nowTp();
            return true;
        });
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item || !item->review)
        return;
    if (text == item->review->note)
        return;
    item->review->note = std::move(text);
    item->review->updatedAt = nowTp();
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    schedulePersist();
    dayEdited(entry->id);
}

// An empty verdict removes the review together with its note. A word other than "correct" or
// "wrong" returns before anything is changed or stamped.
void JournalLibrary::setItemReview(const QString& itemId, const QString& verdict, const QString& note,
                                   const QString& journalId) {
    if (!isWritable() || !isOpenJournal(journalId))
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
        // An existing review is carried over, so changing the verdict keeps its note and its other
        // fields. A fresh one is built only when there was none.
        norvel::JournalReview review = item->review.value_or(norvel::JournalReview{value, {}, now, now});
        // Null and empty differ here: a null note keeps the words already there, while an empty
        // but non-null one clears them.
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

// Selects today's day, or makes one with a single blank item. If no journal is bound yet, the
// catalog's active one is bound first, and with an empty catalog nothing happens.
void JournalLibrary::openOrCreateToday() {
    if (catalogReadOnly())
        return;
    takeViewEdits();
    if (!store) {
        if (catalog.journals.empty())
            return;
        bindActive(catalog.activeJournalID);
    }
    const QDate today = QDate::currentDate();
    // Looked up before the read-only check, so an existing day can still be opened in a journal
    // that cannot be written. Only making a day needs write access.
    if (const JournalEntry* day = dayOn(today)) {
        m_searchText.clear();
        emit searchTextChanged();
        m_selectedEntryId = idText(day->id);
        rebuildAfterStructuralChange(day->id);
        return;
    }
    if (isReadOnly())
        return;
    JournalEntry entry;
    entry.id = Uuid::generate();
    entry.date = startOfDay(today);
    entry.createdAt = nowTp();
    entry.updatedAt = entry.createdAt;
    entry.items.push_back(blankItem());
    // The store gets a copy, so the local entry still supplies the id for the selection and the
    // rebuild below.
    store->entries.insert(store->entries.begin(), entry);
    m_searchText.clear();
    emit searchTextChanged();
    m_selectedEntryId = idText(entry.id);
    persistActive();
    rebuildAfterStructuralChange(entry.id);
}

// ---------------------------------------------------------------------------------------------
// Exchange bindings and position days

std::optional<norvel::JournalExchangeBinding> JournalLibrary::exchangeBindingFor(const Uuid& journalId) const {
    // No value is returned both for a journal that has no binding and for one the catalog does not
    // list.
    for (const auto& info : catalog.journals)
        if (info.id == journalId)
            return info.exchangeBinding;
    return std::nullopt;
}

// The binding lives in the catalog, so only the catalog is written and the journal's days stay
// untouched. Passing no value clears the binding. An unknown journal id writes nothing and sends
// no signal.
void JournalLibrary::setExchangeBinding(const Uuid& journalId,
                                        const std::optional<norvel::JournalExchangeBinding>& binding) {
    if (catalogReadOnly())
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

// The positions are reloaded and the cached days dropped before any signal goes out, so that
// listeners who read back at once do not get the old ones.
void JournalLibrary::refreshTradingPositions() {
    reloadTradingPositions();
    invalidateDaysCache();
    emit itemsChanged();
    emit journalsChanged();
    emit daysChanged();
    emit calendarChanged();
}

// Gathers what an import has to know beforehand: the tags on each asked day, how often each tag is
// used in the whole journal, and which of the given item ids it already holds. The tags by day are
// as written, empty ones included; the counts are trimmed and leave blank tags out.
JournalLibrary::ImportFacts JournalLibrary::importFacts(const Uuid& journalId, const std::set<std::string>& dayKeys,
                                                      const std::set<Uuid>& ids) {
    ImportFacts facts;
    // Tags repeat: each is counted as written first and trimmed once.
    std::unordered_map<std::string_view, int> written;
    const auto take = [&](const std::vector<JournalEntry>& entries, const auto& askedDay) {
        for (const JournalEntry& entry : entries) {
            // A null answer means the day was not asked for. Several days on the same date share
            // one list.
            std::vector<std::string>* dayTags = askedDay(entry);
            for (const JournalItem& item : entry.items) {
                if (dayTags)
                    dayTags->push_back(item.tag);
                // The keys borrow the tags' own characters, so the entries must stay alive and
                // unchanged until the counts are added up below.
                ++written[item.tag];
                if (ids.count(item.id))
                    facts.heldIds.insert(item.id);
            }
        }
        // Spellings that differ only in outer spaces merge here: "long" written three times and "
        // long" twice give 5 for "long", at the cost of two trims, not five.
        for (const auto& [tag, count] : written)
            if (std::string trimmed = norvel::trimCopy(tag); !trimmed.empty())
                facts.tagCounts[trimmed] += count;
    };
    // The open journal is read from memory, so edits not yet on disk count too.
    if (isBound(journalId)) {
        // A day key is its local date: only days near one asked for are looked up, by the date the day
        // list keeps for them.
        QHash<QDate, std::string> asked;
        NearDays near;
        for (const std::string& key : dayKeys) {
            const QDate date = QDate::fromString(QString::fromStdString(key), Qt::ISODate);
            if (date.isValid()) {
                asked.insert(date, key);
                near.add(date);
            }
        }
        take(store->entries, [&](const JournalEntry& entry) -> std::vector<std::string>* {
            if (asked.isEmpty() || !near.contains(entry.date))
                return nullptr;
            const auto found = asked.constFind(dayFacts(entry.date).date);
            return found == asked.constEnd() ? nullptr : &facts.tagsByDay[*found];
        });
        return facts;
    }
    awaitUnboundSyncWrite(journalId); // a load may repair the file
    norvel::JournalFileStore temporary(filePaths(), journalId);
    temporary.load();
    take(temporary.entries, [&](const JournalEntry& entry) -> std::vector<std::string>* {
        const std::string key = dayKeyOf(entry);
        return dayKeys.count(key) ? &facts.tagsByDay[key] : nullptr;
    });
    return facts;
}

// The days are searched for the smallest date, so no order among them is assumed. A journal
// without days gives no value.
std::optional<norvel::TimePoint> JournalLibrary::firstEntryTime(const Uuid& journalId) {
    const auto earliest = [](const std::vector<JournalEntry>& entries) -> std::optional<norvel::TimePoint> {
        if (entries.empty())
            return std::nullopt;
        return std::min_element(entries.begin(), entries.end(), [](const JournalEntry& a, const JournalEntry& b) {
                   return a.date < b.date;
               })->date;
    };
    if (isBound(journalId))
        return earliest(store->entries);
    awaitUnboundSyncWrite(journalId); // a load may repair the file
    norvel::JournalFileStore temporary(filePaths(), journalId);
    temporary.load();
    return earliest(temporary.entries);
}

// Adds the planned items to their dates, making days where none exist. Items the day already
// holds, by id, are skipped, so repeating an import adds nothing. The open journal is changed in
// memory and its write handed over, with the write's serial in the result. Another journal is
// written before returning, with serial 0. An empty result means nothing was added or the import
// could not be made.
JournalLibrary::QueuedPositionEntries
JournalLibrary::queuePositionEntries(const Uuid& journalId,
                                     const std::vector<std::pair<QDate, std::vector<JournalItem>>>& days) {
    if (catalogReadOnly() || days.empty() || !hasJournal(journalId))
        return {};

    const bool active = isBound(journalId);
    std::unique_ptr<norvel::JournalFileStore> other;
    std::vector<JournalEntry>* entries = nullptr;
    if (active) {
        if (isReadOnly())
            return {};
        entries = &store->entries;
    } else {
        // Read and written whole: a synced write of it ends first, or one of the two would be lost.
        awaitUnboundSyncWrite(journalId);
        const norvel::JournalPaths files = filePaths();
        std::error_code error;
        std::vector<JournalEntry> loaded;
        other = std::make_unique<norvel::JournalFileStore>(files, journalId);
        // A journal with neither file simply starts without days. If one exists but cannot be
        // read, the import stops, because writing now would replace the old days with the imported
        // ones alone.
        if (fs::exists(files.journalJSON(journalId), error) || fs::exists(files.journalBackup(journalId), error)) {
            auto read = other->readToRewrite();
            if (!read)
                return {};
            loaded = std::move(*read);
        }
        other->ensureDirectories();
        other->entries = std::move(loaded);
        entries = &other->entries;
    }

    // Each date's first day, found once (an import may name thousands of days), among the days near one.
    NearDays near;
    for (const auto& [date, planned] : days)
        near.add(date);
    QHash<QDate, std::size_t> held;
    // Walked from the last day to the first, with each insert replacing the one before, so the
    // lowest index wins: for a date held at 7 and at 2, 2 remains. Days outside the windows are
    // skipped before their local date is worked out.
    for (std::size_t i = entries->size(); i-- > 0;)
        if (near.contains((*entries)[i].date))
            held.insert(active ? dayFacts((*entries)[i].date).date : dateOf((*entries)[i]), i);
    // The days made go before all others once every date is done, the last made first.
    std::vector<JournalEntry> made;
    // Positions are kept, not pointers, because the vector moves its days as it grows. Holding new
    // days apart also keeps the indexes into the existing ones valid through the whole loop.
    QHash<QDate, std::size_t> madeAt;
    // What a failed write takes back: the days changed, as they were before the import.
    std::map<std::size_t, JournalEntry> changed;
    const auto now = nowTp();
    int count = 0;
    for (const auto& [date, planned] : days) {
        if (planned.empty())
            continue;
        JournalEntry* found = nullptr;
        std::optional<std::size_t> heldAt;
        if (const auto at = held.constFind(date); at != held.constEnd()) {
            heldAt = *at;
            found = &(*entries)[*at];
        } else if (const auto at = madeAt.constFind(date); at != madeAt.constEnd()) {
            found = &made[*at];
        } else {
            JournalEntry entry;
            entry.id = Uuid::generate();
            entry.date = startOfDay(date);
            entry.items = planned;
            entry.createdAt = now;
            entry.updatedAt = now;
            madeAt.insert(date, made.size());
            made.push_back(std::move(entry));
            // Counts plan rows that added something. A date listed twice counts twice if both rows
            // bring new items.
            ++count;
            continue;
        }
        std::set<Uuid> ids;
        for (const auto& item : found->items)
            ids.insert(item.id);
        std::vector<JournalItem> missing;
        for (const auto& item : planned)
            if (!ids.count(item.id))
                missing.push_back(item);
        // A day that already holds every planned item is neither stamped nor counted.
        if (missing.empty())
            continue;
        // The copy must be taken before the day is altered below, and only the first time, so a
        // date listed twice still goes back to its state before the import. A journal that is not
        // open needs none: its loaded days are discarded if the write fails.
        if (active && heldAt && !changed.count(*heldAt))
            changed.emplace(*heldAt, *found);
        // Blank items without a review are placeholders and give way to the import: a day with one
        // blank and two planned items ends with two, not three. A single item with content or a
        // review keeps them all.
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
        return {};

    PendingImport import;
    std::vector<Uuid> edited;
    if (active) {
        // Read before the new days are inserted in front, since that shifts every index held here.
        // Each record pairs the day as it was with the day as the import left it.
        for (auto& [at, before] : changed) {
            edited.push_back(before.id);
            import.days.push_back({before.id, std::move(before), (*entries)[at]});
        }
        // Having no earlier version marks the day as made by the import, which tells
        // takeBackImport to erase it. The copies are needed because the originals are moved away
        // next.
        for (const JournalEntry& day : made)
            import.days.push_back({day.id, std::nullopt, day});
    }
    // One day made and none changed: the day list takes that one day in alone, as for a new day typed.
    const std::optional<Uuid> onlyDay =
        made.size() == 1 && changed.empty() ? std::optional<Uuid>(made.front().id) : std::nullopt;
    // Days made in the order 1, 2, 3 end up as 3, 2, 1 in front of the old ones. The moved-from
    // vector keeps its size, so the emptiness test further down still works.
    entries->insert(entries->begin(), std::make_move_iterator(made.rbegin()), std::make_move_iterator(made.rend()));

    if (!active) {
        other->persist();
        if (other->lastPersistError)
            return {}; // nothing reached the disk: the import must not report success
        emit journalsChanged();
        emit journalContentChanged();
        return {count, 0};
    }

    // Written like an edit of the trader's, in order with them; whether the days reach the disk is
    // awaited by whoever reports the import, never here.
    import.cleanBefore = !dirty;
    // persistActive may hand over no write. Comparing the serial before and after shows whether it
    // did, and the new serial then identifies this import's write.
    const std::uint64_t handedBefore = submittedWrite;
    persistActive();
    QueuedPositionEntries queued{count, 0};
    if (submittedWrite != handedBefore) {
        import.write = queued.write = submittedWrite;
        import.edits = editSerial;
        // Only an import with a write of its own is left pending; otherwise no result would be
        // matched to it. The edit serial stored with it later shows whether anything was edited in
        // between.
        pendingImports.push_back(std::move(import));
    }
    // New days change the list itself and need a rebuild. If only existing days were filled,
    // announcing each one is enough.
    if (!made.empty()) {
        rebuildAfterStructuralChange(onlyDay);
    } else {
        for (const Uuid& id : edited)
            dayEdited(id);
        announceTags();
        emit calendarChanged();
    }
    return queued;
}

// The waiting form of queuePositionEntries. A failed write is reported as 0 days. With serial 0
// there is nothing to wait for and the count is returned as it is.
int JournalLibrary::ensurePositionEntries(const Uuid& journalId,
                                          const std::vector<std::pair<QDate, std::vector<JournalItem>>>& days) {
    const QueuedPositionEntries queued = queuePositionEntries(journalId, days);
    if (queued.write != 0 && !awaitWrite(queued.write))
        return 0;
    return queued.filled;
}

// One result decides every import whose write is not later than it: with writes 4, 6 and 9
// pending, a result for 6 settles 4 and 6 and leaves 9. They leave the pending list first, and the
// signals go out last, once memory is settled.
void JournalLibrary::settleImports(const norvel::JournalFileStore::WriteResult& result) {
    std::vector<PendingImport> decided;
    for (auto it = pendingImports.begin(); it != pendingImports.end();) {
        if (it->write != 0 && it->write <= result.serial) {
            decided.push_back(std::move(*it));
            it = pendingImports.erase(it);
        } else {
            ++it;
        }
    }
    if (decided.empty())
        return;
    if (!result.written) {
        // Nothing else done since the import, to a journal that was all on disk before it.
        const bool alone = decided.size() == 1 && decided.front().cleanBefore && decided.front().edits == editSerial &&
                           result.serial == submittedWrite && pendingImports.empty() && pendingSyncedWrites.empty();
        // Whether the import stood alone is worked out before this point on purpose:
        // takeBackImport raises the edit serial, and the comparison would then fail.
        bool restored = true;
        // The newest goes first. If A added a to a day and B then added b, undoing B restores
        // exactly what A left, so A matches too; the other way round A would find b there and give
        // up. The call stands before the && so that each import is tried even after one fails.
        for (auto it = decided.rbegin(); it != decided.rend(); ++it)
            restored = takeBackImport(*it) && restored;
        // Then, taken back whole, the journal is as on disk again and nothing is pending.
        if (alone && restored)
            dirty = false;
        // A write handed over since holds the additions: one after it must not.
        else if (submittedWrite > result.serial)
            writeActive();
    }
    for (const auto& import : decided)
        emit positionEntriesWritten(import.write, result.written);
}

// Undoes an import day by day. Days that no longer equal what the import left are skipped, so a
// partial undo is possible, and the result is true only if every day went back.
bool JournalLibrary::takeBackImport(const PendingImport& import) {
    auto& entries = store->entries;
    bool all = true;
    bool changed = false;
    for (auto day = import.days.rbegin(); day != import.days.rend(); ++day) {
        // Found by id, because positions may have shifted since the import and shift again as made
        // days are erased.
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const JournalEntry& entry) { return entry.id == day->id; });
        // A day the trader changed since keeps the trader's words, and the items with them.
        if (found == entries.end() || !(*found == day->after)) {
            all = false;
            continue;
        }
        if (day->before) {
            *found = *day->before;
            store->entryEdited(day->id);
        } else {
            entries.erase(found);
        }
        changed = true;
    }
    if (changed) {
        // A later write may hold what was taken back: the journal stays pending until one that
        // does not is written.
        ++editSerial;
        // The selected day may be one the import made and which is now gone, so a new selection is
        // chosen before the list is rebuilt.
        if (const auto selected = parseUuid(m_selectedEntryId); selected && !findEntry(*selected))
            reselect();
        rebuildAfterStructuralChange();
    }
    return all;
}

// Compares the text of each day in memory with the texts known to be in the file. If the file
// holds d1 and an old d2, and memory holds the same d1, a changed d2 and a new d3, the result is
// d2 with its old version and d3 without one. When no file texts are known, all days count as
// unwritten.
std::vector<norvel::RescuedDay> JournalLibrary::unwrittenDays() {
    std::vector<norvel::RescuedDay> days;
    if (!store)
        return days;
    // Must stay alive to the end: the sets below hold views into these texts, not copies.
    const auto now = store->entryTexts();
    // A day whose text journal.json holds is written; the written texts no day holds now are the
    // older versions of the days that are not.
    std::unordered_set<std::string_view> written;
    if (activeKnownTexts)
        for (const auto& text : *activeKnownTexts)
            written.insert(*text);
    std::unordered_set<std::string_view> current;
    for (const auto& [id, text] : now)
        current.insert(*text);
    std::map<Uuid, JournalEntry> before;
    bool olderRead = false;
    std::string canonical;
    for (const auto& [id, text] : now) {
        if (written.count(*text))
            continue;
        // The older texts are decoded once, and only when a first unwritten day turns up, so a
        // fully written journal costs no decoding.
        if (!olderRead && activeKnownTexts) {
            olderRead = true;
            for (const auto& old : *activeKnownTexts) {
                if (current.count(*old))
                    continue;
                // An old text that cannot be decoded is passed over. Its day is still returned,
                // just without the earlier version.
                try {
                    norvel::JournalFileStore::entryTextAtTopLevel(*old, canonical);
                    JournalEntry day = norvel::JournalSyncEncoding::decodeEntry(canonical);
                    before.emplace(day.id, std::move(day));
                } catch (const std::exception&) {
                }
            }
        }
        const JournalEntry* day = entryById(id);
        if (!day)
            continue;
        norvel::RescuedDay rescued{*day, std::nullopt};
        if (const auto found = before.find(id); found != before.end())
            rescued.before = found->second;
        days.push_back(std::move(rescued));
    }
    return days;
}
