#pragma once
// The interactive window: GLFW with OpenGL 3.3 and Dear ImGui's own backends.

#include "sandbox/command_line.hpp"

namespace zent::host {
class LoadedPlugin;
}

namespace sandbox {

/// Opens the window over the stand-in game with `plugin` loaded and runs it until it is
/// closed, or for `options.frames` frames. False when the window cannot be opened or the
/// screenshot cannot be written (the reason is printed).
[[nodiscard]] bool runGui(zent::host::LoadedPlugin& plugin, const GuiOptions& options);

} // namespace sandbox
