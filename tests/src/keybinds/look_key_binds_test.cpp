/*
 * Drives the plug-in's six look key binds through a key bind registry, as key presses and
 * releases, and checks what they make of the rotator and the camera. The fixture registers the
 * binds, unblocks the plug-in and gives the rotator a camera to turn; a test then applies settings
 * before it presses a key. A press sets the rotator's target, and update() moves the camera there.
 */
#include "camera/look_position.hpp"
#include "hook/camera_request.hpp"
#include "plugin/orvida.hpp"
#include "settings/internal_config_data.hpp"
#include "settings/settings_changed.hpp"

#include "zent/keybinds.hpp"
#include "zent/keys.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace orvida;

namespace {

struct ExpectedBind {
    const char* id;
    const char* label;
    std::int32_t key;
    LookPosition position;
};

// Kept in registration order, since the first test compares it with the registry index by index.
const ExpectedBind expectedBinds[] = {
    {"look_forward", "Look Forward", 81, Forward},
    {"look_up_middle", "Look Up Middle", 84, UpMiddle},
    {"look_up_left", "Look Up Left", 83, UpLeft},
    {"look_up_right", "Look Up Right", 85, UpRight},
    {"look_left", "Look Left", 80, Left},
    {"look_right", "Look Right", 82, Right},
};

const zent::BindableKey* keyOf(std::int32_t value)
{
    return zent::GetBindableKey(zent::Keyboard::Key(value));
}

// Distinct radian angles per position, so a turn's target names the position it came from.
constexpr std::array<float, lookPositionCount> distinctSettings = {0.0f, 0.1f,  -0.2f,
                                                                   0.3f, -0.4f, 0.5f};

class LookKeyBinds : public ::testing::Test {
protected:
    // No frame event arrives here to unblock the plug-in, so the flag is cleared by hand. The
    // rotator keeps the camera's address from the request, which lets tests move the camera by
    // assigning to the fixture's member.
    void SetUp() override
    {
        plugin.initKeyBinds(keyBinds);
        plugin.blocked = false;
        plugin.rotator.onCameraRequest(CameraRequest{&request, &camera});
    }

    // Goes through the same callback as a real settings change. The record is a local passed by
    // pointer and size, so it is valid only during the call.
    void applySettings(bool experimental, bool autoCenter)
    {
        InternalConfigData record;
        record.animationSpeed = 0.5f;
        record.rotationStyle = "Linear";
        record.lookPositions = distinctSettings;
        record.experimentalFeatures = experimental;
        record.verticalAngle = 0.125f;
        record.autoCenter = autoCenter;
        zent::ConfigCallbackData data{&record, sizeof(record)};
        onSettingsChanged(&plugin, data);
    }

    // The array holds values in the settings' unit; converting them with the plug-in's own
    // function lets the tests compare targets exactly.
    static float angleOf(LookPosition p)
    {
        return settingToRadians(distinctSettings[static_cast<std::size_t>(p)]);
    }

    // The binds hold a pointer to the plug-in as user data, so it is declared before the registry
    // and destroyed after it.
    Orvida plugin;
    zent::KeyBinds keyBinds;
    AnglePair camera{0.0f, 0.0f};
    LookRequest request{0, 0.0f, 0.0f};
};

TEST_F(LookKeyBinds, SixBindsInOrderOnTheirDefaultKeys)
{
    const auto& binds = keyBinds.binds();
    // Stops here on a mismatch, because the loop uses the registry's size to index the table.
    ASSERT_EQ(binds.size(), std::size(expectedBinds));
    for (std::size_t i = 0; i < binds.size(); ++i) {
        const zent::KeyBind& bind = *binds[i];
        const ExpectedBind& e = expectedBinds[i];
        EXPECT_EQ(bind.id, e.id);
        EXPECT_EQ(bind.label, e.label);
        EXPECT_EQ(bind.description,
                  "This keybind works only when 'Experimental features' in settings is enabled");
        ASSERT_NE(bind.defaultKey, nullptr) << e.id;
        EXPECT_EQ(bind.defaultKey, keyOf(e.key)) << e.id;
        EXPECT_EQ(bind.defaultKey->device, zent::BindableKey::Device::Keyboard);
        EXPECT_EQ(bind.defaultKey->code, e.key) << e.id;
        EXPECT_EQ(bind.key, bind.defaultKey) << e.id;
        EXPECT_EQ(bind.modifiers, 0) << e.id;
        EXPECT_EQ(bind.pressAction.userData, &plugin) << e.id;
        EXPECT_EQ(bind.releaseAction.userData, &plugin) << e.id;
        EXPECT_NE(bind.pressAction.function, nullptr) << e.id;
        EXPECT_NE(bind.releaseAction.function, nullptr) << e.id;
    }
}

// Each key turns the camera towards its own position, at the look keys' vertical angle.
TEST_F(LookKeyBinds, EachKeyTurnsToItsPosition)
{
    applySettings(true, false);
    for (const ExpectedBind& e : expectedBinds) {
        camera = {2.0f, 0.0f}; // away from every configured angle
        keyBinds.keyDown(keyOf(e.key));
        EXPECT_TRUE(plugin.rotator.animating) << e.id;
        EXPECT_EQ(plugin.rotator.target.yaw, angleOf(e.position)) << e.id;
        EXPECT_EQ(plugin.rotator.target.pitch, 0.125f) << e.id;
        EXPECT_EQ(plugin.rotator.lastPressed, e.position) << e.id;
        // Auto-centering is off, so the release leaves the turn running and the long update
        // finishes it in one step.
        keyBinds.keyUp(keyOf(e.key));
        plugin.rotator.update(100.0f);
        EXPECT_FALSE(plugin.rotator.animating) << e.id;
        // A turn ends at start + delta, a few units in the last place from the target.
        EXPECT_NEAR(camera.yaw, angleOf(e.position), 1e-6f) << e.id;
    }
}

TEST_F(LookKeyBinds, WithoutExperimentalFeaturesKeysDoNothing)
{
    // Auto-centering is on, so a release that ignored the experimental switch would show up too.
    applySettings(false, true);
    camera = {2.0f, 0.0f};
    for (const ExpectedBind& e : expectedBinds) {
        keyBinds.keyDown(keyOf(e.key));
        keyBinds.keyUp(keyOf(e.key));
    }
    EXPECT_FALSE(plugin.rotator.animating);
    // Forward is the value a fresh rotator starts with, so no press was recorded.
    EXPECT_EQ(plugin.rotator.lastPressed, Forward);
    EXPECT_EQ(camera.yaw, 2.0f);
    EXPECT_EQ(camera.pitch, 0.0f);
}

// Releasing a key turns back to forward only when it was the last one pressed.
TEST_F(LookKeyBinds, AutoCenterTurnsBackOnlyAtTheLastPressedKeysRelease)
{
    applySettings(true, true);
    const auto* upLeft = keyOf(83);
    const auto* left = keyOf(80);

    keyBinds.keyDown(upLeft);
    EXPECT_EQ(plugin.rotator.target.yaw, angleOf(UpLeft));
    keyBinds.keyDown(left);
    EXPECT_EQ(plugin.rotator.target.yaw, angleOf(Left));
    plugin.rotator.update(100.0f); // the camera arrives at Left
    // Exact equality holds because the turn starts at yaw 0: 0 + (Left - 0) is Left without
    // rounding, unlike a turn from 2.0.
    ASSERT_EQ(camera.yaw, angleOf(Left));

    // Left was pressed last, so this release is ignored. The turn had already ended, so a running
    // animation could only come from the release.
    keyBinds.keyUp(upLeft);
    EXPECT_FALSE(plugin.rotator.animating);
    EXPECT_EQ(plugin.rotator.target.yaw, angleOf(Left));

    keyBinds.keyUp(left);
    EXPECT_TRUE(plugin.rotator.animating);
    EXPECT_EQ(plugin.rotator.target.yaw, angleOf(Forward));
    // The way back keeps the look keys' vertical angle instead of levelling the pitch to 0.
    EXPECT_EQ(plugin.rotator.target.pitch, 0.125f);
}

TEST_F(LookKeyBinds, WithoutAutoCenterOrOnTheForwardKeyNoReleaseTurnsBack)
{
    applySettings(true, false);
    keyBinds.keyDown(keyOf(80));
    plugin.rotator.update(100.0f);
    keyBinds.keyUp(keyOf(80));
    EXPECT_FALSE(plugin.rotator.animating);

    applySettings(true, true);
    camera = {2.0f, 0.0f};
    keyBinds.keyDown(keyOf(81)); // Forward
    plugin.rotator.update(100.0f);
    // Moved away from Forward again, so that a turn back at the release would have a distance to
    // cover.
    camera = {2.0f, 0.0f};
    keyBinds.keyUp(keyOf(81));
    EXPECT_FALSE(plugin.rotator.animating);
}

} // namespace
