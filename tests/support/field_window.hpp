#pragma once
// A field under test drawn headlessly, every frame inside one fixed window, as a settings
// window would hold it; on top of the shared headless Dear ImGui.

#include "headless_imgui.hpp"

#include <functional>

namespace settings_test {

class FieldWindow {
public:
    /// One frame with the mouse at `mouse` and the left button as given: NewFrame, a fixed
    /// window in which `draw` runs, Render.
    void frame(ImVec2 mouse, bool down, const std::function<void()>& draw);

    /// Whether the help tooltip window was drawn in the last frame.
    [[nodiscard]] static bool tooltipShown();
    /// The tooltip window, or null when none was ever opened.
    [[nodiscard]] static ImGuiWindow* tooltipWindow();

private:
    test_support::HeadlessImGui gui_;
};

/// Where the mouse is when it is over nothing of interest (outside the window).
inline const ImVec2 nowhere{700.0f, 550.0f};

} // namespace settings_test
