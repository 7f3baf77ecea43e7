#pragma once
// Dear ImGui without a renderer or a platform window. The context and the functions are
// libzent-core.so's, as they are for the plug-in. One frame per input change.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace settings_test {

class HeadlessImGui {
public:
    HeadlessImGui();
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    /// One frame with the mouse at `mouse` and the left button as given: NewFrame, a fixed
    /// window in which `draw` runs, Render.
    void frame(ImVec2 mouse, bool down, const std::function<void()>& draw);

    /// Whether the help tooltip window was drawn in the last frame.
    [[nodiscard]] static bool tooltipShown();
    /// The tooltip window, or null when none was ever opened.
    [[nodiscard]] static ImGuiWindow* tooltipWindow();

private:
    ImGuiContext* context_ = nullptr;
};

/// Where the mouse is when it is over nothing of interest (outside the window).
inline const ImVec2 nowhere{700.0f, 550.0f};

} // namespace settings_test
