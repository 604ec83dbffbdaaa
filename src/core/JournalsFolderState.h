#pragma once

#include <string_view>

namespace norvel {

// The journals' folder as Norvel meets it, in one place: what lies at the journals' path now, and what
// may be read and written there because of it. Each state's exits are named in one table (next), the
// events those the library meets; whatever a state does not name an exit for leaves it as it is.
// Whether the set found is the trader's own is the record's answer (JournalsRecord); this only keeps
// what follows from it.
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
        wayOnBegun,         // the trader chose a set to take up: another folder's journals copied in, or the set
                            // at the path used
        wayOnConfirmed,     // the trader confirmed "Use the journals there…" (or a way on is done)
        ownBackWithWords,   // the own set held, words of a set used waiting for it
        driveBackConfirmed, // the words brought onto the own set
        driveBackDeclined,  // "Not now": they stay kept, asked at the next start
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
    // Shown without the journals: their folder is away, or holds a set not the trader's.
    bool away() const { return current == State::away || current == State::otherSet || current == State::olderCopy; }
    // The set read now is the one the trader chose: it is the journals, whatever the record knew of the path.
    bool takingUp() const { return current == State::takingIn; }

  private:
    State current = State::starting;
    bool usedInPlace = false;
};

} // namespace norvel
