/*
 * Owns one Dear ImGui context and feeds it mouse input by hand, so tests can run frames and
 * inspect windows without a display.
 */
#include "headless_imgui.hpp"

namespace settings_test {

HeadlessImGui::HeadlessImGui() : context_(ImGui::CreateContext())
{
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // NewFrame needs a built font atlas; asking for the pixels builds it, and the pixels
    // themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

HeadlessImGui::~HeadlessImGui()
{
    ImGui::DestroyContext(context_);
}

void HeadlessImGui::frame(ImVec2 mouse, bool down, const std::function<void()>& draw)
{
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(600.0f, 400.0f));
    ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    draw();
    ImGui::End();
    ImGui::Render();
}

ImGuiWindow* HeadlessImGui::tooltipWindow()
{
    return ImGui::FindWindowByName("##Tooltip_00");
}

bool HeadlessImGui::tooltipShown()
{
    const ImGuiWindow* window = tooltipWindow();
    // A window outlives the frame that opened it, so finding it is not enough: Active tells
    // whether the latest frame began it.
    return window != nullptr && window->Active;
}

} // namespace settings_test
