/*
 * Draws a disabled marker beside the last widget and its tooltip on hover.
 */
#include "host/settings/help_marker.hpp"

#include <imgui.h>

namespace zent::host {

void drawHelpMarker(const std::string& description)
{
    if (description.empty())
        return;
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered(0)) {
        ImGui::BeginTooltip();
        // Wraps 35 font sizes in: 455 pixels at size 13.
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
        ImGui::TextUnformatted(description.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

} // namespace zent::host
