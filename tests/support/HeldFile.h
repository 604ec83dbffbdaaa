#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace norvel::test {

// A file whose reader waits at it until the bytes are given: a named pipe in its place. Lets a test
// hold a background read (trading.json's) for as long as it likes, with no timing involved.
class HeldFile {
  public:
    explicit HeldFile(std::filesystem::path path) : m_path(std::move(path)) {
        std::filesystem::create_directories(m_path.parent_path());
        m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
    }
    // Never leaves the reader, and whatever waits for it, waiting: declare it after the reader's owner.
    ~HeldFile() { give(std::string()); }
    bool made() const { return m_made; }
    void give(const std::string& bytes) {
        if (!m_made || m_given)
            return;
        m_given = true;
        // Waits a while for the reader to come to the pipe, never for ever: a test that stopped before
        // starting its reader must not hang.
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 500; ++tries) {
            fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                ::usleep(10'000);
        }
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::close(fd);
    }

  private:
    std::filesystem::path m_path;
    bool m_made = false;
    bool m_given = false;
};

// Empties a named pipe until the writer at it is done, letting a held write go on (a pipe takes no
// flush, so that write fails). Waits at most `forAWriter` for a writer to come: a test that stopped
// before its write reached the pipe must not hang.
inline void emptyPipe(const std::filesystem::path& pipe, std::chrono::milliseconds forAWriter) {
    // Opened without waiting: a writer waiting in its own open goes on at once.
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    const auto giveUp = std::chrono::steady_clock::now() + forAWriter;
    bool writerCame = false;
    char buffer[65536];
    for (;;) {
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, 50);
        if (ready > 0 && (wanted.revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                writerCame = true;
                continue;
            }
            if (n == 0 || errno != EAGAIN)
                break; // the writer is done with it
        }
        if (!writerCame && std::chrono::steady_clock::now() > giveUp)
            break;
    }
    ::close(fd);
}

// The same on a thread of its own, started at once; joined when it goes, so a test that stops early
// neither aborts nor leaves it behind.
inline std::jthread drainPipe(std::filesystem::path pipe) {
    return std::jthread([pipe = std::move(pipe)] { emptyPipe(pipe, std::chrono::seconds(60)); });
}

// Put beside a named pipe a library's write is held at, after the library: whatever way the test
// ends, a write still waiting at the pipe is let go before the library goes, whose writer would
// otherwise wait for it for ever.
class PipeLetGoAtTheEnd {
  public:
    explicit PipeLetGoAtTheEnd(std::filesystem::path pipe) : m_pipe(std::move(pipe)) {}
    ~PipeLetGoAtTheEnd() {
        struct stat status {};
        if (::lstat(m_pipe.c_str(), &status) == 0 && S_ISFIFO(status.st_mode))
            emptyPipe(m_pipe, std::chrono::seconds(1));
    }
    PipeLetGoAtTheEnd(const PipeLetGoAtTheEnd&) = delete;
    PipeLetGoAtTheEnd& operator=(const PipeLetGoAtTheEnd&) = delete;

  private:
    std::filesystem::path m_pipe;
};

} // namespace norvel::test
