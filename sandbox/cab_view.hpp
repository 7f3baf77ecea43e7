#pragma once
// The cab seen from above: where the camera looks and the six directions as configured.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// A rectangle in the view, in pixels from its top left corner.
struct ViewBox {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

struct ViewPoint {
    float x = 0.0f;
    float y = 0.0f;
};

/// What the view draws where, for a view `size` pixels square.
struct CabLayout {
    ViewPoint centre;
    float radius = 0.0f; ///< of the circle the directions end on
    struct Direction {
        std::size_t index = 0; ///< in the game's direction order
        ViewPoint tip;         ///< the direction's marker, a dot of `dotRadius`
        std::string label;     ///< its name and its angle in degrees
        ViewBox box;           ///< where the label stands
        bool leader = false;   ///< moved away from its marker: a line leads to it
    };
    std::vector<Direction> directions; ///< the configured ones
    ViewBox caption;                   ///< the row of the camera's angles, at the bottom
    float width = 0.0f;                ///< the room the view takes, at least `size` square
    float height = 0.0f;
};

inline constexpr float cabDotRadius = 3.5f;

/// Places the labels of the configured directions so that none overlaps another, a marker, the
/// circle or the caption; `measure` gives a text's width and height in pixels.
[[nodiscard]] CabLayout
layoutCabView(float size, const std::array<std::optional<float>, 6>& configured,
              const std::function<std::pair<float, float>(std::string_view)>& measure);

/// Draws the view into the current ImGui window at the cursor, `size` pixels square (more when
/// crowded labels need the room).
void drawCabView(float size, float yaw, float pitch,
                 const std::array<std::optional<float>, 6>& configured);

} // namespace sandbox
