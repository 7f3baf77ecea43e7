#pragma once
// The operating-system side of the detour's memory: page protection, the mappings, and memory
// near an address. One file per system implements it (memory_linux.cpp, memory_windows.cpp);
// the decoder and relocator never include a system header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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

/// `value` rounded down or up to a multiple of `alignment`, a power of two.
[[nodiscard]] constexpr std::uintptr_t alignDown(std::uintptr_t value, std::uintptr_t alignment)
{
    return value & ~(alignment - 1);
}
[[nodiscard]] constexpr std::uintptr_t alignUp(std::uintptr_t value, std::uintptr_t alignment)
{
    return alignDown(value + alignment - 1, alignment);
}

[[nodiscard]] std::size_t pageSize();

/// The whole pages that hold the bytes [address, address + size).
struct PageSpan {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};
[[nodiscard]] inline PageSpan pagesHolding(std::uintptr_t address, std::size_t size)
{
    const std::uintptr_t page = pageSize();
    return {alignDown(address, page), alignUp(address + size, page)};
}

/// The mappings of the process at one moment. On Linux a read of /proc/self/maps costs a
/// microsecond a mapping, so an operation reads it at most once and asks the snapshot; on
/// Windows the system is asked per address and the snapshot holds nothing.
struct MemoryMap {
    std::vector<Region> regions; ///< by address
};

/// Takes the snapshot; false when the mappings cannot be read (no file descriptor left).
[[nodiscard]] bool readMemoryMap(MemoryMap& map);

/// The mapping of `map` that holds `address`, or nothing when it is not mapped. Allocates
/// nothing: it may be asked while other threads are held.
[[nodiscard]] std::optional<Region> findRegion(const MemoryMap& map, std::uintptr_t address);

/// A zeroed, readable and writable block of `size` bytes (a multiple of the page size) whose
/// start lies in [low, high], placed in a gap of `map`; null when there is no such free
/// memory.
[[nodiscard]] void* allocateNear(std::uintptr_t low, std::uintptr_t high, std::size_t size,
                                 const MemoryMap& map);
void release(void* block, std::size_t size);

/// Copies up to `size` bytes from `from` to `to` and returns how many it copied: fewer when it
/// met a byte that cannot be read. Never faults, allocates nothing and takes no lock, so it may
/// read another thread's stack while that thread is held.
[[nodiscard]] std::size_t readSafely(std::uintptr_t from, void* to, std::size_t size);

/// Sets the protection of the pages that [address, address + size) touches.
[[nodiscard]] bool protect(std::uintptr_t address, std::size_t size, unsigned protection);

/// The base address of the loaded module (executable or shared library) whose image holds
/// `address`; 0 when no module does.
[[nodiscard]] std::uintptr_t moduleBase(const void* address);

} // namespace zent::host::os
