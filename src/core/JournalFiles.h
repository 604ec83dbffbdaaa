#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// The whole file, or no value when it is missing or cannot be opened. Empty files give "".
std::optional<std::string> readFileBytes(const std::filesystem::path& path);

// Writes "<target>.tmp", flushes it to disk and renames it over the target, so a
// reader sees the old or the new bytes, never a mix. Makes no folder: a missing parent fails the
// write ("No such file or directory"). On failure `failure`, when given, receives the system's reason
// ("No space left on device").
bool atomicWriteFile(const std::filesystem::path& target, std::string_view bytes,
                     std::string* failure = nullptr);

// How replaceKnownFile went.
enum class Replacement {
    made,    // the bytes are in place; what they replaced was the file known there, and is gone
    putBack, // another hand's file landed there meanwhile: it is in place again, the bytes are not
    failed   // nothing was written
};
// Writes `bytes` over `target` as atomicWriteFile does, for a caller that has looked at the file and
// found it the one it knows: the new file is swapped with what is there in one step (renameat2's
// RENAME_EXCHANGE), and `wasKnown` is asked of what came out (at the temporary name) whether it is
// that file. Only that file is removed; another hand's goes back in place, to be read and taken in by
// the caller before its next write. A file system that cannot swap files gets a plain rename. On
// failure `failure`, when given, receives the system's reason.
Replacement replaceKnownFile(const std::filesystem::path& target, std::string_view bytes,
                             const std::function<bool(const std::filesystem::path& cameOut)>& wasKnown,
                             std::string* failure = nullptr);
// For tests: run by replaceKnownFile, on the writing thread, between the caller's look and the swap;
// none to stop.
void setBeforeReplace(std::function<void(const std::filesystem::path& target)> hook);

// The same without the flush: for a file nothing names yet, flushed later with flushFile by whoever
// names it. A crash before that may leave the file short, never a reader with half a file.
bool writeFileUnflushed(const std::filesystem::path& target, std::string_view bytes,
                        std::string* failure = nullptr);

// Copies `source` over `target` through "<target>.tmp", so a copy cut short (a full disk) leaves what
// `target` held whole and nothing beside it.
bool copyFileThroughTemporary(const std::filesystem::path& source, const std::filesystem::path& target);

// Makes the folder (not its parents) unless it is there; whether it is there afterwards. Looked at
// first: making a folder that is there still waits for a drive that hangs.
bool makeFolderUnlessThere(const std::filesystem::path& folder);
// The same for a folder named `name` in the folder open as `parent` (a descriptor).
bool makeFolderAtUnlessThere(int parent, const char* name);

// Writes all of `bytes` to `fd`, going on after an interrupted write; false on the first failure.
bool writeAll(int fd, std::string_view bytes);

// Flushes a file and its folder to disk. A file that is not there is nothing to flush (true).
bool flushFile(const std::filesystem::path& path, std::string* failure = nullptr);

// Journals' trading.json files have writers on more than one thread: an exchange import puts its file
// in place on the exchange thread, a synced snapshot and a journal's deletion act on the library's.
// Each holds this from its look at the file through its rename, so none lands between another's check
// and its write. Held for file work only, never across a wait for another thread.
std::mutex& tradingFilesLock();

// An image name must be one safe path component inside the journal's images directory.
struct JournalImageFilename {
    class InvalidReference : public std::runtime_error {
    public:
        explicit InvalidReference(std::string name);
        std::string filename;
    };

    static bool isValid(std::string_view name);
    // Throws InvalidReference for the first refused name.
    static void validateAll(const std::vector<std::string>& names);
};

// Of the image names, those no file in `folder` answers to, in their order; an invalid name is never
// looked up and counts as missing. The folder is listed once for all of them; a name the listing
// lacks is looked for again on its own, so a picture written while the folder was read is still found.
std::vector<std::string> imageFilesMissing(const std::filesystem::path& folder,
                                           const std::vector<std::string_view>& names);

} // namespace norvel
