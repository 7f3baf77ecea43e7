#include "camera/camera_rotator.hpp"

#include "camera/angle_format.hpp"
#include "hook/camera_request.hpp"
#include "hook/hook_state.hpp"
#include "hook/log_line.hpp"

#include <fmt/format.h>

#include <cassert>
#include <cmath>
#include <iterator>

namespace orvida {

namespace {

// Every write into the game's angle pair goes through here. A non-finite angle (a settings
// value beyond the float range, a turn whose arithmetic overflowed) would leave the game's
// camera pointing nowhere, so it is skipped and the game keeps the angle it had.
void writeAngle(float& gameAngle, float value)
{
    if (std::isfinite(value))
        gameAngle = value;
}

bool isLookPosition(std::int32_t position)
{
    return position >= 0 && position < lookPositionCount;
}

} // namespace

CameraRotator::CameraRotator(bool* blocked)
    : easing(&easeInOutQuad), blockedFlag(blocked), positionAngles(gameLookAngles)
{
    assert(blockedFlag != nullptr && "the rotator reads the plug-in's blocked flag");
    registerRequestHandler(&CameraRotator::handleRequest, this);
}

CameraRotator::~CameraRotator()
{
    withdrawRequestHandler(this);
}

void CameraRotator::applySettings(const RotatorSettings& settings)
{
    animationSpeed = settings.animationSpeed;
    centerVertically = settings.centerVertically;
    style = settings.style;
    positionAngles = settings.positionAngles;
    experimental = settings.experimental;
    autoCenter = settings.autoCenter;
    verticalAngle = settings.verticalAngle;
}

void CameraRotator::rotateTo(AnglePair goal)
{
    if (cameraAngles == nullptr)
        return;
    if (cameraAngles->yaw == goal.yaw) {
        writeAngle(cameraAngles->pitch, goal.pitch);
        return;
    }

    start = *cameraAngles;
    target = goal;
    delta.yaw = target.yaw - start.yaw;
    delta.pitch = target.pitch - start.pitch;
    progress = 0.0f;
    if (const Easing curve = easingOf(style))
        easing = curve;
    speed = (speedFactor * animationSpeed) / (std::fabs(start.yaw - target.yaw) * 0.5f + 1.0f);

    fmt::memory_buffer line;
    try {
        fmt::format_to(std::back_inserter(line), "Rotating to {} with speed {}", target, speed);
        logLine(zent::Logger::Info, {line.data(), line.size()});
    } catch (...) {
        // Out of memory while formatting: the turn still runs, only its line is lost.
    }
    animating = true;

    // A speed of 0, a negative one or one that is not a number (a hand-edited settings file)
    // would never bring the turn to its end, or would run it backwards; the game itself
    // jumps, so the turn ends at once.
    if (!(speed > 0.0f && std::isfinite(speed))) {
        progress = 1.0f;
        animating = false;
        // The target itself, not start + delta, which rounding may leave a step short of it.
        writeAngle(cameraAngles->yaw, target.yaw);
        if (centerVertically)
            writeAngle(cameraAngles->pitch, target.pitch);
    }
}

void CameraRotator::update(float elapsed)
{
    if (cameraAngles == nullptr || !animating)
        return;
    progress = progress + elapsed * speed;
    if (progress >= 1.0f) {
        progress = 1.0f;
        animating = false;
    }
    writeProgress();
}

void CameraRotator::writeProgress()
{
    const float eased = easing(progress);
    writeAngle(cameraAngles->yaw, eased * delta.yaw + start.yaw);
    if (centerVertically)
        writeAngle(cameraAngles->pitch, eased * delta.pitch + start.pitch);
}

void ZENT_GAME_CALL CameraRotator::takeLookRequest(LookRequest& look)
{
    look.pending = 0;
    if (experimental)
        return;
    const LookPosition position = findLookPosition(look.yaw);
    rotateTo({positionAngles[static_cast<std::size_t>(position)], look.pitch});
}

void CameraRotator::onLookKeyPressed(LookPosition position)
{
    if (*blockedFlag || !experimental || !isLookPosition(position))
        return;
    rotateTo({positionAngles[static_cast<std::size_t>(position)], verticalAngle});
    lastPressed = position;
}

void CameraRotator::onLookKeyReleased(LookPosition position)
{
    if (*blockedFlag || !experimental || !autoCenter || position != lastPressed ||
        position == Forward)
        return;
    rotateTo({positionAngles[Forward], verticalAngle});
}

void CameraRotator::setYaw(float angle)
{
    if (cameraAngles != nullptr)
        writeAngle(cameraAngles->yaw, angle);
}

void CameraRotator::setPitch(float angle)
{
    if (cameraAngles != nullptr)
        writeAngle(cameraAngles->pitch, angle);
}

} // namespace orvida
