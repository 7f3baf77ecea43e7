/*
 * Drives the plug-in object through its host callbacks and through simulated camera calls, then
 * checks the rotator's progress and the camera's angles. The fixture's setup leaves the plug-in
 * unblocked and the rotator with a known camera, which the previews need in order to write
 * anything. Several checks compare floats exactly, so the expected values repeat the
 * single-precision arithmetic step by step.
 */
#include "bits.hpp"
#include "counting_allocator.hpp"

#include "camera/plugin_callbacks.hpp"
#include "hook/hook_state.hpp"
#include "plugin/orvida.hpp"

#include "host/logging/log_book.hpp"

#include <gtest/gtest.h>

namespace {

/// The plug-in object with a camera it knows, unblocked and at the settings' defaults.
class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        ::logger = &pluginLog;
        RotatorSettings settings;
        settings.animationSpeed = 0.5f;
        settings.style = EaseInOut;
        settings.centerVertically = true;
        settings.positionAngles = gameLookAngles;
        plugin.rotator.applySettings(settings);
        // The plug-in starts out blocked, so a frame event has to clear the flag; its elapsed time
        // of zero advances nothing.
        onFrame(&plugin, zent::FrameEvent{0.0, false});
        cameraRequest(0);
    }
    // The global logger points into the fixture, so it is reset before pluginLog is destroyed.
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
        dispatchCameraRequest(request);
    }

    zent::host::NamedLogger pluginLog{"zent-orvida"};
    Orvida plugin;
    AnglePair camera{};
    LookRequest look{};
};

TEST_F(CallbackTest, FrameCopiesTheFlagAndAdvancesTheTurnEvenWhenBlocked)
{
    cameraRequest(1, gameLookAngles[Left]);
    ASSERT_TRUE(plugin.rotator.animating);
    const float speed = plugin.rotator.speed;
    // Blocking stops new turns and previews, but a turn under way goes on: progress grows from 0
    // by 0.016 times the speed.
    onFrame(&plugin, zent::FrameEvent{0.016, true});
    EXPECT_TRUE(plugin.blocked);
    EXPECT_EQ(plugin.rotator.progress, static_cast<float>(0.016) * speed);
    // The elapsed time is rounded to single precision before it is used.
    onFrame(&plugin, zent::FrameEvent{1.0 / 60.0, false});
    EXPECT_FALSE(plugin.blocked);
    EXPECT_EQ(plugin.rotator.progress,
              static_cast<float>(0.016) * speed + static_cast<float>(1.0 / 60.0) * speed);
}

TEST_F(CallbackTest, PreviewsWriteTheCameraAtOnceUnlessBlocked)
{
    previewLookPosition(&plugin, 1.0f);
    EXPECT_EQ(bitsOf(camera.yaw), 0xC012D0E5u); // -2.294 rad
    EXPECT_FALSE(plugin.rotator.animating);
    previewVerticalAngle(&plugin, 0.25f);
    EXPECT_EQ(camera.pitch, 0.25f);

    // From here on the previews must leave the camera alone, so yaw and pitch keep the values
    // written above.
    onFrame(&plugin, zent::FrameEvent{0.016, true});
    previewLookPosition(&plugin, -1.0f);
    previewVerticalAngle(&plugin, -0.5f);
    EXPECT_EQ(bitsOf(camera.yaw), 0xC012D0E5u);
    EXPECT_EQ(camera.pitch, 0.25f);
}

TEST_F(CallbackTest, PerCallAndPerFramePathsAllocateNothing)
{
    // The turn is started before the count is taken, leaving only the repeated work to be
    // measured.
    cameraRequest(1, gameLookAngles[Right]); // starting a turn formats its log line
    ASSERT_TRUE(plugin.rotator.animating);

    const std::size_t before = allocationCount();
    // Each pass advances the turn twice by 0.001 s, about 0.2 s in all, short enough for it to be
    // still running afterwards.
    for (int frame = 0; frame < 100; ++frame) {
        cameraRequest(0);
        plugin.rotator.onCameraRequest(CameraRequest{&look, &camera});
        plugin.rotator.update(0.001f);
        onFrame(&plugin, zent::FrameEvent{0.001, false});
    }
    EXPECT_EQ(allocationCount(), before);
    EXPECT_TRUE(plugin.rotator.animating); // the turn really ran meanwhile
    EXPECT_NE(camera.yaw, 0.0f);

    // The counter does see allocations.
    const std::size_t beforeCall = allocationCount();
    ::operator delete(::operator new(16));
    EXPECT_EQ(allocationCount(), beforeCall + 1);
}

} // namespace
