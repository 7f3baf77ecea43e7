#include "sandbox/cab_view.hpp"

#include "sandbox/find_by_id.hpp"
#include "sandbox/scenario.hpp"

#include "host/settings/plugin_settings.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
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

namespace {

bool overlaps(const ViewBox& a, const ViewBox& b, float gap)
{
    return a.left < b.right + gap && b.left < a.right + gap && a.top < b.bottom + gap &&
           b.top < a.bottom + gap;
}

float distanceTo(const ViewBox& box, ViewPoint point)
{
    const float dx = std::max({box.left - point.x, 0.0f, point.x - box.right});
    const float dy = std::max({box.top - point.y, 0.0f, point.y - box.bottom});
    return std::sqrt(dx * dx + dy * dy);
}

/// A label of `width` x `height` standing out from the circle along the screen direction
/// `direction`, its side nearest the centre `distance` from it.
ViewBox boxAt(ViewPoint centre, ImVec2 direction, float distance, float width, float height)
{
    // The box's centre lies far enough out that its inner corner or side is at `distance`.
    const float out =
        distance + 0.5f * (std::fabs(direction.x) * width + std::fabs(direction.y) * height);
    const float x = centre.x + direction.x * out;
    const float y = centre.y + direction.y * out;
    return {x - width * 0.5f, y - height * 0.5f, x + width * 0.5f, y + height * 0.5f};
}

} // namespace

CabLayout layoutCabView(float size, const std::array<std::optional<float>, 6>& configured,
                        const std::function<std::pair<float, float>(std::string_view)>& measure)
{
    constexpr float gap = 2.0f;       // between two labels
    constexpr float clearance = 5.0f; // between a label and the circle with its markers
    CabLayout layout;
    layout.centre = {size * 0.5f, size * 0.5f};
    layout.radius = size * 0.32f; // room for two rows of labels around the circle
    const float lineHeight = measure("Ag").second;
    layout.caption = {0.0f, size - lineHeight - 8.0f, size, size};
    layout.width = size;
    layout.height = size;

    for (std::size_t d = 0; d < configured.size(); ++d) {
        if (!configured[d])
            continue;
        const ImVec2 direction = screenDirection(*configured[d]);
        CabLayout::Direction placed;
        placed.index = d;
        placed.tip = {layout.centre.x + direction.x * layout.radius,
                      layout.centre.y + direction.y * layout.radius};
        const double degrees =
            std::fabs(static_cast<double>(*configured[d]) * 180.0 / 3.14159265358979);
        placed.label = fmt::format("{} {:.0f}\u00b0", shortName(d), degrees);
        layout.directions.push_back(std::move(placed));
    }
    // Around the circle in order, so that neighbours take neighbouring places.
    std::sort(layout.directions.begin(), layout.directions.end(),
              [&](const auto& a, const auto& b) {
                  return std::atan2(a.tip.x - layout.centre.x, layout.centre.y - a.tip.y) <
                         std::atan2(b.tip.x - layout.centre.x, layout.centre.y - b.tip.y);
              });

    // Each label takes, of the places along its own direction and beside it, row after row
    // outwards, the one nearest to where it would stand alone that is clear of what is placed.
    std::vector<ViewBox> taken{layout.caption};
    for (auto& placed : layout.directions) {
        const auto [w, h] = measure(placed.label);
        const float yaw = *configured[placed.index];
        const ViewBox ideal =
            boxAt(layout.centre, screenDirection(yaw), layout.radius + clearance, w, h);
        std::optional<ViewBox> best;
        float bestScore = 0.0f;
        for (int row = 0; row < 24; ++row) {
            for (int turn = 0; turn <= 60; ++turn) {
                // 0, +3, -3, +6, -6 ... degrees beside the direction
                const float offset = static_cast<float>((turn + 1) / 2) * 0.0523599f *
                                     (turn % 2 == 0 ? -1.0f : 1.0f);
                const ViewBox box =
                    boxAt(layout.centre, screenDirection(yaw + offset),
                          layout.radius + clearance + static_cast<float>(row) * (h + gap), w, h);
                if (distanceTo(box, layout.centre) < layout.radius + clearance)
                    continue;
                if (std::any_of(taken.begin(), taken.end(),
                                [&](const ViewBox& other) { return overlaps(box, other, gap); }))
                    continue;
                const bool inside = box.left >= 0.0f && box.top >= 0.0f && box.right <= size &&
                                    box.bottom <= layout.caption.top;
                const float dx = (box.left + box.right - ideal.left - ideal.right) * 0.5f;
                const float dy = (box.top + box.bottom - ideal.top - ideal.bottom) * 0.5f;
                // Out of the square costs as much as 40 pixels away: the view grows for it.
                const float score = dx * dx + dy * dy + (inside ? 0.0f : 1600.0f);
                if (!best || score < bestScore) {
                    best = box;
                    bestScore = score;
                }
            }
        }
        // There is always a place: the rows go out beyond every label placed so far.
        if (!best)
            best = ideal;
        placed.box = *best;
        placed.leader =
            std::hypot((best->left + best->right - ideal.left - ideal.right) * 0.5f,
                       (best->top + best->bottom - ideal.top - ideal.bottom) * 0.5f) > 2.0f;
        taken.push_back(placed.box);
    }

    // A label that found no room inside the square stands outside it: shift the whole view so
    // that everything is in the room it takes.
    float minX = 0.0f;
    float minY = 0.0f;
    float maxX = size;
    float maxY = size;
    for (const auto& placed : layout.directions) {
        minX = std::min(minX, placed.box.left);
        minY = std::min(minY, placed.box.top);
        maxX = std::max(maxX, placed.box.right);
        maxY = std::max(maxY, placed.box.bottom);
    }
    const auto shift = [&](ViewPoint& p) {
        p.x -= minX;
        p.y -= minY;
    };
    const auto shiftBox = [&](ViewBox& b) {
        b.left -= minX;
        b.right -= minX;
        b.top -= minY;
        b.bottom -= minY;
    };
    if (maxY > size) {
        // Labels below the caption's row: the caption goes beneath them.
        layout.caption.top = maxY;
        layout.caption.bottom = maxY + lineHeight + 8.0f;
        maxY = layout.caption.bottom;
    }
    layout.caption.left = minX;
    layout.caption.right = maxX;
    shift(layout.centre);
    shiftBox(layout.caption);
    for (auto& placed : layout.directions) {
        shift(placed.tip);
        shiftBox(placed.box);
    }
    layout.width = maxX - minX;
    layout.height = maxY - minY;
    return layout;
}

void drawCabView(float size, float yaw, float pitch,
                 const std::array<std::optional<float>, 6>& configured)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const CabLayout layout = layoutCabView(size, configured, [](std::string_view text) {
        const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        return std::pair{extent.x, extent.y};
    });
    const auto screen = [&](ViewPoint p) { return ImVec2{origin.x + p.x, origin.y + p.y}; };
    const ImVec2 centre = screen(layout.centre);
    const float radius = layout.radius;

    draw->AddRectFilled(origin, {origin.x + layout.width, origin.y + layout.height},
                        IM_COL32(12, 16, 22, 255), 6.0f);
    // The cab, seen from above; its windscreen is at the top.
    const ImVec2 cabMin{centre.x - radius * 0.55f, centre.y - radius * 0.8f};
    const ImVec2 cabMax{centre.x + radius * 0.55f, centre.y + radius * 0.8f};
    draw->AddRectFilled(cabMin, cabMax, IM_COL32(52, 58, 68, 255), 10.0f);
    draw->AddRect(cabMin, cabMax, IM_COL32(110, 118, 130, 255), 10.0f, 0, 2.0f);
    draw->AddLine({cabMin.x + 8.0f, cabMin.y + 6.0f}, {cabMax.x - 8.0f, cabMin.y + 6.0f},
                  IM_COL32(120, 170, 220, 255), 4.0f);
    draw->AddCircle(centre, radius, IM_COL32(70, 76, 88, 255), 64, 1.0f);

    const ImU32 directionColour = IM_COL32(230, 200, 90, 255);
    for (const auto& placed : layout.directions) {
        const ImVec2 tip = screen(placed.tip);
        draw->AddLine(centre, tip, IM_COL32(230, 200, 90, 150), 1.5f);
        draw->AddCircleFilled(tip, cabDotRadius, directionColour);
        const ImVec2 boxMin = screen({placed.box.left, placed.box.top});
        const ImVec2 boxMax = screen({placed.box.right, placed.box.bottom});
        if (placed.leader) {
            // From the marker to the nearest point of its label.
            const ImVec2 to{std::clamp(tip.x, boxMin.x, boxMax.x),
                            std::clamp(tip.y, boxMin.y, boxMax.y)};
            draw->AddLine(tip, to, IM_COL32(230, 200, 90, 90), 1.0f);
        }
        draw->AddText(boxMin, directionColour, placed.label.c_str());
    }

    if (std::isfinite(yaw)) {
        const ImVec2 a = at(centre, screenDirection(yaw + viewHalfAngle), radius * 0.9f);
        const ImVec2 b = at(centre, screenDirection(yaw - viewHalfAngle), radius * 0.9f);
        draw->AddTriangleFilled(centre, a, b, IM_COL32(90, 200, 255, 60));
        draw->AddLine(centre, at(centre, screenDirection(yaw), radius * 0.95f),
                      IM_COL32(90, 200, 255, 255), 3.0f);
    }
    draw->AddCircleFilled(centre, 5.0f, IM_COL32(90, 200, 255, 255));

    const std::string caption = std::isfinite(yaw) && std::isfinite(pitch)
                                    ? fmt::format("yaw {:.4f} rad, pitch {:.4f} rad", yaw, pitch)
                                    : "camera angles are not numbers";
    draw->AddText(screen({layout.caption.left + 8.0f, layout.caption.top + 4.0f}),
                  IM_COL32(200, 200, 200, 255), caption.c_str());
    ImGui::Dummy({layout.width, layout.height});
}

} // namespace sandbox
