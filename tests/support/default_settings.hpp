#pragma once

#include "camera/look_position.hpp"
#include "camera/rotator_settings.hpp"

/// The settings' defaults as the rotator takes them: speed 0.5, ease-in-out, vertical
/// centring, the game's own angles.
inline orvida::RotatorSettings defaultRotatorSettings()
{
    orvida::RotatorSettings settings;
    settings.animationSpeed = 0.5f;
    settings.style = orvida::EaseInOut;
    settings.centerVertically = true;
    settings.positionAngles = orvida::gameLookAngles;
    return settings;
}
