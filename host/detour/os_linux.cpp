// Linux side of the detour's system layer: /proc/self/maps for protections and free address
// space, mmap with an address hint for memory near a target, and a real-time signal that
// holds every other thread while code is rewritten. No support for ptrace-stopped threads.

#if defined(__linux__)

#include "host/detour/os.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace zent::host::os {

namespace {

// The top of the 47-bit user address space; nothing is mapped for us above it.
constexpr std::uintptr_t kUserTop = 0x00007FFFFFFFF000ULL;
// mmap refuses the lowest pages (vm.mmap_min_addr).
constexpr std::uintptr_t kUserBottom = 0x10000;

std::uintptr_t alignDown(std::uintptr_t value, std::uintptr_t alignment)
{
    return value & ~(alignment - 1);
}

std::uintptr_t alignUp(std::uintptr_t value, std::uintptr_t alignment)
{
    return alignDown(value + alignment - 1, alignment);
}

unsigned parseProtection(const char* perms)
{
    unsigned protection = ProtectNone;
    if (perms[0] == 'r') {
        protection |= ProtectRead;
    }
    if (perms[1] == 'w') {
        protection |= ProtectWrite;
    }
    if (perms[2] == 'x') {
        protection |= ProtectExecute;
    }
    return protection;
}

std::vector<Region> readMaps()
{
    std::vector<Region> regions;
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return regions;
    }
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long begin = 0;
        unsigned long long end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &begin, &end, perms) == 3) {
            regions.push_back({static_cast<std::uintptr_t>(begin), static_cast<std::uintptr_t>(end),
                               parseProtection(perms)});
        }
        // A line longer than the buffer (a long path) continues on the next read.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, maps)) {
        }
    }
    std::fclose(maps);
    std::sort(regions.begin(), regions.end(),
              [](const Region& a, const Region& b) { return a.begin < b.begin; });
    return regions;
}

int toSystemProtection(unsigned protection)
{
    int flags = PROT_NONE;
    if ((protection & ProtectRead) != 0) {
        flags |= PROT_READ;
    }
    if ((protection & ProtectWrite) != 0) {
        flags |= PROT_WRITE;
    }
    if ((protection & ProtectExecute) != 0) {
        flags |= PROT_EXEC;
    }
    return flags;
}

// ---- holding the other threads ------------------------------------------------------------
//
// Each other thread gets a real-time signal whose handler reports its interrupted context and
// waits on a futex until the patch is written. While threads are held nothing here allocates
// or locks: a held thread may own the allocator's lock. Everything the handler touches is
// static and lock-free, and the handler stays installed for good, so a signal that arrives
// late (after a timeout) finds it and returns at once.

enum SlotState : std::uint32_t { SlotSent, SlotHeld, SlotLeft, SlotGone };

struct Slot {
    std::atomic<pid_t> tid{0};
    std::atomic<std::uint32_t> state{SlotGone};
    std::atomic<ucontext_t*> context{nullptr};
};

constexpr std::uint32_t kMaxThreads = 4096;
Slot slots[kMaxThreads];
std::atomic<std::uint32_t> slotCount{0};
std::atomic<bool> holding{false};
std::atomic<std::uint32_t> session{0};
std::atomic<std::uint32_t> releasedSession{0}; // futex word
std::atomic<int> inHandler{0};
int holdSignal = 0;
bool handlerInstalled = false;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

pid_t currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

std::uint32_t* futexWord()
{
    return reinterpret_cast<std::uint32_t*>(&releasedSession);
}

void onHoldSignal(int, siginfo_t*, void* context)
{
    const int savedErrno = errno;
    inHandler.fetch_add(1);
    if (holding.load()) {
        const std::uint32_t id = session.load();
        const pid_t self = currentTid();
        const std::uint32_t count = slotCount.load();
        for (std::uint32_t i = 0; i < count; ++i) {
            Slot& slot = slots[i];
            if (slot.tid.load() != self) {
                continue;
            }
            if (slot.state.load() == SlotSent) {
                slot.context.store(static_cast<ucontext_t*>(context));
                slot.state.store(SlotHeld);
                for (;;) {
                    const std::uint32_t seen = releasedSession.load();
                    if (seen == id) {
                        break;
                    }
                    syscall(SYS_futex, futexWord(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
                }
                slot.state.store(SlotLeft);
            }
            break;
        }
    }
    inHandler.fetch_sub(1);
    errno = savedErrno;
}

bool installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        holdSignal = SIGRTMIN + 5;
        struct sigaction action = {};
        action.sa_sigaction = onHoldSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        handlerInstalled = sigaction(holdSignal, &action, nullptr) == 0;
    });
    return handlerInstalled;
}

std::int64_t nowNanoseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleepFor(long nanoseconds)
{
    timespec delay = {0, nanoseconds};
    syscall(SYS_nanosleep, &delay, nullptr);
}

int sendSignal(pid_t pid, pid_t tid, int signal)
{
    return syscall(SYS_tgkill, pid, tid, signal) == 0 ? 0 : errno;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// ThreadSanitizer runs a background thread of its own that blocks every signal, so it can
// never be held; it runs no code of the process's, so it need not be. Only under that
// sanitizer is a thread that blocks the hold signal taken for the sanitizer's: elsewhere it
// may be a thread of the game, and the hold must wait for it (or time out). Raw system calls
// only, as for the listing.
bool sanitizerOwnThread(pid_t tid)
{
    if (!kUnderThreadSanitizer) {
        return false;
    }
    char path[64] = "/proc/self/task/";
    std::size_t at = std::strlen(path);
    char digits[16];
    std::size_t count = 0;
    for (pid_t rest = tid; rest > 0 && count < sizeof digits; rest /= 10) {
        digits[count++] = static_cast<char>('0' + rest % 10);
    }
    while (count > 0) {
        path[at++] = digits[--count];
    }
    std::memcpy(path + at, "/status", sizeof "/status");
    const int file = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (file < 0) {
        return false;
    }
    char text[4096];
    const long got = syscall(SYS_read, file, text, sizeof text - 1);
    syscall(SYS_close, file);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    const char* field = std::strstr(text, "SigBlk:");
    if (field == nullptr) {
        return false;
    }
    field += std::strlen("SigBlk:");
    std::uint64_t blocked = 0;
    for (; *field == ' ' || *field == '\t'; ++field) {
    }
    for (;; ++field) {
        const char digit = *field;
        std::uint64_t value = 0;
        if (digit >= '0' && digit <= '9') {
            value = static_cast<std::uint64_t>(digit - '0');
        } else if (digit >= 'a' && digit <= 'f') {
            value = static_cast<std::uint64_t>(digit - 'a' + 10);
        } else {
            break;
        }
        blocked = blocked << 4 | value;
    }
    return (blocked >> (holdSignal - 1) & 1) != 0;
}

struct DirectoryEntry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Signals every thread listed in /proc/self/task that is not held yet. Raw system calls only:
// this runs while some threads are already held.
bool signalNewThreads(pid_t pid, pid_t self, int& signalled)
{
    const int directory = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory < 0) {
        return false;
    }
    bool ok = true;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, directory, buffer, sizeof buffer);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
            at += entry->length;
            pid_t tid = 0;
            const char* digit = entry->name;
            for (; *digit >= '0' && *digit <= '9'; ++digit) {
                tid = tid * 10 + (*digit - '0');
            }
            if (*digit != '\0' || tid == 0 || tid == self) {
                continue;
            }
            if (sanitizerOwnThread(tid)) {
                continue;
            }
            const std::uint32_t count = slotCount.load();
            Slot* slot = nullptr;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (slots[i].tid.load() == tid) {
                    slot = &slots[i];
                    break;
                }
            }
            if (slot != nullptr && slot->state.load() != SlotGone) {
                continue;
            }
            if (slot == nullptr) {
                if (count == kMaxThreads) {
                    ok = false;
                    break;
                }
                slot = &slots[count];
                slot->tid.store(tid);
                slot->context.store(nullptr);
                slot->state.store(SlotSent);
                slotCount.store(count + 1);
            } else {
                // A listed thread we took for gone: its number has been given to a new thread.
                slot->state.store(SlotSent);
            }
            const int error = sendSignal(pid, tid, holdSignal);
            if (error == ESRCH) {
                slot->state.store(SlotGone);
            } else if (error != 0) {
                ok = false;
                break;
            } else {
                ++signalled;
            }
        }
        if (!ok) {
            break;
        }
    }
    syscall(SYS_close, directory);
    return ok;
}

// Held threads answer within microseconds: spin a little before sleeping between looks.
void backOff(int round)
{
    if (round < 2000) {
        __builtin_ia32_pause();
    } else {
        sleepFor(20'000);
    }
}

bool waitUntilAllHeld(pid_t pid, std::int64_t deadline)
{
    for (int round = 0;; ++round) {
        bool all = true;
        // Asking the kernel whether a thread still exists costs a system call: not every round.
        const bool lookForExits = round % 256 == 255;
        const std::uint32_t count = slotCount.load();
        for (std::uint32_t i = 0; i < count; ++i) {
            Slot& slot = slots[i];
            if (slot.state.load() != SlotSent) {
                continue;
            }
            // A thread that exits with signals blocked never answers; it is simply gone.
            if (lookForExits && sendSignal(pid, slot.tid.load(), 0) == ESRCH) {
                std::uint32_t expected = SlotSent;
                slot.state.compare_exchange_strong(expected, SlotGone);
            } else {
                all = false;
            }
        }
        if (all) {
            return true;
        }
        if (round % 64 == 63 && nowNanoseconds() > deadline) {
            return false;
        }
        backOff(round);
    }
}

} // namespace

std::size_t pageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::optional<Region> findRegion(std::uintptr_t address)
{
    for (const Region& region : readMaps()) {
        if (address >= region.begin && address < region.end) {
            return region;
        }
    }
    return std::nullopt;
}

void* allocateNear(std::uintptr_t low, std::uintptr_t high, std::size_t size)
{
    if (injectedFault(Call::Allocate)) {
        return nullptr;
    }
    const std::uintptr_t page = pageSize();
    size = alignUp(size, page);
    low = alignUp(std::max(low, kUserBottom), page);
    high = alignDown(std::min(high, kUserTop - size), page);
    if (low > high) {
        return nullptr;
    }
    const std::uintptr_t middle = alignDown(low + (high - low) / 2, page);
    std::vector<Region> regions = readMaps();
    regions.push_back({kUserTop, kUserTop, ProtectNone});

    // The free address closest to the middle of the reachable span in each gap between mappings.
    std::vector<std::uintptr_t> candidates;
    std::uintptr_t gapBegin = kUserBottom;
    for (const Region& region : regions) {
        const std::uintptr_t gapEnd = alignDown(std::min(region.begin, kUserTop), page);
        if (gapEnd > gapBegin && gapEnd - gapBegin >= size) {
            const std::uintptr_t first = std::max(gapBegin, low);
            const std::uintptr_t last = std::min(gapEnd - size, high);
            if (first <= last) {
                candidates.push_back(std::clamp(middle, first, last));
            }
        }
        gapBegin = std::max(gapBegin, alignUp(region.end, page));
    }
    auto distance = [middle](std::uintptr_t at) { return at > middle ? at - middle : middle - at; };
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uintptr_t a, std::uintptr_t b) { return distance(a) < distance(b); });

    constexpr std::size_t kAttempts = 64;
    for (std::size_t i = 0; i < candidates.size() && i < kAttempts; ++i) {
        // A hint, never MAP_FIXED: the kernel may place the block elsewhere, which is checked.
        void* block = mmap(reinterpret_cast<void*>(candidates[i]), size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            continue;
        }
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (at >= low && at <= high) {
            return block;
        }
        munmap(block, size);
    }
    return nullptr;
}

void release(void* block, std::size_t size)
{
    if (block != nullptr) {
        munmap(block, alignUp(size, pageSize()));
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
    return mprotect(reinterpret_cast<void*>(begin), end - begin, toSystemProtection(protection)) ==
           0;
}

bool withOtherThreadsHeld(const HeldWork& held)
{
    if (injectedFault(Call::HoldThreads) || !installHandler()) {
        return false;
    }
    const pid_t pid = getpid();
    const pid_t self = currentTid();
    const std::uint32_t id = session.load() + 1;
    slotCount.store(0);
    session.store(id);
    holding.store(true);

    const std::int64_t deadline =
        nowNanoseconds() + static_cast<std::int64_t>(holdTimeoutMilliseconds()) * 1'000'000;
    bool ok = true;
    // Threads started by a thread that was not held yet show up in a later listing.
    for (;;) {
        int signalled = 0;
        if (!signalNewThreads(pid, self, signalled) || !waitUntilAllHeld(pid, deadline)) {
            ok = false;
            break;
        }
        if (signalled == 0) {
            break;
        }
    }

    if (ok) {
        held.work(held.context);
        const std::uint32_t count = slotCount.load();
        for (std::uint32_t i = 0; held.moveIp != nullptr && i < count; ++i) {
            if (slots[i].state.load() != SlotHeld) {
                continue;
            }
            // The kernel resumes the thread from this context when its handler returns.
            greg_t& ip = slots[i].context.load()->uc_mcontext.gregs[REG_RIP];
            const std::uintptr_t moved = held.moveIp(static_cast<std::uintptr_t>(ip), held.context);
            if (moved != static_cast<std::uintptr_t>(ip)) {
                ip = static_cast<greg_t>(moved);
                countMovedThread();
            }
        }
    }

    releasedSession.store(id);
    syscall(SYS_futex, futexWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    holding.store(false);
    // The slots are reused by the next call: wait until no handler can still touch them.
    for (int round = 0; inHandler.load() != 0; ++round) {
        backOff(round);
    }
    return ok;
}

} // namespace zent::host::os

#endif
