#include "camera/look_position.hpp"

#include <cmath>

namespace orvida {

namespace {

// The two sides of the settings unit have scales of their own: one unit is 2.294 rad to the
// right and 2.904 rad to the left.
constexpr float rightScale = -2.294f;
constexpr float leftScale = 2.904f;
constexpr float matchTolerance = 0.001f;

} // namespace

LookPosition findLookPosition(float yaw)
{
    for (int p = 0; p < lookPositionCount; ++p)
        if (std::fabs(yaw - gameLookAngles[static_cast<std::size_t>(p)]) < matchTolerance)
            return static_cast<LookPosition>(p);
    return Forward;
}

float defaultLookAngle(std::int32_t position)
{
    if (position < 0 || position >= lookPositionCount)
        return 0.0f;
    return gameLookAngles[static_cast<std::size_t>(position)];
}

float settingToRadians(float value)
{
    if (value > 0.0f)
        return value * rightScale;
    if (value < 0.0f)
        return (-value) * leftScale;
    return 0.0f;
}

float radiansToSetting(float angle)
{
    if (angle < 0.0f)
        return angle / rightScale;
    if (angle > 0.0f)
        return (-angle) / leftScale;
    return 0.0f;
}

} // namespace orvida
