// A hundred cycles of loading the plug-in, letting it turn the camera, destroying it and
// unloading its library, while the game's frames run on a thread of their own throughout.

#include "reliability_fixture.hpp"

#include "host/detour/fault_seam.hpp"
#include "host/logging/log_book.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <atomic>
#include <memory>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENT_REPLACED_ALLOCATOR 1
#endif

namespace reliability {
namespace {

constexpr int cycles = 100;

std::size_t heapInUse()
{
#if defined(ZENT_REPLACED_ALLOCATOR)
    return 0; // the sanitizer's allocator answers for itself (LeakSanitizer, at exit)
#elif defined(_WIN32)
    // The C runtime's heap, block by block: what is in use.
    std::size_t used = 0;
    _HEAPINFO block = {};
    while (_heapwalk(&block) == _HEAPOK) {
        if (block._useflag == _USEDENTRY)
            used += block._size;
    }
    return used;
#else
    return mallinfo2().uordblks;
#endif
}

TEST_F(Reliability, HundredUnloadAndReloadCyclesWhileTheGameRuns)
{
    std::recursive_mutex lock;
    standin::Game game;
    GameThread gameThread(game, lock);
    ASSERT_TRUE(gameThread.waitFrames(5));
    const std::size_t executableBefore = executableMappedBytes();
    ASSERT_FALSE(pluginLibraryLoaded());

    std::size_t heapAtTenth = 0;
    std::size_t heapAtLast = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE(fmt::format("cycle {}", cycle));
        zent::host::logBook().clear();

        auto loaded = std::make_unique<zent::host::LoadedPlugin>(libraryPath, options(&lock));
        ASSERT_EQ(loaded->initStatus(), 0);
        ASSERT_TRUE(pluginLibraryLoaded());
        ASSERT_NE(cameraCodeBytes(), originalCode);
        {
            const std::scoped_lock entry(lock);
            gameThread.attach(loaded.get());
        }
        // The first frame event unblocks the plug-in; then the game asks to look one way or
        // the other, away from wherever the last cycle left the camera.
        ASSERT_TRUE(gameThread.waitFrames(2));
        const auto direction =
            cycle % 2 == 1 ? standin::LookDirection::Left : standin::LookDirection::Right;
        float startYaw = 0.0f;
        std::uint64_t snaps = 0;
        {
            const std::scoped_lock entry(lock);
            startYaw = game.camera().yaw;
            snaps = game.snaps();
            game.requestLook(direction);
        }
        ASSERT_TRUE(
            waitFor([&] { return countLoggedStartingWith(pluginName, "Rotating to") == 1; }));
        ASSERT_TRUE(gameThread.waitFrames(5));
        {
            const std::scoped_lock entry(lock);
            // Turned by the plug-in, not snapped by the game.
            EXPECT_NE(game.camera().yaw, startYaw);
            EXPECT_EQ(game.snaps(), snaps);
            // Torn down between two game frames, most often in the middle of the turn.
            gameThread.attach(nullptr);
            loaded.reset();
        }

        ASSERT_FALSE(pluginLibraryLoaded());
        ASSERT_EQ(cameraCodeBytes(), originalCode);
        ASSERT_EQ(executableMappedBytes(), executableBefore);
        // Without the plug-in the game snaps again.
        ASSERT_TRUE(gameThread.waitFrames(2));
        {
            const std::scoped_lock entry(lock);
            snaps = game.snaps();
            game.requestLook(standin::LookDirection::Forward);
        }
        ASSERT_TRUE(gameThread.waitFrames(2));
        {
            const std::scoped_lock entry(lock);
            ASSERT_EQ(game.snaps(), snaps + 1);
            ASSERT_EQ(game.camera().yaw, 0.0f);
        }
        zent::host::logBook().clear();
        if (cycle == 10)
            heapAtTenth = heapInUse();
        if (cycle == cycles)
            heapAtLast = heapInUse();
    }
    gameThread.stop();
    EXPECT_EQ(gameThread.wrongResults(), 0u);
    EXPECT_EQ(game.object().cameraCalls, gameThread.frames());
    // Ninety cycles after the tenth, the heap holds about what it held then. Not exactly: the
    // game thread's log lines are freed by this thread, and chunks freed across threads sit in
    // glibc's per-thread caches, which mallinfo counts as in use (a few hundred bytes now and
    // then, bounded by the caches' size). One plug-in object, detour or settings field lost
    // per cycle would be tens of kilobytes here.
    EXPECT_LT(heapAtLast, heapAtTenth + 4096);
    std::printf("[ figures  ] %d cycles, %llu game frames, heap in use after cycle 10: %zu "
                "bytes, after cycle %d: %zu bytes\n",
                cycles, static_cast<unsigned long long>(gameThread.frames()), heapAtTenth, cycles,
                heapAtLast);
}

std::atomic<int> mapReads{0};
std::atomic<int> holds{0};

// Counts, refusing nothing; it runs while other threads are held, so it only touches atomics.
bool countSeamCalls(zent::host::os::Call call)
{
    if (call == zent::host::os::Call::ReadMaps)
        mapReads.fetch_add(1);
    if (call == zent::host::os::Call::HoldThreads)
        holds.fetch_add(1);
    return false;
}

// From opening the plug-in to "Hook successfully installed" the host reads the memory map
// once, where the detour meets the game's camera function, and holds the game's threads once,
// to write the jump; unloading holds them once to put the bytes back and reads no map.
TEST_F(Reliability, OpeningThePluginReadsTheMemoryMapOnceAndHoldsTheGameOnce)
{
    std::recursive_mutex lock;
    standin::Game game;
    GameThread gameThread(game, lock);
    ASSERT_TRUE(gameThread.waitFrames(5));
    mapReads = 0;
    holds = 0;
    zent::host::os::setFaultFilter(&countSeamCalls);
    auto loaded = std::make_unique<zent::host::LoadedPlugin>(libraryPath, options(&lock));
    const int readsToInstall = mapReads.load();
    const int holdsToInstall = holds.load();
    mapReads = 0;
    holds = 0;
    {
        const std::scoped_lock entry(lock);
        loaded.reset();
    }
    zent::host::os::setFaultFilter(nullptr);
    EXPECT_EQ(countLogged(zent::Logger::Info, pluginName, "Hook successfully installed"), 1u);
    EXPECT_EQ(readsToInstall, 1);
    EXPECT_EQ(holdsToInstall, 1);
    EXPECT_EQ(mapReads.load(), 0) << "unloading";
    EXPECT_EQ(holds.load(), 1) << "unloading";
    EXPECT_EQ(cameraCodeBytes(), originalCode);
    gameThread.stop();
    EXPECT_EQ(gameThread.wrongResults(), 0u);
}

} // namespace
} // namespace reliability
