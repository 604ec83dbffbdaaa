#pragma once

#include "core/JournalModels.h"
#include "core/JournalPaths.h"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

// Synced changes to journals that are not on screen are written on the sync thread, so that the
// window never waits for a long journal's load and write. The library's thread claims a journal for
// such a write once it has checked that the journal may be written there; while the claim is held,
// whatever on that thread would bind, delete or write the journal waits for it to be let go.
// Claims are only ever granted on the library's thread, so once a wait there has returned, no write
// of that journal is under way until the thread next serves the sync thread.
class UnboundSyncWrites : public std::enable_shared_from_this<UnboundSyncWrites> {
  public:
    // Held by whoever writes the journal, on any thread; let go when it goes.
    class Claim {
      public:
        Claim() = default;
        Claim(Claim&& other) noexcept { *this = std::move(other); }
        Claim& operator=(Claim&& other) noexcept {
            if (this != &other) {
                release();
                owner = std::move(other.owner);
                id = other.id;
                folder = std::move(other.folder);
                journals = std::move(other.journals);
            }
            return *this;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { release(); }

        explicit operator bool() const { return owner != nullptr; }
        const norvel::Uuid& journalID() const { return id; }
        const std::filesystem::path& directory() const { return folder; }
        // The journals' folder held open that `directory` reaches through, kept open with the claim.
        const std::shared_ptr<const norvel::JournalsFolder>& journalsFolder() const { return journals; }
        void release() {
            if (owner)
                owner->letGo(id);
            owner.reset();
        }

      private:
        friend class UnboundSyncWrites;
        std::shared_ptr<UnboundSyncWrites> owner;
        norvel::Uuid id;
        std::filesystem::path folder;
        std::shared_ptr<const norvel::JournalsFolder> journals;
    };

    // On the library's thread.
    Claim claim(const norvel::Uuid& journalID, const norvel::JournalPaths& files) {
        Claim claim;
        {
            const std::lock_guard lock(mutex);
            held.push_back(journalID);
        }
        claim.owner = shared_from_this();
        claim.id = journalID;
        claim.folder = files.journalDirectory(journalID);
        claim.journals = files.folder;
        return claim;
    }

    // On the library's thread: returns once no synced write of the journal is under way.
    void await(const norvel::Uuid& journalID) {
        std::unique_lock lock(mutex);
        if (!isHeld(journalID))
            return;
        ++waiters;
        released.wait(lock, [&] { return !isHeld(journalID); });
        --waiters;
    }

    bool underWay(const norvel::Uuid& journalID) const {
        const std::lock_guard lock(mutex);
        return isHeld(journalID);
    }
    // How many waits are under way (for tests that hold a write and need to know the window waits).
    std::size_t waiting() const {
        const std::lock_guard lock(mutex);
        return waiters;
    }

  private:
    bool isHeld(const norvel::Uuid& journalID) const {
        for (const norvel::Uuid& id : held)
            if (id == journalID)
                return true;
        return false;
    }
    void letGo(const norvel::Uuid& journalID) {
        {
            const std::lock_guard lock(mutex);
            for (auto it = held.begin(); it != held.end(); ++it) {
                if (*it == journalID) {
                    held.erase(it);
                    break;
                }
            }
        }
        released.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable released;
    std::vector<norvel::Uuid> held;
    std::size_t waiters = 0;
};
