#pragma once

#include "core/JournalsRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// The journals' folder as Norvel meets it, in one place: what lies at the journals' path now, and what
// may be read and written there because of it. Each state's exits are named in one table (next), the
// events those the library meets; whatever a state does not name an exit for leaves it as it is.
// Whether the set found is the trader's own is the record's answer (JournalsRecord); this only keeps
// what follows from it: with the state, what a look met at the path, the record's answer for the set
// taken up and the set held, and the folder's work under way (a copy in, rescued words on their way).
class JournalsFolderState {
  public:
    enum class State {
        starting,   // nothing looked at yet
        present,    // the trader's own set, read and written
        readOnly,   // the set shown, refusing writes with the system's reason: the words wait, and go as
                    // soon as it takes writes again
        waiting,    // the set shown, its folder gone, hanging or another set at its path: the words wait
                    // for the folder itself, never written elsewhere
        away,       // nothing at the path (the drive not connected): nothing shown, made or written
        unanswered, // the folder's read goes unanswered (a drive that hangs): nothing shown yet
        otherSet,   // another set at the path: neither read nor written, said, "Use the journals there…" offered
        olderCopy,  // an older copy of the own set at the path: the same
        takingIn,   // a way on under way (the journals of another folder copied in, or the set there used):
                    // nothing looked at meanwhile, and the set then found is the one the trader chose
        driveBack,  // the own set held again with words of a set used (or a way on) to bring onto it: asked
        ended
    };
    enum class Event {
        start,              // a start, or a look at the path again
        foundOwn,           // a look finds the own set (as last known, or changed by another hand and merged)
        foundSetUsed,       // a look finds the set taken up in place of the own set ("Use the journals there…")
        foundNothing,       // a look finds no set at the path
        foundOther,         // a look finds another set
        foundOlder,         // a look finds an older copy of the own set
        lookUnanswered,     // a look or a write goes unanswered
        writeRefusedReadOnly,
        writeSucceeded,
        copyInBegun,        // the journals of another folder begin to be copied into the path: nothing is
                            // looked at or taken up until the copy ends
        copyInEnded,        // the copy has ended, done or not
        wayOnBegun,         // the trader chose a set to take up: another folder's journals copied in, or the set
                            // at the path used
        broughtDriveRead,   // the drive the kept journals were just brought onto is read: it is the set the
                            // record names, whatever the record could take
        setReadUnheld,      // the set taken up is read but its folder could not be held: met as at a start,
                            // so that no later look takes the set at the path up unjudged
        wayOnConfirmed,     // the trader confirmed "Use the journals there…" (or a way on is done)
        ownBackWithWords,   // the own set held, words of a set used waiting for it
        driveBackConfirmed, // the words brought onto the own set
        driveBackDeclined,  // "Not now": they stay kept, asked at the next start
        rescuedGoElsewhere, // words rescued at an earlier end begin to go into a journal not on screen, away
                            // from the window
        rescuedWentElsewhere, // that write has answered, done or not
        rescuedKeptApart,   // a journal of their own begins to be made for rescued words whose journal is gone
        rescuedKeptApartEnded, // it is listed, or not made (tried again at the next look)
        end                 // Norvel ends: words not written are rescued on the home disk
    };

    // What follows for the library from a state: the one question it asks.
    struct Answer {
        bool show = false;       // the journals at the path are read and shown
        bool write = false;      // written (the own set, or the set used)
        bool lookAgain = false;  // the path is looked at again every few seconds
        bool rescuedGoBack = false; // words rescued at an earlier end go back into their journals
        bool keepWordsHome = false; // what is written is kept on this computer too
        bool ask = false;        // the trader is asked (bring the words; use the set there)
        bool catalogShut = false; // no catalog is held: none is read, made or written (the catalog's own
                                  // faults, corrupt or too new, are the library's)
    };
    using Verdict = JournalsRecord::Verdict;
    // What a look found at the path that is not the trader's set (another set, an older copy): its
    // journals' names to say, and enough to know it again at the next look without reading it.
    struct SetThere {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::vector<std::string> names;
        // Its catalog's look when found.
        std::optional<KnownFile::Look> catalog;
        // The journals it listed, and the look of each one's journal.json when found: an older image
        // or a clone of the drive taken out and the drive put in at the same device may well hold the
        // very same catalog, but not every journal.json as it was.
        std::vector<Uuid> listed;
        std::vector<std::optional<KnownFile::Look>> journals;
    };

    static State next(State state, Event event);
    static Answer answer(State state);
    static std::string_view name(State state);
    static std::string_view name(Event event);

    State state() const { return current; }
    // The set shown is one taken up in place of the trader's own: what is written there is kept on
    // this computer too, to come onto the own set once it is back.
    bool inPlaceOfOwn() const { return usedInPlace; }
    Answer answer() const;
    // Takes the event; the state after it.
    State meet(Event event);
    // A look found another set, or an older copy of the own set (`older`), at the path: kept while the
    // state says so.
    State meetSetThere(bool older, SetThere there);
    const SetThere* setThere() const { return there ? &*there : nullptr; }
    // The set at the path is taken up as the journals: what the record said of it (own while a set the
    // trader chose is taken up), kept until the next start; `recordBegunHere`: the record knew nothing
    // of it and begins with it, said from then on.
    void take(Verdict said, bool recordBegunHere);
    std::optional<Verdict> takenVerdict() const { return verdict; }
    bool recordBegunHere() const { return begunHere; }
    // The set of the record the folder held is (kept across looks: a set held again goes on with it);
    // empty while none is.
    const std::string& heldSet() const { return set; }
    void holdSet(std::string id) { set = std::move(id); }
    // Another folder's journals are being copied in: a second way on waits, and the path is not looked at.
    bool copyingIn() const { return copying; }
    // The set read now is the drive just brought onto: the start's check against the drive noted
    // before is not made.
    bool readingBroughtDrive() const { return current == State::takingIn && brought; }
    bool catalogShut() const { return shut(current); }
    // Rescued words under way into a journal not on screen, or into one of their own: one of each at a time.
    bool rescuedGoingElsewhere() const { return rescuedElsewhere; }
    bool keepingRescuedApart() const { return rescuedApart; }
    // Shown without the journals: their folder is away, or holds a set not the trader's.
    bool away() const { return current == State::away || current == State::otherSet || current == State::olderCopy; }
    // The set read now is the one the trader chose: it is the journals, whatever the record knew of the path.
    bool takingUp() const { return current == State::takingIn; }

  private:
    static bool shut(State state) {
        return state == State::unanswered || state == State::away || state == State::otherSet || state == State::olderCopy;
    }
    State current = State::starting;
    bool usedInPlace = false;
    std::optional<SetThere> there;
    std::optional<Verdict> verdict;
    bool begunHere = false;
    std::string set;
    bool copying = false;
    bool brought = false;
    bool rescuedElsewhere = false;
    bool rescuedApart = false;
};

} // namespace norvel
