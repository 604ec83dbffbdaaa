#pragma once

#include "core/RescuedWords.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvel {

// The words typed in a set the trader took up in place of the own set ("Use the journals there…" over
// an older copy or another set at the journals' path), kept on the computer's own disk: that set lives
// on another drive, gone from the path once the own drive is back there, so only this copy can bring
// those words onto it. Per set used, a folder of its own in the state folder:
//   <set>/set.json          { "format": 1, "folder": <journals' path>, "own": <the own set's record id> }
//   <set>/<journal id>.base what the set used and the own set last shared of the journal: journal.json as
//                           first read or written after the take-up, or as the merge of the words
//                           waiting for the own set left it (noteShared)
//   <set>/<journal id>.last journal.json as last read or written
//   <set>/catalog.last      catalog.json as last read or written (the journals' names)
//   <set>/<journal id>.<n>.unwritten  the journal as typed when its words could not be written there (the
//                           set's folder gone from the path): kept apart, as a later read of the set
//                           brings a .last without them
// Any thread; one writer at a time per set (the journals' folder is written on one thread).
namespace WordsInSetUsed {

// In the state folder `stateFolder` (where rescued words are kept).
std::filesystem::path folderIn(const std::filesystem::path& stateFolder);

// The set `used` (its record id) stands in for the own set `own` at `root` from now on. False with the
// system's reason.
bool begin(const std::filesystem::path& folder, const std::filesystem::path& root, const std::string& used,
           const std::string& own, std::string* failure = nullptr);
// Whether `used` is a set taken up so, its words kept here.
bool keeps(const std::filesystem::path& folder, const std::string& used);
// The own set `used` stands in for; none when it is no set taken up so.
std::optional<std::string> ownOf(const std::filesystem::path& folder, const std::string& used);
// The file `inside` of the set used holds `bytes` now, just read or written (null: gone). Only
// catalog.json and journal.json files are kept. False with the system's reason.
bool note(const std::filesystem::path& folder, const std::string& used, const std::filesystem::path& inside,
          const std::string* bytes, std::string* failure = nullptr);

// What the set used and the own set last shared of the journal `journal` is `bytes` from now on (a
// journal.json): the base the words typed in the set used are brought from, and the set's last version
// until it is written. False with the system's reason.
bool noteShared(const std::filesystem::path& folder, const std::string& used, const Uuid& journal,
                const std::string& bytes, std::string* failure = nullptr);

// Words of the journal `journal` the set used could not take (its folder gone from the path): `bytes`,
// its journal.json as it would have been written, kept beside the last version (and any kept so before)
// so that they come onto the own set with the rest. False with the system's reason.
bool noteUnwritten(const std::filesystem::path& folder, const std::string& used, const Uuid& journal,
                   const std::string& bytes, std::string* failure = nullptr);

// The words a set used at `root` in place of the own set `own` holds that it did not share with the own
// set: each journal's days added or changed since, with the day as both last shared it. The versions
// kept of a journal (the last one read or written, those it could not take) are one version of each
// day, as typed one after another. Journals without such days are left out; a set with none is not
// waiting.
struct Waiting {
    std::string used;
    std::vector<RescuedJournal> journals;
};
std::vector<Waiting> waitingFor(const std::filesystem::path& folder, const std::filesystem::path& root,
                                const std::string& own);
// Once the words of the journal `journal` are brought: its files go, and the set's folder with the last.
bool forgetJournal(const std::filesystem::path& folder, const std::string& used, const Uuid& journal,
                   std::string* failure = nullptr);
// The set's folder goes. False with the reason.
bool forget(const std::filesystem::path& folder, const std::string& used, std::string* failure = nullptr);

} // namespace WordsInSetUsed

} // namespace norvel
