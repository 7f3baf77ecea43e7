// Windows side of the detour's system layer: VirtualQuery for protections and free address
// space, VirtualAlloc at a free granule near a target, and SuspendThread over a snapshot of the
// process's threads while code is rewritten. Threads of other processes are never touched.

#if defined(_WIN32)

#include "host/detour/os.hpp"

#include "host/windows_api.hpp"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace zent::host::os {

namespace {

std::uintptr_t alignDown(std::uintptr_t value, std::uintptr_t alignment)
{
    return value & ~(alignment - 1);
}

std::uintptr_t alignUp(std::uintptr_t value, std::uintptr_t alignment)
{
    return alignDown(value + alignment - 1, alignment);
}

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
    if ((protect & PAGE_GUARD) != 0) {
        return ProtectNone;
    }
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
    if ((protection & ProtectExecute) != 0) {
        return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    }
    return write ? PAGE_READWRITE : read ? PAGE_READONLY : PAGE_NOACCESS;
}

// ---- holding the other threads ------------------------------------------------------------
//
// Each other thread of the process is suspended, listing the threads again until a listing
// shows no new one (a thread not held yet may have started another). Nothing of ours allocates
// while threads are held: a held thread may own the heap's lock. The held threads live in
// static storage; callers serialise the calls.

struct HeldThread {
    DWORD id = 0;
    HANDLE handle = nullptr;
    bool live = false; ///< false once the thread is found to have ended
};

constexpr std::size_t kMaxThreads = 4096;
HeldThread heldThreads[kMaxThreads];
std::size_t heldCount = 0;

constexpr DWORD kThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                THREAD_QUERY_LIMITED_INFORMATION;

bool isHeld(DWORD id)
{
    for (std::size_t i = 0; i < heldCount; ++i) {
        if (heldThreads[i].id == id) {
            return true;
        }
    }
    return false;
}

bool hasEnded(HANDLE thread)
{
    DWORD code = 0;
    return GetExitCodeThread(thread, &code) != 0 && code != STILL_ACTIVE;
}

void releaseHeldThreads()
{
    for (std::size_t i = 0; i < heldCount; ++i) {
        ResumeThread(heldThreads[i].handle);
        CloseHandle(heldThreads[i].handle);
    }
    heldCount = 0;
}

enum class Pass { Failed, NoneNew, SomeNew };

// Suspends every thread of this process in a fresh listing that is not held yet.
Pass holdListedThreads(DWORD process, DWORD self)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return Pass::Failed;
    }
    Pass result = Pass::NoneNew;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more != FALSE;
         entry.dwSize = sizeof entry, more = Thread32Next(snapshot, &entry)) {
        // The listing may hand back a record too short to name the owner; such a record is
        // not a thread we can judge.
        constexpr DWORD kNeeded =
            offsetof(THREADENTRY32, th32OwnerProcessID) + sizeof entry.th32OwnerProcessID;
        if (entry.dwSize < kNeeded || entry.th32OwnerProcessID != process ||
            entry.th32ThreadID == self || isHeld(entry.th32ThreadID)) {
            continue;
        }
        if (heldCount == kMaxThreads) {
            result = Pass::Failed;
            break;
        }
        const HANDLE thread = OpenThread(kThreadAccess, FALSE, entry.th32ThreadID);
        if (thread == nullptr) {
            if (GetLastError() == ERROR_INVALID_PARAMETER) {
                continue; // ended since the listing
            }
            result = Pass::Failed;
            break;
        }
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            const bool ended = hasEnded(thread);
            CloseHandle(thread);
            if (ended) {
                continue;
            }
            result = Pass::Failed;
            break;
        }
        heldThreads[heldCount++] = {entry.th32ThreadID, thread, true};
        result = Pass::SomeNew;
    }
    CloseHandle(snapshot);
    return result;
}

// SuspendThread only asks for the stop; reading a thread's context waits until it has
// happened. A thread that cannot be read and has not ended is not held.
bool confirmHeld()
{
    for (std::size_t i = 0; i < heldCount; ++i) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(heldThreads[i].handle, &context) == 0) {
            if (!hasEnded(heldThreads[i].handle)) {
                return false;
            }
            heldThreads[i].live = false;
        }
    }
    return true;
}

} // namespace

std::size_t pageSize()
{
    return systemInfo().dwPageSize;
}

std::optional<Region> findRegion(std::uintptr_t address)
{
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0 ||
        info.State != MEM_COMMIT) {
        return std::nullopt;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    return Region{begin, begin + info.RegionSize, fromSystemProtection(info.Protect)};
}

void* allocateNear(std::uintptr_t low, std::uintptr_t high, std::size_t size)
{
    if (injectedFault(Call::Allocate)) {
        return nullptr;
    }
    const SYSTEM_INFO& info = systemInfo();
    const std::uintptr_t page = info.dwPageSize;
    // A block made by VirtualAlloc starts on the allocation granularity (64 KiB), not a page.
    const std::uintptr_t granularity = info.dwAllocationGranularity;
    const std::uintptr_t bottom =
        alignUp(reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress), granularity);
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress);
    size = alignUp(size, page);
    if (size == 0 || top - bottom < size || low > top || high < bottom) {
        return nullptr;
    }
    low = alignUp(std::max(low, bottom), granularity);
    high = alignDown(std::min(high, top + 1 - size), granularity);
    if (low > high) {
        return nullptr;
    }
    const std::uintptr_t middle = alignDown(low + (high - low) / 2, granularity);

    // The free start closest to the middle of the reachable span in each free region.
    std::vector<std::uintptr_t> candidates;
    for (std::uintptr_t at = low; at <= high;) {
        MEMORY_BASIC_INFORMATION region = {};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) {
            break;
        }
        const auto begin = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
        const std::uintptr_t end = begin + region.RegionSize;
        if (end <= at) {
            break;
        }
        if (region.State == MEM_FREE) {
            const std::uintptr_t first = std::max(alignUp(begin, granularity), low);
            if (end >= size && first <= end - size) {
                const std::uintptr_t last = std::min(alignDown(end - size, granularity), high);
                if (first <= last) {
                    candidates.push_back(std::clamp(middle, first, last));
                }
            }
        }
        at = end;
    }
    auto distance = [middle](std::uintptr_t at) { return at > middle ? at - middle : middle - at; };
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uintptr_t a, std::uintptr_t b) { return distance(a) < distance(b); });

    // Another thread may take a free region between the look and the allocation: try a few.
    constexpr std::size_t kAttempts = 64;
    for (std::size_t i = 0; i < candidates.size() && i < kAttempts; ++i) {
        void* block = VirtualAlloc(reinterpret_cast<void*>(candidates[i]), size,
                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (block == nullptr) {
            continue;
        }
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (at >= low && at <= high) {
            return block; // committed memory comes zeroed
        }
        VirtualFree(block, 0, MEM_RELEASE);
    }
    return nullptr;
}

void release(void* block, std::size_t)
{
    if (block != nullptr) {
        VirtualFree(block, 0, MEM_RELEASE); // a whole reservation goes at once, size 0
    }
}

bool protect(std::uintptr_t address, std::size_t size, unsigned protection)
{
    if (injectedFault(Call::Protect)) {
        return false;
    }
    const std::uintptr_t page = pageSize();
    const std::uintptr_t begin = alignDown(address, page);
    const std::uintptr_t end = alignUp(address + size, page);
    DWORD previous = 0;
    if (VirtualProtect(reinterpret_cast<void*>(begin), end - begin, toSystemProtection(protection),
                       &previous) == 0) {
        return false;
    }
    // Code written through a data view must be announced before it runs.
    if ((protection & ProtectExecute) != 0) {
        FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<const void*>(begin),
                              end - begin);
    }
    return true;
}

bool withOtherThreadsHeld(const HeldWork& held)
{
    if (injectedFault(Call::HoldThreads)) {
        return false;
    }
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    const ULONGLONG deadline = GetTickCount64() + holdTimeoutMilliseconds();
    heldCount = 0;

    bool ok = true;
    for (;;) {
        const Pass pass = holdListedThreads(process, self);
        if (pass == Pass::Failed) {
            ok = false;
            break;
        }
        if (pass == Pass::NoneNew) {
            break;
        }
        if (GetTickCount64() > deadline) {
            ok = false;
            break;
        }
    }
    ok = ok && confirmHeld();

    if (ok) {
        held.work(held.context);
        for (std::size_t i = 0; held.moveIp != nullptr && i < heldCount; ++i) {
            if (!heldThreads[i].live) {
                continue;
            }
            CONTEXT context = {};
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(heldThreads[i].handle, &context) == 0) {
                continue;
            }
            const auto ip = static_cast<std::uintptr_t>(context.Rip);
            const std::uintptr_t moved = held.moveIp(ip, held.context);
            if (moved != ip) {
                context.Rip = moved;
                if (SetThreadContext(heldThreads[i].handle, &context) != 0) {
                    countMovedThread();
                }
            }
        }
    }

    releaseHeldThreads();
    return ok;
}

} // namespace zent::host::os

#endif
