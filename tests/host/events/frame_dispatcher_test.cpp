#include "host/events/frame_dispatcher.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zent::EventCallback;
using zent::FrameEvent;
using zent::host::FrameDispatcher;

struct Seen {
    void* user;
    double elapsed;
    bool blocked;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen;

void record(void* user, const FrameEvent& event)
{
    seen.push_back({user, event.elapsed, event.blocked});
}

TEST(FrameDispatcher, DeliversOneEventPerFrameToEachEntryWithItsUserPointer)
{
    seen.clear();
    FrameDispatcher frames;
    int first = 0;
    int second = 0;
    ASSERT_EQ(frames.registry().frameCallbacks, &frames.callbacks());
    frames.registry().frameCallbacks->push_back({&record, &first});
    frames.registry().frameCallbacks->push_back({&record, &second});

    frames.dispatch({1.0 / 60, true});
    frames.dispatch({0.25, false});

    EXPECT_EQ(seen, (std::vector<Seen>{{&first, 1.0 / 60, true},
                                       {&second, 1.0 / 60, true},
                                       {&first, 0.25, false},
                                       {&second, 0.25, false}}));
}

TEST(FrameDispatcher, AnEntryPutInBothListsRunsOncePerFrame)
{
    seen.clear();
    FrameDispatcher frames;
    int plugin = 0;
    zent::EventRegistry& registry = frames.registry();
    registry.frameCallbacks->push_back({&record, &plugin});
    registry.legacyFrameCallbacks.push_back({&record, &plugin});

    frames.dispatch({0.5, false});
    EXPECT_EQ(seen, (std::vector<Seen>{{&plugin, 0.5, false}}));
}

FrameDispatcher* growing = nullptr;

void registerMore(void* user, const FrameEvent& event)
{
    record(user, event);
    for (int i = 0; i < 32; ++i) // enough to move the list in memory
        growing->registry().frameCallbacks->push_back({&record, nullptr});
}

TEST(FrameDispatcher, EntriesAddedDuringAFrameStartWithTheNextFrame)
{
    seen.clear();
    FrameDispatcher frames;
    growing = &frames;
    int self = 0;
    frames.registry().frameCallbacks->push_back({&registerMore, &self});
    frames.registry().frameCallbacks->push_back({nullptr, &self}); // an empty slot is skipped

    frames.dispatch({0.1, false});
    EXPECT_EQ(seen.size(), 1u);
    growing = nullptr;
}

FrameDispatcher* shrinking = nullptr;

void unregisterAll(void* user, const FrameEvent& event)
{
    record(user, event);
    shrinking->registry().frameCallbacks->clear();
}

// A callback may take entries out of the list (its own included): the ones removed are not
// called from the stale slots they left, in this frame or later.
TEST(FrameDispatcher, EntriesRemovedDuringAFrameAreNotCalled)
{
    seen.clear();
    FrameDispatcher frames;
    shrinking = &frames;
    int first = 0;
    int second = 0;
    frames.registry().frameCallbacks->push_back({&unregisterAll, &first});
    frames.registry().frameCallbacks->push_back({&record, &second});

    frames.dispatch({0.1, false});
    frames.dispatch({0.2, false});
    EXPECT_EQ(seen, (std::vector<Seen>{{&first, 0.1, false}}));
    shrinking = nullptr;
}

} // namespace
