// Unloading the plug-in (FreeLibrary) while its detour cannot be removed, on Windows, where the
// detour holds the game's threads by suspending them. Whatever happened, the game's next frames
// must run its own camera code: each returns its result and a look request snaps the camera as
// without the plug-in. (The Linux table adds the cases of the signal it holds threads with.)

#if defined(_WIN32)

#include "reliability_fixture.hpp"

#include "host/detour/fault_seam.hpp"
#include "host/logging/log_book.hpp"
#include "host/windows_api.hpp"

#include <cstring>
#include <memory>

namespace reliability {
namespace {

using zent::host::os::Call;

struct UnloadFault {
    const char* name;
    zent::host::os::FaultFilter filter; ///< in force while the plug-in unloads
    bool removable;                     ///< whether the host can still put the game's bytes back
};

void PrintTo(const UnloadFault& fault, std::ostream* out)
{
    *out << fault.name;
}

const UnloadFault unloadFaults[] = {
    {"CodePageNotWritable", failOnly<Call::Protect>, false},
    {"ThreadsNotHeld", failOnly<Call::HoldThreads>, false},
    // The removal knows the code page's protection from the creation and reads no mappings.
    {"MapsUnreadable", failOnly<Call::ReadMaps>, true},
    {"NoFault", nullptr, true},
};

/// Puts the game's camera code back as it was before the plug-in loaded, as a restart of the
/// game would: a removal that failed leaves the jump for the rest of the process.
void restoreGameCode(const std::vector<std::uint8_t>& original)
{
    auto* code = reinterpret_cast<std::uint8_t*>(standin::cameraFunction());
    DWORD previous = 0;
    ASSERT_NE(VirtualProtect(code, original.size(), PAGE_EXECUTE_READWRITE, &previous), 0);
    std::memcpy(code, original.data(), original.size());
    ASSERT_NE(VirtualProtect(code, original.size(), previous, &previous), 0);
    FlushInstructionCache(GetCurrentProcess(), code, original.size());
}

class UnloadFaults : public Reliability, public ::testing::WithParamInterface<UnloadFault> {};

TEST_P(UnloadFaults, GameRunsItsOwnCodeAfterUnloading)
{
    const UnloadFault& fault = GetParam();
    std::recursive_mutex lock;
    standin::Game game;
    GameThread gameThread(game, lock);
    ASSERT_TRUE(gameThread.waitFrames(5));

    auto loaded = std::make_unique<zent::host::LoadedPlugin>(libraryPath, options(&lock));
    ASSERT_EQ(loaded->initStatus(), 0);
    ASSERT_NE(cameraCodeBytes(), originalCode);
    ASSERT_TRUE(pluginLibraryLoaded());
    {
        const std::scoped_lock entry(lock);
        gameThread.attach(loaded.get());
    }
    ASSERT_TRUE(gameThread.waitFrames(3));

    zent::host::os::setFaultFilter(fault.filter);
    {
        const std::scoped_lock entry(lock);
        gameThread.attach(nullptr);
        loaded.reset();
    }
    zent::host::os::setFaultFilter(nullptr);
    const bool restored = cameraCodeBytes() == originalCode;

    EXPECT_FALSE(pluginLibraryLoaded());
    EXPECT_EQ(restored, fault.removable);
    // A removal that failed is told once, with its reason; one that worked says nothing.
    EXPECT_EQ(countLoggedStartingWith("zent-core", "Detour of "), fault.removable ? 0u : 1u);

    // The game's next frames run its own code, also where the jump stayed: it leads to what
    // the host kept of the detour, which calls the game's own code.
    ASSERT_TRUE(gameThread.waitFrames(5));
    EXPECT_TRUE(gameSnapsTo(game, gameThread, lock, standin::LookDirection::Right));
    gameThread.stop();
    EXPECT_EQ(gameThread.wrongResults(), 0u);
    EXPECT_EQ(game.object().cameraCalls, gameThread.frames());
    if (!restored)
        restoreGameCode(originalCode);
}

INSTANTIATE_TEST_SUITE_P(Detour, UnloadFaults, ::testing::ValuesIn(unloadFaults),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace reliability

#endif // _WIN32
