// Windows side of holding the other threads while code is rewritten: SuspendThread over a
// snapshot of the process's threads. Threads of other processes are never touched.

#if defined(_WIN32)

#include "host/detour/thread_hold.hpp"

#include "host/windows_api.hpp"

#include <tlhelp32.h>

#include <cstddef>

namespace zent::host::os {

namespace {

// Each other thread of the process is suspended, listing the threads again until a listing
// shows no new one (a thread not held yet may have started another). Nothing of ours allocates
// while threads are held: a held thread may own the heap's lock. The held threads live in
// static storage; callers serialise the calls.

struct HeldThread {
    DWORD id = 0;
    HANDLE handle = nullptr;
    bool live = false; ///< false once the thread is found to have ended
};

constexpr std::size_t maxThreads = 4096;
HeldThread heldThreads[maxThreads];
std::size_t heldCount = 0;

constexpr DWORD threadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                               THREAD_QUERY_LIMITED_INFORMATION;

bool isHeld(DWORD id)
{
    for (std::size_t i = 0; i < heldCount; ++i)
        if (heldThreads[i].id == id)
            return true;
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
    if (snapshot == INVALID_HANDLE_VALUE)
        return Pass::Failed;
    Pass result = Pass::NoneNew;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more != FALSE;
         entry.dwSize = sizeof entry, more = Thread32Next(snapshot, &entry)) {
        // The listing may hand back a record too short to name the owner; such a record is
        // not a thread we can judge.
        constexpr DWORD needed =
            offsetof(THREADENTRY32, th32OwnerProcessID) + sizeof entry.th32OwnerProcessID;
        if (entry.dwSize < needed || entry.th32OwnerProcessID != process ||
            entry.th32ThreadID == self || isHeld(entry.th32ThreadID))
            continue;
        if (heldCount == maxThreads) {
            result = Pass::Failed;
            break;
        }
        const HANDLE thread = OpenThread(threadAccess, FALSE, entry.th32ThreadID);
        if (thread == nullptr) {
            if (GetLastError() == ERROR_INVALID_PARAMETER)
                continue; // ended since the listing
            result = Pass::Failed;
            break;
        }
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            const bool ended = hasEnded(thread);
            CloseHandle(thread);
            if (ended)
                continue;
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
            if (!hasEnded(heldThreads[i].handle))
                return false;
            heldThreads[i].live = false;
        }
    }
    return true;
}

} // namespace

bool holdOtherThreads(const HeldWork& held, HoldFailure& failure)
{
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    const ULONGLONG deadline = GetTickCount64() + holdTimeoutMilliseconds();
    heldCount = 0;

    bool ok = true;
    for (;;) {
        const Pass pass = holdListedThreads(process, self);
        if (pass == Pass::Failed) {
            failure = HoldFailure::ListingFailed;
            ok = false;
            break;
        }
        if (pass == Pass::NoneNew)
            break;
        if (GetTickCount64() > deadline) {
            failure = HoldFailure::TimedOut;
            ok = false;
            break;
        }
    }
    if (ok && !confirmHeld()) {
        failure = HoldFailure::ListingFailed;
        ok = false;
    }

    if (ok) {
        held.work(held.context);
        for (std::size_t i = 0; held.moveIp != nullptr && i < heldCount; ++i) {
            if (!heldThreads[i].live)
                continue;
            CONTEXT context = {};
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(heldThreads[i].handle, &context) == 0)
                continue;
            const auto ip = static_cast<std::uintptr_t>(context.Rip);
            const std::uintptr_t moved =
                held.moveIp(ip, static_cast<std::uintptr_t>(context.Rsp), held.context);
            if (moved != ip) {
                context.Rip = moved;
                if (SetThreadContext(heldThreads[i].handle, &context) != 0)
                    countMovedThread();
            }
        }
    }

    releaseHeldThreads();
    return ok;
}

// Suspending takes nothing from the process that would have to be given back.
void releaseHoldResources()
{
}

} // namespace zent::host::os

#endif
