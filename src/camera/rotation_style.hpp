#pragma once

#include <cstdint>

namespace orvida {

/// The curve of a turn.
enum RotationStyle : std::int32_t {
    Linear = 0,
    EaseInOut = 1,
    EaseOut = 2,
};

} // namespace orvida
