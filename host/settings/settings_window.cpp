// The framework's settings window for one plug-in, drawn with Dear ImGui: every field in
// declaration order, then Apply, Cancel and Reset, and a status line after a failed save.

#include "host/settings/plugin_settings.hpp"

#include "host/logging/log_book.hpp"
#include "host/settings/field_guard.hpp"
#include "host/settings/plugin_settings_state.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace zent::host {

void PluginSettings::drawWindow()
{
    auto& s = *state_;
    if (ImGui::GetCurrentContext() == nullptr)
        return;
    // Fields are drawn with their labels as their identities, as plug-ins expect: no ID is
    // pushed around them.
    if (ImGui::Begin(s.title.c_str())) {
        for (auto& field : s.registration.fields) {
            const auto failure = failureOf([&] { field->imguiRender(); });
            if (failure && s.reportedDrawFailures.insert(field->id).second)
                coreLogger().log(Logger::Error,
                                 fmt::format("Settings field \"{}\" failed to draw: {}",
                                             printableText(field->id), *failure));
        }
        ImGui::Separator();
        ImGui::BeginDisabled(!dirty());
        const bool applyClicked = ImGui::Button("Apply");
        ImGui::EndDisabled();
        if (applyClicked)
            apply();
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            cancel();
        ImGui::SameLine();
        if (ImGui::Button("Reset to defaults"))
            resetToDefaults();
        // Wrapped at the window's edge: the reason is often a long path.
        if (!s.saveError.empty()) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(("Saving failed: " + s.saveError).c_str());
            ImGui::PopTextWrapPos();
        }
    }
    ImGui::End();
}

} // namespace zent::host
