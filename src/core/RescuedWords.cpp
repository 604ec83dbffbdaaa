/*
 * Keeps rescued journals in numbered JSON files inside one folder. keep decodes the first usable
 * file, appends a journal and writes the whole file anew; readAll decodes what it finds in order
 * of number, and rewrite stores what the caller left of one such file. encode and decode are the
 * two ends of the format. decode throws on a damaged file, and keep and readAll catch that, so the
 * file stays as it is.
 */
#include "core/RescuedWords.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalSyncEncoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace norvel::RescuedWords {

namespace {

// Both rescueNumber and numbered build on these two: with other values, readAll would no longer
// find files already kept.
const std::string kStem = "rescued-words";
const std::string kExtension = ".json";
constexpr int kFormat = 1;

// Parsed back from text so that the day nests as an object in the file, not as a quoted string.
json dayJson(const JournalEntry& day) {
    return json::parse(JournalSyncEncoding::encode(day));
}

JournalEntry dayOf(const json& value) {
    if (!value.is_object())
        throw std::runtime_error("a rescued day is not an object");
    return JournalSyncEncoding::decodeEntry(value.dump());
}

// find gives end() on a value that is not an object too, so a misshapen entry throws here like one
// with a missing member.
const json& member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end())
        throw std::runtime_error(std::string("a rescue file lacks \"") + name + "\"");
    return *found;
}

// rescued-words.json, rescued-words-2.json, ...: whether `name` is one, and its number (1 for the first).
std::optional<int> rescueNumber(const std::string& name) {
    // The length test, at least 18 characters, comes first so that the subtraction below cannot
    // wrap around.
    if (name.size() < kStem.size() + kExtension.size() || name.compare(0, kStem.size(), kStem) != 0 ||
        name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
        return std::nullopt;
    const std::string middle = name.substr(kStem.size(), name.size() - kStem.size() - kExtension.size());
    if (middle.empty())
        return 1;
    // At most six digits, so stoi cannot overflow: "-12" gives 12, while "-" and "-1234567" are
    // refused.
    if (middle.size() < 2 || middle.size() > 7 || middle[0] != '-' ||
        !std::all_of(middle.begin() + 1, middle.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(middle.substr(1));
}

fs::path numbered(const fs::path& folder, int number) {
    return number == 1 ? folder / (kStem + kExtension)
                       : folder / (kStem + "-" + std::to_string(number) + kExtension);
}

} // namespace

fs::path defaultFolder() {
    return xdgBaseFolder("XDG_STATE_HOME", fs::path(".local") / "state") / "norvel";
}

fs::path fileIn(const fs::path& folder) {
    return numbered(folder, 1);
}

std::string encode(const std::vector<RescuedJournal>& journals) {
    json list = json::array();
    for (const RescuedJournal& journal : journals) {
        json days = json::array();
        // A missing earlier day is written as null, not left out, because decode requires the
        // member.
        for (const RescuedDay& day : journal.days)
            days.push_back({{"day", dayJson(day.day)}, {"before", day.before ? dayJson(*day.before) : json()}});
        json entry = {{"journalID", journal.journalID.toString()},
                      {"journalName", journal.journalName},
                      {"journalsFolder", journal.journalsFolder.string()},
                      {"keptAt", journal.keptAt},
                      {"days", std::move(days)}};
        if (!journal.set.empty())
            entry["set"] = journal.set;
        list.push_back(std::move(entry));
    }
    return json{{"format", kFormat}, {"journals", std::move(list)}}.dump(2) + "\n";
}

std::vector<RescuedJournal> decode(std::string_view text) {
    // parse throws on broken text, so a failure leaves as an exception and no half-read list is
    // returned.
    const json document = json::parse(text);
    if (!document.is_object() || member(document, "format") != kFormat)
        throw std::runtime_error("not a rescue file of this format");
    std::vector<RescuedJournal> journals;
    for (const json& entry : member(document, "journals")) {
        RescuedJournal journal;
        const auto id = Uuid::parse(member(entry, "journalID").get<std::string>());
        if (!id)
            throw std::runtime_error("a rescued journal's id is not one");
        journal.journalID = *id;
        journal.journalName = member(entry, "journalName").get<std::string>();
        journal.journalsFolder = member(entry, "journalsFolder").get<std::string>();
        journal.keptAt = member(entry, "keptAt").get<std::int64_t>();
        // Optional, unlike the other members: without it the set stays empty, which encode leaves
        // out again.
        if (const auto set = entry.find("set"); set != entry.end())
            journal.set = set->get<std::string>();
        for (const json& day : member(entry, "days")) {
            RescuedDay rescued;
            rescued.day = dayOf(member(day, "day"));
            if (const json& before = member(day, "before"); !before.is_null())
                rescued.before = dayOf(before);
            journal.days.push_back(std::move(rescued));
        }
        journals.push_back(std::move(journal));
    }
    return journals;
}

std::optional<fs::path> keep(const fs::path& folder, const RescuedJournal& journal, std::string* failure) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // An error does not matter as long as the folder is there.
    if (ec && !fs::is_directory(folder)) {
        if (failure)
            *failure = ec.message();
        return std::nullopt;
    }
    // Added to the first file that reads whole; a file that does not is never written over.
    for (int number = 1; number < 1000; ++number) {
        const fs::path file = numbered(folder, number);
        std::vector<RescuedJournal> journals;
        if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
            const auto bytes = readFileBytes(file);
            if (!bytes)
                continue;
            try {
                journals = decode(*bytes);
            } catch (const std::exception&) {
                // With the first file damaged and no second one, the words go to
                // rescued-words-2.json.
                continue;
            }
        }
        journals.push_back(journal);
        if (!atomicWriteFile(file, encode(journals), failure))
            return std::nullopt;
        return file;
    }
    // Reached when none of the 999 names was free or held a file that could be decoded.
    if (failure)
        *failure = std::strerror(EEXIST);
    return std::nullopt;
}

std::vector<RescueFile> readAll(const fs::path& folder, std::vector<fs::path>* unread) {
    std::vector<std::pair<int, fs::path>> found;
    std::error_code ec;
    // A folder that cannot be opened sets ec, so the loop is skipped and the result is empty.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (const auto number = rescueNumber(it->path().filename().string()))
            found.emplace_back(*number, it->path());
    // Sorted by number, not by name: as text, rescued-words-10.json would come before
    // rescued-words-2.json.
    std::sort(found.begin(), found.end());
    std::vector<RescueFile> files;
    for (const auto& [number, file] : found) {
        const auto bytes = readFileBytes(file);
        try {
            // Thrown inside the try so that an unreadable file and an undecodable one are reported
            // alike.
            if (!bytes)
                throw std::runtime_error("unreadable");
            files.push_back({file, decode(*bytes)});
        } catch (const std::exception&) {
            if (unread)
                unread->push_back(file);
        }
    }
    return files;
}

bool rewrite(const RescueFile& file, std::string* failure) {
    if (!file.journals.empty())
        return atomicWriteFile(file.file, encode(file.journals), failure);
    std::error_code ec;
    // Removing a file that is already gone sets no error, so it counts as done.
    fs::remove(file.file, ec);
    if (ec) {
        if (failure)
            *failure = ec.message();
        return false;
    }
    // Gone for good before anything that follows counts on it.
    if (const int fd = ::open(file.file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // A folder that could not be opened or synced does not undo the removal, so the result stays
    // true.
    return true;
}

} // namespace norvel::RescuedWords
