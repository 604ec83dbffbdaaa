/*
 * Makes a folder refuse new entries while the object lives, trying the immutable flag through an
 * open descriptor first and permission bits second. Both can fail, so callers must check sealed()
 * before relying on it.
 */
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace norvel::test {

// A folder that takes no new entries, even for root (the immutable flag; for others, no write
// permission), until unsealed.
class SealedFolder {
  public:
    explicit SealedFolder(const std::filesystem::path& folder) : m_folder(folder) {
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // The flags as found, which unseal puts back.
            m_flags = flags;
            flags |= FS_IMMUTABLE_FL;
            m_sealed = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // Root passes over permission bits, so this fallback would seal nothing for it.
        if (!m_sealed && ::geteuid() != 0) {
            m_byMode = ::chmod(folder.c_str(), 0555) == 0;
            m_sealed = m_byMode;
        }
    }
    ~SealedFolder() {
        unseal();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool sealed() const { return m_sealed; }
    void unseal() {
        // Lets the destructor follow an explicit unseal without changing the folder twice.
        if (!m_sealed)
            return;
        if (m_byMode)
            ::chmod(m_folder.c_str(), 0755);
        else
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        m_sealed = false;
    }

  private:
    std::filesystem::path m_folder;
    int m_fd = -1;
    int m_flags = 0;
    bool m_sealed = false;
    bool m_byMode = false;
};

} // namespace norvel::test
