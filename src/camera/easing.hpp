#pragma once

#include "camera/rotation_style.hpp"

namespace orvida {

/// An easing curve: progress 0 to 1 in, eased progress out; 0 at 0 and exactly 1 at 1.
using Easing = float (*)(float);

float easeLinear(float t);
/// Quadratic ease-in-out; the second half starts at t = 0.5, where both halves give 0.5.
float easeInOutQuad(float t);
float easeOutQuad(float t);

/// The curve of `style`; null for a value outside the enumeration.
Easing easingOf(RotationStyle style);

} // namespace orvida
