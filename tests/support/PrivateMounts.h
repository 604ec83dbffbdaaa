#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace norvel::test {

// Runs `body` in a child process readied by `ready` (which may change the child for good); its text is
// what went wrong, "" when nothing did. No value when `ready` refused (false).
inline std::optional<std::string> inChildProcess(const std::function<bool()>& ready,
                                                 const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        ::close(report[0]);
        if (!ready())
            ::_exit(77);
        const std::string text = body();
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(report[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "the child did not finish: " + text;
    if (WEXITSTATUS(status) == 77)
        return std::nullopt;
    return text;
}

// Runs `body` in a child process with a private mount namespace, so that what it mounts never
// reaches the machine. No value when the child could not have a namespace of its own (not root, or no
// namespaces here).
inline std::optional<std::string> inPrivateMounts(const std::function<std::string()>& body) {
    return inChildProcess(
        [] { return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0; },
        body);
}

// Fills the file system holding `folder` to its last byte.
inline void fillToTheLastByte(const std::filesystem::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(65536, 'x');
    for (std::size_t size : {block.size(), std::size_t(4096), std::size_t(1)})
        while (fd >= 0 && ::write(fd, block.data(), size) > 0) {
        }
    ::close(fd);
}

} // namespace norvel::test
