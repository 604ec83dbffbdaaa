#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// One member to write: a "/"-separated path and its bytes.
struct ZipEntry {
    std::string name;
    std::string data;
};

// Limits an extraction refuses to pass, so a hostile archive cannot fill the disk.
struct ZipExtractLimits {
    static constexpr std::uint64_t maxEntries = 100000;
    static constexpr std::uint64_t maxTotalBytes = std::uint64_t{4} << 30;
};

// A relative path of non-empty components without "." or ".."; one trailing slash marks a directory.
bool isSafeZipEntryName(std::string_view name);

// Members are written in vector order, deflated at level 6 (empty ones stored).
// No value on success, otherwise the message; a failed file is removed.
std::optional<std::string> writeZipFile(const std::filesystem::path& path,
                                        const std::vector<ZipEntry>& entries);

// Checks every member (name, kind, sizes, count, free space) before writing anything.
std::optional<std::string> extractZipFile(const std::filesystem::path& zipPath,
                                          const std::filesystem::path& destination);

// The first regular file named exactly "journal.json" under root, outside hidden folders.
std::optional<std::filesystem::path> findJournalJSON(const std::filesystem::path& root);

} // namespace norvel
