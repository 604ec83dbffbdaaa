#pragma once

#include "core/JournalStore.h"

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
class JournalWriter {
  public:
    using Finished = std::function<void(const JournalFileStore::WriteResult&)>;
    explicit JournalWriter(Finished finished);
    // Writes what is waiting, then stops.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Gives the job its serial (rising from 1) and returns it.
    std::uint64_t submit(JournalFileStore::WriteJob job);
    // Blocks until nothing waits and nothing is being written; the newest finished write's outcome.
    std::optional<JournalFileStore::WriteResult> waitIdle();
    bool isIdle() const;
    // The outcomes of the writes finished after the one of this serial, oldest first (the newest
    // few dozen are kept).
    std::vector<JournalFileStore::WriteResult> finishedAfter(std::uint64_t serial) const;
    // Blocks until a write holding the job of this serial has finished (that job, or a newer one
    // that replaced it) and returns its outcome. Any thread may wait.
    JournalFileStore::WriteResult waitFor(std::uint64_t serial);

  private:
    void run();

    Finished finished;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::optional<JournalFileStore::WriteJob> waiting;
    bool writing = false;
    bool stopping = false;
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
