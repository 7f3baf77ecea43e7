// Unloading the plug-in while its detour cannot be removed, or while the game has done
// something to the signal the detour holds threads with. Whatever happened, the game's next
// frames must run its own camera code: each returns its result and a look request snaps the
// camera as without the plug-in.

#if defined(__linux__)

#include "reliability_fixture.hpp"

#include "host/detour/fault_seam.hpp"
#include "host/logging/log_book.hpp"
#include "tests/support/signal_actions.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

namespace reliability {
namespace {

using detour_test::SignalActions;
using zent::host::os::Call;

std::atomic<int> gameSignals{0};
void gameSignalHandler(int)
{
    gameSignals.fetch_add(1);
}

/// A thread of the game that blocks every signal until it is stopped; a hold signal still
/// pending then arrives.
class DeafThread {
public:
    DeafThread()
        : thread_([this] {
              sigset_t all;
              sigfillset(&all);
              pthread_sigmask(SIG_BLOCK, &all, nullptr);
              ready_ = true;
              while (!stop_)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
          })
    {
        while (!ready_)
            std::this_thread::yield();
    }
    ~DeafThread() { stop(); }
    DeafThread(const DeafThread&) = delete;
    DeafThread& operator=(const DeafThread&) = delete;
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

/// What one fault leaves for the test to look at and to undo.
struct Scene {
    int takenSignal = 0;
    std::optional<DeafThread> deaf;
};

struct UnloadFault {
    const char* name;
    void (*inject)(Scene& scene);
    void (*clear)(Scene& scene);
    bool removable; ///< whether the host can still put the game's bytes back
};

void PrintTo(const UnloadFault& fault, std::ostream* out)
{
    *out << fault.name;
}

// Code of the host's library, where its signal handler lives.
const void* hostCode()
{
    return reinterpret_cast<const void*>(&zent::host::logBook);
}

/// What the game does to a signal: a handler of its own, or ignoring it.
void setAction(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void setFilter(zent::host::os::FaultFilter filter)
{
    zent::host::os::setFaultFilter(filter);
}

const UnloadFault unloadFaults[] = {
    {"CodePageNotWritable", [](Scene&) { setFilter(failOnly<Call::Protect>); },
     [](Scene&) { setFilter(nullptr); }, false},
    {"ThreadsNotHeld", [](Scene&) { setFilter(failOnly<Call::HoldThreads>); },
     [](Scene&) { setFilter(nullptr); }, false},
    // The removal knows the code page's protection from the creation and reads no mappings.
    {"MapsUnreadable", [](Scene&) { setFilter(failOnly<Call::ReadMaps>); },
     [](Scene&) { setFilter(nullptr); }, true},
    {"ThreadBlocksEverySignal", [](Scene& scene) { scene.deaf.emplace(); },
     [](Scene& scene) { scene.deaf.reset(); }, false},
    {"GameTakesTheHoldSignal",
     [](Scene& scene) { setAction(scene.takenSignal, gameSignalHandler); }, [](Scene&) {}, true},
    {"GameIgnoresTheHoldSignal", [](Scene& scene) { setAction(scene.takenSignal, SIG_IGN); },
     [](Scene&) {}, true},
};

/// Puts the game's camera code back as it was before the plug-in loaded, as a restart of the
/// game would: a removal that failed leaves the jump for the rest of the process.
void restoreGameCode(const std::vector<std::uint8_t>& original)
{
    auto* code = reinterpret_cast<std::uint8_t*>(standin::cameraFunction());
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto* first = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(code) & ~(page - 1));
    ASSERT_EQ(mprotect(first, 2 * page, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
    std::memcpy(code, original.data(), original.size());
    ASSERT_EQ(mprotect(first, 2 * page, PROT_READ | PROT_EXEC), 0);
}

class UnloadFaults : public Reliability, public ::testing::WithParamInterface<UnloadFault> {};

TEST_P(UnloadFaults, GameRunsItsOwnCodeAfterUnloading)
{
    const UnloadFault& fault = GetParam();
#if defined(__SANITIZE_THREAD__)
    if (std::string_view(fault.name) == "ThreadBlocksEverySignal")
        GTEST_SKIP() << "under ThreadSanitizer a thread that blocks every signal is taken for "
                        "the sanitizer's own, which the hold does not wait for";
#endif
    std::recursive_mutex lock;
    standin::Game game;
    GameThread gameThread(game, lock);
    ASSERT_TRUE(gameThread.waitFrames(5));
    Scene scene;
    const std::size_t executableBefore = executableMappedBytes();

    auto loaded = std::make_unique<zent::host::LoadedPlugin>(libraryPath, options(&lock));
    ASSERT_EQ(loaded->initStatus(), 0);
    ASSERT_NE(cameraCodeBytes(), originalCode);
    scene.takenSignal = SignalActions::now().handledIn(hostCode());
    ASSERT_NE(scene.takenSignal, 0) << "the host installed no handler for its hold signal";
    {
        const std::scoped_lock entry(lock);
        gameThread.attach(loaded.get());
    }
    ASSERT_TRUE(gameThread.waitFrames(3));

    gameSignals.store(0);
    fault.inject(scene);
    const auto unloadStart = std::chrono::steady_clock::now();
    {
        const std::scoped_lock entry(lock);
        gameThread.attach(nullptr);
        loaded.reset();
    }
    const auto unloadTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - unloadStart);
    fault.clear(scene);
    const std::size_t executableAfter = executableMappedBytes();
    const bool restored = cameraCodeBytes() == originalCode;

    EXPECT_FALSE(pluginLibraryLoaded());
    EXPECT_EQ(restored, fault.removable);
    // A removal that failed is told once, with its reason; one that worked says nothing.
    EXPECT_EQ(countLoggedStartingWith("zent-core", "Detour of "), fault.removable ? 0u : 1u);

    // The game's next frames run its own code: each returns its result, and a look request
    // snaps the camera as the game does without the plug-in.
    ASSERT_TRUE(gameThread.waitFrames(5));
    EXPECT_TRUE(gameSnapsTo(game, gameThread, lock, standin::LookDirection::Right));
    gameThread.stop();
    EXPECT_EQ(gameThread.wrongResults(), 0u);
    EXPECT_EQ(game.object().cameraCalls, gameThread.frames());

    // The game's own handler got none of the host's signals and is still its own.
    EXPECT_EQ(gameSignals.load(), 0);
    if (std::string_view(fault.name).starts_with("Game")) {
        struct sigaction games = {};
        sigaction(scene.takenSignal, nullptr, &games);
        EXPECT_EQ(games.sa_handler, std::string_view(fault.name) == "GameTakesTheHoldSignal"
                                        ? &gameSignalHandler
                                        : SIG_IGN);
        std::signal(scene.takenSignal, SIG_DFL);
    }
    // With no detour left the host has given its signal back; only a signal still pending at
    // a thread that blocks it keeps the host's handler installed.
    if (std::string_view(fault.name) != "ThreadBlocksEverySignal") {
        EXPECT_EQ(SignalActions::now().handledIn(hostCode()), 0);
    }

    std::printf("[ figures  ] %s: unloading took %lld ms; executable mappings %zu bytes before "
                "loading, %zu after unloading; the camera code %s\n",
                fault.name, static_cast<long long>(unloadTook.count()), executableBefore,
                executableAfter, restored ? "restored" : "still diverted");
    if (!restored)
        restoreGameCode(originalCode);
}

INSTANTIATE_TEST_SUITE_P(Detour, UnloadFaults, ::testing::ValuesIn(unloadFaults),
                         [](const auto& test) { return std::string(test.param.name); });

// The start-up fails because a thread never stops: unloading then holds nobody, since nothing
// was ever diverted, and the trampoline's page goes.
TEST_F(Reliability, StartUpThatCouldNotHoldAThreadUnloadsAtOnceAndLeavesNothing)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer a thread that blocks every signal is taken for the "
                    "sanitizer's own, which the hold does not wait for";
#endif
    const std::size_t executableBefore = executableMappedBytes();
    DeafThread deaf;
    const auto loadStart = std::chrono::steady_clock::now();
    auto loaded = std::make_unique<zent::host::LoadedPlugin>(libraryPath, options());
    const auto unloadStart = std::chrono::steady_clock::now();
    EXPECT_EQ(loaded->initStatus(), 2);
    EXPECT_EQ(countLogged(zent::Logger::Error, pluginName, "Cannot enable hook"), 1u);
    EXPECT_EQ(countLoggedStartingWith("zent-core", "Detour of "), 1u);
    loaded.reset();
    const auto unloadEnd = std::chrono::steady_clock::now();
    EXPECT_EQ(cameraCodeBytes(), originalCode);
    EXPECT_EQ(executableMappedBytes(), executableBefore);
    EXPECT_EQ(countLoggedStartingWith("zent-core", "Detour of "), 1u) << "unloading says nothing";
    deaf.stop();

    standin::Game game;
    game.requestLook(standin::LookDirection::Left);
    EXPECT_EQ(game.step(), 1u);
    EXPECT_EQ(game.snaps(), 1u);
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf(
        "[ figures  ] start-up with a thread that blocks every signal took %lld ms, "
        "unloading %lld ms; executable mappings %zu bytes before, %zu after\n",
        static_cast<long long>(duration_cast<milliseconds>(unloadStart - loadStart).count()),
        static_cast<long long>(duration_cast<milliseconds>(unloadEnd - unloadStart).count()),
        executableBefore, executableMappedBytes());
}

} // namespace
} // namespace reliability

#endif // __linux__
