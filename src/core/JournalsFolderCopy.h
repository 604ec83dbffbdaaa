#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace norvel {

// Something of the chosen folder a copy of journals did not take, and why.
struct JournalsLeftOut {
    enum class Why {
        linkOut,       // a link leading out of the chosen folder (an absolute one included)
        linkLoop,      // links leading round in a loop
        linkToNothing, // a link to nothing there
        linkToFolder,  // a link to a folder: folders are taken as folders only
        notAFile,      // a pipe, a socket, a device
        unreadable,    // a file or folder that cannot be read (`error`)
    };
    // Where it is inside the chosen folder, e.g. "<journal>/images/chart.png".
    std::string path;
    Why why = Why::notAFile;
    int error = 0;
};

struct JournalsCopyOutcome {
    enum class Failure {
        none,
        system,       // the system's `error` on `name`
        journalThere, // the journals' folder already holds the journal's folder `name`
        catalogThere, // the journals' folder already holds `name` (catalog.json or its backup)
    };
    Failure failure = Failure::none;
    int error = 0;
    std::string name;
    // Taken out of the copy, in the order met; the copy went on without them.
    std::vector<JournalsLeftOut> leftOut;
    // The journals' folder the copy went into, as it was opened (0 when it could not be).
    dev_t device = 0;
    ino_t inode = 0;

    bool copied() const { return failure == Failure::none; }
};

// Where a copy has come to, with the journal's folder it concerns; told to the copy's observer.
enum class JournalsCopyStep { staged, movedIn };
using JournalsCopyObserver = std::function<void(JournalsCopyStep, const std::string& journal)>;

// Staging folders are named so: hidden, and no journal's folder name.
inline constexpr const char* journalsCopyStagingPrefix = ".NorvelCopy-";

// Copies the journals of the folder open as `chosen` (its journals' folders, catalog.json and
// catalog.json.bak) into the folder open as `journals`. Only regular files are read, each opened
// without following a link and without waiting: a link brings the bytes of the file it leads to when
// that lies inside the chosen folder; anything else is left out and named. Nothing is written in the
// chosen folder. The copy is made whole in a hidden folder of its own inside `journals`, flushed, and
// moved in by rename, each journal's folder first and the catalog last, never over a name that is
// there. A failed copy takes back what it made, through the descriptors it holds, so a drive mounted
// over either path meanwhile is never touched. A staging folder left by an interrupted copy is removed
// first. The descriptors stay the caller's.
JournalsCopyOutcome copyJournalsFolder(int chosen, int journals, const JournalsCopyObserver& observe = {});

// The same by paths: `chosen` as the trader chose it; `journals` made (one level) when missing, and
// removed again when the copy fails, while it is still the folder made and empty.
JournalsCopyOutcome copyJournalsFolder(const std::filesystem::path& chosen,
                                       const std::filesystem::path& journals,
                                       const JournalsCopyObserver& observe = {});

// Whether `folder` holds something under a journal's folder name that is not a folder (a link, a
// loop): a copy would name it, rather than the folder be taken for one without journals.
bool holdsJournalNamedLinks(const std::filesystem::path& folder);

} // namespace norvel
