#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Empties a named pipe a held journal write waits at, on a thread of its own, letting the write go
// on; a pipe takes no flush, so that write fails. The thread is joined when it goes, so a test that
// stops early neither aborts nor leaves it behind.
inline std::jthread drainPipe(std::filesystem::path pipe) {
    return std::jthread([pipe = std::move(pipe)] {
        const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    });
}

} // namespace norvel::test
