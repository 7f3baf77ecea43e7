#include "rotator_fixture.hpp"

#include "camera/angle_format.hpp"
#include "hook/request_dispatch.hpp"
#include "tests/support/bits.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

using namespace orvida;

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST_F(Rotator, StartsWithItsInitialValuesAndTakesTheRequestSlots)
{
    EXPECT_EQ(rotator.easing, &easeInOutQuad);
    EXPECT_EQ(rotator.cameraAngles, nullptr);
    EXPECT_EQ(rotator.style, EaseInOut);
    EXPECT_TRUE(rotator.centerVertically);
    EXPECT_EQ(rotator.speed, 0.0f);
    EXPECT_EQ(rotator.animationSpeed, 0.75f);
    EXPECT_FALSE(rotator.animating);
    EXPECT_EQ(rotator.progress, 0.0f);
    EXPECT_EQ(rotator.speedFactor, 10.0f);
    EXPECT_EQ(rotator.blockedFlag, &blocked);
    EXPECT_FALSE(rotator.experimental);
    EXPECT_FALSE(rotator.autoCenter);
    EXPECT_EQ(rotator.verticalAngle, 0.0f);
    EXPECT_EQ(rotator.lastPressed, Forward);
    EXPECT_EQ(requestHandlerInstance.load(), &rotator);

    // The registered handler is the rotator's request entry.
    camera = {0.25f, 0.5f};
    look = {0, 0.0f, 0.0f};
    const CameraRequest delivered{&look, &camera};
    requestHandler.load()(requestHandlerInstance.load(), &delivered);
    EXPECT_EQ(rotator.cameraAngles, &camera);
}

TEST_F(Rotator, DestroyedRotatorIsNeverReachedAgain)
{
    const CameraRequest delivered{&look, &camera};
    auto second = std::make_unique<CameraRotator>(&blocked);
    EXPECT_EQ(requestHandlerInstance.load(), second.get());
    second.reset();
    EXPECT_EQ(requestHandler.load(), nullptr);
    EXPECT_EQ(requestHandlerInstance.load(), nullptr);
    look = {1, gameLookAngles[Left], 0.0f};
    // Nobody is registered: the request stays with the game.
    dispatchCameraRequest<CameraRotator>(delivered);
    EXPECT_EQ(look.pending, 1);

    // A rotator that was taken over leaves the newer registration alone.
    auto third = std::make_unique<CameraRotator>(&blocked);
    auto fourth = std::make_unique<CameraRotator>(&blocked);
    third.reset();
    EXPECT_EQ(requestHandlerInstance.load(), fourth.get());
    dispatchCameraRequest<CameraRotator>(delivered);
    EXPECT_EQ(fourth->cameraAngles, &camera);
}

/// Holds the thread that logs in it until released: a call of the hooked function whose turn
/// logs its line stays inside the rotator's handler for as long as a test needs.
class HoldingLogger final : public zent::Logger {
public:
    void log(Level, std::string_view) override
    {
        if (!inside.exchange(true))
            entered.count_down();
        release.wait();
    }

    std::atomic<bool> inside{false};
    std::latch entered{1};
    std::latch release{1};
};

/// Holds a game call inside a rotator's handler, lets a second rotator take the slots over if
/// `takenOver`, destroys the first on another thread, and tells whether that destruction
/// returned while the call was still inside.
bool destructionReturnedWhileACallWasInside(bool* blocked, bool takenOver)
{
    HoldingLogger holding;
    zent::Logger* const previous = std::exchange(::logger, &holding);
    // Storage that outlives the rotator: when destruction does not wait, the held call goes on
    // in a destroyed object, not in freed memory.
    std::optional<CameraRotator> held(std::in_place, blocked);
    LookRequest gameLook{1, gameLookAngles[Left], 0.0f};
    AnglePair gameCamera{};
    const CameraRequest delivered{&gameLook, &gameCamera};
    std::thread game([&] { dispatchCameraRequest<CameraRotator>(delivered); });
    holding.entered.wait();

    std::optional<CameraRotator> successor;
    if (takenOver)
        successor.emplace(blocked);
    std::atomic<bool> destroyed{false};
    std::thread host([&] {
        held.reset();
        destroyed.store(true);
    });
    // A destruction that does not wait returns at once; a waiting one is still waiting when
    // this runs out.
    for (int waited = 0; waited < 500 && !destroyed.load(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool returnedWhileInside = destroyed.load();
    holding.release.count_down();
    game.join();
    host.join();
    ::logger = previous;
    return returnedWhileInside;
}

TEST_F(Rotator, WithdrawalWaitsForACallStillInsideTheHandler)
{
    EXPECT_FALSE(destructionReturnedWhileACallWasInside(&blocked, /*takenOver=*/false));
}

TEST_F(Rotator, TakenOverRotatorStillWaitsForACallInsideItsHandler)
{
    // The call read the first rotator just before the second took the slots over.
    EXPECT_FALSE(destructionReturnedWhileACallWasInside(&blocked, /*takenOver=*/true));
}

TEST_F(Rotator, TurnFollowsTheCurveFrameByFrameAndIsLogged)
{
    rotator.applySettings(defaults());
    knowCamera(2.0f, 0.0f);
    rotator.rotateTo({0.0f, 0.0f});
    EXPECT_EQ(rotator.speed, 2.5f);
    EXPECT_EQ(rotator.progress, 0.0f);
    EXPECT_TRUE(rotator.animating);
    const auto entries = zent::host::logBook().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, zent::Logger::Info);
    EXPECT_EQ(entries[0].source, "zent-orvida");
    EXPECT_EQ(entries[0].text, "Rotating to {0, 0} with speed 2.5");

    rotator.update(0.2f);
    EXPECT_EQ(rotator.progress, 0.5f);
    EXPECT_EQ(camera.yaw, 1.0f);
    EXPECT_TRUE(rotator.animating);
    rotator.update(0.2f);
    EXPECT_EQ(rotator.progress, 1.0f);
    EXPECT_EQ(camera.yaw, 0.0f);
    EXPECT_FALSE(rotator.animating);
    camera.yaw = 0.125f; // mouse look after the turn: a finished turn writes nothing more
    rotator.update(0.2f);
    EXPECT_EQ(camera.yaw, 0.125f);
}

TEST_F(Rotator, LongFrameEndsTheTurnInOneStepAtStartPlusDelta)
{
    rotator.applySettings(defaults());
    knowCamera(0.0f, 0.3f);
    rotator.rotateTo({gameLookAngles[Left], -0.1f});
    rotator.update(10.0f);
    EXPECT_FALSE(rotator.animating);
    EXPECT_EQ(bitsOf(camera.yaw), bitsOf(rotator.start.yaw + rotator.delta.yaw));
    EXPECT_EQ(bitsOf(camera.pitch), bitsOf(0.3f + (-0.1f - 0.3f)));
}

TEST_F(Rotator, TurnInterruptedMidwayGoesOnFromWhereTheCameraIs)
{
    rotator.applySettings(defaults());
    knowCamera(2.0f, 0.0f);
    rotator.rotateTo({0.0f, 0.0f});
    rotator.update(0.2f);
    ASSERT_EQ(camera.yaw, 1.0f);

    rotator.rotateTo({-1.0f, 0.0f});
    EXPECT_EQ(rotator.start.yaw, 1.0f);
    EXPECT_EQ(rotator.delta.yaw, -2.0f);
    EXPECT_EQ(rotator.speed, 2.5f);
    EXPECT_EQ(rotator.progress, 0.0f);
    EXPECT_EQ(camera.yaw, 1.0f);
    rotator.update(0.1f);
    EXPECT_EQ(camera.yaw, easeInOutQuad(0.25f) * -2.0f + 1.0f); // no jump
    EXPECT_EQ(lines().back(), "Rotating to {-1, 0} with speed 2.5");
}

TEST_F(Rotator, EqualYawSetsThePitchAtOnceAndLeavesTheTurnRunning)
{
    rotator.applySettings(defaults());
    rotator.centerVertically = false;
    knowCamera(2.0f, 0.1f);
    rotator.rotateTo({0.0f, 0.0f});
    rotator.update(0.2f);
    ASSERT_EQ(camera.yaw, 1.0f);
    const auto logged = lines().size();

    rotator.rotateTo({1.0f, -0.2f});
    EXPECT_EQ(camera.pitch, -0.2f);
    EXPECT_EQ(lines().size(), logged);
    EXPECT_TRUE(rotator.animating);
    EXPECT_EQ(rotator.target.yaw, 0.0f);
    rotator.update(0.2f);
    EXPECT_EQ(camera.yaw, 0.0f);
}

TEST_F(Rotator, WithoutVerticalCentringThePitchIsWrittenOnlyOnceSwitchedOn)
{
    RotatorSettings settings = defaults();
    settings.centerVertically = false;
    settings.style = Linear;
    rotator.applySettings(settings);
    knowCamera(0.0f, 0.3f);
    rotator.rotateTo({1.0f, 0.0f});
    for (int frame = 0; frame < 3; ++frame) {
        rotator.update(0.05f);
        EXPECT_EQ(camera.pitch, 0.3f) << frame;
    }
    EXPECT_NE(camera.yaw, 0.0f);

    // Vertical centring applies at once, to the running turn too; speed and curve stay.
    settings.centerVertically = true;
    settings.style = EaseOut;
    settings.animationSpeed = 1.0f;
    const float speed = rotator.speed;
    rotator.applySettings(settings);
    rotator.update(0.05f);
    EXPECT_EQ(rotator.speed, speed);
    EXPECT_EQ(rotator.easing, &easeLinear);
    EXPECT_EQ(camera.pitch, rotator.progress * rotator.delta.pitch + 0.3f);
}

TEST_F(Rotator, StyleOutsideTheEnumerationKeepsTheLastCurve)
{
    RotatorSettings settings = defaults();
    settings.style = EaseOut;
    rotator.applySettings(settings);
    knowCamera(0.0f, 0.0f);
    rotator.rotateTo({1.0f, 0.0f});
    EXPECT_EQ(rotator.easing, &easeOutQuad);
    settings.style = static_cast<RotationStyle>(7);
    rotator.applySettings(settings);
    rotator.rotateTo({-1.0f, 0.0f});
    EXPECT_EQ(rotator.easing, &easeOutQuad);
}

TEST_F(Rotator, NothingMovesBeforeTheCameraIsKnown)
{
    rotator.applySettings(defaults());
    rotator.rotateTo({1.0f, 1.0f});
    rotator.update(1.0f);
    rotator.setYaw(1.0f);
    rotator.setPitch(1.0f);
    EXPECT_FALSE(rotator.animating);
    EXPECT_TRUE(lines().empty());

    // Look keys still record the last press.
    rotator.experimental = true;
    rotator.onLookKeyPressed(Right);
    EXPECT_EQ(rotator.lastPressed, Right);
}

TEST_F(Rotator, GameRequestsAreTakenOnlyWhenUnblockedAndPending)
{
    RotatorSettings settings = defaults();
    settings.positionAngles[UpLeft] = 0.5f;
    settings.positionAngles[Forward] = 0.0625f;
    rotator.applySettings(settings);

    // Blocked: the request stays with the game and the camera is not learnt.
    AnglePair other{};
    blocked = true;
    look = {1, 0.3485f, 0.1f};
    rotator.onCameraRequest(CameraRequest{&look, &other});
    EXPECT_EQ(look.pending, 1);
    EXPECT_EQ(rotator.cameraAngles, nullptr);
    blocked = false;

    for (std::int32_t none : {0, -1}) {
        request(none, 0.3485f, 0.1f);
        EXPECT_EQ(rotator.cameraAngles, &camera);
        EXPECT_EQ(look.pending, none);
        EXPECT_FALSE(rotator.animating);
    }

    // The user's angle of the recognised position, the game's pitch.
    request(1, 0.3485f, 0.1f);
    EXPECT_EQ(look.pending, 0);
    EXPECT_TRUE(rotator.animating);
    EXPECT_EQ(rotator.target.yaw, 0.5f);
    EXPECT_EQ(rotator.target.pitch, 0.1f);

    // An angle that is none of the game's six turns to the user's Forward.
    request(1, 3.0f, -0.25f);
    EXPECT_EQ(rotator.target.yaw, 0.0625f);
    EXPECT_EQ(rotator.target.pitch, -0.25f);

    // Experimental mode drops the game's requests.
    const auto logged = lines().size();
    rotator.experimental = true;
    rotator.animating = false;
    request(1, gameLookAngles[Left], 0.0f);
    EXPECT_EQ(look.pending, 0);
    EXPECT_FALSE(rotator.animating);
    EXPECT_EQ(lines().size(), logged);
}

TEST_F(Rotator, LookKeysTurnOnlyInExperimentalModeAndAutoCentreOnTheLastRelease)
{
    RotatorSettings settings = defaults();
    settings.verticalAngle = 0.2f;
    rotator.applySettings(settings);
    knowCamera(0.0f, 0.0f);

    rotator.onLookKeyPressed(Left);
    EXPECT_FALSE(rotator.animating);
    EXPECT_EQ(rotator.lastPressed, Forward);

    settings.experimental = true;
    settings.autoCenter = true;
    rotator.applySettings(settings);
    rotator.onLookKeyPressed(UpLeft);
    EXPECT_EQ(rotator.target.yaw, gameLookAngles[UpLeft]);
    EXPECT_EQ(rotator.target.pitch, 0.2f);
    rotator.update(10.0f);
    rotator.onLookKeyPressed(Left);
    EXPECT_EQ(rotator.target.yaw, gameLookAngles[Left]);
    rotator.update(10.0f);
    rotator.onLookKeyReleased(UpLeft); // not the last press
    EXPECT_FALSE(rotator.animating);
    rotator.onLookKeyReleased(Left);
    EXPECT_TRUE(rotator.animating);
    EXPECT_EQ(rotator.target.yaw, gameLookAngles[Forward]);
    EXPECT_EQ(rotator.target.pitch, 0.2f);

    // Forward never turns back, and neither does any key without auto-centring.
    rotator.update(10.0f);
    const auto logged = lines().size();
    rotator.onLookKeyPressed(Forward); // the camera is there already: no turn
    rotator.onLookKeyReleased(Forward);
    EXPECT_EQ(lines().size(), logged);
    EXPECT_FALSE(rotator.animating);
    settings.autoCenter = false;
    rotator.applySettings(settings);
    rotator.onLookKeyPressed(Right);
    rotator.onLookKeyReleased(Right);
    EXPECT_EQ(rotator.target.yaw, gameLookAngles[Right]);

    // Blocked: neither press nor release does anything.
    blocked = true;
    rotator.onLookKeyPressed(Left);
    EXPECT_EQ(rotator.lastPressed, Right);
    EXPECT_EQ(rotator.target.yaw, gameLookAngles[Right]);
}

TEST_F(Rotator, LookKeyOutsideTheSixPositionsIsIgnored)
{
    rotator.experimental = true;
    knowCamera(0.0f, 0.0f);
    rotator.onLookKeyPressed(static_cast<LookPosition>(6));
    rotator.onLookKeyPressed(static_cast<LookPosition>(-1));
    EXPECT_FALSE(rotator.animating);
    EXPECT_EQ(rotator.lastPressed, Forward);
}

TEST_F(Rotator, RequestBeforeTheFirstSettingsTurnsWhereTheGameWould)
{
    knowCamera(0.0f, 0.0f);
    request(1, gameLookAngles[Left], 0.0f);
    EXPECT_TRUE(rotator.animating);
    EXPECT_EQ(bitsOf(rotator.target.yaw), 0x3F9C61A6u);
    rotator.update(10.0f);
    EXPECT_EQ(bitsOf(camera.yaw), 0x3F9C61A6u);
}

TEST_F(Rotator, TurnWhoseSpeedIsNotPositiveAndFiniteEndsAtOnceAtItsTarget)
{
    const struct {
        float animationSpeed;
        const char* line;
    } cases[] = {
        {0.0f, "Rotating to {1, 0.5} with speed 0"},
        {-0.5f, "Rotating to {1, 0.5} with speed -2.5"},
        {nan, "Rotating to {1, 0.5} with speed nan"},
        {infinity, "Rotating to {1, 0.5} with speed inf"},
    };
    for (const auto& c : cases) {
        RotatorSettings settings = defaults();
        settings.animationSpeed = c.animationSpeed;
        rotator.applySettings(settings);
        knowCamera(-1.0f, 0.0f);
        rotator.rotateTo({1.0f, 0.5f});
        EXPECT_FALSE(rotator.animating) << c.line;
        EXPECT_EQ(rotator.progress, 1.0f) << c.line;
        EXPECT_EQ(camera.yaw, 1.0f) << c.line;
        EXPECT_EQ(camera.pitch, 0.5f) << c.line;
        EXPECT_EQ(lines().back(), c.line);
        rotator.update(0.016f);
        EXPECT_EQ(camera.yaw, 1.0f) << c.line;
    }

    // Exactly at the target, where start + delta would round away from it.
    knowCamera(2.0f, 0.0f);
    rotator.rotateTo({1e-8f, 0.0f});
    ASSERT_NE(2.0f + (1e-8f - 2.0f), 1e-8f);
    EXPECT_EQ(camera.yaw, 1e-8f);
}

TEST_F(Rotator, NonFiniteAnglesNeverReachTheGame)
{
    // A vertical angle or look value beyond the float range arrives as an infinity.
    RotatorSettings settings = defaults();
    settings.experimental = true;
    settings.verticalAngle = infinity;
    settings.positionAngles[Right] = settingToRadians(infinity);
    rotator.applySettings(settings);
    knowCamera(0.0f, 0.25f);

    rotator.onLookKeyPressed(Left);
    for (int frame = 0; frame < 30; ++frame) {
        rotator.update(1.0f / 60.0f);
        ASSERT_TRUE(std::isfinite(camera.yaw) && std::isfinite(camera.pitch)) << frame;
    }
    EXPECT_EQ(camera.yaw, rotator.start.yaw + rotator.delta.yaw); // the yaw still turned
    EXPECT_EQ(camera.pitch, 0.25f);

    rotator.onLookKeyPressed(Right);
    rotator.update(10.0f);
    EXPECT_EQ(camera.yaw, gameLookAngles[Left]);

    rotator.setYaw(nan);
    rotator.setPitch(-infinity);
    rotator.rotateTo({camera.yaw, nan}); // the equal-yaw path
    EXPECT_EQ(camera.yaw, gameLookAngles[Left]);
    EXPECT_EQ(camera.pitch, 0.25f);

    rotator.setYaw(-0.5f);
    rotator.setPitch(0.75f);
    EXPECT_EQ(camera.yaw, -0.5f);
    EXPECT_EQ(camera.pitch, 0.75f);
}

TEST(AnglePairFormat, WritesBracesAndShortestRoundTripFloats)
{
    EXPECT_EQ(fmt::format("{}", AnglePair{gameLookAngles[Right], 0.0f}), "{-1.22173, 0}");
    EXPECT_EQ(fmt::format("{}", AnglePair{2.5f, 0.1f}), "{2.5, 0.1}");
    EXPECT_EQ(fmt::format("{}", AnglePair{1.0f / 3.0f, -0.0f}), "{0.33333334, -0}");
}

} // namespace
