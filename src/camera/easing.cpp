#include "camera/easing.hpp"

namespace orvida {

// Single precision, evaluated in the order written: the turns are compared bit for bit.

float easeLinear(float t)
{
    return t;
}

float easeInOutQuad(float t)
{
    if (t < 0.5f)
        return (t + t) * t;
    return t * 4.0f - (t + t) * t - 1.0f;
}

float easeOutQuad(float t)
{
    return -((t - 2.0f) * t);
}

Easing easingOf(RotationStyle style)
{
    switch (style) {
    case Linear: return &easeLinear;
    case EaseInOut: return &easeInOutQuad;
    case EaseOut: return &easeOutQuad;
    }
    return nullptr;
}

} // namespace orvida
