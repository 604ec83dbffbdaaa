/*
 * Turns journal, entry and image identities into remote paths, and reads ids back out of such
 * paths. Builders write the journal id in lower case, then add a fixed folder and a name; journal
 * tombstones alone live outside the journal's own root. Readers compare the prefix byte for byte
 * and parse what follows, so a folder's spelling must change in its builder and its reader
 * together. Nothing is stored between calls.
 */
#include "sync/JournalSyncLayout.h"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace norvel {

namespace {

constexpr std::string_view journalsPrefix = "/journals/";
constexpr std::string_view journalTombstonesPrefix = "/journal-tombstones-v2/";
constexpr std::string_view jsonEnding = ".json";
constexpr std::size_t uuidTextLength = 36;
constexpr std::size_t nameSuffixLength = 8;

// The name is the 36-character entry id, a 15-character UTC stamp and eight characters of the
// suffix, joined by dashes: 61 characters before ".json". The suffix keeps apart two markers of
// one entry written within the same second. settlementEntryID relies on the id coming first.
std::string markerPath(std::string_view folder, const Uuid& journalID, const Uuid& entryID, TimePoint time,
                       const Uuid& suffix) {
    return JournalSyncLayout::journalRoot(journalID) + std::string(folder) + entryID.toLowerString() + "-" +
           JournalSyncLayout::formatUtcStamp(time) + "-" + suffix.toString().substr(0, nameSuffixLength) +
           std::string(jsonEnding);
}

void appendLowerID(std::string& out, const Uuid& id) {
    char text[uuidTextLength];
    id.toChars(text);
    for (char& c : text) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // The array has no terminator, so the length must be given.
    out.append(text, uuidTextLength);
}

// The text between `prefix` and ".json", when the path has both.
std::optional<std::string_view> nameBetween(std::string_view path, std::string_view prefix) {
    // The length test keeps prefix and ending from overlapping, which would make the subtraction
    // below wrap around. An empty name between them passes.
    if (path.size() < prefix.size() + jsonEnding.size() || !path.starts_with(prefix) ||
        !path.ends_with(jsonEnding))
        return std::nullopt;
    // A view into the caller's path, which must outlive it; the prefix may be a temporary.
    return path.substr(prefix.size(), path.size() - prefix.size() - jsonEnding.size());
}

// "/journals/<journal>/<folder><entry>.json" in one allocation: every pass builds two for
// each entry.
std::string entryFilePath(const Uuid& journalID, std::string_view folder, const Uuid& entryID) {
    std::string path;
    // For "/entries/" this is 10 + 72 + 9 + 5 = 96 characters, the exact final length.
    path.reserve(journalsPrefix.size() + 2 * uuidTextLength + folder.size() + jsonEnding.size());
    // Must spell the same root as journalRoot, or entryIDFromEntryPath no longer recognises these
    // paths.
    path.append(journalsPrefix);
    appendLowerID(path, journalID);
    path.append(folder);
    appendLowerID(path, entryID);
    path.append(jsonEnding);
    return path;
}

} // namespace

// Bytes outside A to Z stay as they are, so the length never changes. The image pass folds names
// the same way by hand, and its index keys match only while both agree.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string JournalSyncLayout::journalRoot(const Uuid& journalID) {
    return std::string(journalsPrefix) + journalID.toLowerString();
}

std::string JournalSyncLayout::manifestPath(const Uuid& journalID) {
    return journalRoot(journalID) + "/manifest.json";
}

std::string JournalSyncLayout::entryPath(const Uuid& journalID, const Uuid& entryID) {
    return entryFilePath(journalID, "/entries/", entryID);
}

std::string JournalSyncLayout::entryTombstonePath(const Uuid& journalID, const Uuid& entryID) {
    return entryFilePath(journalID, "/entry-tombstones/", entryID);
}

// The filename keeps its case here; lookups in the index fold it separately. An empty filename
// gives the folder itself, ending in a slash.
std::string JournalSyncLayout::imagePath(const Uuid& journalID, const std::string& filename) {
    return journalRoot(journalID) + "/images/" + filename;
}

std::string JournalSyncLayout::tradingSnapshotPath(const Uuid& journalID) {
    return journalRoot(journalID) + "/trading/snapshot.json";
}

std::string JournalSyncLayout::tradingSnapshotTombstonePath(const Uuid& journalID) {
    return journalRoot(journalID) + "/trading/deleted.json";
}

std::string JournalSyncLayout::settlementPath(const Uuid& journalID, const Uuid& entryID, TimePoint time,
                                              const Uuid& suffix) {
    return markerPath("/settlements/", journalID, entryID, time, suffix);
}

std::string JournalSyncLayout::conflictPath(const Uuid& journalID, const Uuid& entryID, TimePoint time,
                                            const Uuid& suffix) {
    return markerPath("/conflicts/", journalID, entryID, time, suffix);
}

std::string JournalSyncLayout::journalTombstonePath(const Uuid& journalID) {
    return std::string(journalTombstonesPrefix) + journalID.toLowerString() + std::string(jsonEnding);
}

std::string JournalSyncLayout::formatUtcStamp(TimePoint time) {
    using namespace std::chrono;
    // The fraction is cut toward zero as everywhere else times are written; the day is
    // floored so that times before 1970 still break down into a valid date.
    const sys_seconds seconds{duration_cast<std::chrono::seconds>(time.time_since_epoch())};
    // One second before 1970 floors to day -1, leaving 23:59:59 as the clock: "19691231-235959".
    // Cutting toward zero would give day 0 and a negative time.
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buffer;
}

std::optional<Uuid> JournalSyncLayout::journalTombstoneID(const std::string& path) {
    const auto name = nameBetween(path, journalTombstonesPrefix);
    return name ? Uuid::parse(*name) : std::nullopt;
}

std::optional<Uuid> JournalSyncLayout::entryIDFromEntryPath(const std::string& path, const Uuid& journalID) {
    const auto name = nameBetween(path, journalRoot(journalID) + "/entries/");
    return name ? Uuid::parse(*name) : std::nullopt;
}

// Looks only at folder and ending: "x.json" in the folder passes here, though settlementEntryID
// finds no id in it.
bool JournalSyncLayout::isSettlementPath(const std::string& path, const Uuid& journalID) {
    const std::string prefix = journalRoot(journalID) + "/settlements/";
    return path.size() >= prefix.size() + jsonEnding.size() && path.starts_with(prefix) &&
           std::string_view(path).ends_with(jsonEnding);
}

std::optional<Uuid> JournalSyncLayout::settlementEntryID(const std::string& path, const Uuid& journalID) {
    const std::string prefix = journalRoot(journalID) + "/settlements/";
    if (path.size() < prefix.size() + jsonEnding.size() + uuidTextLength)
        return std::nullopt;
    const auto name = nameBetween(path, prefix);
    // Something must follow the id, so a bare id is refused. The id is cut by length because it
    // contains dashes itself; the stamp and suffix after it are not checked.
    if (!name || name->size() <= uuidTextLength)
        return std::nullopt;
    return Uuid::parse(name->substr(0, uuidTextLength));
}

} // namespace norvel
