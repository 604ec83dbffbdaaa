/*
 * Keeps the recent versions of a journal as lists of shared day texts and finds what each version
 * held for a given day. Newer lists enter at the back through add, older ones at the front through
 * addOlder. Reuse rests on pointer identity: textsSharedWithKept gives equal texts one allocation,
 * which the duplicate tests and Days rely on to skip repeated work. Days indexes the texts by id
 * first and decodes them only on request.
 */
#include "core/JournalVersions.h"

#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"

#include <unordered_map>

namespace norvel {

// Compares pointers, not contents, so only handing in the newest list itself again is skipped.
// With 64 kept, one more pushes out the oldest and returns it.
std::vector<JournalVersions::Texts> JournalVersions::add(Texts texts) {
    std::vector<Texts> gone;
    if (!texts || (!versions.empty() && versions.back() == texts))
        return gone;
    versions.push_back(std::move(texts));
    while (versions.size() > kKept) {
        gone.push_back(std::move(versions.front()));
        versions.pop_front();
    }
    return gone;
}

// A full history has no room for an older version, which the next add would drop first anyway.
void JournalVersions::addOlder(Texts texts) {
    if (!texts || versions.size() >= kKept)
        return;
    // One kept already (journal.json.bak holds a version of this run): not twice.
    for (const Texts& version : versions)
        if (*version == *texts)
            return;
    versions.push_front(std::move(texts));
}

std::vector<JournalVersions::Texts> JournalVersions::clear() {
    std::vector<Texts> gone(std::make_move_iterator(versions.begin()), std::make_move_iterator(versions.end()));
    versions.clear();
    return gone;
}

std::optional<Uuid> JournalVersions::dayID(const std::string& text) {
    // The day's own keys come before its items, and the first of them that is text is its id.
    const std::size_t key = text.find("\"id\"");
    if (key == std::string::npos)
        return std::nullopt;
    const std::size_t open = text.find('"', key + 4);
    // The id's 36 characters run from open + 1 to open + 36: with open at 105, the text needs at
    // least 142 characters.
    if (open == std::string::npos || open + 37 > text.size())
        return std::nullopt;
    return Uuid::parse(std::string_view(text).substr(open + 1, 36));
}

JournalVersions::Texts JournalVersions::textsOf(const std::vector<JournalEntry>& days) {
    auto texts = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
    texts->reserve(days.size());
    for (const JournalEntry& day : days)
        texts->push_back(JournalFileStore::encodeEntryText(day));
    return texts;
}

JournalVersions::Texts JournalVersions::textsSharedWithKept(const std::vector<JournalEntry>& days) const {
    // The keys view strings owned by the mapped pointers, so they stay valid as long as the map
    // does.
    std::unordered_map<std::string_view, std::shared_ptr<const std::string>> kept;
    for (const Texts& version : versions)
        for (const auto& text : *version)
            if (text)
                kept.emplace(*text, text);
    auto texts = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
    texts->reserve(days.size());
    for (const JournalEntry& day : days) {
        auto text = JournalFileStore::encodeEntryText(day);
        if (const auto same = kept.find(*text); same != kept.end())
            text = same->second;
        texts->push_back(std::move(text));
    }
    return texts;
}

JournalVersions::Days::Days(const JournalVersions& versions) : count(versions.size()) {
    // Holding the lists keeps their strings alive, so the raw pointers in texts stay valid even
    // after the versions are cleared.
    held.assign(versions.all().begin(), versions.all().end());
    // Most days are the same text in every version: each text's id is read once.
    std::unordered_map<const std::string*, std::optional<Uuid>> ids;
    for (std::size_t k = 0; k < held.size(); ++k) {
        for (const auto& text : *held[k]) {
            if (!text)
                continue;
            auto found = ids.find(text.get());
            if (found == ids.end())
                found = ids.emplace(text.get(), dayID(*text)).first;
            if (!found->second)
                continue;
            // One slot per version, oldest first: a day found only in the second of three versions
            // ends as null, pointer, null.
            auto& slots = texts[*found->second];
            if (slots.empty())
                slots.assign(count, nullptr);
            // Two days of one id in one version: the first, as a merge takes it.
            if (!slots[k])
                slots[k] = text.get();
        }
    }
}

std::vector<std::optional<JournalEntry>> JournalVersions::Days::of(const Uuid& id) const {
    std::vector<std::optional<JournalEntry>> days(count);
    const auto found = texts.find(id);
    if (found == texts.end())
        return days;
    std::string atTop;
    const std::string* last = nullptr;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string* text = found->second[k];
        if (!text)
            continue;
        // An unchanged text is copied, not decoded again: pointers A, A, B cost two decodes. last
        // starts as null, so k is at least 1 here. After a gap days[k - 1] is empty and the text
        // is decoded anew.
        if (text == last && days[k - 1]) {
            days[k] = days[k - 1];
            continue;
        }
        last = text;
        try {
            JournalFileStore::entryTextAtTopLevel(*text, atTop);
            JournalEntry day = JournalSyncEncoding::decodeEntry(atTop);
            // The index took its id from the raw text; if the decoded id differs, the slot stays
            // empty.
            if (day.id == id)
                days[k] = std::move(day);
        } catch (...) {
        }
    }
    return days;
}

} // namespace norvel
