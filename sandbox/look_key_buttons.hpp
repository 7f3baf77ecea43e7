#pragma once
// The plug-in's six look keys as on-screen buttons, for a machine without a numeric keypad.

namespace zent {
class KeyBinds;
}

namespace sandbox {

/// Draws the look keys' buttons into the current ImGui window, laid out as on the numeric
/// keypad (7 8 9 over 4 5 6). A button holds its bind's key down for as long as it is pressed,
/// as the key itself would; a bind that is held shows its button pressed.
void drawLookKeyButtons(zent::KeyBinds& binds);

} // namespace sandbox
