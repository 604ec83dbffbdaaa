/*
 * Decides, from events met one at a time, whether a set of journals is shown, takes writes, is
 * looked for again or needs a question answered. A table without side effects gives the next state
 * from the present one and the event. Meeting an event applies that table first and then updates
 * the flags kept beside the state, because those depend on the state just reached. The answer is
 * worked out from state and flags each time it is asked for. Once ended, the state does not change
 * again.
 */
#include "core/JournalsFolderState.h"

namespace norvel {

using State = JournalsFolderState::State;
using Event = JournalsFolderState::Event;

namespace {

// The set's journals are shown (read), whether or not its folder takes writes now.
bool shown(State state) {
    return state == State::present || state == State::readOnly || state == State::waiting || state == State::driveBack;
}

// Nothing of a set is shown: the path is being looked at or leads to no set of the trader's, or a set
// chosen is being taken up (what is found then is met as at a start).
bool notShown(State state) {
    // Each state but `ended` is in exactly one of the two groups, so a new state has to be added
    // to one of them for metAtThePath() to handle it.
    return state == State::starting || state == State::unanswered || state == State::away ||
           state == State::otherSet || state == State::olderCopy || state == State::takingIn;
}

// A look finding no set, another or an older copy: met as a missing folder at a start; a set already
// shown keeps its words waiting for its own folder.
State metAtThePath(State state, State found) {
    // Another set found while starting gives otherSet, but found while present gives waiting, and
    // the set stays shown.
    if (notShown(state))
        return found;
    return shown(state) ? State::waiting : state;
}

} // namespace

// Depends on its arguments alone; the flags are left to meet(). An event that does not apply in a
// state returns that state unchanged.
State JournalsFolderState::next(State state, Event event) {
    if (state == State::ended)
        return state;
    switch (event) {
    case Event::end:
        return State::ended;
    case Event::start:
        // A set being taken up is not interrupted by a start.
        return state == State::takingIn ? state : State::starting;
    case Event::foundOwn:
    case Event::foundSetUsed:
        // Finding the set does not settle driveBack: its question stays open until
        // driveBackConfirmed.
        return state == State::driveBack ? state : State::present;
    case Event::foundNothing:
        return metAtThePath(state, State::away);
    case Event::foundOther:
        return metAtThePath(state, State::otherSet);
    case Event::foundOlder:
        return metAtThePath(state, State::olderCopy);
    case Event::lookUnanswered:
        // Only a start turns into unanswered. A set already shown goes to waiting, and away or the
        // other states without a set stay as they are.
        if (state == State::starting)
            return State::unanswered;
        return state == State::present || state == State::readOnly || state == State::driveBack ? State::waiting : state;
    case Event::writeRefusedReadOnly:
        return shown(state) ? State::readOnly : state;
    case Event::writeSucceeded:
        // driveBack is not listed, so a write that succeeds there does not drop its question.
        return state == State::readOnly || state == State::waiting ? State::present : state;
    case Event::copyInBegun:
    case Event::copyInEnded:
    case Event::rescuedGoElsewhere:
    case Event::rescuedWentElsewhere:
    case Event::rescuedKeptApart:
    case Event::rescuedKeptApartEnded:
        // These matter only to the flags in meet().
        return state;
    case Event::broughtDriveRead:
        // Taken from every state but `ended`, even while a set is shown.
        return State::takingIn;
    case Event::setReadUnheld:
        // Back to starting, so that what is found next is met as at a start.
        return state == State::takingIn ? State::starting : state;
    case Event::wayOnBegun:
        return state == State::away || state == State::otherSet || state == State::olderCopy ? State::takingIn : state;
    case Event::wayOnConfirmed:
        // takingIn is accepted because wayOnBegun may have come first: away, then takingIn, then
        // present.
        return state == State::away || state == State::otherSet || state == State::olderCopy || state == State::takingIn
                   ? State::present
                   : state;
    case Event::ownBackWithWords:
        return state == State::present ? State::driveBack : state;
    case Event::driveBackConfirmed:
        return state == State::driveBack ? State::present : state;
    case Event::driveBackDeclined:
        // Declining keeps driveBack, so answer() goes on asking.
        return state;
    }
    return state;
}

// Switches on only what a state allows; starting, takingIn and ended leave these flags as Answer
// sets them up.
JournalsFolderState::Answer JournalsFolderState::answer(State state) {
    Answer answer;
    switch (state) {
    case State::present:
        answer.show = answer.write = answer.rescuedGoBack = true;
        break;
    case State::driveBack:
        answer.show = answer.write = answer.rescuedGoBack = answer.ask = true;
        break;
    case State::readOnly:
    case State::waiting:
        // Still shown but without writes, and looked at again so that the set can return to
        // present.
        answer.show = answer.lookAgain = true;
        break;
    case State::away:
    case State::otherSet:
    case State::olderCopy:
        answer.lookAgain = answer.ask = true;
        break;
    case State::unanswered:
        answer.lookAgain = true;
        break;
    case State::starting:
    case State::takingIn:
    case State::ended:
        break;
    }
    answer.catalogShut = shut(state);
    return answer;
}

JournalsFolderState::Answer JournalsFolderState::answer() const {
    Answer said = answer(current);
    // Needs both: a set used in place that takes no writes now does not keep words home.
    said.keepWordsHome = said.write && usedInPlace;
    // The copy's end decides what is looked at next.
    if (copying)
        said.lookAgain = false;
    return said;
}

State JournalsFolderState::meet(Event event) {
    // The confirmation below depends on the state it was met in, which `current` no longer tells.
    const State before = current;
    current = next(current, event);
    // A verdict holds until the next start, even when that start leaves the state as it was.
    if (event == Event::start)
        verdict.reset();
    if (event == Event::copyInBegun && current != State::ended)
        copying = true;
    else if (event == Event::copyInEnded || current == State::ended)
        copying = false;
    if (event == Event::rescuedGoElsewhere || event == Event::rescuedWentElsewhere)
        rescuedElsewhere = event == Event::rescuedGoElsewhere;
    if (event == Event::rescuedKeptApart || event == Event::rescuedKeptApartEnded)
        rescuedApart = event == Event::rescuedKeptApart;
    if (current == State::ended)
        rescuedElsewhere = rescuedApart = false;
    // Set by the event that leads into takingIn and kept as long as that state lasts; reaching any
    // other state clears it.
    if (event == Event::broughtDriveRead)
        brought = current == State::takingIn;
    else if (current != State::takingIn)
        brought = false;
    // What was found belongs to these two states and is dropped on leaving them.
    if (current != State::otherSet && current != State::olderCopy)
        there.reset();
    // Confirmed straight from otherSet or olderCopy, the set is used in place. With wayOnBegun in
    // between, the state before is takingIn, and the same confirmation sets the flag to false.
    if (current == State::present || current == State::driveBack) {
        if (event == Event::foundOwn)
            usedInPlace = false;
        else if (event == Event::foundSetUsed ||
                 (event == Event::wayOnConfirmed && (before == State::otherSet || before == State::olderCopy)))
            usedInPlace = true;
        else if (event == Event::wayOnConfirmed)
            usedInPlace = false;
    }
    return current;
}

State JournalsFolderState::meetSetThere(bool older, SetThere found) {
    meet(older ? Event::foundOlder : Event::foundOther);
    // Kept only if the event led to a state that asks about it. For a set already shown, meet()
    // gives waiting and `found` is dropped. It is stored after meet(), which would clear it in any
    // other state.
    if (current == State::otherSet || current == State::olderCopy)
        there = std::move(found);
    return current;
}

void JournalsFolderState::take(Verdict said, bool recordBegun) {
    verdict = said;
    // Passing false leaves begunHere as it is rather than clearing it.
    if (recordBegun)
        begunHere = true;
}

// The views point to string literals, so they stay valid after the call. A value outside the
// enumerators gives "?".
std::string_view JournalsFolderState::name(State state) {
    switch (state) {
    case State::starting: return "starting";
    case State::present: return "present";
    case State::readOnly: return "read-only";
    case State::waiting: return "waiting";
    case State::away: return "away";
    case State::unanswered: return "unanswered";
    case State::otherSet: return "another set";
    case State::olderCopy: return "an older copy";
    case State::takingIn: return "taking in";
    case State::driveBack: return "the drive back";
    case State::ended: return "ended";
    }
    return "?";
}

// Worded as things that happened, not after the enumerators: foundNothing reads "the drive gone",
// ownBackWithWords "the own drive back".
std::string_view JournalsFolderState::name(Event event) {
    switch (event) {
    case Event::start: return "a start";
    case Event::foundOwn: return "the own set found";
    case Event::foundSetUsed: return "the set used found";
    case Event::foundNothing: return "the drive gone";
    case Event::foundOther: return "another set found";
    case Event::foundOlder: return "an older copy found";
    case Event::lookUnanswered: return "a look unanswered";
    case Event::writeRefusedReadOnly: return "a write refused read-only";
    case Event::writeSucceeded: return "a write succeeded";
    case Event::copyInBegun: return "a copy in begun";
    case Event::copyInEnded: return "a copy in ended";
    case Event::broughtDriveRead: return "the drive brought onto read";
    case Event::setReadUnheld: return "the set taken up read unheld";
    case Event::wayOnBegun: return "a set chosen taken up";
    case Event::wayOnConfirmed: return "a way on confirmed";
    case Event::ownBackWithWords: return "the own drive back";
    case Event::driveBackConfirmed: return "the bring confirmed";
    case Event::driveBackDeclined: return "the bring declined";
    case Event::rescuedGoElsewhere: return "rescued words going into a journal not shown";
    case Event::rescuedWentElsewhere: return "rescued words gone into a journal not shown";
    case Event::rescuedKeptApart: return "rescued words kept apart";
    case Event::rescuedKeptApartEnded: return "rescued words' own journal made";
    case Event::end: return "an ending";
    }
    return "?";
}

} // namespace norvel
