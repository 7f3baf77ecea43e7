#pragma once
// The cab seen from above: where the camera looks and the six directions as configured.

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace zent::host {
class PluginSettings;
}

namespace sandbox {

/// The horizontal angle of a look setting (settings units: -1 to 1, positive to the right),
/// in radians (positive to the left). The plug-in converts the same way; the sandbox keeps
/// its own copy so that nothing of the plug-in is linked into it.
[[nodiscard]] float lookSettingToRadians(float value);

/// The value the settings field `id` holds, as it saves it; nothing when the settings have no
/// such field or it cannot say. Needs no knowledge of the field's type.
[[nodiscard]] std::optional<nlohmann::json> committedSetting(zent::host::PluginSettings& settings,
                                                             std::string_view id);

/// The committed angle of each look direction, in radians, in the game's direction order;
/// empty for a field the settings do not have.
[[nodiscard]] std::array<std::optional<float>, 6>
configuredLookAngles(zent::host::PluginSettings& settings);

/// Draws the view into the current ImGui window at the cursor, `size` pixels square.
void drawCabView(float size, float yaw, float pitch,
                 const std::array<std::optional<float>, 6>& configured);

} // namespace sandbox
