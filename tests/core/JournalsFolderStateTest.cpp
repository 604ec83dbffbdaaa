// The journals' folder's state beside its table (tested through the library in the library's tests):
// what it keeps of the path and of the record, and the flags of work under way, each as long as it holds.
#include "core/JournalsFolderState.h"

#include <gtest/gtest.h>

using norvel::JournalsFolderState;
using State = JournalsFolderState::State;
using Event = JournalsFolderState::Event;

namespace {

// Every state meets every event: an ending ends each, nothing leaves the end, and nothing is written
// where nothing is shown.
TEST(FolderStateKeeps, EveryStateMeetsEveryEvent) {
    for (int s = int(State::starting); s <= int(State::ended); ++s)
        for (int e = int(Event::start); e <= int(Event::end); ++e) {
            const auto state = State(s);
            const auto event = Event(e);
            SCOPED_TRACE(std::string(JournalsFolderState::name(state)) + " × " + std::string(JournalsFolderState::name(event)));
            const State next = JournalsFolderState::next(state, event);
            EXPECT_NE(JournalsFolderState::name(next), "?");
            if (event == Event::end || state == State::ended) {
                EXPECT_EQ(next, State::ended);
            }
            const auto answer = JournalsFolderState::answer(next);
            EXPECT_TRUE(!answer.write || answer.show);
            EXPECT_TRUE(!answer.catalogShut || !answer.show);
        }
}

// What a look found at the path that is not the trader's set is kept while the state says so, to know it
// again without reading it; what the record said of the set taken up lasts until the next start.
TEST(FolderStateKeeps, WhatWasMetAtThePathAndTheRecordsAnswerAsLongAsTheyHold) {
    using Verdict = JournalsFolderState::Verdict;
    struct Case {
        const char* name;
        bool older;
        std::vector<Event> after;
        bool kept;
    };
    const Case cases[] = {
        {"another set met", false, {}, true},
        {"an older copy met", true, {}, true},
        {"looked at again, still there", false, {Event::foundOther}, true},
        {"a copy in begun over it", false, {Event::copyInBegun}, true},
        {"a start", true, {Event::start}, false},
        {"the set there chosen", false, {Event::wayOnBegun}, false},
        {"an ending", true, {Event::end}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalsFolderState state;
        JournalsFolderState::SetThere there;
        there.device = 3;
        there.names = {"Someone else's"};
        EXPECT_EQ(state.meetSetThere(c.older, there), c.older ? State::olderCopy : State::otherSet);
        for (const Event event : c.after)
            state.meet(event);
        ASSERT_EQ(state.setThere() != nullptr, c.kept);
        if (c.kept) {
            EXPECT_EQ(state.setThere()->names, there.names);
        }
    }
    // Met while the own set is shown, it is not kept: the words wait for the own folder.
    JournalsFolderState shown;
    shown.meet(Event::foundOwn);
    EXPECT_EQ(shown.meetSetThere(false, {}), State::waiting);
    EXPECT_EQ(shown.setThere(), nullptr);

    // Rescued words on their way: into a journal not shown and into one of their own, each alone.
    JournalsFolderState rescuing;
    rescuing.meet(Event::foundOwn);
    rescuing.meet(Event::rescuedGoElsewhere);
    rescuing.meet(Event::rescuedKeptApart);
    EXPECT_TRUE(rescuing.rescuedGoingElsewhere());
    EXPECT_TRUE(rescuing.keepingRescuedApart());
    rescuing.meet(Event::rescuedWentElsewhere);
    EXPECT_FALSE(rescuing.rescuedGoingElsewhere());
    EXPECT_TRUE(rescuing.keepingRescuedApart());
    rescuing.meet(Event::foundNothing);
    EXPECT_TRUE(rescuing.keepingRescuedApart()) << "its answer still comes";
    rescuing.meet(Event::rescuedKeptApartEnded);
    EXPECT_FALSE(rescuing.keepingRescuedApart());

    JournalsFolderState taken;
    taken.take(Verdict::unrecorded, true);
    taken.holdSet("set-1");
    taken.meet(Event::foundOwn);
    EXPECT_EQ(taken.takenVerdict(), Verdict::unrecorded);
    taken.meet(Event::start);
    EXPECT_EQ(taken.takenVerdict(), std::nullopt);
    // Said from then on; the set held goes on with the next look.
    taken.take(Verdict::own, false);
    EXPECT_TRUE(taken.recordBegunHere());
    EXPECT_EQ(taken.heldSet(), "set-1");
}

} // namespace
