#pragma once
// The operating-system side of the detour: page protection, memory near an address, and
// holding the process's other threads while code is rewritten. One file per system implements
// it (os_linux.cpp, os_windows.cpp); the decoder and relocator never include a system header.

#include "zent/export.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zent::host::os {

/// Page protection bits, as the detour needs them.
enum Protection : unsigned {
    ProtectNone = 0,
    ProtectRead = 1,
    ProtectWrite = 2,
    ProtectExecute = 4,
};

/// One mapping of the address space: [begin, end) with its protection.
struct Region {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    unsigned protection = ProtectNone;
};

[[nodiscard]] std::size_t pageSize();

/// The mapping that holds `address`, or nothing when it is not mapped.
[[nodiscard]] std::optional<Region> findRegion(std::uintptr_t address);

/// A zeroed, readable and writable block of `size` bytes (a multiple of the page size) whose
/// start lies in [low, high]; null when there is no such free memory.
[[nodiscard]] void* allocateNear(std::uintptr_t low, std::uintptr_t high, std::size_t size);
void release(void* block, std::size_t size);

/// Sets the protection of the pages that [address, address + size) touches.
[[nodiscard]] bool protect(std::uintptr_t address, std::size_t size, unsigned protection);

/// Work done while every other thread is held. `work` must neither allocate nor take a lock: a
/// held thread may own the allocator's. `moveIp` is asked, after `work`, for each held thread's
/// instruction pointer and returns the address at which that thread is to go on.
struct HeldWork {
    bool (*work)(void* context) = nullptr;
    std::uintptr_t (*moveIp)(std::uintptr_t ip, void* context) = nullptr;
    void* context = nullptr;
};

/// Holds every other thread of the process, runs the work, moves the held threads' instruction
/// pointers and releases them. Returns false, without running the work, when some thread could
/// not be held within the hold timeout; `work`'s own result is left to the work's context.
/// Callers serialise these calls.
[[nodiscard]] bool withOtherThreadsHeld(const HeldWork& held);

/// How long withOtherThreadsHeld waits for every thread to stop (default two seconds).
ZENT_API void setHoldTimeout(std::uint32_t milliseconds);

/// How many held threads have been moved to another instruction so far (a figure for tests).
ZENT_API std::uint64_t movedThreadCount();

/// For the system files: the hold's time limit, and one more thread moved.
[[nodiscard]] std::uint32_t holdTimeoutMilliseconds();
void countMovedThread();

/// The operations a test can make fail, as though the system refused them.
enum class Call { Protect, Allocate, HoldThreads };
/// Test seam: when set, asked before each such call; returning true makes the call fail. It is
/// also asked while other threads are held, so it must neither allocate nor lock.
using FaultFilter = bool (*)(Call call);
ZENT_API void setFaultFilter(FaultFilter filter);
[[nodiscard]] bool injectedFault(Call call);

} // namespace zent::host::os
