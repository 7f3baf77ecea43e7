#pragma once
// Holding the process's other threads while code is rewritten, and moving those that stand in
// rewritten code. One file per system implements it (thread_hold_linux.cpp: a real-time signal;
// thread_hold_windows.cpp: SuspendThread); thread_hold.cpp keeps what they share.

#include "zent/export.hpp"

#include <cstdint>

namespace zent::host::os {

/// Work done while every other thread is held. `work` must neither allocate nor take a lock: a
/// held thread may own the allocator's. `moveIp` is asked, after `work`, for each held thread's
/// instruction and stack pointers and returns the address at which that thread is to go on.
struct HeldWork {
    bool (*work)(void* context) = nullptr;
    std::uintptr_t (*moveIp)(std::uintptr_t ip, std::uintptr_t sp, void* context) = nullptr;
    void* context = nullptr;
};

/// Why the other threads could not be held.
enum class HoldFailure {
    None,
    Injected,      ///< the test seam said so
    NoSignal,      ///< Linux: every real-time signal is someone else's (handled, blocked)
    ListingFailed, ///< the process's threads could not be listed or one could not be reached
    TimedOut,      ///< some thread did not stop within the hold timeout
};

/// Holds every other thread of the process, runs the work, moves the held threads' instruction
/// pointers and releases them. Returns false, without running the work, when some thread could
/// not be held within the hold timeout; `work`'s own result is left to the work's context.
/// The game's threads stand still for at most the hold timeout. Callers serialise these calls.
[[nodiscard]] bool withOtherThreadsHeld(const HeldWork& held, HoldFailure& failure);

/// No detour is left that may need threads held: what holding took from the process (on
/// Linux, the hold signal's action) is given back, unless a signal of ours may still arrive.
/// Callers serialise this with withOtherThreadsHeld.
void releaseHoldResources();

/// How long withOtherThreadsHeld waits for every thread to stop; see thread_hold.cpp for the
/// default and why.
ZENT_API void setHoldTimeout(std::uint32_t milliseconds);
[[nodiscard]] ZENT_API std::uint32_t holdTimeoutMilliseconds();

/// How many held threads have been moved to another instruction so far (a figure for tests).
ZENT_API std::uint64_t movedThreadCount();
/// For the system files: one more thread moved.
void countMovedThread();
/// For the system files: withOtherThreadsHeld past the test seam.
[[nodiscard]] bool holdOtherThreads(const HeldWork& held, HoldFailure& failure);

} // namespace zent::host::os
