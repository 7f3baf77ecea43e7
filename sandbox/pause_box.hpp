#pragma once
// The window's switch that blocks the frame events, which also shows when a scenario blocks
// them.

namespace sandbox {

/// Draws the Pause box into the current ImGui window. It is checked while the frame events
/// carry `blocked`, for either reason: `paused`, the user's own switch, which a click turns,
/// or `scenarioBlocks`, a scenario's `block on`, which a note beside the box names.
void drawPauseBox(bool& paused, bool scenarioBlocks);

} // namespace sandbox
