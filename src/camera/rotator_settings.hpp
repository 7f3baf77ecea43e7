#pragma once

#include "camera/look_position.hpp"
#include "camera/rotation_style.hpp"

#include <array>

namespace orvida {

/// What the settings hand the rotator; look angles already in radians.
struct RotatorSettings {
    float animationSpeed = 0.0f;
    RotationStyle style = Linear;
    bool centerVertically = false;
    std::array<float, lookPositionCount> positionAngles{};
    bool experimental = false;
    float verticalAngle = 0.0f;
    bool autoCenter = false;
};

} // namespace orvida
