#pragma once
// The game's memory as the hook reaches it and the rotator reads and writes it.

#include <cstdint>

namespace orvida {

/// The game's camera angle pair, in the game's layout: radians, yaw positive to the left.
struct AnglePair {
    float yaw = 0.0f;
    float pitch = 0.0f;
};

/// The game's look-request block, in the game's layout.
struct LookRequest {
    std::int32_t pending; ///< greater than 0 while a request waits
    float yaw;
    float pitch;
};

static_assert(sizeof(AnglePair) == 8 && sizeof(LookRequest) == 12);

} // namespace orvida
