// Linux side of the detour's memory: /proc/self/maps for protections and free address space,
// mmap with an address hint for memory near a target, mprotect, and dladdr for modules.

#if defined(__linux__)

#include "host/detour/fault_seam.hpp"
#include "host/detour/memory.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace zent::host::os {

namespace {

// The top of the 47-bit user address space; nothing is mapped for us above it.
constexpr std::uintptr_t userTop = 0x00007FFFFFFFF000ULL;
// mmap refuses the lowest pages (vm.mmap_min_addr).
constexpr std::uintptr_t userBottom = 0x10000;

unsigned parseProtection(const char* perms)
{
    unsigned protection = ProtectNone;
    if (perms[0] == 'r')
        protection |= ProtectRead;
    if (perms[1] == 'w')
        protection |= ProtectWrite;
    if (perms[2] == 'x')
        protection |= ProtectExecute;
    return protection;
}

int toSystemProtection(unsigned protection)
{
    int flags = PROT_NONE;
    if ((protection & ProtectRead) != 0)
        flags |= PROT_READ;
    if ((protection & ProtectWrite) != 0)
        flags |= PROT_WRITE;
    if ((protection & ProtectExecute) != 0)
        flags |= PROT_EXEC;
    return flags;
}

} // namespace

bool readMemoryMap(MemoryMap& map)
{
    std::vector<Region>& regions = map.regions;
    regions.clear();
    if (injectedFault(Call::ReadMaps))
        return false;
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return false;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long begin = 0;
        unsigned long long end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &begin, &end, perms) == 3)
            regions.push_back({static_cast<std::uintptr_t>(begin), static_cast<std::uintptr_t>(end),
                               parseProtection(perms)});
        // A line longer than the buffer (a long path) continues on the next read.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, maps)) {
        }
    }
    std::fclose(maps);
    std::sort(regions.begin(), regions.end(),
              [](const Region& a, const Region& b) { return a.begin < b.begin; });
    return true;
}

std::size_t pageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::optional<Region> findRegion(const MemoryMap& map, std::uintptr_t address)
{
    const auto after =
        std::upper_bound(map.regions.begin(), map.regions.end(), address,
                         [](std::uintptr_t at, const Region& region) { return at < region.begin; });
    if (after == map.regions.begin())
        return std::nullopt;
    const Region& region = *(after - 1);
    if (address >= region.end)
        return std::nullopt;
    return region;
}

void* allocateNear(std::uintptr_t low, std::uintptr_t high, std::size_t size, const MemoryMap& map)
{
    if (injectedFault(Call::Allocate))
        return nullptr;
    const std::uintptr_t page = pageSize();
    size = alignUp(size, page);
    low = alignUp(std::max(low, userBottom), page);
    high = alignDown(std::min(high, userTop - size), page);
    if (low > high)
        return nullptr;
    const std::uintptr_t middle = alignDown(low + (high - low) / 2, page);
    // The free address closest to the middle of the reachable span in each gap between mappings.
    std::vector<std::uintptr_t> candidates;
    std::uintptr_t gapBegin = userBottom;
    auto gapBefore = [&](const Region& region) {
        const std::uintptr_t gapEnd = alignDown(std::min(region.begin, userTop), page);
        if (gapEnd > gapBegin && gapEnd - gapBegin >= size) {
            const std::uintptr_t first = std::max(gapBegin, low);
            const std::uintptr_t last = std::min(gapEnd - size, high);
            if (first <= last)
                candidates.push_back(std::clamp(middle, first, last));
        }
        gapBegin = std::max(gapBegin, alignUp(region.end, page));
    };
    for (const Region& region : map.regions)
        gapBefore(region);
    gapBefore({userTop, userTop, ProtectNone});
    auto distance = [middle](std::uintptr_t at) { return at > middle ? at - middle : middle - at; };
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uintptr_t a, std::uintptr_t b) { return distance(a) < distance(b); });

    constexpr std::size_t attempts = 64;
    for (std::size_t i = 0; i < candidates.size() && i < attempts; ++i) {
        // A hint, never MAP_FIXED: the kernel may place the block elsewhere, which is checked.
        void* block = mmap(reinterpret_cast<void*>(candidates[i]), size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            continue;
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (at >= low && at <= high)
            return block;
        munmap(block, size);
    }
    return nullptr;
}

void release(void* block, std::size_t size)
{
    if (block != nullptr)
        munmap(block, alignUp(size, pageSize()));
}

std::size_t readSafely(std::uintptr_t from, void* to, std::size_t size)
{
    // The kernel reads the process's own memory and reports an unmapped page as a short read.
    iovec local = {to, size};
    iovec remote = {reinterpret_cast<void*>(from), size};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
}

bool protect(std::uintptr_t address, std::size_t size, unsigned protection)
{
    if (injectedFault(Call::Protect))
        return false;
    const PageSpan pages = pagesHolding(address, size);
    return mprotect(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin,
                    toSystemProtection(protection)) == 0;
}

std::uintptr_t moduleBase(const void* address)
{
    Dl_info info = {};
    if (dladdr(address, &info) == 0)
        return 0;
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

} // namespace zent::host::os

#endif
