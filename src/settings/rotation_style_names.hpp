#pragma once
// The rotation styles by the names the settings file stores and the settings window offers:
// declaring the field and reading a changed value use this one table, so they cannot drift.

#include "camera/rotation_style.hpp"

#include <array>

namespace orvida {

struct RotationStyleName {
    RotationStyle style;
    const char* name;
};

/// In the order the settings window offers them.
inline constexpr std::array<RotationStyleName, 3> rotationStyleNames{{
    {Linear, "Linear"},
    {EaseInOut, "EaseInOut"},
    {EaseOut, "EaseOut"},
}};

/// The name of `style`, one of the table's.
constexpr const char* rotationStyleName(RotationStyle style)
{
    for (const RotationStyleName& entry : rotationStyleNames)
        if (entry.style == style)
            return entry.name;
    return rotationStyleNames[0].name;
}

} // namespace orvida
