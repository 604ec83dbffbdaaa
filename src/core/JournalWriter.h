#pragma once

#include "core/JournalStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace norvel {

// One long-lived thread that writes journals, one write at a time. A job handed in while another
// is being written waits; a newer job replaces a waiting one, since it holds everything the older
// one held. Each finished write is reported through `finished`, on the writer's thread.
// The owner's other writes (a picture, catalog.json, a journal's files made or replaced whole) are
// tasks run on the same thread, each once and in the order handed in, before a waiting job: the
// window's thread never waits for the disk, and two writes of one file never cross.
class JournalWriter {
  public:
    using Clock = std::chrono::steady_clock;
    using Finished = std::function<void(const JournalFileStore::WriteResult&)>;
    using Task = std::function<void()>;
    explicit JournalWriter(Finished finished);
    // Writes what is waiting, then stops: a write the disk never answers keeps it here for ever.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Gives the job its serial (rising from 1) and returns it.
    std::uint64_t submit(JournalFileStore::WriteJob job);
    // Runs the task on the writer's thread after the tasks handed in before it. It reports its own
    // outcome; the writer counts as busy until it has run.
    void submitTask(Task task);
    // Blocks until nothing waits and nothing is being written; the newest finished write's outcome.
    std::optional<JournalFileStore::WriteResult> waitIdle();
    // The same, but gives up once one write has been under way for `limit` without an answer (a hung
    // drive makes a write wait rather than fail): false then. A write that answers moves the limit
    // on to the next one.
    bool waitIdleUnlessStuck(std::chrono::milliseconds limit);
    // Blocks until the writer is idle or the deadline has passed; whether it is idle.
    bool waitIdleUntil(Clock::time_point deadline);
    bool isIdle() const;
    // Since when the write under way (or, before it starts, the job waiting for it) has been waiting
    // for the disk; none when the writer is idle.
    std::optional<Clock::time_point> busySince() const;
    // The outcomes of the writes finished after the one of this serial, oldest first (the newest
    // few dozen are kept).
    std::vector<JournalFileStore::WriteResult> finishedAfter(std::uint64_t serial) const;
    // Blocks until a write holding the job of this serial has finished (that job, or a newer one
    // that replaced it) and returns its outcome. Any thread may wait.
    JournalFileStore::WriteResult waitFor(std::uint64_t serial);

  private:
    void run();
    // Under the lock.
    std::optional<Clock::time_point> busySinceLocked() const;
    bool idleLocked() const { return !waiting && !writing && tasks.empty(); }

    Finished finished;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::optional<JournalFileStore::WriteJob> waiting;
    std::deque<std::pair<Task, Clock::time_point>> tasks;
    bool writing = false;
    bool stopping = false;
    Clock::time_point writingSince{};
    Clock::time_point waitingSince{};
    std::uint64_t lastSerial = 0;
    std::optional<JournalFileStore::WriteResult> lastResult;
    std::deque<JournalFileStore::WriteResult> finishedResults;
    std::condition_variable finishedOne;
    // The journal.json this thread wrote last and its stamp: a job made before that write still
    // trusts the file (its own stamp is older).
    std::filesystem::path lastWrittenPath;
    std::optional<JournalFileStore::FileStamp> lastWrittenStamp;
    std::thread thread;
};

} // namespace norvel
