#pragma once

#include <bit>
#include <cstdint>

// Angles are compared bit for bit: a fused multiply-add or a reordered sum shows up in the
// last place.
inline std::uint32_t bitsOf(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

inline float fromBits(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}
