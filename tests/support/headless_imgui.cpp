/*
 * Runs ImGui frames with no renderer: each object owns a context, all contexts share one font
 * atlas, and input is written to ImGuiIO before the frame that should see it.
 */
#include "headless_imgui.hpp"

namespace test_support {

namespace {

/// One atlas for every context: its fonts are built once per process.
ImFontAtlas& sharedAtlas()
{
    static ImFontAtlas* atlas = [] {
        auto* built = new ImFontAtlas();
        built->AddFontDefault();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Fetching the pixels builds the atlas, which NewFrame needs; the pixels themselves go
        // unused.
        built->GetTexDataAsRGBA32(&pixels, &width, &height);
        return built;
    }();
    return *atlas;
}

} // namespace

HeadlessImGui::HeadlessImGui()
{
    context_ = ImGui::CreateContext(&sharedAtlas());
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1024.0f, 768.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.MousePos = ImVec2(-1.0f, -1.0f);
}

HeadlessImGui::~HeadlessImGui()
{
    ImGui::DestroyContext(context_);
}

void HeadlessImGui::frame(const std::function<void()>& draw)
{
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

void HeadlessImGui::hover(ImVec2 at, const std::function<void()>& draw)
{
    ImGui::GetIO().MousePos = at;
    frame(draw);
}

void HeadlessImGui::click(ImVec2 at, const std::function<void()>& draw)
{
    // The item must be hovered before the press, and press and release need separate frames, since
    // a default button fires on release.
    hover(at, draw);
    ImGui::GetIO().MouseDown[0] = true;
    frame(draw);
    ImGui::GetIO().MouseDown[0] = false;
    frame(draw);
}

ImGuiID HeadlessImGui::idIn(const ImGuiWindow* window, const char* label)
{
    // Seeding with the window's ID matches how ImGui hashes a label outside any PushID.
    return ImHashStr(label, 0, window->ID);
}

} // namespace test_support
