// What every system's thread holding shares: the test seam, the hold's time limit and its
// figures.

#include "host/detour/thread_hold.hpp"

#include "host/detour/fault_seam.hpp"

#include <atomic>

namespace zent::host::os {

namespace {
// While the detour waits for the last thread to stop, the threads that did stop stand still:
// the game freezes for as long as the wait lasts. Healthy threads answer within microseconds,
// and a thousand of them within about 30 ms; a thread that is runnable but not running on a
// busy machine waits one scheduling period, tens of milliseconds. Half a second leaves ten
// times that and is a hitch, not a hang, when some thread will never answer.
constexpr std::uint32_t defaultHoldTimeoutMs = 500;

std::atomic<std::uint32_t> holdTimeoutMs{defaultHoldTimeoutMs};
std::atomic<std::uint64_t> movedThreads{0};
} // namespace

void setHoldTimeout(std::uint32_t milliseconds)
{
    holdTimeoutMs.store(milliseconds);
}

std::uint32_t holdTimeoutMilliseconds()
{
    return holdTimeoutMs.load();
}

std::uint64_t movedThreadCount()
{
    return movedThreads.load();
}

void countMovedThread()
{
    movedThreads.fetch_add(1);
}

bool withOtherThreadsHeld(const HeldWork& held, HoldFailure& failure)
{
    failure = HoldFailure::None;
    if (injectedFault(Call::HoldThreads)) {
        failure = HoldFailure::Injected;
        return false;
    }
    return holdOtherThreads(held, failure);
}

} // namespace zent::host::os
