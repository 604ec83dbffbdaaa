#include "core/JournalsRecord.h"

#include "core/JournalFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace norvel {

namespace {

constexpr int kFormat = 1;
// Bound into every check, so that a check of the record is never taken for one made elsewhere.
constexpr std::string_view kBound = "norvel journals record";

// However its path is spelt: "/a/./b/" is "/a/b".
std::string key(const fs::path& root) {
    const fs::path normal = root.lexically_normal();
    return (normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path()).string();
}

json fileJson(const JournalsRecord::File& file) {
    json out = json::object();
    out["last"] = file.last ? json(file.last->hex()) : json(nullptr);
    out["size"] = file.size;
    out["modified"] = file.modifiedNs;
    out["inode"] = file.inode;
    json before = json::array();
    for (const TextCheck& check : file.before)
        before.push_back(check.hex());
    out["before"] = std::move(before);
    return out;
}

JournalsRecord::File fileOf(const json& in) {
    JournalsRecord::File file;
    const json& last = in.at("last");
    if (!last.is_null()) {
        file.last = TextCheck::fromHex(last.get<std::string>());
        if (!file.last)
            throw std::runtime_error("check");
    }
    file.size = in.at("size").get<std::uintmax_t>();
    file.modifiedNs = in.at("modified").get<std::int64_t>();
    file.inode = in.at("inode").get<std::uintmax_t>();
    for (const json& check : in.at("before")) {
        const auto read = TextCheck::fromHex(check.get<std::string>());
        if (!read)
            throw std::runtime_error("check");
        file.before.push_back(*read);
    }
    return file;
}

// The journal a file inside the folder belongs to: "<id>/journal.json".
std::optional<Uuid> journalOf(const std::string& inside) {
    const fs::path path(inside);
    if (path.filename() != "journal.json" || !path.has_parent_path())
        return std::nullopt;
    return Uuid::parse(path.parent_path().string());
}

} // namespace

TextCheck JournalsRecord::checkOf(std::string_view bytes) { return textCheck(bytes, kBound); }

void JournalsRecord::loadLocked() const {
    if (sets)
        return;
    sets.emplace();
    unreadableFile = false;
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec)
        return;
    const auto bytes = readFileBytes(file);
    try {
        if (!bytes)
            throw std::runtime_error("unread");
        const json in = json::parse(*bytes);
        if (in.at("format").get<int>() != kFormat)
            throw std::runtime_error("format");
        for (const json& noted : in.at("sets")) {
            Set set;
            set.id = noted.at("id").get<std::string>();
            set.wayOn = noted.at("wayOn").get<bool>();
            for (const auto& [inside, known] : noted.at("files").items())
                set.files.emplace(inside, fileOf(known));
            (*sets)[noted.at("folder").get<std::string>()].push_back(std::move(set));
        }
    } catch (const std::exception&) {
        // Without it, every set is met as a build without the record met it; it begins again.
        sets->clear();
        unreadableFile = true;
    }
}

bool JournalsRecord::saveLocked(std::string* failure) const {
    json out = json::object();
    out["format"] = kFormat;
    json all = json::array();
    for (const auto& [root, kept] : *sets) {
        for (const Set& set : kept) {
            json one = json::object();
            one["folder"] = root;
            one["id"] = set.id;
            one["wayOn"] = set.wayOn;
            json noted = json::object();
            for (const auto& [inside, known] : set.files)
                noted[inside] = fileJson(known);
            one["files"] = std::move(noted);
            all.push_back(std::move(one));
        }
    }
    out["sets"] = std::move(all);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Not flushed: a record a crash leaves a version behind takes the newer file for another hand's,
    // which is still the trader's own set.
    if (!writeFileUnflushed(file, out.dump(1), failure))
        return false;
    unreadableFile = false;
    return true;
}

std::vector<JournalsRecord::Set> JournalsRecord::setsAt(const fs::path& root, bool* unreadable) const {
    const std::lock_guard lock(mutex);
    loadLocked();
    if (unreadable)
        *unreadable = unreadableFile;
    const auto found = sets->find(key(root));
    return found == sets->end() ? std::vector<Set>{} : found->second;
}

bool JournalsRecord::note(const fs::path& root, const std::string& setId, const fs::path& inside, const std::string* bytes,
                          const std::optional<KnownFile::Look>& look, std::string* failure) {
    std::optional<TextCheck> check;
    if (bytes)
        check = checkOf(*bytes);
    const std::lock_guard lock(mutex);
    loadLocked();
    std::vector<Set>& kept = (*sets)[key(root)];
    auto set = std::find_if(kept.begin(), kept.end(), [&](const Set& s) { return s.id == setId; });
    if (set == kept.end()) {
        // Dropped meanwhile (another set taken up): noted as a set of its own again.
        kept.insert(kept.begin(), Set{setId, false, {}});
        set = kept.begin();
    }
    File& noted = set->files[inside.lexically_normal().string()];
    File next = noted;
    if (next.last != check) {
        if (next.last)
            next.before.insert(next.before.begin(), *next.last);
        // A version written again is the last, not one before.
        if (check)
            next.before.erase(std::remove(next.before.begin(), next.before.end(), *check), next.before.end());
        if (next.before.size() > kVersionsBefore)
            next.before.resize(kVersionsBefore);
        next.last = check;
    }
    next.size = look && bytes ? look->size : 0;
    next.modifiedNs = look && bytes ? look->modifiedNs : 0;
    next.inode = look && bytes ? look->inode : 0;
    if (next == noted)
        return true;
    noted = std::move(next);
    return saveLocked(failure);
}

std::string JournalsRecord::begin(const fs::path& root, bool alone, std::string* failure) {
    const std::lock_guard lock(mutex);
    loadLocked();
    std::vector<Set>& kept = (*sets)[key(root)];
    if (alone)
        kept.clear();
    kept.insert(kept.begin(), Set{Uuid::generate().toString(), false, {}});
    if (kept.size() > kSetsKept)
        kept.resize(kSetsKept);
    const std::string id = kept.front().id;
    saveLocked(failure);
    return id;
}

bool JournalsRecord::markWayOn(const fs::path& root, const std::string& setId, std::string* failure) {
    const std::lock_guard lock(mutex);
    loadLocked();
    for (Set& set : (*sets)[key(root)])
        if (set.id == setId && !set.wayOn) {
            set.wayOn = true;
            return saveLocked(failure);
        }
    return true;
}

JournalsRecord::Judged JournalsRecord::judgeAt(const fs::path& root, const fs::path& reached,
                                               const std::vector<Uuid>& listed) const {
    Judged judged;
    bool drive = false, older = false;
    for (const Set& set : setsAt(root)) {
        if (set.files.empty())
            continue;
        judged.nothingNoted = false;
        drive = drive || !set.wayOn;
        const Verdict verdict = judge(set.files, reached, listed);
        if (verdict == Verdict::own || (verdict == Verdict::changed && judged.verdict != Verdict::own)) {
            judged.verdict = verdict;
            judged.set = set.id;
        }
        older = older || verdict == Verdict::older;
    }
    if (judged.verdict == Verdict::own || judged.verdict == Verdict::changed)
        return judged;
    // Known only as the sets of way ons: the drive they stood in for, met for the first time since the
    // record began, is what the build before took it for.
    judged.verdict = older ? Verdict::older : drive ? Verdict::other : Verdict::unrecorded;
    return judged;
}

JournalsRecord::Verdict JournalsRecord::judge(const Files& set, const fs::path& reached, const std::vector<Uuid>& listed) {
    if (set.empty())
        return Verdict::unrecorded;
    bool older = false, changed = false, catalogKnown = false;
    std::set<Uuid> noted;
    for (const auto& [inside, file] : set) {
        const auto journal = journalOf(inside);
        if (journal && file.last)
            noted.insert(*journal);
        const fs::path at = reached / inside;
        const auto look = KnownFile::lookAt(at);
        bool same = false, before = false;
        if (!file.last) {
            same = !look;
        } else if (look && !look->special) {
            if (look->size == file.size && look->modifiedNs == file.modifiedNs && look->inode == file.inode) {
                same = true;
            } else if (const auto bytes = readFileBytes(at)) {
                const TextCheck check = checkOf(*bytes);
                same = check == *file.last;
                before = !same && std::find(file.before.begin(), file.before.end(), check) != file.before.end();
            }
        }
        if (inside == "catalog.json")
            catalogKnown = same || before;
        older = older || before;
        changed = changed || (!same && !before);
    }
    // A set listing none of the journals noted, its list no version Norvel wrote, is another set.
    const bool shares = std::any_of(listed.begin(), listed.end(), [&](const Uuid& id) { return noted.count(id) > 0; });
    if (!catalogKnown && !noted.empty() && !shares)
        return Verdict::other;
    if (older)
        return Verdict::older;
    return changed ? Verdict::changed : Verdict::own;
}

} // namespace norvel
