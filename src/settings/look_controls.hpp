#pragma once

#include "camera/look_position.hpp"

#include <array>

namespace orvida {

/// A look direction as the user sees it: its settings field and its key bind share the id
/// and the label.
struct LookControl {
    LookPosition position;
    const char* id;
    const char* label;
};

/// The six look directions in the order the settings and the key binds declare them.
inline constexpr std::array<LookControl, lookPositionCount> lookControls = {{
    {Forward, "look_forward", "Look Forward"},
    {UpMiddle, "look_up_middle", "Look Up Middle"},
    {UpLeft, "look_up_left", "Look Up Left"},
    {UpRight, "look_up_right", "Look Up Right"},
    {Left, "look_left", "Look Left"},
    {Right, "look_right", "Look Right"},
}};

} // namespace orvida
