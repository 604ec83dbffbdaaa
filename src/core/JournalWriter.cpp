/*
 * Runs journal writes and other tasks on one background thread, so that submitting does not wait
 * for the disk. submit keeps a single waiting job, which a newer one replaces, while submitTask
 * queues in order; run takes queued tasks before the waiting job. One mutex guards the shared
 * state and is released during the work itself. wake signals new work, finishedOne each completed
 * write, and idle the moment nothing is left.
 */
#include "core/JournalWriter.h"

#include <algorithm>
#include <utility>

namespace norvel {

JournalWriter::JournalWriter(Finished done) : finished(std::move(done)) {
    // Started in the body, when every member is initialised, because run uses them at once.
    thread = std::thread([this] { run(); });
}

JournalWriter::~JournalWriter() {
    {
        std::lock_guard lock(mutex);
        // The loop ends only when nothing is queued, so remaining tasks and the waiting job are
        // still carried out and join waits for them.
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

std::uint64_t JournalWriter::submit(JournalFileStore::WriteJob job) {
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(mutex);
        // A replaced job keeps its serial but gets no result. If 5 is replaced by 6 before it
        // starts, waitFor(5) returns the result of 6.
        serial = ++lastSerial;
        job.serial = serial;
        // The replaced job's rotating backup is still due.
        if (waiting && waiting->rotate && waiting->journalJSON == job.journalJSON)
            job.rotate = true;
        // So are the replaced job's flushes of new files.
        if (waiting && waiting->journalJSON == job.journalJSON)
            for (auto& file : waiting->flushFirst)
                if (std::find(job.flushFirst.begin(), job.flushFirst.end(), file) == job.flushFirst.end())
                    job.flushFirst.push_back(std::move(file));
        if (waiting && waiting->afterWritten && !job.afterWritten)
            job.afterWritten = std::move(waiting->afterWritten);
        // A replacement keeps the first job's time: if one waiting since 0 s is replaced at 2 s,
        // the wait still counts from 0, so steady saving cannot hide a stuck writer.
        if (!waiting)
            waitingSince = Clock::now();
        waiting = std::move(job);
    }
    wake.notify_all();
    return serial;
}

void JournalWriter::submitTask(Task task) {
    {
        std::lock_guard lock(mutex);
        tasks.emplace_back(std::move(task), Clock::now());
    }
    wake.notify_all();
}

std::optional<JournalFileStore::WriteResult> JournalWriter::waitIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return idleLocked(); });
    return lastResult;
}

// The limit applies to the current piece of work, not to the whole wait. With 5 s and a write
// running from 0 to 3, the timeout at 5 finds the next write begun at 3 and waits on until 8.
bool JournalWriter::waitIdleUnlessStuck(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    for (;;) {
        const auto since = busySinceLocked();
        if (!since)
            return true;
        const Clock::time_point deadline = *since + limit;
        if (Clock::now() >= deadline)
            return false;
        idle.wait_until(lock, deadline);
    }
}

bool JournalWriter::waitIdleUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return idle.wait_until(lock, deadline, [this] { return idleLocked(); });
}

std::optional<JournalWriter::Clock::time_point> JournalWriter::busySince() const {
    std::lock_guard lock(mutex);
    return busySinceLocked();
}

// The caller holds the mutex. Running work decides alone; otherwise the older of the waiting job
// and the front task counts, the front being the oldest task.
std::optional<JournalWriter::Clock::time_point> JournalWriter::busySinceLocked() const {
    if (writing)
        return writingSince;
    std::optional<Clock::time_point> since;
    if (waiting)
        since = waitingSince;
    if (!tasks.empty() && (!since || tasks.front().second < *since))
        since = tasks.front().second;
    return since;
}

// Reaches back only as far as the 64 results that run retains.
std::vector<JournalFileStore::WriteResult> JournalWriter::finishedAfter(std::uint64_t serial) const {
    std::lock_guard lock(mutex);
    std::vector<JournalFileStore::WriteResult> results;
    for (const auto& result : finishedResults)
        if (result.serial > serial)
            results.push_back(result);
    return results;
}

JournalFileStore::WriteResult JournalWriter::waitFor(std::uint64_t serial) {
    std::unique_lock lock(mutex);
    finishedOne.wait(lock, [&] { return lastResult && lastResult->serial >= serial; });
    for (const auto& result : finishedResults)
        if (result.serial >= serial)
            return result;
    return *lastResult;
}

bool JournalWriter::isIdle() const {
    std::lock_guard lock(mutex);
    return idleLocked();
}

void JournalWriter::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return waiting || !tasks.empty() || stopping; });
        if (!tasks.empty()) {
            Task task = std::move(tasks.front().first);
            tasks.pop_front();
            writing = true;
            writingSince = Clock::now();
            lock.unlock();
            task();
            // Destroys what the task captured before the lock is taken again, so those destructors
            // do not run under the mutex.
            task = nullptr;
            lock.lock();
            writing = false;
            if (idleLocked())
                idle.notify_all();
            continue;
        }
        // With no task and no job left, the wait above can only have ended because of stopping.
        if (!waiting)
            return;
        JournalFileStore::WriteJob job = std::move(*waiting);
        waiting.reset();
        writing = true;
        writingSince = Clock::now();
        // The stamp of the last write is passed along only when this job goes to the same path.
        std::optional<JournalFileStore::FileStamp> alsoTrusted;
        if (lastWrittenPath == job.journalJSON)
            alsoTrusted = lastWrittenStamp;
        lock.unlock();
        JournalFileStore::WriteResult result = JournalFileStore::write(job, alsoTrusted);
        // This callback and finished run on the writer thread without the lock. They may submit
        // more work, but calling waitFor on a queued job here would never return.
        if (result.written && job.afterWritten)
            job.afterWritten();
        // Reported before the writer counts as idle, so whoever waits sees the report sent.
        if (finished)
            finished(result);
        // Taken before the job is emptied. Without a stamp the path stays empty, so a later job
        // for this file does not match it.
        std::filesystem::path written = result.written && result.stamp ? job.journalJSON : std::filesystem::path();
        // The job's texts are the store's too: let go of them here rather than under the lock.
        job = {};
        lock.lock();
        // A failed write leaves the remembered path and stamp alone, but its result is still
        // recorded and reported below.
        if (result.written) {
            lastWrittenPath = std::move(written);
            lastWrittenStamp = result.stamp;
        }
        finishedResults.push_back(result);
        while (finishedResults.size() > 64)
            finishedResults.pop_front();
        lastResult = std::move(result);
        writing = false;
        finishedOne.notify_all();
        if (idleLocked())
            idle.notify_all();
    }
}

} // namespace norvel
