// The host fails the plug-in where a real host can: the detour cannot be created or enabled
// while the plug-in starts over the stand-in game, and its settings file cannot be written.
// The game must run on as though the plug-in were not there, and the user must hear of it.

#include "reliability_fixture.hpp"

#include "tests/support/headless_imgui.hpp"

#include "host/detour/fault_seam.hpp"
#include "host/logging/log_book.hpp"
#include "host/settings/atomic_file.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace reliability {
namespace {

using zent::host::os::Call;

// Whether the detour has begun to hold the threads; the filters run while other threads are
// held, so they only touch atomics.
std::atomic<bool> holding{false};

// The trampoline's page is protected during create, before any hold; the code page's change
// is made while the threads are held, and is refused.
bool failCodeWrite(Call call)
{
    if (call == Call::HoldThreads)
        holding.store(true);
    return call == Call::Protect && holding.load();
}

struct HostFault {
    const char* name;
    zent::host::os::FaultFilter filter;
    const char* message; ///< the plug-in's level 2 line
};

const HostFault hostFaults[] = {
    {"NoTrampolineMemory", failOnly<Call::Allocate>, "Cannot create hook"},
    {"TrampolineNotExecutable", failOnly<Call::Protect>, "Cannot create hook"},
    {"ThreadsNotHeld", failOnly<Call::HoldThreads>, "Cannot enable hook"},
    {"CodePageNotWritable", failCodeWrite, "Cannot enable hook"},
};

// Names each case by its fault in test listings, instead of a dump of the struct's bytes.
void PrintTo(const HostFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class HostFaults : public Reliability, public ::testing::WithParamInterface<HostFault> {};

TEST_P(HostFaults, PluginReportsItAndTheGameRunsOnUndisturbed)
{
    const HostFault& fault = GetParam();
    std::recursive_mutex lock;
    standin::Game game;
    GameThread gameThread(game, lock);
    ASSERT_TRUE(gameThread.waitFrames(10));
    const std::size_t executableBefore = executableMappedBytes();

    holding.store(false);
    zent::host::os::setFaultFilter(fault.filter);
    auto loaded = std::make_unique<zent::host::LoadedPlugin>(libraryPath, options(&lock));
    zent::host::os::setFaultFilter(nullptr);
    {
        const std::scoped_lock entry(lock);
        gameThread.attach(loaded.get());
    }

    EXPECT_EQ(loaded->initStatus(), 2);
    EXPECT_EQ(countLogged(zent::Logger::Error, pluginName, fault.message), 1u);
    EXPECT_EQ(countLogged(zent::Logger::Info, pluginName, "Hook successfully installed"), 0u);
    EXPECT_EQ(countLogged(zent::Logger::Error, "zent-core",
                          "Plug-in zent-orvida failed to initialise (status 2); it runs without "
                          "its hook"),
              1u);
    EXPECT_EQ(cameraCodeBytes(), originalCode);

    // Frame events reach the plug-in, yet a look request snaps the camera as the game does
    // without it.
    ASSERT_TRUE(gameThread.waitFrames(10));
    EXPECT_TRUE(gameSnapsTo(game, gameThread, lock, standin::LookDirection::Left));
    {
        const std::scoped_lock entry(lock);
        EXPECT_EQ(game.object().lookRequest.pending, 0);
        EXPECT_EQ(countLoggedStartingWith(pluginName, "Rotating to"), 0u);
        // The plug-in's other operations still work.
        EXPECT_FALSE(loaded->settings().dirty());
        EXPECT_EQ(loaded->keyBinds().binds().size(), 6u);
        gameThread.attach(nullptr);
        loaded.reset();
    }
    EXPECT_FALSE(pluginLibraryLoaded());
    // The detour never diverted a call: its trampoline's page went with it.
    EXPECT_EQ(executableMappedBytes(), executableBefore);
    EXPECT_EQ(cameraCodeBytes(), originalCode);
    ASSERT_TRUE(gameThread.waitFrames(10));
    gameThread.stop();
    EXPECT_EQ(gameThread.wrongResults(), 0u);
    EXPECT_EQ(game.object().cameraCalls, gameThread.frames());
}

INSTANTIATE_TEST_SUITE_P(Detour, HostFaults, ::testing::ValuesIn(hostFaults),
                         [](const auto& test) { return std::string(test.param.name); });

zent::host::WriteResult refuseToWrite(const std::filesystem::path&, std::string_view)
{
    return zent::host::WriteResult::failure("Permission denied");
}

TEST_F(Reliability, SettingsWindowSaysSavingFailedAndTheEditStillTakesEffect)
{
    standin::Game game;
    auto loaded = std::make_unique<zent::host::LoadedPlugin>(libraryPath, options());
    ASSERT_EQ(loaded->initStatus(), 0);
    loaded->frame(frameTime, false);
    zent::host::setSettingsWriter(refuseToWrite);

    test_support::HeadlessImGui gui;
    const std::function<void()> draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
        ImGui::SetNextWindowSize(ImVec2(640.0f, 740.0f));
        loaded->settings().drawWindow();
    };
    gui.frame(draw);
    gui.frame(draw);

    // The user drags "Look Left" to its far left end (-1) and applies.
    ImVec2 lookLeft;
    ASSERT_TRUE(findItem(gui, "Orvida", "Look Left", draw, lookLeft));
    gui.click(lookLeft, draw);
    ASSERT_TRUE(loaded->settings().dirty());
    ImVec2 apply;
    ASSERT_TRUE(findItem(gui, "Orvida", "Apply", draw, apply));
    gui.click(apply, draw);

    EXPECT_EQ(loaded->settings().saveError(), "Permission denied");
    EXPECT_FALSE(std::filesystem::exists(loaded->settings().file()));
    EXPECT_EQ(countLogged(zent::Logger::Error, "zent-core",
                          "Settings of zent-orvida were not saved: Permission denied"),
              1u);
    const std::string shown = renderedText(gui, draw);
    EXPECT_NE(shown.find("Saving failed: Permission denied"), std::string::npos) << shown;

    // Applied in memory: no longer dirty, and the game's next look left turns to the edited
    // direction (-1 in the settings unit is 2.904 rad), not to the game's own.
    EXPECT_FALSE(loaded->settings().dirty());
    game.requestLook(standin::LookDirection::Left);
    game.step();
    EXPECT_EQ(countLoggedStartingWith(pluginName, "Rotating to {2.904, 0} with speed"), 1u);
    for (int frame = 0; frame < 600; ++frame) {
        game.step();
        loaded->frame(frameTime, false);
    }
    EXPECT_FLOAT_EQ(game.camera().yaw, 2.904f);
    EXPECT_EQ(game.snaps(), 0u);

    // Once the file can be written again, the next apply saves the edited value.
    zent::host::setSettingsWriter(nullptr);
    EXPECT_TRUE(loaded->settings().apply());
    EXPECT_TRUE(loaded->settings().saveError().empty());
    std::ifstream file(loaded->settings().file());
    const auto saved = nlohmann::json::parse(file);
    EXPECT_EQ(saved.at("look_left"), -1.0);
    const std::string after = renderedText(gui, draw);
    EXPECT_EQ(after.find("Saving failed"), std::string::npos);
}

} // namespace
} // namespace reliability
