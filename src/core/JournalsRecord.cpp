#include "core/JournalsRecord.h"

#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"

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

// A file's look (size, time of change, inode), as the record keeps it for a file and for its .bak.
template <class Look>
void putLook(json& out, const Look& look) {
    out["size"] = look.size;
    out["modified"] = look.modifiedNs;
    out["inode"] = look.inode;
}

template <class Look>
void takeLook(const json& in, Look& look) {
    look.size = in.at("size").get<std::uintmax_t>();
    look.modifiedNs = in.at("modified").get<std::int64_t>();
    look.inode = in.at("inode").get<std::uintmax_t>();
}

json fileJson(const JournalsRecord::File& file) {
    json out = json::object();
    out["last"] = file.last ? json(file.last->hex()) : json(nullptr);
    putLook(out, file);
    json before = json::array();
    for (const TextCheck& check : file.before)
        before.push_back(check.hex());
    out["before"] = std::move(before);
    if (file.besideKnown) {
        json beside = json::object();
        if (file.bak) {
            json bak = json::object();
            bak["check"] = file.bak->check ? json(file.bak->check->hex()) : json(nullptr);
            putLook(bak, *file.bak);
            beside["bak"] = std::move(bak);
        } else {
            beside["bak"] = nullptr;
        }
        beside["newestBackup"] = file.newestBackup;
        out["beside"] = std::move(beside);
    }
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
    takeLook(in, file);
    for (const json& check : in.at("before")) {
        const auto read = TextCheck::fromHex(check.get<std::string>());
        if (!read)
            throw std::runtime_error("check");
        file.before.push_back(*read);
    }
    if (const auto beside = in.find("beside"); beside != in.end()) {
        file.besideKnown = true;
        if (const json& bak = beside->at("bak"); !bak.is_null()) {
            JournalsRecord::File::Bak read;
            if (const json& check = bak.at("check"); !check.is_null()) {
                read.check = TextCheck::fromHex(check.get<std::string>());
                if (!read.check)
                    throw std::runtime_error("check");
            }
            takeLook(bak, read);
            file.bak = read;
        }
        file.newestBackup = beside->at("newestBackup").get<std::string>();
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

// The journals a catalog's bytes list, with their names; none when they do not read as a catalog.
std::optional<std::vector<std::pair<Uuid, std::string>>> namedIn(std::string_view bytes) {
    try {
        std::vector<std::pair<Uuid, std::string>> listed;
        for (const auto& info : JournalSyncEncoding::decodeCatalogObject(bytes).journals)
            listed.emplace_back(info.id, info.name);
        return listed;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Uuid>> listedIn(std::string_view bytes) {
    const auto named = namedIn(bytes);
    if (!named)
        return std::nullopt;
    std::vector<Uuid> ids;
    for (const auto& [id, name] : *named)
        ids.push_back(id);
    return ids;
}

fs::path bakOf(const fs::path& file) { return file.string() + ".bak"; }

bool sameLook(const JournalsRecord::File::Bak& bak, const KnownFile::Look& look) {
    return !look.special && bak.size == look.size && bak.modifiedNs == look.modifiedNs && bak.inode == look.inode;
}

// Whether the rotating backups in `folder` are older than those Norvel left there: its newest is gone and
// none newer stands in its place (another computer's later backups may have pruned it). Their names
// carry the time they were made.
bool backupsOlder(const fs::path& folder, const std::string& newest) {
    if (newest.empty())
        return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string() >= newest)
            return false;
    return true;
}

// Whether what lies beside the file at `at`, not as Norvel last left it, is older too: its .bak a
// version Norvel wrote before the one it left there, or its newest rotating backups gone. What cannot
// be told (nothing known beside it, a .bak of another hand's) is not older.
bool olderBeside(const JournalsRecord::File& file, const fs::path& at, bool journal) {
    std::optional<TextCheck> left;
    if (file.besideKnown) {
        if (file.bak)
            left = file.bak->check;
    } else if (!file.before.empty()) {
        // A record of an earlier build: the last write moved the version before it there.
        left = file.before.front();
    }
    const fs::path bak = bakOf(at);
    if (const auto look = KnownFile::lookAt(bak); look && !look->special) {
        const bool asLeft = file.besideKnown && file.bak && sameLook(*file.bak, *look);
        if (!asLeft) {
            if (const auto bytes = readFileBytes(bak)) {
                const TextCheck check = JournalsRecord::checkOf(*bytes);
                if (check != left && check != file.last &&
                    std::find(file.before.begin(), file.before.end(), check) != file.before.end())
                    return true;
            }
        }
    }
    return journal && file.besideKnown && backupsOlder(at.parent_path() / "backups", file.newestBackup);
}

} // namespace

TextCheck JournalsRecord::checkOf(std::string_view bytes) { return textCheck(bytes, kBound); }

JournalsRecord::Beside JournalsRecord::besideOf(const fs::path& at) {
    Beside beside;
    beside.bak = KnownFile::lookAt(bakOf(at));
    if (at.filename() == "journal.json") {
        std::error_code ec;
        for (fs::directory_iterator it(at.parent_path() / "backups", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // As the rotation names them: "journal-<time>.json".
            if (name.starts_with("journal-") && name.ends_with(".json") && name > beside.newestBackup)
                beside.newestBackup = name;
        }
    }
    return beside;
}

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
            if (const auto journals = noted.find("journals"); journals != noted.end())
                for (const json& id : *journals)
                    set.journals.insert(id.get<std::string>());
            if (const auto names = noted.find("names"); names != noted.end())
                for (const auto& [id, name] : names->items())
                    set.names.emplace(id, name.get<std::string>());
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
            if (!set.journals.empty())
                one["journals"] = set.journals;
            if (!set.names.empty())
                one["names"] = set.names;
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
                          const std::optional<KnownFile::Look>& look, std::string* failure, const LookBeside& beside) {
    std::optional<TextCheck> check;
    if (bytes)
        check = checkOf(*bytes);
    const std::string path = inside.lexically_normal().string();
    const bool catalog = path == "catalog.json";
    std::optional<std::vector<std::pair<Uuid, std::string>>> listed;
    if (catalog && bytes)
        listed = namedIn(*bytes);
    std::unique_lock lock(mutex);
    loadLocked();
    const auto setOf = [&]() -> Set& {
        std::vector<Set>& kept = (*sets)[key(root)];
        auto set = std::find_if(kept.begin(), kept.end(), [&](const Set& s) { return s.id == setId; });
        if (set == kept.end()) {
            // Dropped meanwhile (another set taken up): noted as a set of its own again.
            kept.insert(kept.begin(), Set{setId, false, {}, {}, {}});
            set = kept.begin();
        }
        return *set;
    };
    File noted = setOf().files[path];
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
    // Looked at only where the file is not as noted: a write (its .bak just made) or another hand's.
    if (bytes && beside && (!(next == noted) || !noted.besideKnown)) {
        lock.unlock();
        const auto now = beside();
        lock.lock();
        if (now) {
            if (!now->bak) {
                next.bak.reset();
            } else if (!(noted.besideKnown && noted.bak && sameLook(*noted.bak, *now->bak))) {
                // Made anew: a write copies there the version it replaces, the one noted last.
                File::Bak bak{noted.last, now->bak->size, now->bak->modifiedNs, now->bak->inode};
                // Not known before, and the file as noted: nothing says what it holds.
                if (!noted.besideKnown && next.last == noted.last)
                    bak.check.reset();
                next.bak = bak;
            }
            next.newestBackup = now->newestBackup;
            next.besideKnown = true;
        }
    }
    Set& set = setOf();
    bool changed = !(next == set.files[path]);
    set.files[path] = std::move(next);
    if (listed) {
        std::set<std::string> ids;
        for (const auto& [id, name] : *listed) {
            ids.insert(id.toString());
            if (set.names[id.toString()] != name) {
                set.names[id.toString()] = name;
                changed = true;
            }
        }
        for (const std::string& id : ids)
            changed = set.journals.insert(id).second || changed;
        // A journal its catalog no longer lists is gone from the set (deleted here or by another hand).
        for (auto file = set.files.begin(); file != set.files.end();) {
            const auto journal = journalOf(file->first);
            if (journal && !ids.count(journal->toString())) {
                file = set.files.erase(file);
                changed = true;
            } else {
                ++file;
            }
        }
    }
    if (!changed)
        return true;
    return saveLocked(failure);
}

std::vector<Uuid> JournalsRecord::Set::journalsHeld() const {
    std::vector<Uuid> held;
    for (const auto& [inside, file] : files)
        if (const auto journal = journalOf(inside); journal && file.last)
            held.push_back(*journal);
    return held;
}

bool JournalsRecord::Set::catalogBefore(std::string_view bytes) const {
    const auto noted = files.find("catalog.json");
    if (noted == files.end())
        return false;
    const TextCheck check = checkOf(bytes);
    return check != noted->second.last &&
           std::find(noted->second.before.begin(), noted->second.before.end(), check) != noted->second.before.end();
}

std::string JournalsRecord::begin(const fs::path& root, bool alone, std::string* failure) {
    const std::lock_guard lock(mutex);
    loadLocked();
    std::vector<Set>& kept = (*sets)[key(root)];
    if (alone)
        kept.clear();
    kept.insert(kept.begin(), Set{Uuid::generate().toString(), false, {}, {}, {}});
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
        const Verdict verdict = judge(set, reached, listed);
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

JournalsRecord::Verdict JournalsRecord::judge(const Set& set, const fs::path& reached, const std::vector<Uuid>& listed) {
    if (set.files.empty())
        return Verdict::unrecorded;
    bool older = false, changed = false, catalogKnown = false;
    std::set<Uuid> known;
    for (const std::string& id : set.journals)
        if (const auto parsed = Uuid::parse(id))
            known.insert(*parsed);
    std::optional<File> catalogNoted;
    for (const auto& [inside, file] : set.files) {
        const auto journal = journalOf(inside);
        if (journal && file.last)
            known.insert(*journal);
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
        if (inside == "catalog.json") {
            catalogKnown = same || before;
            catalogNoted = file;
        }
        // Older only as a whole, as an older image of the drive is: one file put back by a hand beside
        // what Norvel left is another hand's change.
        if (!same && look && olderBeside(file, at, journal.has_value()))
            older = true;
        else if (!same)
            changed = true;
    }
    const auto shares = [&] {
        return std::any_of(listed.begin(), listed.end(), [&](const Uuid& id) { return known.count(id) > 0; });
    };
    // A record of an earlier build knows no catalog's list: the catalog's backup, where it holds a
    // version Norvel knew, tells what one listed.
    if (!catalogKnown && set.journals.empty() && catalogNoted && !shares())
        if (const auto bytes = readFileBytes(reached / "catalog.json.bak")) {
            const TextCheck check = checkOf(*bytes);
            if (check == catalogNoted->last ||
                std::find(catalogNoted->before.begin(), catalogNoted->before.end(), check) != catalogNoted->before.end())
                if (const auto ids = listedIn(*bytes))
                    known.insert(ids->begin(), ids->end());
        }
    // Another set shares no journal with any catalog Norvel knew there, nor its list with a version of it.
    if (!catalogKnown && !known.empty() && !shares())
        return Verdict::other;
    if (older)
        return Verdict::older;
    return changed ? Verdict::changed : Verdict::own;
}

} // namespace norvel
