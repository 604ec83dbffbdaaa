// Convergence under chaos: two or three devices share one store and go through a seeded
// random history of edits, passes, restarts, damaged state files and store failures; then
// every device passes until a round changes nothing, and the outcome is checked.
//
// Behaviours that are meant and therefore allowed here:
// - the day merge is a union: an item removed on one device comes back when another device
//   changed the same day meanwhile;
// - of an item both sides changed, the older version stays in the day as an item of its own,
//   right after the newer one (a conflict archive and record are kept besides);
// - entry tombstones are collected after 30 days, after which a device still holding the
//   day in step writes it again;
// - a device that cannot know whether its upload of a day arrived (a lost reply, a failure
//   after the upload) takes its version for an edit when it meets a deletion of the day, and
//   the edit wins;
// - so does a device killed before its state recorded its upload of a day: it merges that upload with
//   its copy as another device's edit, and until the day takes the merge, a deletion of the day there
//   does not take the merge's words, though its trader typed them;
// - a whole-journal deletion takes every day another device holds whose text the deleting device's
//   trader saw (held, or deleted within its record), or that device took from the store and left as
//   it was; every other day (typed there and not sent, or its own upload), and trades it never saw,
//   stay in the one journal that keeps the deleted one's words on every device, merged per item, where
//   a day deleted since comes back when another device keeps its copy of it later;
// - a damaged journal state file forgets what was only recorded there: a local deletion not
//   yet published, the pending conflict records, and which days were in step, so that the
//   device takes each day it holds for its own edit and writes again a day another device
//   deleted meanwhile;
// - a device that loses its state while its tombstone stands beside the day's file cannot tell an
//   earlier text of its own there from another device's words: unless the file holds exactly the
//   text it deleted, the day comes back, with a record.
//
// An item version counts as kept only when a day holds it: a conflict record or archive is no
// place for the trader's words.
//
// NORVEL_SYNC_CHAOS_SEEDS=<n> runs n seeds from 1 (300 by default, 96 under the sanitizers), or
// from NORVEL_SYNC_CHAOS_FIRST_SEED=<f>, so that several processes can share a long run; the seeds
// that once failed run too. NORVEL_SYNC_CHAOS_SEED=<s> runs that one seed alone, and
// NORVEL_SYNC_CHAOS_TRACE=1 tells its story. A failing seed names itself. The mode with one computer's
// clock a month off runs a share of the seeds (NORVEL_SYNC_CHAOS_CLOCK_SEEDS=<n> for more), and so does
// the one where, besides, no listing tells the store's date (NORVEL_SYNC_CHAOS_UNDATED_SEEDS=<n>).
#include "SyncEngineTestRig.h"

#include "core/JournalSyncEncoding.h"
#include "core/JournalEntryMerge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include <unistd.h>

namespace norvel {
namespace {

using Status = JournalSyncEngine::Status;

constexpr int shardCount = 12;
#ifdef __SANITIZE_ADDRESS__
// The plain build runs the full set; under the sanitizers, ten times slower, a share of it.
constexpr std::uint64_t defaultSeedCount = 96;
#else
constexpr std::uint64_t defaultSeedCount = 300;
#endif
constexpr std::uint64_t defaultClockSeedCount = 48;
// Histories that once went wrong, run with every range.
constexpr std::uint64_t fixedSeeds[] = {
    23577,  // an overwrite of a day's own unrecorded upload that never reached the store, then a deletion
    37482,  // a day deleted after its uploads' replies were lost came back from its own upload
    39602,  // a tombstone put up over a lagging listing took with it an edit its writer never saw
    18244,  // a day typed into beside such a tombstone was written over the edit in the file
    41249,  // a lagging listing dropped the record of an upload in doubt of a day deleted since
    240108, // a deletion with no record of the day took, its check broken, the edit beside its tombstone
    166674, // a day deleted on a device that met another's tombstone came back when that one was taken back
    // A journal deleted by a device that had not settled its tombstone of a day standing beside another
    // device's words, which that device had let go to it, or whose state named a text its trader never
    // saw: the words went with the journal.
    599998, 617695, 632908, 688640, 697737,
    523, // a journal kept for the words of one deleted elsewhere was deleted too before a device kept its own
    595358, // a day deleted in a kept journal came back with another device's copy of it kept later
    10810,  // a day kept from a deleted journal, deleted in the kept journal before its keeper's pass there
    701763, // a journal's tombstone gone, an older copy of a day brought back first took another's sent text
    586180, // a journal's tombstone gone, unsent words brought back first took another's sent text of the day
    // A day deleted again after an edit took back another device's deletion of it, its tombstone's removal
    // landing with the reply lost and the edit's file never written, came back from a device holding it in step.
    1199328,
    // A day deleted in a kept journal came back when another device's late deleter's record made the version
    // kept beside an item give way, the words that stayed back under the item's own id.
    32190,
    // A keeper sent a merge of a kept day in a pass during which its trader edited the day and deleted it:
    // the merge, holding nothing its trader had not seen, came back as another device's edit.
    1318975,
};
// The same for the mode with one computer's clock a month off.
constexpr std::uint64_t fixedClockSeeds[] = {
    38466, // a day deleted by a device killed before it recorded its upload, their merge in the store only
    // A day deleted in a journal kept for a deleted one came back when another device took from its copy
    // what a deleter saw: beside the tombstone, or before the deletion, met first in a pass set aside.
    13995, 11626,
};
constexpr int maxQuiescenceRounds = 8;
constexpr std::int64_t dayNanos = 86400LL * 1000000000LL;

using Rng = std::mt19937_64;

bool chance(Rng& rng, double p) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p;
}

int pick(Rng& rng, int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

// Identifiers drawn from the seed, so that a replay walks the same history.
Uuid seededUuid(Rng& rng) {
    Uuid id;
    for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
        const std::uint64_t bits = rng();
        for (std::size_t j = 0; j < 8; ++j)
            id.bytes[i + j] = static_cast<std::uint8_t>(bits >> (8 * j));
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

template <typename Map> auto pickKey(Rng& rng, const Map& map) {
    auto it = map.begin();
    std::advance(it, pick(rng, static_cast<int>(map.size())));
    return it->first;
}

// The store as seen through a flaky network: calls fail before they reach it, or after it
// acted with the reply lost; listings with a cursor may find it expired, or not caught up with
// the store, and while one lags the uploads of days often break before they reach it.
class ChaosBackend : public JournalSyncBackend {
  public:
    ChaosBackend(JournalSyncBackend& inner, Rng& rng) : inner_(inner), rng_(rng) {}

    double faultRate = 0.0;
    bool listingLags = false; // set by a listing that lagged, for the rest of the pass
    std::function<TimePoint()> storeClock; // told by every answer, one that lags too
    std::function<void(const std::string&)> trace;
    // Files written whose writer may not know it: the reply was lost, or its pass failed.
    std::set<std::string> unacknowledgedUploads;
    std::vector<std::string> storedThisPass;
    // The bytes of each file the store took from this device, while its state may not record them.
    std::map<std::string, std::string> written;

    bool isAuthorized() const override { return inner_.isAuthorized(); }
    std::optional<std::string> accountEmail() const override { return inner_.accountEmail(); }
    std::string authorize() override { return inner_.authorize(); }
    void signOut() override { inner_.signOut(); }
    RemoteChangeList listChanges(const std::optional<std::string>& cursor) override {
        if (fault()) {
            if (cursor && chance(rng_, 0.5))
                throw SyncBackendError("cursorExpired", SyncBackendError::Kind::cursorExpired);
            throw SyncBackendError::transport("listing lost");
        }
        if (cursor && faultRate > 0 && chance(rng_, 0.08)) {
            if (trace)
                trace("listing lags");
            listingLags = true;
            RemoteChangeList lagging{{}, *cursor};
            if (storeClock)
                lagging.storeTime = storeClock();
            return lagging;
        }
        return inner_.listChanges(cursor);
    }
    RemoteFileData download(const std::string& path) override {
        if (fault())
            throw chance(rng_, 0.5) ? SyncBackendError::transport("download lost")
                                    : SyncBackendError::server(500, "download failed");
        return inner_.download(path);
    }
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override {
        if (trace)
            trace("upload " + path);
        if (listingLags && path.find("/entries/") != std::string::npos && chance(rng_, 0.3)) {
            if (trace)
                trace("  broke before the store");
            throw SyncBackendError::transport("offline");
        }
        if (fault()) {
            if (chance(rng_, 0.5)) {
                inner_.upload(path, data, parentRev); // stored, but the reply never came
                unacknowledgedUploads.insert(path);
                written.insert_or_assign(path, std::string(data));
            }
            throw SyncBackendError::transport("upload reply lost");
        }
        std::string rev = inner_.upload(path, data, parentRev);
        storedThisPass.push_back(path);
        written.insert_or_assign(path, std::string(data));
        return rev;
    }
    void deletePath(const std::string& path) override {
        if (trace)
            trace("delete " + path);
        if (fault()) {
            if (chance(rng_, 0.5))
                inner_.deletePath(path);
            throw SyncBackendError::transport("delete reply lost");
        }
        inner_.deletePath(path);
    }

  private:
    bool fault() { return faultRate > 0 && chance(rng_, faultRate); }

    JournalSyncBackend& inner_;
    Rng& rng_;
};

std::filesystem::path scratchRoot() {
    // State files are written with fsync; a memory file system keeps hundreds of runs fast.
    const std::filesystem::path shm = "/dev/shm";
    std::error_code error;
    if (std::filesystem::is_directory(shm, error) && access(shm.c_str(), W_OK) == 0)
        return shm;
    return std::filesystem::temp_directory_path();
}

struct Device {
    Device(std::string name, JournalSyncBackend& store, Rng& rng, const std::filesystem::path& dir)
        : deviceID(std::move(name)), stateDir(dir), backend(store, rng) {}

    std::string deviceID;
    std::filesystem::path stateDir;
    test::InMemoryJournalLocalSource source;
    ChaosBackend backend;
    std::unique_ptr<JournalSyncEngine> engine;
    std::function<void()> raceEdit; // a user edit landing while a pass applies its batch
    bool raced = false;             // set when it landed
    std::chrono::days clockOff{0};  // its clock less the store's
};

struct DeletionEvent {
    Uuid journalID;
    Uuid entryID;
    TimePoint at{};
    std::string deviceID;
    bool excused = false;
    std::uint64_t tick = 0;
};

// How far one computer's clock runs off the store's, the others' being right.
enum class ClockOff { none, monthAhead, monthBehind };

class Simulation {
  public:
    // `tellsDate` off: no listing tells the store's time, as replies whose Date header is missing or
    // unreadable; the store still stamps what it takes.
    explicit Simulation(std::uint64_t seed, ClockOff clockOff = ClockOff::none, bool tellsDate = true)
        : seed_(seed), rng_(seed), trace_(std::getenv("NORVEL_SYNC_CHAOS_TRACE")) {
        // The store stamps what it takes with its own clock, the simulation's, as Dropbox does.
        store_.clock = [this] { return clock_; };
        store_.tellsDate = tellsDate;
        root_ = scratchRoot() / ("norvel-chaos-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        const int deviceCount = chance(rng_, 0.5) ? 2 : 3;
        for (int i = 0; i < deviceCount; ++i) {
            auto device = std::make_unique<Device>("device-" + std::to_string(i), store_, rng_,
                                                   root_ / ("device-" + std::to_string(i)));
            device->source.beforeApply = [raw = device.get()] {
                if (raw->raceEdit) {
                    auto edit = std::move(raw->raceEdit);
                    raw->raceEdit = nullptr;
                    raw->raced = true;
                    edit();
                }
            };
            if (trace_)
                device->backend.trace = [name = device->deviceID](const std::string& line) {
                    std::cerr << "  " << name << " " << line << "\n";
                };
            if (tellsDate)
                device->backend.storeClock = store_.clock;
            devices_.push_back(std::move(device));
        }
        if (clockOff != ClockOff::none) {
            Device& off = *devices_[seed % devices_.size()];
            off.clockOff = std::chrono::days(clockOff == ClockOff::monthAhead ? 31 : -31);
            log(off.deviceID, "'s clock runs ", off.clockOff.count(), " days off");
        }
        // Every device starts with a journal of its own, the first one also with a shared one
        // the others discover.
        for (auto& device : devices_)
            createJournal(*device);
        for (auto& device : devices_)
            restart(*device);
    }
    ~Simulation() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    void run() {
        const int steps = 40 + pick(rng_, 40);
        for (auto& device : devices_)
            device->backend.faultRate = 0.06;
        for (int step = 0; step < steps; ++step) {
            clock_ += std::chrono::seconds(1 + pick(rng_, 900));
            if (chance(rng_, 0.02)) {
                clock_ += std::chrono::days(31); // long enough for tombstones to be collected
                log("31 days pass");
            }
            randomEvent();
        }
        for (auto& device : devices_) {
            device->backend.faultRate = 0.0;
            device->raceEdit = nullptr;
        }
        quiesce();
        if (::testing::Test::HasFailure())
            return;
        check();
    }

  private:
    // ---------------------------------------------------------------------------------
    // Devices and the sync worker's duties

    void restart(Device& device) {
        device.engine.reset();
        device.engine = std::make_unique<JournalSyncEngine>(device.backend, device.source, device.deviceID,
                                                            JournalSyncStateStore(device.stateDir));
        device.engine->setClock([this, &device] { return clock_ + device.clockOff; });
    }

    void syncJournal(Device& device, const Uuid& journalID) {
        log(device.deviceID, " syncs ", journalID.toString());
        const std::optional<Uuid> active = device.source.activeJournal;
        device.source.activeJournal = journalID;
        const std::uint64_t started = ++tick_;
        device.raced = false;
        device.backend.storedThisPass.clear();
        device.backend.listingLags = false;
        forgetSavedWrites(device);
        // Some passes cannot write the journal's state file: a folder at its temporary name.
        const std::filesystem::path blocker =
            JournalSyncStateStore(device.stateDir).stateURL(journalID).string() + ".tmp";
        const bool blocked = device.backend.faultRate > 0 && chance(rng_, 0.12);
        if (blocked) {
            log("  its state file cannot be written");
            std::filesystem::create_directories(blocker);
        }
        device.engine->syncOnce();
        if (blocked)
            std::filesystem::remove(blocker);
        forgetSavedWrites(device);
        if (device.engine->status() != Status::idle) {
            device.backend.unacknowledgedUploads.insert(device.backend.storedThisPass.begin(),
                                                        device.backend.storedThisPass.end());
        }
        device.source.activeJournal = active;
        log("  -> ", static_cast<int>(device.engine->status()), " ", device.engine->lastError(), " (",
            device.engine->deviceState().pendingTradingSnapshotDeletions.size(), " removals pending)");
        if (device.engine->status() == Status::idle) {
            // A listing that lagged brought nothing another device wrote; a day whose file stands beside
            // another device's tombstone is left alone until that device has settled it.
            passes_[{device.deviceID, journalID}].push_back(
                {started, ++tick_,
                 device.raced || device.backend.listingLags || fileBesideOthersTombstone(device, journalID),
                 device.raced});
            amnesic_.erase({device.deviceID, journalID});
        }
        // Engine failures are the store's doing here; anything else is a finding.
        const Status status = device.engine->status();
        if (device.backend.faultRate == 0.0) {
            EXPECT_TRUE(status == Status::idle) << device.deviceID << " journal " << journalID.toString()
                                                << ": " << device.engine->lastError();
        }
    }

    // What the sync worker does for one requested pass.
    void workerPass(Device& device) {
        if (!device.source.activeJournal)
            return;
        syncJournal(device, *device.source.activeJournal);
        const std::vector<JournalSyncManifest> discovered = device.engine->discoveredManifests();
        for (const Uuid& id : std::vector<Uuid>(device.engine->unackedRemoteDeletions())) {
            if (device.source.journals.contains(id)) {
                std::map<Uuid, std::string> hashes;
                for (const auto& [entryID, entry] : device.source.journal(id).entries)
                    hashes.emplace(entryID, JournalSyncEncoding::contentHash(entry));
                std::map<Uuid, std::string> mayTake;
                std::map<Uuid, std::vector<std::uint64_t>> bases;
                bool tradesMayGo = true;
                try {
                    mayTake = device.engine->daysDeletedElsewhereMayTake(id, hashes);
                    if (const auto& trades = device.source.journal(id).tradingSnapshot)
                        tradesMayGo = device.engine->tradesDeletedElsewhereMayTake(
                            id, *JournalLocalSource::tradingSnapshotHash(trades));
                    std::map<Uuid, std::vector<std::uint64_t>> staying;
                    for (const auto& [entryID, hash] : hashes) {
                        const auto taken = mayTake.find(entryID);
                        if (taken == mayTake.end() || taken->second != hash)
                            staying.emplace(entryID,
                                            JournalEntryMerge::parts(device.source.journal(id).entries.at(entryID)));
                    }
                    bases = device.engine->basesOfKeptDays(id, staying);
                } catch (const SyncBackendError&) {
                    continue; // asked again after the next pass
                }
                keepDaysNotTaken(device, id, mayTake, tradesMayGo, bases);
            }
            deleteJournalLocally(device, id, false);
            device.engine->acknowledgeRemoteJournalDeletion(id);
        }
        std::vector<Uuid> others;
        for (const auto& [id, journal] : device.source.journals) {
            if (id != *device.source.activeJournal && !device.engine->isJournalTombstoned(id))
                others.push_back(id);
        }
        for (const Uuid& id : others)
            syncJournal(device, id);
        for (const JournalSyncManifest& manifest : discovered) {
            if (device.source.journals.contains(manifest.journalID) ||
                device.engine->isJournalTombstoned(manifest.journalID))
                continue;
            log(device.deviceID, " registers ", manifest.journalID.toString());
            device.engine->resetSyncState(manifest.journalID);
            device.source.addJournal(manifest.journalID, manifest.journalName);
        }
    }

    // The days of a journal deleted elsewhere that the deletion may not take, with their pictures, and
    // the trades go into the journal that keeps its words, as the library keeps them: one per deleted
    // journal on every device, merged into when it is here already.
    void keepDaysNotTaken(Device& device, const Uuid& id, const std::map<Uuid, std::string>& mayTake,
                          bool tradesMayGo, const std::map<Uuid, std::vector<std::uint64_t>>& bases) {
        const auto doomed = device.source.journal(id);
        std::map<Uuid, JournalEntry> days;
        for (const auto& [entryID, entry] : doomed.entries) {
            const auto taken = mayTake.find(entryID);
            if (taken == mayTake.end() || taken->second != JournalSyncEncoding::contentHash(entry))
                days.emplace(entryID, entry);
        }
        const bool keepsTrades = doomed.tradingSnapshot && !tradesMayGo;
        if (days.empty() && !keepsTrades)
            return;
        Uuid keptID = journalKeptAfterDeletion(id);
        while (device.engine->isJournalTombstoned(keptID))
            keptID = journalKeptAfterDeletion(keptID);
        const bool here = device.source.journals.contains(keptID);
        auto& kept = here ? device.source.journal(keptID)
                          : device.source.addJournal(keptID, doomed.name + " (deleted on another computer)");
        for (const auto& [entryID, entry] : days) {
            // Keeping the day is this device's edit of it in the kept journal, unseen by whoever deletes it
            // there before this device's next pass of that journal.
            edits_.push_back({entryID, keptID, device.deviceID, ++tick_});
            // A day deleted in the kept journal comes back with a copy of it kept later from the deleted
            // journal: words in it the journal's deleter never saw may not be in what was deleted there.
            for (DeletionEvent& deletion : deletions_) {
                if (deletion.journalID == keptID && deletion.entryID == entryID)
                    deletion.excused = true;
            }
            auto there = kept.entries.find(entryID);
            if (there == kept.entries.end())
                kept.entries.emplace(entryID, entry);
            else if (there->second != entry) {
                const auto base = bases.find(entryID);
                there->second =
                    JournalEntryMerge::merge(there->second, entry, base == bases.end() ? nullptr : &base->second)
                        .merged;
            }
            for (const JournalItem& item : entry.items) {
                for (const std::string& name : item.imageFilenames) {
                    if (const auto image = doomed.images.find(name); image != doomed.images.end())
                        kept.images.insert(*image);
                }
            }
        }
        if (keepsTrades &&
            (!kept.tradingSnapshot ||
             (kept.tradingSnapshot->payload != doomed.tradingSnapshot->payload &&
              kept.tradingSnapshot->fetchedAtMilliseconds < doomed.tradingSnapshot->fetchedAtMilliseconds))) {
            kept.tradingSnapshot = doomed.tradingSnapshot;
            kept.tradingSnapshot->journalID = keptID;
        }
        // What the kept days came from, for the first pass of the kept journal that meets another copy.
        device.engine->carryAgreedVersions(keptID, bases);
        log(device.deviceID, " keeps ", days.size(), keepsTrades ? " days and trades of " : " days of ",
            id.toString(), here ? " merged into " : " in ", keptID.toString());
        keptJournals_.insert(keptID);
        if (device.source.activeJournal == id)
            device.source.activeJournal = keptID;
    }

    // The library's removal of a journal; the last one is replaced by a fresh journal.
    void deleteJournalLocally(Device& device, const Uuid& id, bool byUser, bool secondDeleter = false) {
        if (!device.source.journals.contains(id))
            return;
        // Only the trader who deleted it gave up its words: what another device held that may not
        // go with it is kept there.
        // What its trader saw goes with the deletion's record.
        JournalSeenAtDeletion seen;
        const auto& held = device.source.journal(id);
        for (const auto& [entryID, entry] : held.entries) {
            seen.days.push_back(JournalSyncEncoding::contentHash(entry));
            seen.dayParts.emplace(entryID, JournalEntryMerge::parts(entry));
        }
        for (const auto& [entryID, hash] : held.deletedHashes)
            seen.days.push_back(hash);
        if (held.tradingSnapshot)
            seen.trades.push_back(*JournalLocalSource::tradingSnapshotHash(held.tradingSnapshot));
        if (byUser)
            retireJournal(device, id);
        device.source.journals.erase(id);
        if (device.source.journals.empty())
            createJournal(device);
        if (device.source.activeJournal == id)
            device.source.activeJournal = device.source.journals.begin()->first;
        log(device.deviceID, byUser ? " user deletes journal " : " library deletes journal ", id.toString());
        deletedJournals_.try_emplace(id, clock_);
        if (byUser) {
            device.engine->queueJournalDeletion(id, seen);
            workerPass(device);
            // The trader deletes it on another device too, before that one has heard of this deletion:
            // each one's record counts, whichever lands first.
            if (!secondDeleter && chance(rng_, 0.3)) {
                for (auto& other : devices_) {
                    if (other.get() != &device && other->source.journals.contains(id) &&
                        other->source.journals.size() > 1) {
                        log(other->deviceID, " deletes it too");
                        deleteJournalLocally(*other, id, true, true);
                        break;
                    }
                }
            }
        }
    }

    void createJournal(Device& device) {
        const Uuid id = seededUuid(rng_);
        log(device.deviceID, " creates journal ", id.toString());
        device.source.addJournal(id, "Journal " + std::to_string(++nameCounter_));
        if (!device.source.activeJournal)
            device.source.activeJournal = id;
    }

    // ---------------------------------------------------------------------------------
    // The history

    Device& anyDevice() { return *devices_[pick(rng_, static_cast<int>(devices_.size()))]; }

    void randomEvent() {
        Device& device = anyDevice();
        const int roll = pick(rng_, 100);
        if (roll < 10) {
            sameDayEdits(device);
        } else if (roll < 40) {
            userEdit(device);
        } else if (roll < 75) {
            if (chance(rng_, 0.15))
                device.raceEdit = [this, &device] { userEdit(device, true); };
            workerPass(device);
            device.raceEdit = nullptr;
        } else if (roll < 80) {
            if (chance(rng_, 0.5)) {
                log(device.deviceID, " quits and starts again");
                device.engine->saveHeldStates();
                forgetSavedWrites(device);
            } else {
                log(device.deviceID, " is killed and starts again");
                killed(device);
            }
            restart(device);
        } else if (roll < 84) {
            damageState(device);
        } else if (roll < 88) {
            // The user switches journals.
            device.source.activeJournal = pickKey(rng_, device.source.journals);
        } else if (roll < 91) {
            if (device.source.journals.size() > 1 && chance(rng_, 0.5))
                deleteJournalLocally(device, pickKey(rng_, device.source.journals), true);
            else if (device.source.journals.size() < 4)
                createJournal(device);
        } else if (roll < 94) {
            renameJournal(device);
        } else if (roll < 97) {
            importTradingSnapshot(device);
        } else {
            removeTradingSnapshot(device);
        }
    }

    // A state held only in memory is gone with the engine: its records of what landed in the store
    // since its file was written. The device then takes its own uploads found in the store for
    // edits it never saw, which outrank deletions, its own or another device's.
    void killed(Device& device) {
        for (const auto& [journalID, journal] : device.source.journals) {
            if (!device.engine->holdsUnsavedState(journalID))
                continue;
            log("  its state of ", journalID.toString(), " was held only in memory");
            for (const auto& [entryID, entry] : journal.entries)
                device.backend.unacknowledgedUploads.insert(JournalSyncLayout::entryPath(journalID, entryID));
            const std::uint64_t at = ++tick_;
            for (const auto& [path, bytes] : device.backend.written) {
                const auto entryID = JournalSyncLayout::entryIDFromEntryPath(path, journalID);
                if (entryID && store_.fileData(path) == bytes)
                    forgottenUploads_.insert_or_assign({device.deviceID, journalID, *entryID}, at);
            }
            for (DeletionEvent& deletion : deletions_) {
                if (deletion.deviceID == device.deviceID && deletion.journalID == journalID &&
                    !deletionStandsWithoutState(device, deletion))
                    deletion.excused = true;
            }
            amnesic_.insert({device.deviceID, journalID});
        }
    }

    bool fileBesideOthersTombstone(const Device& device, const Uuid& journalID) const {
        const std::string folder = JournalSyncLayout::journalRoot(journalID) + "/entry-tombstones/";
        for (const std::string& path : store_.allPaths()) {
            if (!path.starts_with(folder))
                continue;
            const std::optional<Uuid> entryID = JournalSyncEngine::tombstoneEntryID(path, journalID);
            if (!entryID || !store_.hasFile(JournalSyncLayout::entryPath(journalID, *entryID)))
                continue;
            if (decodeTombstone(*store_.fileData(path)).deviceID != device.deviceID)
                return true;
        }
        return false;
    }

    // Writes a saved state records are known to the device through any stop.
    void forgetSavedWrites(Device& device) {
        for (const auto& [journalID, journal] : device.source.journals) {
            if (device.engine->holdsUnsavedState(journalID))
                continue;
            const std::string root = JournalSyncLayout::journalRoot(journalID) + "/";
            std::erase_if(device.backend.written,
                          [&](const auto& file) { return file.first.starts_with(root); });
        }
    }

    // A device killed while the store held its upload of the day, unrecorded, takes that upload for another
    // device's edit and merges it with its own copy. Until a pass whose batch the day takes, the merge is
    // in the store only (an edit landing during the pass sets the batch aside), and a deletion of the day
    // here meets it as words the trader never saw, which come back. The trader did see them all: it typed
    // them here. But the one record of that went with the kill, and another device's edit of the day leaves
    // the engine with the same knowledge: its words must stay.
    bool deletionMetForgottenUpload(const DeletionEvent& deletion) const {
        const auto kill = forgottenUploads_.find({deletion.deviceID, deletion.journalID, deletion.entryID});
        if (kill == forgottenUploads_.end() || kill->second > deletion.tick)
            return false;
        const auto passes = passes_.find({deletion.deviceID, deletion.journalID});
        return passes == passes_.end() ||
               std::none_of(passes->second.begin(), passes->second.end(), [&](const Pass& pass) {
                   return pass.started > kill->second && pass.ended < deletion.tick && !pass.batchSetAside;
               });
    }

    // Whether a device's deletion stands once its state is gone: published, and no file beside its
    // tombstone holds other text than the one the device deleted (an earlier text of its own cannot be
    // told from another device's words without the state, and stays with a record).
    bool deletionStandsWithoutState(Device& device, const DeletionEvent& deletion) {
        if (!store_.hasFile(JournalSyncLayout::entryTombstonePath(deletion.journalID, deletion.entryID)))
            return false;
        const auto file = store_.fileData(JournalSyncLayout::entryPath(deletion.journalID, deletion.entryID));
        if (!file)
            return true;
        const auto& deleted = device.source.journal(deletion.journalID).deletedHashes;
        const auto hash = deleted.find(deletion.entryID);
        return hash != deleted.end() && hash->second == JournalSyncEncoding::contentHash(*file);
    }

    void damageState(Device& device) {
        device.engine->saveHeldStates();
        forgetSavedWrites(device);
        log(device.deviceID, " state damaged");
        const Uuid journalID = pickKey(rng_, device.source.journals);
        JournalSyncStateStore store(device.stateDir);
        if (chance(rng_, 0.75)) {
            log("  its state of ", journalID.toString());
            // Without its records the device takes every day it holds for its own edit: one
            // deleted elsewhere meanwhile is written again.
            for (const auto& [entryID, entry] : device.source.journal(journalID).entries)
                forgottenDays_.insert({journalID, entryID});
            for (DeletionEvent& deletion : deletions_) {
                if (deletion.deviceID == device.deviceID && deletion.journalID == journalID &&
                    !deletionStandsWithoutState(device, deletion))
                    deletion.excused = true;
            }
            atomicWriteFile(store.stateURL(journalID), chance(rng_, 0.5) ? "{\"entries\": [" : "null");
            amnesic_.insert({device.deviceID, journalID});
        } else if (store.loadDeviceState().pendingJournalDeletions.empty()) {
            log("  its device state");
            atomicWriteFile(store.deviceStateURL(), "\x01 not json");
        }
        restart(device);
    }

    void renameJournal(Device& device) {
        const Uuid journalID = pickKey(rng_, device.source.journals);
        device.source.journal(journalID).name = "Renamed " + std::to_string(++nameCounter_);
    }

    void importTradingSnapshot(Device& device) {
        const Uuid journalID = pickKey(rng_, device.source.journals);
        JournalTradingSnapshotDocument document;
        document.journalID = journalID;
        document.venue = "okx";
        document.accountLabel = device.deviceID;
        document.fetchedAtMilliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.time_since_epoch()).count();
        document.payload = R"({"positions":[)" + std::to_string(pick(rng_, 100000)) + "]}";
        device.source.journal(journalID).tradingSnapshot = document;
    }

    // A removal recorded for publication, as the device state file carries it.
    void removeTradingSnapshot(Device& device) {
        const Uuid journalID = pickKey(rng_, device.source.journals);
        auto& journal = device.source.journal(journalID);
        if (!journal.tradingSnapshot)
            return;
        journal.tradingSnapshot.reset();
        device.engine->saveHeldStates();
        forgetSavedWrites(device);
        JournalSyncStateStore store(device.stateDir);
        JournalDeviceSyncState deviceState = device.engine->deviceState();
        deviceState.pendingTradingSnapshotDeletions.push_back(
            {journalID,
             std::chrono::duration_cast<std::chrono::milliseconds>(clock_.time_since_epoch()).count(),
             device.deviceID});
        store.saveDeviceState(deviceState);
        restart(device);
    }

    // ---------------------------------------------------------------------------------
    // User edits of entries, with the bookkeeping of every item version they create

    static std::string versionKey(const Uuid& entryID, const JournalItem& item) {
        return entryID.toString() + "|" + JournalSyncEncoding::encode(item);
    }

    // A version that loses a merge stays in the day under an id made from it; one that loses
    // again there under another. Up to this many of them are followed.
    static constexpr int keptGenerations = 3;

    static JournalItem keptCopy(JournalItem item) {
        item.id = JournalEntryMerge::keptVersionID(item);
        return item;
    }

    void created(const Uuid& journalID, const Uuid& entryID, const JournalItem& item) {
        const std::string key = versionKey(entryID, item);
        versions_.emplace(key, journalID);
        JournalItem copy = item;
        for (int generation = 0; generation < keptGenerations; ++generation) {
            copy = keptCopy(copy);
            keptOrigin_.emplace(versionKey(entryID, copy), key);
        }
    }
    // A user who edits or removes the kept copy of a version has taken that version away.
    void retired(const Uuid& entryID, const JournalItem& item) {
        const std::string key = versionKey(entryID, item);
        retired_.insert(key);
        if (const auto origin = keptOrigin_.find(key); origin != keptOrigin_.end())
            retired_.insert(origin->second);
    }
    void retireJournal(Device& device, const Uuid& journalID) {
        for (const auto& [entryID, entry] : device.source.journal(journalID).entries) {
            for (const JournalItem& item : entry.items)
                retired(entryID, item);
        }
    }

    JournalItem newItem() {
        JournalItem item;
        item.id = seededUuid(rng_);
        static const char* const tags[] = {"BTC", "ETH", "SOL", "macro"};
        item.tag = tags[pick(rng_, 4)];
        item.body = "note " + std::to_string(++textCounter_);
        return item;
    }

    void userEdit(Device& device, bool onActive = false) {
        if (device.source.journals.empty())
            return;
        const Uuid journalID = onActive && device.source.activeJournal
                                   ? *device.source.activeJournal
                                   : pickKey(rng_, device.source.journals);
        auto& journal = device.source.journal(journalID);
        auto& entries = journal.entries;
        const int roll = pick(rng_, 100);
        if (entries.empty() || roll < 20) {
            JournalEntry entry;
            entry.id = seededUuid(rng_);
            entry.date =
                TimePoint(std::chrono::nanoseconds(1800000000LL * 1000000000LL + pick(rng_, 20) * dayNanos));
            entry.items.push_back(newItem());
            entry.createdAt = clock_;
            entry.updatedAt = clock_;
            created(journalID, entry.id, entry.items[0]);
            entries[entry.id] = entry;
            return;
        }
        const Uuid entryID = pickKey(rng_, entries);
        log(device.deviceID, " edits entry ", entryID.toString(), " (", roll, ")",
            onActive ? " during a pass" : "");
        JournalEntry& entry = entries[entryID];
        entry.updatedAt = clock_;
        if (roll >= 30)
            edits_.push_back({entryID, journalID, device.deviceID, ++tick_});
        JournalItem& item = entry.items[pick(rng_, static_cast<int>(entry.items.size()))];
        if (roll < 30) {
            for (const JournalItem& gone : entry.items)
                retired(entryID, gone);
            // Until it has synced again, a device without records cannot tell its deletion
            // from a day it never had.
            deletions_.push_back({journalID, entryID, clock_, device.deviceID,
                                  amnesic_.contains({device.deviceID, journalID}), ++tick_});
            log(device.deviceID, " deletes entry ", entryID.toString(), onActive ? " during a pass" : "");
            device.source.deleteEntry(journalID, entryID);
        } else if (roll < 45) {
            retired(entryID, item);
            item.body += " +" + std::to_string(++textCounter_);
            created(journalID, entryID, item);
        } else if (roll < 55) {
            entry.items.push_back(newItem());
            created(journalID, entryID, entry.items.back());
        } else if (roll < 62) {
            if (entry.items.size() > 1) {
                retired(entryID, item);
                entry.items.erase(entry.items.begin() + (&item - entry.items.data()));
            }
        } else if (roll < 72) {
            retired(entryID, item);
            JournalReview review;
            review.verdict = chance(rng_, 0.5) ? JournalReviewVerdict::correct : JournalReviewVerdict::wrong;
            review.note = "review " + std::to_string(++textCounter_);
            review.createdAt = item.review ? item.review->createdAt : clock_;
            review.updatedAt = clock_;
            item.review = review;
            created(journalID, entryID, item);
        } else if (roll < 82) {
            retired(entryID, item);
            const std::string name = seededUuid(rng_).toString() + ".png";
            item.imageFilenames.push_back(name);
            journal.images[name] = "image " + name;
            created(journalID, entryID, item);
        } else {
            entry.title = "title " + std::to_string(++textCounter_);
        }
    }

    // Two devices type into one day they both hold, into the same item or two others, at the
    // same instant or a moment apart, before either passes.
    void sameDayEdits(Device& first) {
        std::vector<std::tuple<Device*, Uuid, Uuid>> shared;
        for (const auto& [journalID, journal] : first.source.journals) {
            for (const auto& [entryID, entry] : journal.entries) {
                for (auto& other : devices_) {
                    if (other.get() != &first && other->source.journals.contains(journalID) &&
                        other->source.journal(journalID).entries.contains(entryID))
                        shared.emplace_back(other.get(), journalID, entryID);
                }
            }
        }
        if (shared.empty()) {
            userEdit(first);
            return;
        }
        const auto [second, journalID, entryID] = shared[static_cast<std::size_t>(pick(rng_, int(shared.size())))];
        const bool sameItem = chance(rng_, 0.5);
        // Whole seconds: the files hold no finer time, and the checks compare days exactly.
        const std::chrono::seconds apart(chance(rng_, 0.5) ? 0 : pick(rng_, 3));
        log(first.deviceID, " and ", second->deviceID, " edit entry ", entryID.toString(),
            sameItem ? ", the same item" : ", items of their own", " ", apart.count(), " ms apart");
        std::optional<Uuid> firstItem;
        for (Device* device : {&first, second}) {
            JournalEntry& entry = device->source.journal(journalID).entries.at(entryID);
            JournalItem* item = &entry.items[static_cast<std::size_t>(pick(rng_, int(entry.items.size())))];
            if (firstItem && sameItem) {
                const auto same = std::find_if(entry.items.begin(), entry.items.end(),
                                               [&](const JournalItem& i) { return i.id == *firstItem; });
                if (same != entry.items.end())
                    item = &*same;
            }
            firstItem = item->id;
            retired(entryID, *item);
            item->body += " +" + std::to_string(++textCounter_);
            created(journalID, entryID, *item);
            entry.updatedAt = device == &first ? clock_ : clock_ + apart;
            edits_.push_back({entryID, journalID, device->deviceID, ++tick_});
        }
    }

    // ---------------------------------------------------------------------------------
    // Quiescence and the checks

    // Everything a round could change: the store's files and every device's journals.
    std::string fingerprint() {
        std::string text;
        for (const RemoteFileMeta& file : store_.listChanges(std::nullopt).changes)
            text += file.path + "@" + file.rev.value_or("") + "\n";
        for (auto& device : devices_) {
            for (const auto& [id, journal] : device->source.journals) {
                text += device->deviceID + " " + id.toString() + " " + journal.name + "\n";
                for (const auto& [entryID, entry] : journal.entries)
                    text += JournalSyncEncoding::contentHash(entry) + "\n";
                for (const auto& [name, bytes] : journal.images)
                    text += name + "\n";
                if (journal.tradingSnapshot)
                    text += encodeTradingSnapshotDocument(*journal.tradingSnapshot) + "\n";
            }
        }
        return text;
    }

    void quiesce() {
        std::string before = fingerprint();
        for (int round = 1;; ++round) {
            for (auto& device : devices_)
                workerPass(*device);
            const std::string after = fingerprint();
            // A removal still to be published is work left, even in a round that changed
            // nothing (its upload met a revision the device learned only afterwards).
            const bool removalsPending =
                std::any_of(devices_.begin(), devices_.end(), [](const auto& device) {
                    const JournalDeviceSyncState& state = device->engine->deviceState();
                    return !state.pendingJournalDeletions.empty() ||
                           !state.pendingTradingSnapshotDeletions.empty();
                });
            if (after == before && !removalsPending) {
                rounds_ = round;
                break;
            }
            before = after;
            if (round >= maxQuiescenceRounds) {
                ADD_FAILURE() << "no quiescence after " << round << " rounds";
                return;
            }
        }
        // A round with nothing to do writes nothing.
        const int uploads = store_.uploadCount;
        for (auto& device : devices_)
            workerPass(*device);
        EXPECT_EQ(store_.uploadCount, uploads) << "a pass with nothing to do uploaded";
        EXPECT_EQ(fingerprint(), before) << "a pass with nothing to do changed something";
    }

    void check() {
        const Device& first = *devices_.front();
        std::set<Uuid> journalIDs;
        for (const auto& [id, journal] : first.source.journals)
            journalIDs.insert(id);
        for (auto& device : devices_) {
            std::set<Uuid> ids;
            for (const auto& [id, journal] : device->source.journals)
                ids.insert(id);
            EXPECT_EQ(ids, journalIDs) << device->deviceID << " holds other journals";
        }
        for (const Uuid& id : journalIDs) {
            // After 30 days the journal tombstone is collected, and a device that never saw
            // it brings the journal back.
            const auto deleted = deletedJournals_.find(id);
            EXPECT_FALSE(deleted != deletedJournals_.end() &&
                         clock_ - deleted->second <= std::chrono::days(30))
                << "a deleted journal is back: " << id.toString();
        }

        for (const Uuid& journalID : journalIDs)
            checkJournal(journalID);

        // No word of a journal deleted elsewhere that its deleter did not give up is lost: it is in a
        // day of some journal, a journal kept for it most likely.
        std::set<std::string> present;
        for (const auto& [id, journal] : first.source.journals) {
            for (const auto& [entryID, entry] : journal.entries) {
                for (const JournalItem& item : entry.items)
                    present.insert(versionKey(entryID, item));
            }
        }
        for (const auto& [key, owner] : versions_) {
            if (journalIDs.contains(owner) || retired_.contains(key))
                continue;
            const Uuid entryID = *Uuid::parse(key.substr(0, 36));
            bool kept = present.contains(key);
            JournalItem copy = JournalSyncEncoding::decodeItem(key.substr(37));
            for (int generation = 0; !kept && generation < keptGenerations; ++generation) {
                copy = keptCopy(copy);
                kept = present.contains(versionKey(entryID, copy));
            }
            EXPECT_TRUE(kept) << "lost item version of a deleted journal " << owner.toString() << ": " << key;
        }
    }

    void checkJournal(const Uuid& journalID) {
        SCOPED_TRACE("journal " + journalID.toString());
        const auto& reference = devices_.front()->source.journals.at(journalID);
        const std::string root = JournalSyncLayout::journalRoot(journalID);

        // Entries, names and trading snapshots: the same on every device and in the store.
        std::map<Uuid, JournalEntry> remote;
        for (const std::string& path : store_.allPaths()) {
            if (const auto entryID = JournalSyncLayout::entryIDFromEntryPath(path, journalID)) {
                remote[*entryID] = JournalSyncEncoding::decodeEntry(*store_.fileData(path));
                EXPECT_FALSE(store_.hasFile(JournalSyncLayout::entryTombstonePath(journalID, *entryID)))
                    << "an entry with both a file and a tombstone";
            }
        }
        EXPECT_EQ(reference.entries, remote) << "the store holds other entries";
        const auto manifest = store_.fileData(JournalSyncLayout::manifestPath(journalID));
        ASSERT_TRUE(manifest) << "no manifest";
        EXPECT_EQ(decodeManifest(*manifest).journalName, reference.name);
        const auto snapshot = store_.fileData(JournalSyncLayout::tradingSnapshotPath(journalID));
        EXPECT_EQ(reference.tradingSnapshot,
                  snapshot ? decodeTradingSnapshotDocument(*snapshot) : std::nullopt);
        for (auto& device : devices_) {
            const auto& journal = device->source.journals.at(journalID);
            EXPECT_EQ(journal.entries, reference.entries) << device->deviceID << " holds other entries";
            EXPECT_EQ(journal.name, reference.name) << device->deviceID;
            EXPECT_EQ(journal.tradingSnapshot, reference.tradingSnapshot) << device->deviceID;
        }

        // A journal deleted once and brought back after its tombstone aged out holds whatever
        // the device that brought it back had: its images and archives went with the deleted
        // folder.
        if (deletedJournals_.contains(journalID))
            return;

        // Every image an item refers to is everywhere, with its bytes; a journal kept for the days of
        // one deleted elsewhere has those its device had.
        for (const auto& [entryID, entry] :
             keptJournals_.contains(journalID) ? decltype(reference.entries){} : reference.entries) {
            for (const JournalItem& item : entry.items) {
                for (const std::string& name : item.imageFilenames) {
                    EXPECT_EQ(store_.fileData(JournalSyncLayout::imagePath(journalID, name)),
                              "image " + name);
                    for (auto& device : devices_) {
                        const auto& images = device->source.journals.at(journalID).images;
                        const auto it = images.find(name);
                        EXPECT_TRUE(it != images.end() && it->second == "image " + name)
                            << device->deviceID << " lacks image " << name;
                    }
                }
            }
        }

        // No item version a user wrote and did not replace or remove is lost.
        std::set<std::string> present;
        for (const auto& [entryID, entry] : reference.entries) {
            for (const JournalItem& item : entry.items)
                present.insert(versionKey(entryID, item));
        }
        std::set<Uuid> liveEntries;
        for (const auto& [key, owner] : versions_) {
            if (owner != journalID || retired_.contains(key))
                continue;
            const Uuid entryID = *Uuid::parse(key.substr(0, 36));
            liveEntries.insert(entryID);
            bool kept = present.contains(key);
            JournalItem copy = JournalSyncEncoding::decodeItem(key.substr(37));
            for (int generation = 0; !kept && generation < keptGenerations; ++generation) {
                copy = keptCopy(copy);
                kept = present.contains(versionKey(entryID, copy));
            }
            EXPECT_TRUE(kept) << "lost item version " << key;
        }

        // Deletions hold unless an edit contradicted them or their tombstone aged out.
        for (const DeletionEvent& deletion : deletions_) {
            if (deletion.journalID != journalID || deletion.excused ||
                liveEntries.contains(deletion.entryID) ||
                forgottenDays_.contains({journalID, deletion.entryID}))
                continue;
            // A device that deletes a day already deleted elsewhere publishes no tombstone of its
            // own: the earlier one stands for both, and ages out for both.
            const bool agedOut = std::any_of(deletions_.begin(), deletions_.end(), [&](const DeletionEvent& any) {
                return any.journalID == journalID && any.entryID == deletion.entryID &&
                       clock_ - any.at > std::chrono::days(30);
            });
            if (agedOut)
                continue;
            // A device that cannot know whether its upload arrived keeps its version against a
            // deletion it meets: it may be an edit the deleting device never saw.
            const std::string entryPath = JournalSyncLayout::entryPath(journalID, deletion.entryID);
            if (std::any_of(devices_.begin(), devices_.end(), [&](const auto& device) {
                    return device->deviceID != deletion.deviceID &&
                           device->backend.unacknowledgedUploads.contains(entryPath);
                }))
                continue;
            // An edit the deleting device had not received beats the deletion.
            const bool contradicted = std::any_of(edits_.begin(), edits_.end(), [&](const EntryEdit& edit) {
                return edit.entryID == deletion.entryID && edit.deviceID != deletion.deviceID &&
                       !reached(edit, deletion);
            });
            if (contradicted || deletionMetForgottenUpload(deletion))
                continue;
            EXPECT_FALSE(reference.entries.contains(deletion.entryID))
                << "deleted entry is back: " << deletion.entryID.toString();
        }
        EXPECT_LE(rounds_, maxQuiescenceRounds);
        (void)root;
    }

    struct EntryEdit {
        Uuid entryID;
        Uuid journalID;
        std::string deviceID;
        std::uint64_t tick = 0;
    };

    Device& deviceNamed(const std::string& name) {
        for (auto& device : devices_) {
            if (device->deviceID == name)
                return *device;
        }
        throw std::out_of_range(name);
    }

    // Whether an edit had reached the deleting device: a completed pass of the editing device
    // after the edit, and one of the deleting device after that and before the deletion.
    bool reached(const EntryEdit& edit, const DeletionEvent& deletion) const {
        const auto editor = passes_.find({edit.deviceID, edit.journalID});
        const auto deleter = passes_.find({deletion.deviceID, deletion.journalID});
        if (editor == passes_.end() || deleter == passes_.end())
            return false;
        // Edits that land while a pass runs are not part of what it sends.
        const auto published = std::find_if(editor->second.begin(), editor->second.end(),
                                            [&](const Pass& pass) { return pass.started > edit.tick; });
        if (published == editor->second.end())
            return false;
        return std::any_of(deleter->second.begin(), deleter->second.end(), [&](const Pass& pass) {
            return !pass.raced && pass.started > published->ended && pass.ended < deletion.tick;
        });
    }

    template <typename... Parts> void log(const Parts&... parts) {
        if (trace_)
            ((std::cerr << parts), ...) << "\n";
    }

    std::uint64_t seed_;
    Rng rng_;
    std::set<Uuid> keptJournals_; // made for the days of a journal deleted elsewhere
    bool trace_ = false;
    std::filesystem::path root_;
    FakeSyncBackend store_;
    std::vector<std::unique_ptr<Device>> devices_;
    TimePoint clock_ = TimePoint(std::chrono::seconds(1800000000));
    int nameCounter_ = 0;
    int textCounter_ = 0;
    int rounds_ = 0;
    std::map<std::string, Uuid> versions_; // item version -> its journal
    std::set<std::string> retired_;
    std::map<std::string, std::string> keptOrigin_; // kept copy of a version -> the version
    std::set<std::pair<std::string, Uuid>>
        amnesic_; // device and journal whose state was lost since its last pass
    std::set<std::pair<Uuid, Uuid>> forgottenDays_; // journal and entry held by a device that lost its state
    // Device, journal and day whose upload in the store the device forgot when killed -> when.
    std::map<std::tuple<std::string, Uuid, Uuid>, std::uint64_t> forgottenUploads_;
    std::vector<DeletionEvent> deletions_;
    std::vector<EntryEdit> edits_;
    struct Pass {
        std::uint64_t started = 0;
        std::uint64_t ended = 0;
        bool raced = false; // a local edit landed during it: what it pulled may have been set aside
        bool batchSetAside = false; // that edit landed: the day took nothing the pass wrote for it
    };
    std::map<std::pair<std::string, Uuid>, std::vector<Pass>> passes_; // completed passes
    std::uint64_t tick_ = 0;
    std::map<Uuid, TimePoint> deletedJournals_;
};

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class SyncConvergenceChaosTest : public ::testing::TestWithParam<int> {};

// This shard's seeds: NORVEL_SYNC_CHAOS_SEED alone (on the first shard), else its share of `countVar`
// seeds from NORVEL_SYNC_CHAOS_FIRST_SEED and of the fixed ones.
std::vector<std::uint64_t> shardSeeds(int shard, const char* countVar, std::uint64_t defaultCount,
                                      const std::uint64_t* fixed, std::size_t fixedCount) {
    std::vector<std::uint64_t> seeds;
    if (const std::uint64_t only = envNumber("NORVEL_SYNC_CHAOS_SEED", 0)) {
        if (shard == 0)
            seeds.push_back(only);
        return seeds;
    }
    const std::uint64_t first = envNumber("NORVEL_SYNC_CHAOS_FIRST_SEED", 1);
    const std::uint64_t count = envNumber(countVar, defaultCount);
    for (std::uint64_t seed = first + std::uint64_t(shard); seed < first + count; seed += shardCount)
        seeds.push_back(seed);
    for (std::size_t i = std::size_t(shard); i < fixedCount; i += shardCount)
        seeds.push_back(fixed[i]);
    return seeds;
}

// One computer's clock runs a month ahead (odd seeds) or behind (even ones). Every age the sync compares
// between computers is the store's, so the checks are those of the history on time. A share of the seeds
// by default, for a quick run; NORVEL_SYNC_CHAOS_CLOCK_SEEDS=<n> runs n, from NORVEL_SYNC_CHAOS_FIRST_SEED
// as the other mode does, and NORVEL_SYNC_CHAOS_SEED=<s> that one alone.
TEST_P(SyncConvergenceChaosTest, DevicesConvergeWithOneClockAMonthOff) {
    const auto seeds = shardSeeds(GetParam(), "NORVEL_SYNC_CHAOS_CLOCK_SEEDS", defaultClockSeedCount,
                                  fixedClockSeeds, std::size(fixedClockSeeds));
    for (const std::uint64_t seed : seeds) {
        SCOPED_TRACE("replay with NORVEL_SYNC_CHAOS_SEED=" + std::to_string(seed));
        Simulation(seed, seed % 2 ? ClockOff::monthAhead : ClockOff::monthBehind).run();
        if (HasFailure())
            return;
    }
}

// The same with no listing telling the store's date: the times it stamped on what it listed are all
// that tells the store's time. NORVEL_SYNC_CHAOS_UNDATED_SEEDS=<n> runs n.
TEST_P(SyncConvergenceChaosTest, DevicesConvergeWithOneClockAMonthOffAndNoDateTold) {
    const auto seeds = shardSeeds(GetParam(), "NORVEL_SYNC_CHAOS_UNDATED_SEEDS", defaultClockSeedCount,
                                  nullptr, 0);
    for (const std::uint64_t seed : seeds) {
        SCOPED_TRACE("replay with NORVEL_SYNC_CHAOS_SEED=" + std::to_string(seed));
        Simulation(seed, seed % 2 ? ClockOff::monthAhead : ClockOff::monthBehind, false).run();
        if (HasFailure())
            return;
    }
}

TEST_P(SyncConvergenceChaosTest, DevicesConvergeAfterARandomHistory) {
    const auto seeds = shardSeeds(GetParam(), "NORVEL_SYNC_CHAOS_SEEDS", defaultSeedCount, fixedSeeds,
                                  std::size(fixedSeeds));
    for (const std::uint64_t seed : seeds) {
        SCOPED_TRACE("replay with NORVEL_SYNC_CHAOS_SEED=" + std::to_string(seed));
        Simulation(seed).run();
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, SyncConvergenceChaosTest, ::testing::Range(0, shardCount));

} // namespace
} // namespace norvel
