#include "sandbox/pause_box.hpp"

#include <imgui.h>

namespace sandbox {

void drawPauseBox(bool& paused, bool scenarioBlocks)
{
    bool blocked = paused || scenarioBlocks;
    if (ImGui::Checkbox("Pause (frame events carry blocked)", &blocked))
        paused = !paused;
    if (scenarioBlocks) {
        ImGui::SameLine();
        ImGui::TextColored({1.0f, 0.45f, 0.40f, 1.0f}, "blocked by the scenario");
    }
}

} // namespace sandbox
