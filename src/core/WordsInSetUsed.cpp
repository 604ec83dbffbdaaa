#include "core/WordsInSetUsed.h"

#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <system_error>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace norvel {

namespace words_in_set_used {

constexpr int kFormat = 1;

// A record id or a journal id is all a name here is made of: nothing else reaches the folder.
bool plainName(const std::string& name) {
    return !name.empty() && name.size() < 80 &&
           std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

struct SetFile {
    fs::path root;
    std::string own;
};

std::optional<SetFile> readSet(const fs::path& setFolder) {
    const auto bytes = readFileBytes(setFolder / "set.json");
    if (!bytes)
        return std::nullopt;
    try {
        const json in = json::parse(*bytes);
        if (in.value("format", 0) != kFormat)
            return std::nullopt;
        return SetFile{fs::path(in.at("folder").get<std::string>()), in.at("own").get<std::string>()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string key(const fs::path& root) {
    const fs::path normal = root.lexically_normal();
    return (normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path()).string();
}

std::vector<JournalEntry> entriesOf(const std::optional<std::string>& bytes) {
    if (!bytes)
        return {};
    try {
        return JournalSyncEncoding::decodeSnapshot(*bytes).entries;
    } catch (const std::exception&) {
        return {};
    }
}

// The journal a file of words in a set's folder is of: "<id>.last", "<id>.<n>.unwritten".
std::optional<Uuid> journalOf(const fs::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.find('.');
    if (dot == std::string::npos || (file.extension() != ".last" && file.extension() != ".unwritten"))
        return std::nullopt;
    return Uuid::parse(name.substr(0, dot));
}

// The versions that could not be written, in the order they were kept.
bool keptEarlier(const fs::path& a, const fs::path& b) {
    const auto number = [](const fs::path& file) {
        const std::string stem = file.stem().string();
        try {
            return std::stoll(stem.substr(stem.rfind('.') + 1));
        } catch (const std::exception&) {
            return 0LL;
        }
    };
    return number(a) < number(b);
}

// A journal's files of words, oldest first: the versions the set could not take in the order kept, and
// its last version among them, after those kept before it was. A version is noted only when it changed,
// so its time is when it came; one kept within the same tick as an unwritten version came before it (it
// takes a start or the set's return for the set to be read or written after words it could not take).
std::vector<fs::path> oldestFirst(std::vector<fs::path> files) {
    const auto last = std::find_if(files.begin(), files.end(), [](const fs::path& file) { return file.extension() == ".last"; });
    std::optional<fs::path> lastFile;
    if (last != files.end()) {
        lastFile = *last;
        files.erase(last);
    }
    std::sort(files.begin(), files.end(), keptEarlier);
    if (!lastFile)
        return files;
    std::error_code ec;
    const auto lastTime = fs::last_write_time(*lastFile, ec);
    auto at = files.begin();
    if (!ec)
        while (at != files.end()) {
            std::error_code inner;
            const auto time = fs::last_write_time(*at, inner);
            if (inner || !(time < lastTime))
                break;
            ++at;
        }
    files.insert(at, *lastFile);
    return files;
}

const JournalItem* itemOf(const JournalEntry& day, const Uuid& id) {
    const auto found = std::find_if(day.items.begin(), day.items.end(), [&](const JournalItem& item) { return item.id == id; });
    return found == day.items.end() ? nullptr : &*found;
}

// A day as a later version of the same set holds it over an earlier one: one lineage, not rivals. What
// either changed from the day as both sets last shared it (`base`) stands, the later's change where both
// did; an item of the base one of them no longer holds was removed there.
JournalEntry laterOver(const JournalEntry& earlier, const JournalEntry& later, const JournalEntry* base) {
    const auto asShared = [&](const JournalItem& item) {
        const JournalItem* was = base ? itemOf(*base, item.id) : nullptr;
        return was && *was == item;
    };
    JournalEntry day = later;
    day.items.clear();
    for (const JournalItem& item : later.items) {
        const JournalItem* before = itemOf(earlier, item.id);
        if (!before) {
            if (!asShared(item))
                day.items.push_back(item);
            continue;
        }
        day.items.push_back(asShared(item) ? *before : item);
    }
    // Items only the earlier version holds, after the item they followed there.
    for (std::size_t i = 0; i < earlier.items.size(); ++i) {
        const JournalItem& item = earlier.items[i];
        if (itemOf(later, item.id) || asShared(item))
            continue;
        auto at = day.items.begin();
        for (std::size_t k = i; k-- > 0;) {
            const auto found = std::find_if(day.items.begin(), day.items.end(),
                                            [&](const JournalItem& held) { return held.id == earlier.items[k].id; });
            if (found != day.items.end()) {
                at = found + 1;
                break;
            }
        }
        day.items.insert(at, item);
    }
    if (base && later.title == base->title)
        day.title = earlier.title;
    day.createdAt = std::min(earlier.createdAt, later.createdAt);
    day.updatedAt = std::max(earlier.updatedAt, later.updatedAt);
    return day;
}

} // namespace words_in_set_used

namespace WordsInSetUsed {

using words_in_set_used::entriesOf;
using words_in_set_used::journalOf;
using words_in_set_used::laterOver;
using words_in_set_used::oldestFirst;
using words_in_set_used::plainName;
using words_in_set_used::readSet;

fs::path folderIn(const fs::path& stateFolder) {
    return stateFolder / "words-in-set-used";
}

bool begin(const fs::path& folder, const fs::path& root, const std::string& used, const std::string& own,
           std::string* failure) {
    if (!plainName(used)) {
        if (failure)
            *failure = "no set";
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder / used, ec);
    if (ec) {
        if (failure)
            *failure = ec.message();
        return false;
    }
    json out = json::object();
    out["format"] = words_in_set_used::kFormat;
    out["folder"] = words_in_set_used::key(root);
    out["own"] = own;
    return atomicWriteFile(folder / used / "set.json", out.dump(), failure);
}

bool keeps(const fs::path& folder, const std::string& used) {
    return plainName(used) && readSet(folder / used).has_value();
}

std::optional<std::string> ownOf(const fs::path& folder, const std::string& used) {
    if (!plainName(used))
        return std::nullopt;
    const auto set = readSet(folder / used);
    return set ? std::optional(set->own) : std::nullopt;
}

bool note(const fs::path& folder, const std::string& used, const fs::path& inside, const std::string* bytes,
          std::string* failure) {
    if (!plainName(used))
        return true;
    const fs::path setFolder = folder / used;
    std::string name;
    if (inside == "catalog.json") {
        name = "catalog";
    } else {
        const auto parts = std::vector<fs::path>(inside.begin(), inside.end());
        if (parts.size() != 2 || parts[1] != "journal.json" || !Uuid::parse(parts[0].string()) ||
            !plainName(parts[0].string()))
            return true;
        name = parts[0].string();
    }
    // A file gone is no word typed; the last version kept stays.
    if (!bytes)
        return true;
    std::error_code ec;
    if (name != "catalog" && !fs::exists(setFolder / (name + ".base"), ec) &&
        !atomicWriteFile(setFolder / (name + ".base"), *bytes, failure))
        return false;
    // The same version read again is not a newer one: its time stays that of when it came.
    const fs::path last = setFolder / (name + ".last");
    if (const auto size = fs::file_size(last, ec); !ec && size == bytes->size())
        if (const auto kept = readFileBytes(last); kept && *kept == *bytes)
            return true;
    return atomicWriteFile(last, *bytes, failure);
}

// Whether a journal's words may be kept for the set used `used`: a set begun there, and plain names.
static bool keepsJournalOf(const fs::path& folder, const std::string& used, const std::string& name, std::string* failure) {
    if (plainName(used) && plainName(name) && readSet(folder / used))
        return true;
    if (failure)
        *failure = "no set used";
    return false;
}

bool noteShared(const fs::path& folder, const std::string& used, const Uuid& journal, const std::string& bytes,
                std::string* failure) {
    const std::string name = journal.toString();
    if (!keepsJournalOf(folder, used, name, failure))
        return false;
    // Nothing typed in the set since, as far as the own set goes: the set's file as read before is no
    // version of it.
    return atomicWriteFile(folder / used / (name + ".base"), bytes, failure) &&
           atomicWriteFile(folder / used / (name + ".last"), bytes, failure);
}

bool noteUnwritten(const fs::path& folder, const std::string& used, const Uuid& journal, const std::string& bytes,
                   std::string* failure) {
    const std::string name = journal.toString();
    if (!keepsJournalOf(folder, used, name, failure))
        return false;
    for (int n = 1;; ++n) {
        const fs::path file = folder / used / (name + '.' + std::to_string(n) + ".unwritten");
        std::error_code ec;
        if (!fs::exists(file, ec) && !ec)
            return atomicWriteFile(file, bytes, failure);
        if (ec) {
            if (failure)
                *failure = ec.message();
            return false;
        }
    }
}

std::vector<Waiting> waitingFor(const fs::path& folder, const fs::path& root, const std::string& own) {
    std::vector<Waiting> found;
    std::error_code ec;
    for (fs::directory_iterator set(folder, ec), end; !ec && set != end; set.increment(ec)) {
        const std::string used = set->path().filename().string();
        const auto setFile = readSet(set->path());
        if (!plainName(used) || !setFile || setFile->root != fs::path(words_in_set_used::key(root)) || used == own ||
            (!setFile->own.empty() && setFile->own != own))
            continue;
        std::map<Uuid, std::string> names;
        try {
            if (const auto catalog = readFileBytes(set->path() / "catalog.last"))
                for (const auto& info : JournalSyncEncoding::decodeCatalogObject(*catalog).journals)
                    names[info.id] = info.name;
        } catch (const std::exception&) {
        }
        Waiting waiting{used, {}};
        // Per journal its last version and the versions typed that it could not take.
        std::map<Uuid, std::vector<fs::path>> versions;
        std::error_code inner;
        for (fs::directory_iterator file(set->path(), inner), none; !inner && file != none; file.increment(inner))
            if (const auto id = journalOf(file->path()))
                versions[*id].push_back(file->path());
        for (auto& [id, files] : versions) {
            const auto before = entriesOf(readFileBytes(set->path() / (id.toString() + ".base")));
            RescuedJournal journal;
            journal.journalID = id;
            journal.journalName = names.count(id) ? names[id] : id.toString().substr(0, 8);
            journal.journalsFolder = words_in_set_used::key(root);
            journal.keptAt = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            // Each day once, as the versions kept hold it one after another.
            std::vector<JournalEntry> days;
            for (const fs::path& file : oldestFirst(std::move(files)))
                for (JournalEntry& day : entriesOf(readFileBytes(file))) {
                    const auto was =
                        std::find_if(before.begin(), before.end(), [&](const auto& e) { return e.id == day.id; });
                    const auto earlier =
                        std::find_if(days.begin(), days.end(), [&](const auto& e) { return e.id == day.id; });
                    if (earlier == days.end())
                        days.push_back(std::move(day));
                    else
                        *earlier = laterOver(*earlier, day, was != before.end() ? &*was : nullptr);
                }
            for (JournalEntry& day : days) {
                const auto was = std::find_if(before.begin(), before.end(), [&](const auto& e) { return e.id == day.id; });
                // As both sets last shared it.
                if (was != before.end() && *was == day)
                    continue;
                journal.days.push_back({std::move(day), was != before.end() ? std::optional(*was) : std::nullopt});
            }
            if (!journal.days.empty())
                waiting.journals.push_back(std::move(journal));
        }
        if (!waiting.journals.empty()) {
            std::sort(waiting.journals.begin(), waiting.journals.end(),
                      [](const auto& a, const auto& b) { return a.journalName < b.journalName; });
            found.push_back(std::move(waiting));
        }
    }
    return found;
}

bool forgetJournal(const fs::path& folder, const std::string& used, const Uuid& journal, std::string* failure) {
    if (!plainName(used))
        return true;
    const fs::path setFolder = folder / used;
    std::error_code ec;
    std::vector<fs::path> gone = {setFolder / (journal.toString() + ".last"), setFolder / (journal.toString() + ".base")};
    bool others = false;
    for (fs::directory_iterator file(setFolder, ec), end; !ec && file != end; file.increment(ec)) {
        const auto id = words_in_set_used::journalOf(file->path());
        if (id && *id == journal && file->path().extension() == ".unwritten")
            gone.push_back(file->path());
        else if (id && *id != journal)
            others = true;
    }
    for (const fs::path& file : gone)
        if (fs::remove(file, ec); ec) {
            if (failure)
                *failure = ec.message();
            return false;
        }
    if (others)
        return true;
    return forget(folder, used, failure);
}

bool forget(const fs::path& folder, const std::string& used, std::string* failure) {
    if (!plainName(used))
        return true;
    std::error_code ec;
    fs::remove_all(folder / used, ec);
    if (ec && failure)
        *failure = ec.message();
    return !ec;
}

} // namespace WordsInSetUsed

} // namespace norvel
