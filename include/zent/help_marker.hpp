#pragma once
// The "(?)" help marker every settings field draws after its widget. Inline in this header,
// drawn with Dear ImGui by whichever side renders the field.

#include <imgui.h>

#include <string>

namespace zent {

/// The help marker every settings field draws after its widget: a disabled "(?)" on the same
/// line whose tooltip, while it is hovered, shows `description` wrapped at 35 font sizes.
/// An empty description draws nothing.
inline void drawHelpMarker(const std::string& description)
{
    if (description.empty())
        return;
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered(0)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
        ImGui::TextUnformatted(description.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

} // namespace zent
