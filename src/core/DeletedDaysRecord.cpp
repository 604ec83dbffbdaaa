/*
 * Keeps a small JSON list of deleted days that is read whole, filtered and written back whole.
 * Both public operations start from read(), which turns missing or malformed content into fewer
 * days, not an error. Nothing is cached or locked between calls, so calls to note() on one file
 * must not overlap.
 */
#include "core/DeletedDaysRecord.h"

#include "core/JournalFiles.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace norvel {

namespace {

using Json = nlohmann::json;

} // namespace

std::vector<DeletedDaysRecord::Day> DeletedDaysRecord::read() const {
    std::vector<Day> days;
    const std::optional<std::string> bytes = readFileBytes(file);
    if (!bytes)
        return days;
    // With exceptions off, bad JSON yields a discarded value, which the object test below also
    // turns away.
    const Json json = Json::parse(*bytes, nullptr, false);
    if (!json.is_object())
        return days;
    const auto list = json.find("deletedDays");
    if (list == json.end() || !list->is_array())
        return days;
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        const auto id = element.find("entryID");
        const auto hash = element.find("contentHash");
        const auto at = element.find("deletedAt");
        // Types are checked before get(), which would throw on a mismatch. A malformed element
        // costs only itself; the others still count.
        if (id == element.end() || !id->is_string() || hash == element.end() || !hash->is_string() ||
            at == element.end() || !at->is_number_integer())
            continue;
        const std::optional<Uuid> entryID = Uuid::parse(id->get<std::string>());
        if (!entryID)
            continue;
        days.push_back({*entryID, hash->get<std::string>(),
                        Clock::time_point(std::chrono::seconds(at->get<std::int64_t>()))});
    }
    return days;
}

std::map<Uuid, std::string> DeletedDaysRecord::hashes(const std::vector<Day>& notedSince,
                                                      Clock::time_point now) const {
    std::map<Uuid, std::string> byID;
    // In the order written: a later deletion of a day replaces an earlier one.
    const auto take = [&](const Day& day) {
        // An expired deletion also removes an earlier one of the same id. The limit is strict: at
        // exactly 2592000 seconds a day is still kept.
        if (pastKeeping(day, now))
            byID.erase(day.entryID);
        else
            byID.insert_or_assign(day.entryID, day.contentHash);
    };
    for (const Day& day : read())
        take(day);
    for (const Day& day : notedSince)
        take(day);
    return byID;
}

bool DeletedDaysRecord::note(const std::vector<Day>& days, Clock::time_point now, std::string* failure) const {
    std::vector<Day> kept = read();
    // Drops each old record that a new one replaces, so an id is not listed twice unless `days`
    // itself repeats it.
    std::erase_if(kept, [&](const Day& old) {
        return pastKeeping(old, now) || std::any_of(days.begin(), days.end(), [&](const Day& day) {
                   return day.entryID == old.entryID;
               });
    });
    kept.insert(kept.end(), days.begin(), days.end());
    // New days were appended, so the front holds those written longest ago: with 2005 records the
    // first five go.
    if (kept.size() > keptAtMost)
        kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(keptAtMost));
    Json list = Json::array();
    for (const Day& day : kept) {
        // Times are stored in whole seconds, the unit read() expects; fractions are lost.
        list.push_back({{"contentHash", day.contentHash},
                        {"deletedAt", std::chrono::duration_cast<std::chrono::seconds>(
                                          day.deletedAt.time_since_epoch())
                                          .count()},
                        {"entryID", day.entryID.toString()}});
    }
    const Json json = {{"deletedDays", std::move(list)}};
    return atomicWriteFile(file, json.dump() + "\n", failure);
}

} // namespace norvel
