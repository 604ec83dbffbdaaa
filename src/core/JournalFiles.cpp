#include "core/JournalFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace norvel {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself durable; a failure here cannot undo it, so it is not reported.
void syncDirectory(const fs::path& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::optional<std::string> readFileBytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return std::move(buffer).str();
}

bool atomicWriteFile(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);

    fs::path temporary = target;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Flush before the rename: otherwise a crash can leave a renamed but empty file.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        fs::remove(temporary, ec);
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        fs::remove(temporary, ec);
        return false;
    }
    syncDirectory(target.parent_path());
    return true;
}

JournalImageFilename::InvalidReference::InvalidReference(std::string name)
    : std::runtime_error("unsafe journal image filename: " + name), filename(std::move(name)) {}

bool JournalImageFilename::isValid(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name == "." || name == "..")
        return false;
    const std::string text(name);
    const fs::path joined = fs::path("/") / text;
    if (joined.filename().string() != text)
        return false;
    return joined.lexically_normal().generic_string() == "/" + text;
}

void JournalImageFilename::validateAll(const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (!isValid(name))
            throw InvalidReference(name);
}

} // namespace norvel
