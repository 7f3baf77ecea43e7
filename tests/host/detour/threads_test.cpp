// zent::Detour while other threads call its target: callers that see the original or the detour
// as it is toggled, a caller parked in code it displaced, and, on Linux, the signal it holds
// threads with and threads inside signal handlers.

#include "zent/detour.hpp"

#include "host/detour/thread_hold.hpp"

#include "generated_code.hpp"
#if defined(__linux__)
#include "tests/support/signal_actions.hpp"
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using detour_test::CodePage;
using detour_test::Function;
using detour_test::GeneratedCode;
using detour_test::gTrampoline;
using detour_test::helperOffset;
using detour_test::plainPrologue;
using detour_test::snapshot;
using detour_test::spinner;
using detour_test::tenfold;
using zent::Detour;
using zent::Status;

namespace {

#if defined(__linux__)
// Blocking signals keeps a thread from being held on Linux only: Windows suspends threads.
// A thread that never takes the hold signal makes patching time out instead of hang; the
// threads that were held are let go, and the late signal does no harm.
TEST(DetourThreads, ThreadThatBlocksSignalsTimesOut)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer a thread that blocks every signal is taken for the "
                    "sanitizer's own, which the hold does not wait for";
#endif
    GeneratedCode code(plainPrologue());
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    Detour detour(reinterpret_cast<void*>(code.function()), reinterpret_cast<void*>(&tenfold));
    ASSERT_EQ(detour.create(), Status::Ok);

    std::atomic<bool> stop{false};
    std::atomic<bool> blocking{false};
    std::atomic<long> beats{0};
    std::thread deaf([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        blocking = true;
        while (!stop)
            std::this_thread::yield();
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr); // the pending hold signal arrives now
    });
    std::thread willing([&] {
        while (!stop) {
            ++beats;
            std::this_thread::yield();
        }
    });
    while (!blocking)
        std::this_thread::yield();

    const std::uint32_t holdTimeout = zent::host::os::holdTimeoutMilliseconds();
    zent::host::os::setHoldTimeout(200);
    EXPECT_EQ(detour.enable(), Status::ThreadsNotStopped);
    zent::host::os::setHoldTimeout(holdTimeout);
    EXPECT_FALSE(detour.enabled());
    EXPECT_EQ(snapshot(code.bytes()), original);
    const long before = beats.load();
    while (beats.load() == before)
        std::this_thread::yield(); // hangs here if the willing thread was not released
    stop = true;
    deaf.join();
    willing.join();
    EXPECT_EQ(detour.enable(), Status::Ok);
}
#endif // __linux__

// A common compiler prologue copies a call into the trampoline: sub rsp, 0x28; call helper;
// add rsp, 0x28; ret. A caller parked inside the helper, reached through the trampoline,
// returns into the trampoline after the detour is gone.
std::atomic<bool> gParked{false};
std::atomic<bool> gReleased{false};

int GENERATED_CALL parkedHelper(int x)
{
    gParked = true;
    while (!gReleased)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 3 * x;
}

int GENERATED_CALL plusOne(int x)
{
    return gTrampoline(x) + 1;
}

// The prologues that call out of the displaced bytes: directly, and through memory as a
// Windows function calls an import (call [rip+slot]).
struct DisplacedCall {
    const char* name;
    std::vector<std::uint8_t> code; ///< sub rsp, 0x28; the call; add rsp, 0x28; ret
    std::size_t displacementAt;     ///< of the call's rel32 or of its slot's disp32
    bool throughSlot;
};

void PrintTo(const DisplacedCall& row, std::ostream* out)
{
    *out << row.name;
}

class DetourDisplacedCall : public ::testing::TestWithParam<DisplacedCall> {};

TEST_P(DetourDisplacedCall, CallerInsideItReturnsAfterDestruction)
{
    const DisplacedCall& row = GetParam();
    constexpr std::size_t slotOffset = 0x180;
    CodePage page;
    std::memcpy(page.at(0x100), row.code.data(), row.code.size());
    page.putRel32(0x100 + row.displacementAt,
                  row.throughSlot ? page.at(slotOffset) : page.at(helperOffset));
    const auto helperAddress = reinterpret_cast<std::uint64_t>(page.at(helperOffset));
    std::memcpy(page.at(slotOffset), &helperAddress, sizeof helperAddress);
    // helper: mov rax, parkedHelper; jmp rax
    page.put(helperOffset, {0x48, 0xB8});
    const auto helper = reinterpret_cast<std::uint64_t>(&parkedHelper);
    std::memcpy(page.at(helperOffset + 2), &helper, sizeof helper);
    page.put(helperOffset + 10, {0xFF, 0xE0});
    page.protect(PROT_READ | PROT_EXEC);
    const auto target = reinterpret_cast<Function>(page.at(0x100));
    const std::vector<std::uint8_t> original = snapshot(page.at(0x100), row.code.size());
    gParked = false;
    gReleased = true;
    ASSERT_EQ(target(4), 12) << "the generated code itself";
    gParked = false;
    gReleased = false;

    std::atomic<int> result{0};
    std::thread caller;
    {
        Detour detour(page.at(0x100), reinterpret_cast<void*>(&plusOne));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        ASSERT_EQ(detour.enable(), Status::Ok);
        caller = std::thread([&] { result = target(5); });
        while (!gParked)
            std::this_thread::yield();
    }
    gReleased = true;
    caller.join(); // the caller returns through what is left of the trampoline
    EXPECT_EQ(result.load(), 16);
    EXPECT_EQ(snapshot(page.at(0x100), row.code.size()), original);
    EXPECT_EQ(target(5), 15);
}

INSTANTIATE_TEST_SUITE_P(Table, DetourDisplacedCall,
                         ::testing::Values(DisplacedCall{"CallRel32",
                                                         {0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0,
                                                          0x48, 0x83, 0xC4, 0x28, 0xC3},
                                                         5,
                                                         false},
                                           DisplacedCall{"CallThroughRipSlot",
                                                         {0x48, 0x83, 0xEC, 0x28, 0xFF, 0x15, 0, 0,
                                                          0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3},
                                                         6,
                                                         true}),
                         [](const auto& test) { return std::string(test.param.name); });

#if defined(__linux__)
// The detour holds threads with a real-time signal on Linux only; Windows suspends them.
std::atomic<int> gGameSignals{0};
void gameSignalHandler(int)
{
    gGameSignals.fetch_add(1);
}

void installGameHandler(int signal)
{
    struct sigaction own = {};
    own.sa_handler = gameSignalHandler;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(signal, &own, nullptr), 0);
}

// The game's own real-time signal handlers, some there before the detour and one installed on
// the detour's signal after it took it: the detour takes only a signal nobody handles, never
// sends one to the game's handler, and gives its signal back when no detour is left.
TEST(DetourThreads, HoldSignalIsOneNobodyHandlesAndIsGivenBack)
{
    const detour_test::SignalActions untouched = detour_test::SignalActions::now();
    const int gameOwn[] = {SIGRTMIN, SIGRTMIN + 5, SIGRTMAX - 1, SIGRTMAX};
    for (int signal : gameOwn)
        installGameHandler(signal);
    gGameSignals = 0;
    const detour_test::SignalActions before = detour_test::SignalActions::now();

    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    GeneratedCode code(plainPrologue());
    int taken = 0;
    {
        Detour detour(reinterpret_cast<void*>(code.function()), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        ASSERT_EQ(detour.enable(), Status::Ok);
        taken = detour_test::SignalActions::now().changedFrom(before);
        ASSERT_NE(taken, 0);
        EXPECT_EQ(std::count(std::begin(gameOwn), std::end(gameOwn), taken), 0);
        EXPECT_EQ(before.of[taken].sa_handler, SIG_DFL);
        struct sigaction action = {};
        sigaction(taken, nullptr, &action);
        EXPECT_NE(action.sa_flags & SA_RESTART, 0) << "interrupted system calls restart";

        // The game takes that signal too, later: the detour moves to another one.
        installGameHandler(taken);
        ASSERT_EQ(detour.disable(), Status::Ok);
        ASSERT_EQ(detour.enable(), Status::Ok);
        EXPECT_EQ(code.function()(1), 27);
    }
    stop = true;
    other.join();
    EXPECT_EQ(gGameSignals.load(), 0);
    // Every action is as the game left it, the one it took later included.
    struct sigaction game = {};
    sigaction(taken, nullptr, &game);
    EXPECT_EQ(game.sa_handler, &gameSignalHandler);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        if (signal == taken)
            continue;
        EXPECT_EQ(detour_test::SignalActions::now().of[signal].sa_sigaction,
                  before.of[signal].sa_sigaction)
            << "signal " << signal;
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaction(signal, &untouched.of[signal], nullptr);
}

// A thread of the game that consumes real-time signals itself: it keeps them blocked, with
// their default action, and takes each one through sigwaitinfo or a signalfd. Such a signal is
// the game's: the hold must take another one, and the thread must never receive one of ours.
enum class Consumer { SignalWaitInfo, SignalFd };

class SignalConsumer {
public:
    SignalConsumer(Consumer way, std::vector<int> signals)
        : signals_(std::move(signals)), thread_([this, way] { run(way); })
    {
        while (!ready_)
            std::this_thread::yield();
    }
    ~SignalConsumer() { stop(); }
    SignalConsumer(const SignalConsumer&) = delete;
    SignalConsumer& operator=(const SignalConsumer&) = delete;

    /// Ends the thread with a signal of its own set, carrying a value nobody else sends; the
    /// number of other signals it received.
    int stop()
    {
        if (thread_.joinable()) {
            sigval stopValue = {};
            stopValue.sival_int = stopMark;
            pthread_sigqueue(thread_.native_handle(), signals_.front(), stopValue);
            thread_.join();
        }
        return strays_;
    }

private:
    static constexpr int stopMark = 0x5107;

    void run(Consumer way)
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : signals_)
            sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const int descriptor = way == Consumer::SignalFd ? signalfd(-1, &set, SFD_CLOEXEC) : -1;
        ready_ = true;
        for (;;) {
            int value = 0;
            if (way == Consumer::SignalFd) {
                // Waits in poll first: under ThreadSanitizer a signal that reaches a thread
                // inside read is held back until read returns, and the hold would wait.
                pollfd ready = {descriptor, POLLIN, 0};
                signalfd_siginfo info = {};
                if (poll(&ready, 1, -1) != 1 || read(descriptor, &info, sizeof info) != sizeof info)
                    continue;
                value = info.ssi_int;
            } else {
                siginfo_t info = {};
                if (sigwaitinfo(&set, &info) < 0)
                    continue;
                value = info.si_value.sival_int;
            }
            if (value == stopMark)
                break;
            ++strays_;
        }
        if (descriptor >= 0)
            close(descriptor);
    }

    std::vector<int> signals_;
    std::atomic<bool> ready_{false};
    int strays_ = 0;
    std::thread thread_;
};

// The signals the hold would take first, each consumed by the game in one of its ways: the hold
// takes one that no thread blocks, at once, and the game's thread gets none of its signals.
TEST(DetourThreads, HoldSignalIsNoneThatAThreadBlocksToConsumeIt)
{
    const int consumed[] = {SIGRTMAX, SIGRTMAX - 1, SIGRTMAX - 2};
    for (const Consumer way : {Consumer::SignalWaitInfo, Consumer::SignalFd}) {
        SCOPED_TRACE(way == Consumer::SignalFd ? "signalfd" : "sigwaitinfo");
        SignalConsumer consumer(way, {std::begin(consumed), std::end(consumed)});
        const detour_test::SignalActions before = detour_test::SignalActions::now();
        GeneratedCode code(plainPrologue());
        int taken = 0;
        {
            Detour detour(reinterpret_cast<void*>(code.function()),
                          reinterpret_cast<void*>(&tenfold));
            ASSERT_EQ(detour.create(), Status::Ok);
            gTrampoline = reinterpret_cast<Function>(detour.trampoline);
            EXPECT_EQ(detour.enable(), Status::Ok);
            EXPECT_EQ(code.function()(1), 27);
            taken = detour_test::SignalActions::now().changedFrom(before);
            ASSERT_NE(taken, 0);
            EXPECT_EQ(std::count(std::begin(consumed), std::end(consumed), taken), 0)
                << "took signal " << taken << ", which the game consumes";
            EXPECT_EQ(detour.disable(), Status::Ok);
            EXPECT_EQ(code.function()(1), 2);
        }
        EXPECT_EQ(consumer.stop(), 0) << "the game's thread received signals of the hold";
        EXPECT_EQ(detour_test::SignalActions::now().of[taken].sa_handler, SIG_DFL)
            << "the hold signal is given back";
    }
}

#endif // __linux__

int GENERATED_CALL spinDetour(int n)
{
    return gTrampoline(n) + 1;
}

int GENERATED_CALL spinReplacement(int n)
{
    return 2 * n + 1;
}

struct Callers {
    explicit Callers(Function target, int count = 4)
    {
        for (int t = 0; t < count; ++t) {
            threads.emplace_back([this, target, t] {
                for (int i = 0; !stop; ++i) {
                    const int n = 1 + (i * 7 + t * 131) % 2000;
                    const int result = target(n);
                    if (result == 2 * n)
                        ++original;
                    else if (result == 2 * n + 1)
                        ++hooked;
                    else
                        ++wrong;
                }
            });
        }
    }
    ~Callers() { join(); }
    /// Waits until the callers, together, have finished a few more calls.
    void waitForCalls(long count = 8)
    {
        const long until = original + hooked + wrong + count;
        while (original + hooked + wrong < until)
            std::this_thread::yield();
    }
    void join()
    {
        stop = true;
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    }

    std::atomic<bool> stop{false};
    std::atomic<long> original{0};
    std::atomic<long> hooked{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
};

// The work is bounded by counts, not by time, so that the test takes about as long on two busy
// cores as on many idle ones: each hold waits for every caller to be scheduled, so the number
// of holds, not the callers' speed, sets its length.
constexpr int toggleRounds = 60;
constexpr int replacementRounds = 20;

TEST(DetourThreads, CallersSeeOriginalOrDetourWhileToggled)
{
    GeneratedCode code(spinner());
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    const std::uint64_t movedBefore = zent::host::os::movedThreadCount();
    Callers callers(code.function());
    {
        Detour detour(reinterpret_cast<void*>(code.function()),
                      reinterpret_cast<void*>(&spinDetour));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        for (int round = 0; round < toggleRounds; ++round) {
            ASSERT_EQ(detour.enable(), Status::Ok);
            callers.waitForCalls();
            ASSERT_EQ(detour.disable(), Status::Ok);
            callers.waitForCalls();
        }
    }
    for (int round = 0; round < replacementRounds; ++round) {
        Detour detour(reinterpret_cast<void*>(code.function()),
                      reinterpret_cast<void*>(&spinReplacement));
        ASSERT_EQ(detour.create(), Status::Ok);
        ASSERT_EQ(detour.enable(), Status::Ok);
        callers.waitForCalls();
    }
    callers.join();
    EXPECT_EQ(callers.wrong.load(), 0);
    EXPECT_GT(callers.original.load(), 0);
    EXPECT_GT(callers.hooked.load(), 0);
    // The callers spend nearly all their time inside the patched loop: some were moved.
    EXPECT_GT(zent::host::os::movedThreadCount(), movedBefore);
    EXPECT_EQ(snapshot(code.bytes()), original);
}

#if defined(__linux__)
// Signal handlers and their frames are Linux's; Windows has neither.
// A thread that a handler of the game's interrupted inside code the change rewrites or frees,
// and that is still inside that handler when the hold comes: the hold sees it at the handler's
// position, but the handler returns to the interrupted one, which the kernel keeps in its
// signal frame on the thread's stack. That position must be moved as the thread's own would
// be, or the thread resumes inside a jump or in freed memory. Played in a child process, for
// today's fault kills it.
std::atomic<std::uintptr_t> gWindowBegin{0};
std::atomic<std::uintptr_t> gWindowEnd{0};
std::atomic<bool> gInterruptedInWindow{false};
std::atomic<bool> gHandlerMayReturn{false};
std::atomic<int> gHandlerRuns{0};

void handlerThatWaitsInTheWindow(int, siginfo_t*, void* context)
{
    const auto ip =
        static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    if (ip >= gWindowBegin.load() && ip < gWindowEnd.load()) {
        gInterruptedInWindow = true;
        while (!gHandlerMayReturn)
            sched_yield();
    }
    gHandlerRuns.fetch_add(1);
}

enum class Rewrite { EnableOverTheTarget, DestroyUnderTheTrampoline };

// Where a trampoline's copied instructions run: it begins with a jump through a word that
// leads to the next detour of its target or, for the only one, to those instructions.
std::uintptr_t copiedInstructions(const void* trampoline)
{
    const auto* at = static_cast<const std::uint8_t*>(trampoline);
    if (at[0] != 0xFF || at[1] != 0x25)
        return reinterpret_cast<std::uintptr_t>(trampoline);
    std::int32_t distance = 0;
    std::memcpy(&distance, at + 2, sizeof distance);
    std::uintptr_t next = 0;
    std::memcpy(&next, at + 6 + distance, sizeof next);
    return next;
}

[[noreturn]] void rewriteUnderAHandler(Rewrite rewrite)
{
    auto fail = [](int status, const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(status);
    };
    struct sigaction action = {};
    action.sa_sigaction = handlerThatWaitsInTheWindow;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);

    GeneratedCode code(spinner());
    const auto target = reinterpret_cast<std::uintptr_t>(code.function());
    auto detour = std::make_unique<Detour>(reinterpret_cast<void*>(code.function()),
                                           reinterpret_cast<void*>(&spinDetour));
    if (detour->create() != Status::Ok)
        fail(3, "create failed");
    gTrampoline = reinterpret_cast<Function>(detour->trampoline);
    // The loop's instructions, in the target or in the trampoline.
    const std::uintptr_t loop =
        rewrite == Rewrite::EnableOverTheTarget ? target : copiedInstructions(detour->trampoline);
    if (rewrite == Rewrite::DestroyUnderTheTrampoline && detour->enable() != Status::Ok)
        fail(3, "enable failed");
    gWindowBegin = loop + 2;
    gWindowEnd = loop + 6;

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<long> wrong{0};
    std::thread caller([&] {
        for (int n = 1 << 16; !stop; ++calls) {
            const int result = code.function()(n);
            if (result != 2 * n && result != 2 * n + 1)
                ++wrong;
        }
    });
    for (int tries = 0; !gInterruptedInWindow; ++tries) {
        if (tries == 1'000'000)
            fail(5, "the signal never came while the caller was in the window");
        const int runs = gHandlerRuns.load();
        pthread_kill(caller.native_handle(), SIGUSR1);
        while (gHandlerRuns.load() == runs && !gInterruptedInWindow)
            std::this_thread::yield();
    }
    if (rewrite == Rewrite::EnableOverTheTarget) {
        if (detour->enable() != Status::Ok)
            fail(3, "enable failed");
    } else {
        detour.reset();
    }
    gHandlerMayReturn = true;
    const long until = calls.load() + 3;
    while (calls.load() < until)
        std::this_thread::yield(); // dies here, or the calls come out wrong, without the move
    stop = true;
    caller.join();
    if (wrong.load() != 0)
        fail(4, "calls returned wrong results");
    std::_Exit(0);
}

TEST(DetourThreads, ThreadInsideAHandlerThatInterruptedItInTheRewrittenCodeIsMoved)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(rewriteUnderAHandler(Rewrite::EnableOverTheTarget), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(rewriteUnderAHandler(Rewrite::DestroyUnderTheTrampoline),
                testing::ExitedWithCode(0), "");
}

#endif // __linux__

} // namespace
