#pragma once

#include "core/JournalFiles.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace norvel::test {

// From now on this process's renames that swap two files fail with EINVAL, as on a file system that
// cannot swap them (FAT, many FUSE file systems); other renames go on. For a child process: it cannot
// be undone. False where the filter cannot be set.
inline bool refuseFileSwaps() {
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The flags, the fifth argument (its low half: little-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

// Another hand's rename that lands at `file` while Norvel replaces it: after Norvel's look at the file
// and before its own rename, once. `bytes` none: the file is taken away instead.
class RenamedInDuringReplace {
  public:
    RenamedInDuringReplace(std::filesystem::path file, std::optional<std::string> bytes) {
        setBeforeReplace([this, file = std::move(file), bytes = std::move(bytes)](const std::filesystem::path& target) {
            std::error_code ec;
            if (landed || target.filename() != file.filename() ||
                !std::filesystem::equivalent(target.parent_path(), file.parent_path(), ec))
                return;
            landed = true;
            if (!bytes) {
                std::filesystem::remove(file, ec);
                return;
            }
            // Through a name of its own, as a sync client writes: never Norvel's temporary file.
            std::filesystem::path theirs = file;
            theirs += ".other-hand";
            if (atomicWriteFile(theirs, *bytes))
                std::filesystem::rename(theirs, file, ec);
        });
    }
    ~RenamedInDuringReplace() { setBeforeReplace(nullptr); }
    RenamedInDuringReplace(const RenamedInDuringReplace&) = delete;
    RenamedInDuringReplace& operator=(const RenamedInDuringReplace&) = delete;
    // Read after the write is waited for.
    bool happened() const { return landed; }

  private:
    std::atomic<bool> landed{false};
};

} // namespace norvel::test
