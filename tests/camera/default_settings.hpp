#pragma once

#include "camera/look_position.hpp"
#include "camera/rotator_settings.hpp"

/// The settings' defaults as the rotator takes them: speed 0.5, ease-in-out, vertical
/// centring, the game's own angles.
inline RotatorSettings defaultRotatorSettings()
{
    RotatorSettings settings;
    settings.animationSpeed = 0.5f;
    settings.style = EaseInOut;
    settings.centerVertically = true;
    settings.positionAngles = gameLookAngles;
    return settings;
}
