/*
 * Wraps a test's drawing in one fixed window per headless frame, and finds ImGui's tooltip window
 * by name.
 */
#include "field_window.hpp"

namespace settings_test {

void FieldWindow::frame(ImVec2 mouse, bool down, const std::function<void()>& draw)
{
    ImGui::GetIO().MouseDown[0] = down;
    gui_.hover(mouse, [&] {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(600.0f, 400.0f));
        ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
        draw();
        ImGui::End();
    });
}

ImGuiWindow* FieldWindow::tooltipWindow()
{
    return ImGui::FindWindowByName("##Tooltip_00");
}

bool FieldWindow::tooltipShown()
{
    const ImGuiWindow* window = tooltipWindow();
    // ImGui keeps a window object after its tooltip closes, so only Active tells whether it was
    // drawn.
    return window != nullptr && window->Active;
}

} // namespace settings_test
