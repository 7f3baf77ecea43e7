#include "sandbox/cab_view.hpp"

#include "sandbox/find_by_id.hpp"
#include "sandbox/scenario.hpp"

#include "host/settings/plugin_settings.hpp"

#include <imgui.h>

#include <cmath>
#include <exception>
#include <string>

namespace sandbox {

namespace {

constexpr float viewHalfAngle = 0.45f; // of the drawn view cone, radians

/// Screen direction of a yaw: 0 is up (the cab's front), positive yaw turns to the left.
ImVec2 screenDirection(float yaw)
{
    return {-std::sin(yaw), -std::cos(yaw)};
}

ImVec2 at(ImVec2 centre, ImVec2 direction, float length)
{
    return {centre.x + direction.x * length, centre.y + direction.y * length};
}

const char* shortName(std::size_t direction)
{
    static constexpr const char* names[] = {"Forward", "Up Right", "Up Left",
                                            "Right",   "Left",     "Up Middle"};
    return names[direction];
}

} // namespace

float lookSettingToRadians(float value)
{
    // Right of centre and left of centre have different scales.
    if (value > 0.0f)
        return value * -2.294f;
    if (value < 0.0f)
        return -value * 2.904f;
    return 0.0f;
}

std::optional<nlohmann::json> committedSetting(zent::host::PluginSettings& settings,
                                               std::string_view id)
{
    zent::ConfigFieldBase* field = findById(settings.registration().fields, id);
    if (field == nullptr)
        return std::nullopt;
    try {
        nlohmann::json saved;
        field->toJson(saved);
        const auto value = saved.find(field->id);
        if (value != saved.end())
            return *value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::array<std::optional<float>, 6> configuredLookAngles(zent::host::PluginSettings& settings)
{
    std::array<std::optional<float>, 6> angles{};
    for (std::size_t d = 0; d < directionNames.size(); ++d) {
        const auto value = committedSetting(settings, "look_" + std::string(directionNames[d]));
        if (value && value->is_number())
            angles[d] = lookSettingToRadians(value->get<float>());
    }
    return angles;
}

void drawCabView(float size, float yaw, float pitch,
                 const std::array<std::optional<float>, 6>& configured)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 centre{origin.x + size * 0.5f, origin.y + size * 0.5f};
    const float radius = size * 0.38f; // room for the labels inside the square

    draw->AddRectFilled(origin, {origin.x + size, origin.y + size}, IM_COL32(12, 16, 22, 255),
                        6.0f);
    // The cab, seen from above; its windscreen is at the top.
    const ImVec2 cabMin{centre.x - radius * 0.55f, centre.y - radius * 0.8f};
    const ImVec2 cabMax{centre.x + radius * 0.55f, centre.y + radius * 0.8f};
    draw->AddRectFilled(cabMin, cabMax, IM_COL32(52, 58, 68, 255), 10.0f);
    draw->AddRect(cabMin, cabMax, IM_COL32(110, 118, 130, 255), 10.0f, 0, 2.0f);
    draw->AddLine({cabMin.x + 8.0f, cabMin.y + 6.0f}, {cabMax.x - 8.0f, cabMin.y + 6.0f},
                  IM_COL32(120, 170, 220, 255), 4.0f);
    draw->AddCircle(centre, radius, IM_COL32(70, 76, 88, 255), 64, 1.0f);

    for (std::size_t d = 0; d < configured.size(); ++d) {
        if (!configured[d])
            continue;
        const ImVec2 direction = screenDirection(*configured[d]);
        const ImVec2 tip = at(centre, direction, radius);
        draw->AddLine(centre, tip, IM_COL32(230, 200, 90, 150), 1.5f);
        draw->AddCircleFilled(tip, 3.5f, IM_COL32(230, 200, 90, 255));
        const ImVec2 textSize = ImGui::CalcTextSize(shortName(d));
        const ImVec2 label = at(centre, direction, radius + 14.0f);
        draw->AddText({label.x - textSize.x * 0.5f, label.y - textSize.y * 0.5f},
                      IM_COL32(230, 200, 90, 255), shortName(d));
    }

    if (std::isfinite(yaw)) {
        const ImVec2 a = at(centre, screenDirection(yaw + viewHalfAngle), radius * 0.9f);
        const ImVec2 b = at(centre, screenDirection(yaw - viewHalfAngle), radius * 0.9f);
        draw->AddTriangleFilled(centre, a, b, IM_COL32(90, 200, 255, 60));
        draw->AddLine(centre, at(centre, screenDirection(yaw), radius * 0.95f),
                      IM_COL32(90, 200, 255, 255), 3.0f);
    }
    draw->AddCircleFilled(centre, 5.0f, IM_COL32(90, 200, 255, 255));

    const std::string caption =
        std::isfinite(yaw) && std::isfinite(pitch)
            ? "yaw " + std::to_string(yaw) + " rad, pitch " + std::to_string(pitch) + " rad"
            : "camera angles are not numbers";
    draw->AddText({origin.x + 8.0f, origin.y + size - 20.0f}, IM_COL32(200, 200, 200, 255),
                  caption.c_str());
    ImGui::Dummy({size, size});
}

} // namespace sandbox
