#pragma once

#include <array>
#include <cstdint>

namespace orvida {

/// The game's six look directions; also the index of every six-element table.
enum LookPosition : std::int32_t {
    Forward = 0,
    UpRight = 1,
    UpLeft = 2,
    Right = 3,
    Left = 4,
    UpMiddle = 5,
};

inline constexpr int lookPositionCount = 6;

/// The horizontal angles the game itself uses for the six directions, in radians
/// (positive to the left). Each is the float nearest the decimal the game was written with.
inline constexpr std::array<float, lookPositionCount> gameLookAngles = {
    0.0f, -0.698132f, 0.349066f, -1.22173f, 1.22173f, -0.349066f,
};

/// The position whose game angle lies within 0.001 of `yaw`, or Forward when none does.
LookPosition findLookPosition(float yaw);

/// The game's angle for `position`; 0 for a number outside 0 to 5.
float defaultLookAngle(std::int32_t position);

/// Settings unit (-1 to 1, positive to the right) to radians (positive to the left).
float settingToRadians(float value);

/// Radians to the settings unit; the inverse of settingToRadians.
float radiansToSetting(float angle);

} // namespace orvida
