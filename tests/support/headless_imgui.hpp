#pragma once
// Dear ImGui without a renderer or a platform window: the test writes the mouse into ImGuiIO
// and runs one frame per input change.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace test_support {

class HeadlessImGui {
public:
    HeadlessImGui();
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    /// One frame: NewFrame, `draw`, Render.
    void frame(const std::function<void()>& draw);
    /// Moves the mouse to `at`, presses and releases the left button: three frames.
    void click(ImVec2 at, const std::function<void()>& draw);
    /// Moves the mouse to `at` and runs one frame.
    void hover(ImVec2 at, const std::function<void()>& draw);

    /// The id an item with `label` has at the top of `window`'s id stack.
    static ImGuiID idIn(const ImGuiWindow* window, const char* label);
    static ImGuiContext& context() { return *ImGui::GetCurrentContext(); }

private:
    ImGuiContext* context_ = nullptr;
};

} // namespace test_support
