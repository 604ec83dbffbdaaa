/*
 * Keeps a log for each journal of the versions written to it and read from it, and uses that
 * history to merge a journal file changed by another hand. A version is a second plus the days
 * whose checks changed in it; full texts are kept only for the last version written. wrote adds a
 * version of this side, while merge and takeIn can add the other side's days as a version marked
 * as taken in. A log is loaded on first use, grows by appended chunks and is at times compacted
 * into a new file. Methods ending in Locked expect the mutex to be held.
 */
#include "core/JournalMergeBases.h"

#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalVersions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

constexpr std::string_view kHeaderTag = "NJB2 ";
// The tag, the flag with its space, and three 16-digit numbers each followed by a space or the
// newline: 5 + 2 + 51 = 58 bytes. The fixed length lets appendLocked overwrite the header in place
// without moving the log behind it.
constexpr std::size_t kHeaderSize = 5 + 2 + 17 * 3;
constexpr std::string_view kBound = "journal.json";

std::int64_t secondOf(TimePoint time) {
    return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return std::string(text, 16);
}

// The whole text must be digits: from_chars stopping early, as at the g in "12g4", gives no value,
// and so does an empty text.
std::optional<std::uint64_t> fromHex16(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> fromDecimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The time passes through an unsigned cast here and back in readHeader, so a negative one survives
// the round trip.
std::string header(bool written, const std::optional<JournalMergeBases::Look>& look) {
    const JournalMergeBases::Look at = look.value_or(JournalMergeBases::Look{});
    return std::string(kHeaderTag) + (written ? "w " : "- ") + hex16(at.size) + " " +
           hex16(static_cast<std::uint64_t>(at.modifiedNs)) + " " + hex16(at.inode) + "\n";
}

// What a header says: whether a version was written, and the look the file had then (none: unknown).
std::pair<bool, std::optional<JournalMergeBases::Look>> readHeader(std::string_view text) {
    if (text.size() < kHeaderSize || text.substr(0, 5) != kHeaderTag || text[5] != 'w')
        return {false, std::nullopt};
    // The offsets follow the layout: 5 bytes of tag and 2 of flag put the first number at 7, and
    // steps of 17 put the others at 24 and 41.
    const auto size = fromHex16(text.substr(7, 16));
    const auto modified = fromHex16(text.substr(24, 16));
    const auto inode = fromHex16(text.substr(41, 16));
    // A damaged number or three zeros lose only the look, not the fact that a version was written;
    // takeIn then goes on to compare the bytes.
    if (!size || !modified || !inode || (*size == 0 && *modified == 0 && *inode == 0))
        return {true, std::nullopt};
    return {true, JournalMergeBases::Look{*size, static_cast<std::int64_t>(*modified), *inode}};
}

// Repeated spaces give no empty words. The views point into the line, so the bytes behind it must
// outlive them.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            found.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

// Any exception while decoding becomes no value, so one unreadable day does not stop the work on
// the others.
std::optional<JournalEntry> dayOf(const std::string& text) {
    try {
        std::string top;
        JournalFileStore::entryTextAtTopLevel(text, top);
        return JournalSyncEncoding::decodeEntry(top);
    } catch (...) {
        return std::nullopt;
    }
}

// Writes at a given offset and leaves the descriptor's position alone, so appendLocked can put a
// chunk at the end and the header at 0 through one descriptor.
bool writeAll(int fd, std::string_view bytes, off_t at) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (written <= 0)
            return false;
        bytes.remove_prefix(std::size_t(written));
        at += written;
    }
    return true;
}

} // namespace

std::shared_ptr<JournalMergeBases> JournalMergeBases::at(const fs::path& folder) {
    static std::mutex mutex;
    // Weak pointers let an object go with its last user. While it lives, callers naming the same
    // folder share it, and with it one mutex and one view of the logs.
    static std::map<fs::path, std::weak_ptr<JournalMergeBases>> kept;
    const std::lock_guard lock(mutex);
    std::erase_if(kept, [](const auto& each) { return each.second.expired(); });
    if (auto found = kept[folder].lock())
        return found;
    auto made = std::make_shared<JournalMergeBases>(folder);
    kept[folder] = made;
    return made;
}

fs::path JournalMergeBases::folderFor(const fs::path& keptRecord, const fs::path& root, const std::string& set) {
    // The name is derived from both the normalized root and the set, which keeps the logs of
    // different roots and sets apart.
    return keptRecord.parent_path() / "journal-bases" / textCheck(root.lexically_normal().string(), set).hex();
}

fs::path JournalMergeBases::fileOf(const fs::path& journal) const {
    // "<journal id>/journal.json" inside the journals' folder: named by the journal.
    if (const auto id = Uuid::parse(journal.parent_path().filename().string()))
        return folder / (id->toString() + ".log");
    // Any other path is named by a check of its full text, so such a file starts a new log when it
    // moves.
    return folder / (textCheck(journal.string(), kBound).hex() + ".log");
}

void JournalMergeBases::tellMergesTo(Told given) {
    const std::lock_guard lock(mutex);
    // takeIn calls this while it holds the mutex, so the callback must not wait for a thread that
    // needs this object.
    told = std::move(given);
}

JournalMergeBases::Journal& JournalMergeBases::journalLocked(const fs::path& journal, bool full) {
    const fs::path file = fileOf(journal);
    auto [found, made] = journals.try_emplace(file.filename().string());
    Journal& state = found->second;
    if (made && !full) {
        // Only the header: whether the file read is the one last written needs no more.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[kHeaderSize];
            if (::pread(fd, text, kHeaderSize, 0) == ssize_t(kHeaderSize))
                std::tie(state.written, state.lastLook) = readHeader(std::string_view(text, kHeaderSize));
            ::close(fd);
        }
        // loaded is still false here, so the next call for this journal reads the whole log.
        return state;
    }
    if (!state.loaded)
        loadLocked(file, state);
    return state;
}

// Replays the log line by line. A v line opens a version; p and x lines set or end a day's checks
// in the version opened last; t, r and o lines give the texts, removals and order of the last
// version written. Lines of another kind are skipped.
void JournalMergeBases::loadLocked(const fs::path& file, Journal& state) {
    state = Journal{};
    // Set before anything is read, so a missing file or one with another tag counts as an empty
    // history and is not read again. last stays null then.
    state.loaded = true;
    const auto bytes = readFileBytes(file);
    if (!bytes || bytes->size() < kHeaderSize || std::string_view(*bytes).substr(0, 5) != kHeaderTag)
        return;
    const std::string_view all(*bytes);
    std::tie(state.written, state.lastLook) = readHeader(all);
    std::map<Uuid, std::shared_ptr<const std::string>> texts;
    std::vector<Uuid> order;
    std::size_t at = kHeaderSize;
    while (at < all.size()) {
        const std::size_t end = all.find('\n', at);
        // A last line without its newline was cut short and is not used.
        if (end == std::string_view::npos)
            break;
        const std::string_view line = all.substr(at, end - at);
        const std::vector<std::string_view> parts = words(line);
        at = end + 1;
        if (parts.empty())
            continue;
        const std::optional<Uuid> day = parts.size() > 1 ? Uuid::parse(parts[1]) : std::nullopt;
        const char kind = parts[0].size() == 1 ? parts[0][0] : '?';
        if (kind == 'v' && (parts.size() == 2 || (parts.size() == 3 && parts[2] == "in"))) {
            if (const auto second = fromDecimal(parts[1])) {
                state.versions.push_back(*second);
                state.takenIn.push_back(parts.size() == 3);
            }
        } else if (kind == 't' && day && parts.size() == 3) {
            // The length is needed because a text may hold newlines itself. After "t <id> 5", at
            // stands on the first of the 5 bytes, the byte at at + 5 must be a newline, and the
            // next line starts at at + 6.
            const auto length = fromDecimal(parts[2]);
            // A text cut short (an append the disk did not finish) ends what can be read.
            if (!length || *length < 0 || at + std::size_t(*length) >= all.size() || all[at + std::size_t(*length)] != '\n')
                break;
            texts[*day] = std::make_shared<const std::string>(all.substr(at, std::size_t(*length)));
            at += std::size_t(*length) + 1;
        } else if (kind == 'r' && day) {
            texts.erase(*day);
        } else if (kind == 'o') {
            order.clear();
            for (std::size_t k = 1; k < parts.size(); ++k)
                if (const auto id = Uuid::parse(parts[k]))
                    order.push_back(*id);
        } else if ((kind == 'p' || kind == 'x') && day && !state.versions.empty()) {
            std::optional<JournalDayPrint> print;
            if (kind == 'p') {
                if (parts.size() < 5)
                    continue;
                JournalDayPrint read;
                const auto updated = fromDecimal(parts[2]);
                const auto whole = fromHex16(parts[3]);
                const auto title = fromHex16(parts[4]);
                if (!updated || !whole || !title)
                    continue;
                read.updatedSecond = *updated;
                read.whole = *whole;
                read.title = *title;
                // One bad item drops the whole line, since checks with an item left out would pass
                // for a day that has fewer items.
                bool complete = true;
                for (std::size_t k = 5; k < parts.size(); ++k) {
                    const std::size_t colon = parts[k].find(':');
                    const auto item = colon == std::string_view::npos ? std::nullopt : Uuid::parse(parts[k].substr(0, colon));
                    const auto part = item ? fromHex16(parts[k].substr(colon + 1)) : std::nullopt;
                    if (!part) {
                        complete = false;
                        break;
                    }
                    read.items.emplace_back(*item, *part);
                }
                if (!complete)
                    continue;
                print = std::move(read);
            }
            auto& runs = state.days[*day];
            // A run holds from its version until the day's next run. A second line for the same
            // version replaces the first, as a run that covers no version would say nothing.
            const std::size_t from = state.versions.size() - 1;
            if (!runs.empty() && runs.back().from == from)
                runs.back().print = std::move(print);
            else
                runs.push_back(Run{from, std::move(print)});
        }
    }
    // In the order written, so that they make the bytes written again.
    auto last = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
    // Moves a text out of the map, so an id listed twice is taken once. lastIDs and last grow
    // together and must stay in step, since other methods pair them by index.
    const auto take = [&](const Uuid& id) {
        const auto found = texts.find(id);
        if (found == texts.end())
            return;
        state.lastIDs.push_back(id);
        state.textBytes += found->second->size();
        last->push_back(std::move(found->second));
        texts.erase(found);
    };
    for (const Uuid& id : order)
        take(id);
    // Texts the order line does not name follow by id, so none is lost.
    while (!texts.empty())
        take(texts.begin()->first);
    state.last = std::move(last);
    state.logSize = all.size();
}

std::string JournalMergeBases::printLine(const Uuid& day, const JournalDayPrint& print) {
    std::string line = "p " + day.toString() + " " + std::to_string(print.updatedSecond) + " " + hex16(print.whole) +
                       " " + hex16(print.title);
    for (const auto& [item, part] : print.items)
        line += " " + item.toString() + ":" + hex16(part);
    return line + "\n";
}

// Notes a day only when its checks changed, in the state and in the chunk alike. The version must
// already be pushed, as versions.size() - 1 is taken for its index. Checks that stay the same in
// versions 2 to 6 take one run from 2; a change in 7 adds a run from 7, and an x line there says
// the day is gone.
void JournalMergeBases::addRun(Journal& state, const Uuid& day, std::optional<JournalDayPrint> print, std::string& chunk) {
    auto& runs = state.days[day];
    const bool had = !runs.empty() && runs.back().print;
    if (runs.empty() ? !print : runs.back().print == print)
        return;
    if (!print && !had)
        return;
    chunk += print ? printLine(day, *print) : "x " + day.toString() + "\n";
    const std::size_t from = state.versions.size() - 1;
    if (!runs.empty() && runs.back().from == from)
        runs.back().print = std::move(print);
    else
        runs.push_back(Run{from, std::move(print)});
}

bool JournalMergeBases::appendLocked(const fs::path& file, Journal& state, const std::string& chunk) {
    // After a failed append the file lacks a chunk the state holds, so the state is written out
    // whole instead. That is why callers change the state before they call. Age is counted from
    // the last version noted, not from the clock.
    if (state.rewrite) {
        state.rewrite = !compactLocked(file, state, timeFromUnix(state.versions.empty() ? 0 : state.versions.back()));
        return !state.rewrite;
    }
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info {};
    bool done = ::fstat(fd, &info) == 0;
    off_t size = done ? info.st_size : 0;
    // A new file, or one too short for a header, starts over with a header that says nothing was
    // written; the real one replaces it after the chunk.
    if (done && std::size_t(size) < kHeaderSize) {
        done = ::ftruncate(fd, 0) == 0 && writeAll(fd, header(false, std::nullopt), 0);
        size = off_t(kHeaderSize);
    }
    // The versions first, then the header naming the last: a header behind them only asks for a merge
    // that finds nothing to take.
    done = done && writeAll(fd, chunk, size) && writeAll(fd, header(state.written, state.lastLook), 0);
    if (!done) {
        // A disk that filled or refused midway: what it took of the chunk goes, and the next note writes
        // the file whole, since it lacks this one.
        if (size >= off_t(kHeaderSize))
            (void)::ftruncate(fd, size);
        state.rewrite = true;
    }
    ::close(fd);
    state.logSize = std::size_t(size) + (done ? chunk.size() : 0);
    return done;
}

// Compares the texts with those of the last version written and puts only the differences into one
// chunk. A null list notes nothing.
void JournalMergeBases::wrote(const fs::path& journal, const Texts& texts, const std::optional<Look>& look, TimePoint when) {
    if (!texts)
        return;
    const std::lock_guard lock(mutex);
    Journal& state = journalLocked(journal, true);
    const fs::path file = fileOf(journal);
    std::string chunk = "v " + std::to_string(secondOf(when)) + "\n";
    state.versions.push_back(secondOf(when));
    state.takenIn.push_back(false);

    std::vector<Uuid> ids(texts->size());
    // Equal counts allow a comparison place by place. Where both sides share the same string
    // object nothing is parsed, so with 500 days of which 499 are shared, one text is looked into.
    const bool aligned = state.last && state.last->size() == texts->size();
    bool sameDays = aligned;
    std::map<Uuid, const std::string*> beforeByID;
    // Built only once some day is not found at its old place. The pointers lead into last, so they
    // hold only until it is replaced further down.
    const auto lookBefore = [&] {
        if (!beforeByID.empty() || !state.last)
            return;
        for (std::size_t k = 0; k < state.last->size(); ++k)
            beforeByID.emplace(state.lastIDs[k], (*state.last)[k].get());
    };
    std::vector<std::size_t> changed;
    for (std::size_t k = 0; k < texts->size(); ++k) {
        const auto& text = (*texts)[k];
        if (aligned && (*state.last)[k] == text) {
            ids[k] = state.lastIDs[k];
            continue;
        }
        const std::optional<Uuid> id = text ? JournalVersions::dayID(*text) : std::nullopt;
        if (!id) {
            sameDays = false;
            continue;
        }
        ids[k] = *id;
        if (aligned && state.lastIDs[k] == *id) {
            if (*(*state.last)[k] != *text)
                changed.push_back(k);
            continue;
        }
        // With A and B kept and A, X, B written, the counts differ and each day is looked up by
        // id. A and B have equal texts, so only X is noted as changed, and the o line carries the
        // new order.
        sameDays = false;
        lookBefore();
        const auto found = beforeByID.find(*id);
        if (found == beforeByID.end() || *found->second != *text)
            changed.push_back(k);
    }
    std::size_t textBytes = 0;
    for (const auto& text : *texts)
        textBytes += text ? text->size() : 0;
    std::set<Uuid> printed;
    for (const std::size_t k : changed) {
        const std::string& text = *(*texts)[k];
        chunk += "t " + ids[k].toString() + " " + std::to_string(text.size()) + "\n";
        chunk += text;
        chunk += "\n";
        // A text that cannot be decoded is still kept but gets no checks, and lastWrittenLocked
        // will count its day as unknown.
        if (const auto day = dayOf(text)) {
            addRun(state, ids[k], JournalDayPrint::of(*day), chunk);
            printed.insert(ids[k]);
        }
    }
    // Filled only when days came, went or moved, or when some still wait for checks of their own;
    // the steps below use it in just these cases.
    std::set<Uuid> now;
    if (!sameDays || !state.stale.empty())
        now.insert(ids.begin(), ids.end());
    if (!sameDays) {
        chunk += "o";
        for (const Uuid& id : ids)
            chunk += " " + id.toString();
        chunk += "\n";
    }
    if (!sameDays && state.last) {
        for (const Uuid& id : state.lastIDs)
            if (!now.contains(id))
                chunk += "r " + id.toString() + "\n";
        // A day gone from what is written: no such day from this version on.
        for (auto& [id, runs] : state.days)
            if (!now.contains(id) && !runs.empty() && runs.back().print)
                addRun(state, id, std::nullopt, chunk);
    }
    // Days whose last checks are another hand's version: this version's are its own.
    for (const Uuid& id : state.stale) {
        if (printed.contains(id))
            continue;
        if (!now.contains(id)) {
            addRun(state, id, std::nullopt, chunk);
            continue;
        }
        for (std::size_t k = 0; k < ids.size(); ++k)
            if (ids[k] == id && (*texts)[k]) {
                // addRun writes nothing when the other hand's version had the same checks.
                if (const auto day = dayOf(*(*texts)[k]))
                    addRun(state, id, JournalDayPrint::of(*day), chunk);
                break;
            }
    }
    state.stale.clear();
    // Replaced only now, since the comparisons above read the earlier texts. It has to come before
    // the append, which may write the whole state.
    state.last = texts;
    state.lastIDs = std::move(ids);
    state.textBytes = textBytes;
    state.written = true;
    state.lastLook = look;
    appendLocked(file, state, chunk);
    // Rewritten whole once old versions are due to go, or once texts written over make up most of it.
    const std::int64_t cutoff = secondOf(when) - std::chrono::duration_cast<std::chrono::seconds>(kKeptFor).count();
    // With 1,000,000 bytes of text, the log is rewritten once it passes 2,262,144 bytes. The day
    // of grace behind the cutoff keeps versions that expire one by one from causing a rewrite at
    // each save.
    if (state.logSize > 2 * state.textBytes + (std::size_t(1) << 18) ||
        (!state.versions.empty() && state.versions.front() < cutoff - 24 * 3600))
        compactLocked(file, state, when);
}

// Builds the whole log as text, writes it beside the old one and renames it into place. The state
// is changed only after the rename, so a failure leaves both the state and the old log as they
// were.
bool JournalMergeBases::compactLocked(const fs::path& file, Journal& state, TimePoint when) {
    const std::int64_t cutoff = secondOf(when) - std::chrono::duration_cast<std::chrono::seconds>(kKeptFor).count();
    // The newest version stays, however old it is.
    std::size_t first = 0;
    while (first + 1 < state.versions.size() && state.versions[first] < cutoff)
        ++first;
    std::map<Uuid, std::vector<Run>> days;
    std::map<std::size_t, std::string> lines;
    for (auto& [id, runs] : state.days) {
        std::vector<Run> kept;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const bool lastOne = k + 1 == runs.size();
            // Drops runs that ended before the first version kept and renumbers the rest. With
            // first at 3 and runs from 0, 2 and 5, the run from 0 goes, the one from 2 now starts
            // at 0 and the one from 5 at 2.
            if (!lastOne && runs[k + 1].from <= first)
                continue;
            Run run{runs[k].from > first ? runs[k].from - first : 0, runs[k].print};
            // Having no run already means the day is not there, so a removal at the front says
            // nothing.
            if (kept.empty() && !run.print)
                continue;
            kept.push_back(run);
        }
        if (kept.empty())
            continue;
        for (const Run& run : kept)
            lines[run.from] += run.print ? printLine(id, *run.print) : "x " + id.toString() + "\n";
        days.emplace(id, std::move(kept));
    }
    std::vector<std::int64_t> versions(state.versions.begin() + std::ptrdiff_t(first), state.versions.end());
    std::vector<bool> takenIn(state.takenIn.begin() + std::ptrdiff_t(first), state.takenIn.end());
    std::string text = header(state.written, state.lastLook);
    // loadLocked gives p and x lines to the latest v line, so each version's lines must follow it
    // directly.
    for (std::size_t k = 0; k < versions.size(); ++k) {
        text += "v " + std::to_string(versions[k]) + (takenIn[k] ? " in\n" : "\n");
        if (const auto found = lines.find(k); found != lines.end())
            text += found->second;
    }
    if (state.last) {
        text += "o";
        for (const Uuid& id : state.lastIDs)
            text += " " + id.toString();
        text += "\n";
        for (std::size_t k = 0; k < state.last->size(); ++k)
            if ((*state.last)[k]) {
                const std::string& day = *(*state.last)[k];
                text += "t " + state.lastIDs[k].toString() + " " + std::to_string(day.size()) + "\n" + day + "\n";
            }
    }
    const fs::path aside = file.string() + ".new";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text, 0);
    ::close(fd);
    // rename reports through ec, which the comma expression then tests.
    if (!written || (fs::rename(aside, file, ec), ec)) {
        fs::remove(aside, ec);
        return false;
    }
    state.versions = std::move(versions);
    state.takenIn = std::move(takenIn);
    state.days = std::move(days);
    state.logSize = text.size();
    state.rewrite = false;
    return true;
}

// Notes the other side's days as a version marked "in". The kept texts are left alone: they remain
// what this side last wrote. Days noted here go into stale, so that the next wrote compares its
// own checks with them even where its text did not change.
void JournalMergeBases::readLocked(const fs::path& journal, Journal& state, const std::vector<JournalEntry>& theirs,
                                   TimePoint when) {
    if (!state.last)
        return;
    std::string chunk = "v " + std::to_string(secondOf(when)) + " in\n";
    state.versions.push_back(secondOf(when));
    state.takenIn.push_back(true);
    std::set<Uuid> held;
    for (const JournalEntry& day : theirs) {
        // Of days sharing an id, the first counts.
        if (!held.insert(day.id).second)
            continue;
        addRun(state, day.id, JournalDayPrint::of(day), chunk);
        state.stale.insert(day.id);
    }
    // addRun looks up a day that is already in the map, so nothing is inserted while the loop runs
    // over it.
    for (auto& [id, runs] : state.days)
        if (!held.contains(id) && !runs.empty() && runs.back().print) {
            addRun(state, id, std::nullopt, chunk);
            state.stale.insert(id);
        }
    appendLocked(fileOf(journal), state, chunk);
}

std::vector<JournalEntry> JournalMergeBases::lastWrittenLocked(const Journal& state, std::set<Uuid>& unknown) const {
    std::vector<JournalEntry> days;
    days.reserve(state.last ? state.last->size() : 0);
    for (std::size_t k = 0; state.last && k < state.last->size(); ++k) {
        const auto& text = (*state.last)[k];
        const Uuid& id = state.lastIDs[k];
        std::optional<JournalEntry> day = text ? dayOf(*text) : std::nullopt;
        // A text is trusted only where a version's checks of that day say it holds what it holds: one
        // damaged on the disk is no version of it.
        const auto runs = state.days.find(id);
        // Any run may vouch for a text, not just the latest, because the latest may describe a
        // version taken in from another hand.
        const bool checked = day && day->id == id && runs != state.days.end() &&
                             std::any_of(runs->second.begin(), runs->second.end(), [whole = JournalDayPrint::of(*day).whole](const Run& run) {
                                 return run.print && run.print->whole == whole;
                             });
        if (checked)
            days.push_back(std::move(*day));
        else
            unknown.insert(id);
    }
    return days;
}

bool JournalMergeBases::holdsLastWrittenLocked(const Journal& state, const std::vector<JournalEntry>& theirs) const {
    // After a version taken in, the latest runs describe another hand's days and not what was last
    // written here, so the answer is no.
    if (state.versions.empty() || state.takenIn.back())
        return false;
    std::map<Uuid, std::uint64_t> last;
    for (const auto& [id, runs] : state.days)
        if (!runs.empty() && runs.back().print)
            last.emplace(id, runs.back().print->whole);
    if (last.size() != theirs.size())
        return false;
    return std::all_of(theirs.begin(), theirs.end(), [&](const JournalEntry& day) {
        const auto found = last.find(day.id);
        return found != last.end() && found->second == JournalDayPrint::of(day).whole;
    });
}

std::vector<JournalEntry> JournalMergeBases::merge(const fs::path& journal, const std::vector<JournalEntry>& mine,
                                                   const std::vector<JournalEntry>& theirs,
                                                   const std::vector<JournalEntry>* before, TimePoint when,
                                                   JournalMergeTally* tally) {
    const std::lock_guard lock(mutex);
    Journal* state = &journalLocked(journal, true);
    // The version read at a start, before any written here: a version like one written.
    if (before && !state->written && state->versions.empty()) {
        // wrote locks the mutex this method already holds, so the mutex has to be recursive.
        wrote(journal, JournalVersions::textsOf(*before), std::nullopt, when);
        state = &journalLocked(journal, true);
    }
    // The merge asks for the history before readLocked adds theirs to it; the other way round, the
    // days being merged would count as a version already seen.
    const Seen seen = [this, state](const Uuid& id) { return lineageLocked(*state, id); };
    std::vector<JournalEntry> merged = JournalEntryMerge::mergeJournal(mine, theirs, seen, nullptr, tally);
    // readLocked does nothing while last is null, so a journal without a log gets an empty list
    // and theirs is still noted.
    if (!state->last)
        state->last = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
    readLocked(journal, *state, theirs, when);
    return merged;
}

// Gives the merged days, or no value when the file brings nothing to merge. The tests run from
// cheap to costly: the look against the header, the bytes against the texts, the day ids, the
// checks, and only then a merge.
std::optional<std::vector<JournalEntry>> JournalMergeBases::takeIn(const fs::path& journal, std::string_view bytes,
                                                                   const std::optional<Look>& look,
                                                                   const std::vector<JournalEntry>& theirs, TimePoint when,
                                                                   const Beside& beside) {
    const std::lock_guard lock(mutex);
    {
        const Journal& state = journalLocked(journal, false);
        if (!state.written || (look && state.lastLook == look))
            return std::nullopt;
    }
    // Its look differs: its bytes tell (a copy of the same bytes is no change).
    Journal& state = journalLocked(journal, true);
    if (!state.last || JournalFileStore::assemble(*state.last) == bytes)
        return std::nullopt;
    // A file holding no day Norvel ever wrote there is no version of this journal (another set's journal
    // of the same id): nothing of it is merged.
    if (std::none_of(theirs.begin(), theirs.end(), [&](const JournalEntry& day) { return state.days.contains(day.id); }))
        return std::nullopt;
    // The days last written, told by their checks whatever the texts kept here say: no change either.
    if (holdsLastWrittenLocked(state, theirs))
        return std::nullopt;
    std::set<Uuid> unknown;
    std::vector<JournalEntry> mine = lastWrittenLocked(state, unknown);
    // A day whose text here cannot be trusted: the file's version of it stands.
    for (const JournalEntry& day : theirs)
        if (unknown.contains(day.id))
            mine.push_back(day);
    const Seen seen = [this, &state](const Uuid& id) { return lineageLocked(state, id); };
    JournalMergeTally tally;
    std::vector<JournalEntry> merged = JournalEntryMerge::mergeJournal(mine, theirs, seen, nullptr, &tally);
    // Norvel went on from what it last wrote, past what is kept here: its own later version, nothing of
    // this side's missing from it, so nothing is merged, written or said. Another hand's file holding every
    // word too is merged and said: only Norvel's own copy beside it tells which it is.
    if (unknown.empty() && JournalEntryMerge::sameDays(merged, theirs) &&
        JournalEntryMerge::holdsEveryWordOf(theirs, mine) && beside && beside(JournalFileStore::assemble(*state.last))) {
        // Noted as a version of this side with the file's present look, so the next call can stop
        // at the comparison of looks if the file has not changed.
        wrote(journal, JournalVersions::textsOf(theirs), look, when);
        return std::nullopt;
    }
    readLocked(journal, state, theirs, when);
    if (told)
        told(journal, tally);
    return merged;
}

// Unfolds a day's runs into one slot for each version. With 5 versions, checks from 1 and a
// removal from 3, slots 1 and 2 hold the checks while 0, 3 and 4 stay empty.
JournalMergeBases::Lineage JournalMergeBases::lineageLocked(const Journal& state, const Uuid& day) const {
    Lineage lineage(state.versions.size());
    const auto found = state.days.find(day);
    if (found == state.days.end())
        return lineage;
    const auto& runs = found->second;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::size_t end = k + 1 < runs.size() ? runs[k + 1].from : lineage.size();
        if (!runs[k].print)
            continue;
        for (std::size_t v = runs[k].from; v < end && v < lineage.size(); ++v) {
            lineage[v] = runs[k].print;
            // Set slot by slot, because one run can span versions written here and versions taken
            // in.
            lineage[v]->takenIn = state.takenIn[v];
        }
    }
    return lineage;
}

// The function returned locks at each call and reads the history as it is by then. It holds a
// plain pointer to this object, which must outlive it.
JournalMergeBases::Seen JournalMergeBases::seen(const fs::path& journal) {
    return [this, journal](const Uuid& id) {
        const std::lock_guard lock(mutex);
        return lineageLocked(journalLocked(journal, true), id);
    };
}

bool JournalMergeBases::knows(const fs::path& journal) {
    const std::lock_guard lock(mutex);
    const Journal& state = journalLocked(journal, false);
    return state.written || !state.versions.empty();
}

void JournalMergeBases::forget(const fs::path& journal) {
    const std::lock_guard lock(mutex);
    const fs::path file = fileOf(journal);
    // The state goes together with the file: left in memory, it would have later versions noted as
    // changes against texts a new log does not hold.
    journals.erase(file.filename().string());
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove(file.string() + ".new", ignored);
}

// Counts versions taken in as well, and expired ones until a compaction drops them.
std::size_t JournalMergeBases::versions(const fs::path& journal) {
    const std::lock_guard lock(mutex);
    return journalLocked(journal, true).versions.size();
}

} // namespace norvel
