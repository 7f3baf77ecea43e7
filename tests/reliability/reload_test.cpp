// A hundred cycles of loading the plug-in, letting it turn the camera, destroying it and
// unloading its library, while the game's frames run on a thread of their own throughout.

#include "reliability_fixture.hpp"

#include "host/logging/log_book.hpp"

#include <fmt/format.h>

#include <malloc.h>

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

TEST_F(ReliabilityTest, HundredUnloadAndReloadCyclesWhileTheGameRuns)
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

} // namespace
} // namespace reliability
