#pragma once
// The interactive window: GLFW with OpenGL 3.3 and Dear ImGui's own backends.

#include "sandbox/command_line.hpp"

namespace zent::host {
class LoadedPlugin;
}

namespace sandbox {

struct Scenario;

/// Opens the window over the stand-in game with `plugin` loaded and runs it until it is
/// closed, or for `options.frames` frames. `scenario`, when given, plays from the first frame
/// on (at its own rates, in real time; a counted run plays one of its frames per window frame).
/// False when the window cannot be opened, the screenshot cannot be written or an event of the
/// scenario cannot be played (the reason is printed).
[[nodiscard]] bool runGui(zent::host::LoadedPlugin& plugin, const GuiOptions& options,
                          const Scenario* scenario = nullptr);

} // namespace sandbox
