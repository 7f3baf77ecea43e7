#include "tests/support/bits.hpp"
#include "tests/support/counting_allocator.hpp"
#include "tests/support/default_settings.hpp"

#include "hook/camera_hook.hpp"
#include "hook/hook_state.hpp"
#include "hook/request_dispatch.hpp"
#include "plugin/orvida.hpp"
#include "plugin/plugin_callbacks.hpp"

#include "game/standin_game.hpp"
#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvida;

namespace {

/// The plug-in object with a camera it knows, unblocked and at the settings' defaults.
class PluginCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        ::logger = &pluginLog;
        plugin.rotator.applySettings(defaultRotatorSettings());
        onFrame(&plugin, zent::FrameEvent{0.0, false});
        cameraRequest(0);
    }
    void TearDown() override
    {
        ::logger = nullptr;
        zent::host::logBook().resetSink();
    }

    /// One run of the hooked camera function, through the request handler registration.
    void cameraRequest(std::int32_t pending, float yaw = 0.0f)
    {
        look = {pending, yaw, 0.0f};
        const CameraRequest request{&look, &camera};
        dispatchCameraRequest<CameraRotator>(request);
    }

    zent::host::NamedLogger pluginLog{"zent-orvida"};
    Orvida plugin;
    AnglePair camera{};
    LookRequest look{};
};

TEST_F(PluginCallbacks, FrameCopiesTheFlagAndAdvancesTheTurnEvenWhenBlocked)
{
    cameraRequest(1, gameLookAngles[Left]);
    ASSERT_TRUE(plugin.rotator.animating);
    const float speed = plugin.rotator.speed;
    onFrame(&plugin, zent::FrameEvent{0.016, true});
    EXPECT_TRUE(plugin.blocked);
    EXPECT_EQ(plugin.rotator.progress, static_cast<float>(0.016) * speed);
    // The elapsed time is rounded to single precision before it is used.
    onFrame(&plugin, zent::FrameEvent{1.0 / 60.0, false});
    EXPECT_FALSE(plugin.blocked);
    EXPECT_EQ(plugin.rotator.progress,
              static_cast<float>(0.016) * speed + static_cast<float>(1.0 / 60.0) * speed);
}

TEST_F(PluginCallbacks, PreviewsWriteTheCameraAtOnceUnlessBlocked)
{
    previewLookPosition(&plugin, 1.0f);
    EXPECT_EQ(bitsOf(camera.yaw), 0xC012D0E5u); // -2.294 rad
    EXPECT_FALSE(plugin.rotator.animating);
    previewVerticalAngle(&plugin, 0.25f);
    EXPECT_EQ(camera.pitch, 0.25f);

    onFrame(&plugin, zent::FrameEvent{0.016, true});
    previewLookPosition(&plugin, -1.0f);
    previewVerticalAngle(&plugin, -0.5f);
    EXPECT_EQ(bitsOf(camera.yaw), 0xC012D0E5u);
    EXPECT_EQ(camera.pitch, 0.25f);
}

enum class FrameState { Turning, Idle, Blocked };

// A hundred game frames in each state, each the game's own call of its camera function through
// the detour (trampoline, handler, rotator) and a frame event: nothing allocates, neither
// through operator new nor through malloc. Only starting a turn does, to format its line.
TEST(FramePath, GameCallsAndFrameEventsAllocateNothingInAnyState)
{
    zent::host::logBook().setSink({});
    zent::host::NamedLogger pluginLog("zent-orvida");
    ::logger = &pluginLog;
    Orvida plugin;
    plugin.rotator.applySettings(defaultRotatorSettings());
    standin::Game game;
    {
        const standin::CodeRange code = standin::cameraCode();
        zent::host::ScopedScanRange scope(code.begin, code.size);
        ASSERT_TRUE(installCameraHook());
    }
    onFrame(&plugin, zent::FrameEvent{0.0, false});
    game.step();
    ASSERT_EQ(static_cast<void*>(plugin.rotator.cameraAngles), &game.object().camera);

    const struct {
        const char* name;
        FrameState state;
    } cases[] = {
        {"turning", FrameState::Turning},
        {"idle", FrameState::Idle},
        {"blocked", FrameState::Blocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool blocked = false;
        double elapsed = 0.016;
        switch (c.state) {
        case FrameState::Turning:
            game.requestLook(standin::LookDirection::Left);
            game.step(); // the turn starts here, and formats its line
            ASSERT_TRUE(plugin.rotator.animating);
            elapsed = 0.0001; // slow enough to run through every frame
            break;
        case FrameState::Idle:
            onFrame(&plugin, zent::FrameEvent{10.0, false});
            ASSERT_FALSE(plugin.rotator.animating);
            break;
        case FrameState::Blocked:
            blocked = true;
            onFrame(&plugin, zent::FrameEvent{0.0, true});
            break;
        }
        const standin::CameraAngles camera = game.camera();
        const std::uint64_t snaps = game.snaps();

        const std::size_t before = allocationCount();
        for (int frame = 0; frame < 100; ++frame) {
            if (c.state == FrameState::Blocked)
                game.requestLook(standin::LookDirection::Right); // left to the game
            game.step();
            onFrame(&plugin, zent::FrameEvent{elapsed, blocked});
        }
        EXPECT_EQ(allocationCount(), before);

        // Each state was really the one named.
        switch (c.state) {
        case FrameState::Turning:
            EXPECT_TRUE(plugin.rotator.animating);
            EXPECT_GT(game.camera().yaw, camera.yaw);
            EXPECT_EQ(game.snaps(), snaps);
            break;
        case FrameState::Idle:
            EXPECT_EQ(game.camera().yaw, camera.yaw);
            EXPECT_EQ(game.snaps(), snaps);
            break;
        case FrameState::Blocked:
            EXPECT_TRUE(plugin.blocked);
            EXPECT_EQ(game.snaps(), snaps + 100);
            break;
        }
    }
    cameraDetour.reset();
    ::logger = nullptr;
    zent::host::logBook().resetSink();

    // The counter sees both kinds of allocation.
    const std::size_t beforeNew = allocationCount();
    ::operator delete(::operator new(16));
    EXPECT_EQ(allocationCount(), beforeNew + 1);
    const std::size_t beforeMalloc = allocationCount();
    void* volatile memory = std::malloc(16);
    std::free(memory);
    EXPECT_EQ(allocationCount(), beforeMalloc + 1);
}

} // namespace
