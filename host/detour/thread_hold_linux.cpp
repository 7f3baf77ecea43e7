// Linux side of holding the other threads while code is rewritten: each other thread gets a
// real-time signal whose handler reports its interrupted context and waits on a futex until
// the patch is written. No support for ptrace-stopped threads.
//
// The signal is one whose action is the default when it is first needed and that no thread of
// the process blocks, waits for or has pending, so that no handler of the game's is replaced and no
// signal of ours reaches a thread that consumes that signal itself (sigwaitinfo, signalfd: such a
// thread keeps it blocked with the default action). The action found there is put back once
// no detour needs the signal and none of ours can still arrive. A game that later installs a
// handler of its own for that signal keeps it: the next hold takes another free signal. A
// thread that starts blocking the signal only after it was taken is not seen: holds then time
// out for it, as for any thread that blocks every signal. The handler is installed with
// SA_RESTART, so the system calls it interrupts restart where the kernel allows; calls such as
// poll, epoll_wait, nanosleep and sem_timedwait still return EINTR to a held thread, as they do
// for any handled signal.

#if defined(__linux__)

#include "host/detour/thread_hold.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace zent::host::os {

namespace {

// While threads are held nothing here allocates or locks: a held thread may own the
// allocator's lock. Everything the handler touches is static and lock-free. The handler stays
// installed while a signal of ours may still arrive late (at a thread that blocked it until
// after a timeout); it then finds no hold going on and returns at once.

enum SlotState : std::uint32_t { SlotSent, SlotHeld, SlotLeft, SlotGone };

struct Slot {
    std::atomic<pid_t> tid{0};
    std::atomic<std::uint32_t> state{SlotGone};
    std::atomic<ucontext_t*> context{nullptr};
};

constexpr std::uint32_t maxThreads = 4096;
Slot slots[maxThreads];
std::atomic<std::uint32_t> slotCount{0};
std::atomic<bool> holding{false};
std::atomic<std::uint32_t> session{0};
std::atomic<std::uint32_t> releasedSession{0}; // futex word
std::atomic<int> inHandler{0};
// The signal in use (0: none) and the action it had before; only the patching thread, which
// callers serialise, changes them.
int holdSignal = 0;
struct sigaction previousAction = {};
// Some hold ended with a signal of ours sent and not taken: it may still be pending at a thread
// that blocks it. Only then is giving the signal back worth a look at every thread's status.
bool signalMayBePending = false;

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
            if (slot.tid.load() != self)
                continue;
            if (slot.state.load() == SlotSent) {
                slot.context.store(static_cast<ucontext_t*>(context));
                slot.state.store(SlotHeld);
                for (;;) {
                    const std::uint32_t seen = releasedSession.load();
                    if (seen == id)
                        break;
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

bool isOurs(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &onHoldSignal;
}

bool hasDefaultAction(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

std::uint64_t signalBit(int signal)
{
    return std::uint64_t{1} << (signal - 1);
}

// The real-time signals as a mask of the form /proc shows.
std::uint64_t realTimeSignals()
{
    std::uint64_t mask = 0;
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        mask |= signalBit(signal);
    return mask;
}

// What one thread's status says about its signals.
struct ThreadSignals {
    std::uint64_t blocked = 0;
    std::uint64_t pending = 0; ///< to the thread or to the whole process
    std::uint64_t awaited = 0; ///< what it waits for in sigwaitinfo, sigtimedwait or sigwait
};

// Reads /proc/self/task/<task>/<file> into `text`, null-terminated; the length, or -1. Raw
// system calls only, so that it may run while threads are held.
long readTaskFile(const char* task, const char* file, char* text, std::size_t size)
{
    char path[128] = "/proc/self/task/";
    const std::size_t prefix = std::strlen(path);
    const std::size_t taskLength = std::strlen(task);
    const std::size_t fileLength = std::strlen(file);
    if (prefix + taskLength + 1 + fileLength + 1 > sizeof path)
        return -1;
    std::memcpy(path + prefix, task, taskLength);
    path[prefix + taskLength] = '/';
    std::memcpy(path + prefix + taskLength + 1, file, fileLength + 1);
    const int descriptor =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (descriptor < 0)
        return -1;
    const long got = syscall(SYS_read, descriptor, text, size - 1);
    syscall(SYS_close, descriptor);
    if (got < 0)
        return -1;
    text[got] = '\0';
    return got;
}

// The hexadecimal number that follows `text`, skipping blanks.
std::uint64_t hexAfter(const char* text)
{
    std::uint64_t value = 0;
    for (; *text == ' ' || *text == '\t'; ++text) {
    }
    for (;; ++text) {
        const char digit = *text;
        if (digit >= '0' && digit <= '9')
            value = value << 4 | static_cast<std::uint64_t>(digit - '0');
        else if (digit >= 'a' && digit <= 'f')
            value = value << 4 | static_cast<std::uint64_t>(digit - 'a' + 10);
        else
            return value;
    }
}

std::uint64_t statusMask(const char* status, const char* field)
{
    const char* found = std::strstr(status, field);
    return found != nullptr ? hexAfter(found + std::strlen(field)) : 0;
}

// A thread's blocked and pending signals from its status; false when it has ended.
bool readThreadSignals(const char* task, ThreadSignals& signals)
{
    char status[4096];
    if (readTaskFile(task, "status", status, sizeof status) <= 0)
        return false;
    signals.blocked = statusMask(status, "\nSigBlk:");
    signals.pending = statusMask(status, "\nSigPnd:") | statusMask(status, "\nShdPnd:");
    return true;
}

// While a thread waits in sigwaitinfo (the rt_sigtimedwait system call) the kernel unblocks the
// signals it waits for, so its status no longer shows them blocked. The system call and its
// arguments show them: the first is the address of the awaited set, in this process's memory,
// read with process_vm_readv so that a set that has just gone away cannot fault.
std::uint64_t awaitedSignals(const char* task)
{
    char text[512];
    if (readTaskFile(task, "syscall", text, sizeof text) <= 0)
        return 0;
    char* rest = nullptr;
    const long number = std::strtol(text, &rest, 10);
    if (rest == text || number != SYS_rt_sigtimedwait)
        return 0;
    const std::uintptr_t set = std::strtoull(rest, nullptr, 16);
    std::uint64_t awaited = 0;
    iovec local = {&awaited, sizeof awaited};
    iovec remote = {reinterpret_cast<void*>(set), sizeof awaited};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != sizeof awaited)
        return 0;
    return awaited;
}

// Calls `each` with every thread's signal masks. False when the threads cannot be listed.
// Allocates: only outside a hold.
template <typename Each> bool forEachThreadsSignals(Each each)
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        ThreadSignals signals;
        if (!readThreadSignals(entry->d_name, signals))
            continue; // the thread has ended
        signals.awaited = awaitedSignals(entry->d_name);
        each(signals);
    }
    closedir(tasks);
    return true;
}

// The real-time signals that some thread blocks, waits for or has pending: such a signal is
// the game's, consumed through sigwaitinfo or signalfd, or about to arrive. A thread that blocks
// every real-time signal says nothing about which one it is waiting for, if any: a thread being
// started blocks them all for a moment, and ThreadSanitizer's background thread always does.
// Counted, it would leave no signal free; it is left to the hold, which waits for it.
bool signalsInUse(std::uint64_t& inUse)
{
    const std::uint64_t realTime = realTimeSignals();
    inUse = 0;
    return forEachThreadsSignals([&](const ThreadSignals& thread) {
        inUse |= thread.pending | thread.awaited;
        if ((thread.blocked & realTime) != realTime)
            inUse |= thread.blocked;
    });
}

// The hold signal, with our handler installed on it: the one in use while it is still ours,
// else a real-time signal nobody handles and no thread blocks, searched from the top
// (libraries that use real-time signals tend to take the lowest).
HoldFailure ensureHandler()
{
    if (holdSignal != 0) {
        struct sigaction current = {};
        if (sigaction(holdSignal, nullptr, &current) == 0 && isOurs(current))
            return HoldFailure::None;
        // Someone else has installed an action for it since: it is theirs now, and theirs to
        // keep.
        holdSignal = 0;
    }
    std::uint64_t inUse = 0;
    if (!signalsInUse(inUse))
        return HoldFailure::ListingFailed;
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
        if ((inUse & signalBit(signal)) != 0)
            continue;
        struct sigaction found = {};
        if (sigaction(signal, nullptr, &found) != 0 || !hasDefaultAction(found))
            continue;
        struct sigaction action = {};
        action.sa_sigaction = onHoldSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        // Installed and checked in one step: a handler the game put there since the look
        // above is put back, and the search goes on.
        if (sigaction(signal, &action, &found) != 0)
            continue;
        if (!hasDefaultAction(found)) {
            sigaction(signal, &found, nullptr);
            continue;
        }
        holdSignal = signal;
        previousAction = found;
        return HoldFailure::None;
    }
    return HoldFailure::NoSignal;
}

// Whether some thread of the process has the hold signal pending: it was sent to a thread that
// blocks it and would meet the default action, which ends the process, once it unblocks.
bool holdSignalPending()
{
    bool pending = false;
    if (!forEachThreadsSignals([&](const ThreadSignals& thread) {
            pending = pending || (thread.pending & signalBit(holdSignal)) != 0;
        }))
        return true; // cannot tell: keep the handler
    return pending;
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
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

// ThreadSanitizer runs a background thread of its own that blocks every signal, so it can
// never be held; it runs no code of the process's, so it need not be. Only under that
// sanitizer is a thread that blocks the hold signal taken for the sanitizer's: elsewhere it
// may be a thread of the game, and the hold must wait for it (or time out). Raw system calls
// only, as for the listing.
bool sanitizerOwnThread(pid_t tid)
{
    if (!underThreadSanitizer)
        return false;
    char task[16];
    std::size_t count = 0;
    char digits[16];
    for (pid_t rest = tid; rest > 0 && count < sizeof digits; rest /= 10)
        digits[count++] = static_cast<char>('0' + rest % 10);
    std::size_t at = 0;
    while (count > 0)
        task[at++] = digits[--count];
    task[at] = '\0';
    ThreadSignals signals;
    return readThreadSignals(task, signals) && (signals.blocked & signalBit(holdSignal)) != 0;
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
    if (directory < 0)
        return false;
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
            for (; *digit >= '0' && *digit <= '9'; ++digit)
                tid = tid * 10 + (*digit - '0');
            if (*digit != '\0' || tid == 0 || tid == self)
                continue;
            if (sanitizerOwnThread(tid))
                continue;
            const std::uint32_t count = slotCount.load();
            Slot* slot = nullptr;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (slots[i].tid.load() == tid) {
                    slot = &slots[i];
                    break;
                }
            }
            if (slot != nullptr && slot->state.load() != SlotGone)
                continue;
            if (slot == nullptr) {
                if (count == maxThreads) {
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
        if (!ok)
            break;
    }
    syscall(SYS_close, directory);
    return ok;
}

// Held threads answer within microseconds: spin a little before sleeping between looks.
void backOff(int round)
{
    if (round < 2000)
        __builtin_ia32_pause();
    else
        sleepFor(20'000);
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
            if (slot.state.load() != SlotSent)
                continue;
            // A thread that exits with signals blocked never answers; it is simply gone.
            if (lookForExits && sendSignal(pid, slot.tid.load(), 0) == ESRCH) {
                std::uint32_t expected = SlotSent;
                slot.state.compare_exchange_strong(expected, SlotGone);
            } else {
                all = false;
            }
        }
        if (all)
            return true;
        if (round % 64 == 63 && nowNanoseconds() > deadline)
            return false;
        backOff(round);
    }
}

// A held thread that was inside a signal handler (of the game's) when the hold signal came is
// seen at the handler's position. The handler returns to the position it interrupted, which
// the kernel keeps in its signal frame further up the thread's stack: if that position lies in
// the code being rewritten, the thread would resume inside the new jump, or in a trampoline
// that is being freed. Such frames are found and their positions moved like the thread's own.
//
// A signal frame begins with the handler's return address, the restorer that makes the
// rt_sigreturn system call; the kernel's ucontext follows it. Our own frame shows which
// restorer the process's handlers return through (the C library's, for every handler that
// sigaction installed). The stack is read with process_vm_readv, which fails instead of
// faulting at its end. Only a thread whose interrupted signal mask blocks something is
// looked at: a handler blocks at least its own signal while it runs, unless installed with
// SA_NODEFER and an empty mask.
constexpr std::size_t frameSearchBytes = 64 * 1024;
constexpr int nestedFramesAtMost = 8;
constexpr std::uint64_t userCodeSegment = 0x33;  // __USER_CS, 64-bit code
constexpr std::uint64_t knownContextFlags = 0x7; // UC_FP_XSTATE, UC_SIGCONTEXT_SS, ...

bool readOwnMemory(void* into, std::uintptr_t from, std::size_t size)
{
    iovec local = {into, size};
    iovec remote = {reinterpret_cast<void*>(from), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Whether a signal frame whose restorer word is at `at` is plausible: the kernel writes no
// uc_link, only known flags, 64-bit user code, and a floating-point state inside the frame.
bool plausibleFrame(std::uintptr_t at, ucontext_t& frame)
{
    if (!readOwnMemory(&frame, at + sizeof(std::uintptr_t), offsetof(ucontext_t, uc_sigmask)))
        return false;
    const auto fpState = reinterpret_cast<std::uintptr_t>(frame.uc_mcontext.fpregs);
    return frame.uc_link == nullptr && (frame.uc_flags & ~knownContextFlags) == 0 &&
           (static_cast<std::uint64_t>(frame.uc_mcontext.gregs[REG_CSGSFS]) & 0xFFFF) ==
               userCodeSegment &&
           (fpState == 0 || (fpState > at && fpState - at < frameSearchBytes));
}

// The first plausible signal frame whose restorer word lies in [from, from + search bytes).
std::uintptr_t findSignalFrame(std::uintptr_t from, std::uintptr_t restorer, ucontext_t& frame)
{
    std::uintptr_t words[512];
    from = from & ~std::uintptr_t{7};
    for (std::uintptr_t chunk = from; chunk < from + frameSearchBytes; chunk += sizeof words) {
        // At the end of the stack's mapping the read fails: read what is left word by word.
        std::size_t count = sizeof words / sizeof words[0];
        if (!readOwnMemory(words, chunk, sizeof words)) {
            count = 0;
            while (count < sizeof words / sizeof words[0] &&
                   readOwnMemory(&words[count], chunk + count * sizeof words[0], sizeof words[0]))
                ++count;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uintptr_t at = chunk + i * sizeof words[0];
            if (words[i] == restorer && plausibleFrame(at, frame))
                return at;
        }
        if (count < sizeof words / sizeof words[0])
            return 0;
    }
    return 0;
}

void moveInterruptedPositions(const ucontext_t& own, const HeldWork& held)
{
    std::uint64_t interruptedMask = 0;
    std::memcpy(&interruptedMask, &own.uc_sigmask, sizeof interruptedMask);
    if (interruptedMask == 0)
        return;
    std::uintptr_t restorer = 0;
    std::memcpy(&restorer, reinterpret_cast<const char*>(&own) - sizeof restorer, sizeof restorer);
    std::uintptr_t from = static_cast<std::uintptr_t>(own.uc_mcontext.gregs[REG_RSP]);
    for (int level = 0; level < nestedFramesAtMost; ++level) {
        ucontext_t frame;
        const std::uintptr_t at = findSignalFrame(from, restorer, frame);
        if (at == 0)
            return;
        const auto ip = static_cast<std::uintptr_t>(frame.uc_mcontext.gregs[REG_RIP]);
        const auto sp = static_cast<std::uintptr_t>(frame.uc_mcontext.gregs[REG_RSP]);
        const std::uintptr_t moved = held.moveIp(ip, sp, held.context);
        if (moved != ip) {
            // The thread is held: nothing else touches its stack now.
            auto* stored = reinterpret_cast<ucontext_t*>(at + sizeof(std::uintptr_t));
            stored->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(moved);
            countMovedThread();
        }
        from = static_cast<std::uintptr_t>(frame.uc_mcontext.gregs[REG_RSP]);
    }
}

} // namespace

bool holdOtherThreads(const HeldWork& held, HoldFailure& failure)
{
    failure = ensureHandler();
    if (failure != HoldFailure::None)
        return false;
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
        if (!signalNewThreads(pid, self, signalled)) {
            failure = HoldFailure::ListingFailed;
            ok = false;
            break;
        }
        if (!waitUntilAllHeld(pid, deadline)) {
            failure = HoldFailure::TimedOut;
            ok = false;
            break;
        }
        if (signalled == 0)
            break;
    }

    for (std::uint32_t i = 0, count = slotCount.load(); i < count && !signalMayBePending; ++i)
        signalMayBePending = slots[i].state.load() == SlotSent;

    if (ok) {
        held.work(held.context);
        const std::uint32_t count = slotCount.load();
        for (std::uint32_t i = 0; held.moveIp != nullptr && i < count; ++i) {
            if (slots[i].state.load() != SlotHeld)
                continue;
            // The kernel resumes the thread from this context when its handler returns.
            ucontext_t& context = *slots[i].context.load();
            greg_t& ip = context.uc_mcontext.gregs[REG_RIP];
            const auto sp = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
            const std::uintptr_t moved =
                held.moveIp(static_cast<std::uintptr_t>(ip), sp, held.context);
            if (moved != static_cast<std::uintptr_t>(ip)) {
                ip = static_cast<greg_t>(moved);
                countMovedThread();
            }
            moveInterruptedPositions(context, held);
        }
    }

    releasedSession.store(id);
    syscall(SYS_futex, futexWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    holding.store(false);
    // The slots are reused by the next call: wait until no handler can still touch them.
    for (int round = 0; inHandler.load() != 0; ++round)
        backOff(round);
    return ok;
}

void releaseHoldResources()
{
    // Every signal of ours that was sent was taken, unless some hold says otherwise.
    if (holdSignal == 0 || (signalMayBePending && holdSignalPending()))
        return;
    signalMayBePending = false;
    struct sigaction current = {};
    if (sigaction(holdSignal, nullptr, &current) == 0 && isOurs(current))
        sigaction(holdSignal, &previousAction, nullptr);
    holdSignal = 0;
}

} // namespace zent::host::os

#endif
