/*
 * Each frame looks the six binds up by id, draws a button for each, and turns its press and
 * release into keyDown and keyUp on the same KeyBinds.
 */
#include "sandbox/look_key_buttons.hpp"

#include "sandbox/find_by_id.hpp"

#include "zent/keybinds.hpp"

#include <imgui.h>

#include <array>
#include <string>
#include <utility>

namespace sandbox {

void drawLookKeyButtons(zent::KeyBinds& binds)
{
    static constexpr std::array<std::pair<const char*, const char*>, 6> layout = {{
        {"7", "look_up_left"},
        {"8", "look_up_middle"},
        {"9", "look_up_right"},
        {"4", "look_left"},
        {"5", "look_forward"},
        {"6", "look_right"},
    }};
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const auto& [digit, id] = layout[i];
        zent::KeyBind* bind = findById(binds.binds(), id);
        // Indexes 0 and 3 start a row, so "4" falls under "7".
        if (i % 3 != 0)
            ImGui::SameLine();
        const bool usable = bind != nullptr && bind->key != nullptr;
        const bool held = usable && bind->held;
        // Without a bind the id serves as label; ImGui hides everything from ## on.
        const std::string text = std::string(digit) + "  " +
                                 (bind != nullptr ? bind->label : std::string(id)) + "##" + id;
        ImGui::BeginDisabled(!usable);
        if (held)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        ImGui::Button(text.c_str(), ImVec2(140, 0));
        if (held)
            ImGui::PopStyleColor();
        ImGui::EndDisabled();
        // Below, bind and its key are not null.
        if (!usable)
            continue;
        // Asks about the button just drawn; true only in the frame the press begins, so holding
        // sends one keyDown.
        if (ImGui::IsItemActivated())
            binds.keyDown(bind->key);
        if (ImGui::IsItemDeactivated())
            binds.keyUp(bind->key);
    }
}

} // namespace sandbox
