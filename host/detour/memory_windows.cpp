// Windows side of the detour's memory: VirtualQuery for protections and free address space,
// VirtualAlloc at a free granule near a target, VirtualProtect, and the module that holds an
// address.

#if defined(_WIN32)

#include "host/detour/fault_seam.hpp"
#include "host/detour/memory.hpp"

#include "host/windows_api.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace zent::host::os {

namespace {

const SYSTEM_INFO& systemInfo()
{
    static const SYSTEM_INFO info = [] {
        SYSTEM_INFO read = {};
        GetSystemInfo(&read);
        return read;
    }();
    return info;
}

unsigned fromSystemProtection(DWORD protect)
{
    // A guard page raises an exception on its first touch: as good as unreadable to us.
    if ((protect & PAGE_GUARD) != 0)
        return ProtectNone;
    switch (protect & 0xFF) {
    case PAGE_READONLY: return ProtectRead;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: return ProtectRead | ProtectWrite;
    case PAGE_EXECUTE: return ProtectExecute;
    case PAGE_EXECUTE_READ: return ProtectRead | ProtectExecute;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: return ProtectRead | ProtectWrite | ProtectExecute;
    default: return ProtectNone;
    }
}

// Windows has no write-only pages: writable means readable too.
DWORD toSystemProtection(unsigned protection)
{
    const bool read = (protection & ProtectRead) != 0;
    const bool write = (protection & ProtectWrite) != 0;
    if ((protection & ProtectExecute) != 0)
        return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    return write ? PAGE_READWRITE : read ? PAGE_READONLY : PAGE_NOACCESS;
}

/// Calls `visit(region, begin, end)` for each region VirtualQuery gives from the one holding
/// `from` to the one holding `to`.
template <class Visit> void forEachRegion(std::uintptr_t from, std::uintptr_t to, Visit visit)
{
    for (std::uintptr_t at = from; at <= to;) {
        MEMORY_BASIC_INFORMATION region = {};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0)
            break;
        const auto begin = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
        const std::uintptr_t end = begin + region.RegionSize;
        if (end <= at)
            break;
        visit(region, begin, end);
        at = end;
    }
}

} // namespace

std::size_t pageSize()
{
    return systemInfo().dwPageSize;
}

bool readMemoryMap(MemoryMap& map)
{
    // One walk of the address space with VirtualQuery, as Linux reads /proc/self/maps once:
    // committed memory with its protection, reserved memory as mapped but inaccessible.
    std::vector<Region>& regions = map.regions;
    regions.clear();
    if (injectedFault(Call::ReadMaps))
        return false;
    const SYSTEM_INFO& info = systemInfo();
    forEachRegion(
        reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress),
        reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress),
        [&](const MEMORY_BASIC_INFORMATION& region, std::uintptr_t begin, std::uintptr_t end) {
            if (region.State == MEM_COMMIT)
                regions.push_back({begin, end, fromSystemProtection(region.Protect)});
            else if (region.State == MEM_RESERVE)
                regions.push_back({begin, end, ProtectNone});
        });
    return true;
}

std::optional<Region> findRegion(const MemoryMap& map, std::uintptr_t address)
{
    const auto after =
        std::upper_bound(map.regions.begin(), map.regions.end(), address,
                         [](std::uintptr_t at, const Region& region) { return at < region.begin; });
    if (after == map.regions.begin() || address >= (after - 1)->end)
        return std::nullopt;
    return *(after - 1);
}

void* allocateNear(std::uintptr_t low, std::uintptr_t high, std::size_t size, const MemoryMap&)
{
    // The free regions are looked up anew: the snapshot tells mapped from unmapped, and a
    // reserved region, which it holds as mapped, cannot take a block either way.
    if (injectedFault(Call::Allocate))
        return nullptr;
    const SYSTEM_INFO& info = systemInfo();
    const std::uintptr_t page = info.dwPageSize;
    // A block made by VirtualAlloc starts on the allocation granularity (64 KiB), not a page.
    const std::uintptr_t granularity = info.dwAllocationGranularity;
    const std::uintptr_t bottom =
        alignUp(reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress), granularity);
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress);
    size = alignUp(size, page);
    if (size == 0 || top - bottom < size || low > top || high < bottom)
        return nullptr;
    low = alignUp(std::max(low, bottom), granularity);
    high = alignDown(std::min(high, top + 1 - size), granularity);
    if (low > high)
        return nullptr;
    const std::uintptr_t middle = alignDown(low + (high - low) / 2, granularity);

    // The free start closest to the middle of the reachable span in each free region.
    std::vector<std::uintptr_t> candidates;
    forEachRegion(
        low, high,
        [&](const MEMORY_BASIC_INFORMATION& region, std::uintptr_t begin, std::uintptr_t end) {
            if (region.State != MEM_FREE)
                return;
            const std::uintptr_t first = std::max(alignUp(begin, granularity), low);
            if (end >= size && first <= end - size) {
                const std::uintptr_t last = std::min(alignDown(end - size, granularity), high);
                if (first <= last)
                    candidates.push_back(std::clamp(middle, first, last));
            }
        });
    auto distance = [middle](std::uintptr_t at) { return at > middle ? at - middle : middle - at; };
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uintptr_t a, std::uintptr_t b) { return distance(a) < distance(b); });

    // Another thread may take a free region between the look and the allocation: try a few.
    constexpr std::size_t attempts = 64;
    for (std::size_t i = 0; i < candidates.size() && i < attempts; ++i) {
        void* block = VirtualAlloc(reinterpret_cast<void*>(candidates[i]), size,
                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (block == nullptr)
            continue;
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (at >= low && at <= high)
            return block; // committed memory comes zeroed
        VirtualFree(block, 0, MEM_RELEASE);
    }
    return nullptr;
}

void release(void* block, std::size_t)
{
    if (block != nullptr)
        VirtualFree(block, 0, MEM_RELEASE); // a whole reservation goes at once, size 0
}

std::size_t readSafely(std::uintptr_t from, void* to, std::size_t size)
{
    // Page by page: a read that meets an unreadable page copies nothing of it.
    const std::uintptr_t page = pageSize();
    std::size_t copied = 0;
    while (copied < size) {
        const std::uintptr_t at = from + copied;
        const std::size_t chunk = std::min<std::size_t>(size - copied, alignUp(at + 1, page) - at);
        SIZE_T got = 0;
        if (ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at),
                              static_cast<std::byte*>(to) + copied, chunk, &got) == 0 ||
            got != chunk)
            break;
        copied += chunk;
    }
    return copied;
}

bool protect(std::uintptr_t address, std::size_t size, unsigned protection)
{
    if (injectedFault(Call::Protect))
        return false;
    const PageSpan pages = pagesHolding(address, size);
    DWORD previous = 0;
    if (VirtualProtect(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin,
                       toSystemProtection(protection), &previous) == 0)
        return false;
    // Code written through a data view must be announced before it runs.
    if ((protection & ProtectExecute) != 0)
        FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<const void*>(pages.begin),
                              pages.end - pages.begin);
    return true;
}

std::uintptr_t moduleBase(const void* address)
{
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) == 0)
        return 0;
    return reinterpret_cast<std::uintptr_t>(module);
}

} // namespace zent::host::os

#endif
