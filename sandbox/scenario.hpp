#pragma once
// A scenario: what the game, the user and the settings window do, statement by statement, and
// when. Parsing is pure text work; nothing here knows the host, the game or the plug-in.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sandbox {

/// The game's six look directions, in the game's own order.
inline constexpr std::array<std::string_view, 6> directionNames = {
    "forward", "up_right", "up_left", "right", "left", "up_middle",
};

/// The six look key binds the plug-in registers.
inline constexpr std::array<std::string_view, 6> lookBindIds = {
    "look_forward", "look_up_middle", "look_up_left", "look_up_right", "look_left", "look_right",
};

/// What a settings field accepts as its JSON value.
enum class FieldKind { Number, Boolean, Choice };

struct KnownField {
    std::string_view id;
    FieldKind kind;
};

/// The plug-in's twelve settings fields, in declaration order.
inline constexpr std::array<KnownField, 12> knownFields = {{
    {"animation_speed", FieldKind::Number},
    {"rotation_style", FieldKind::Choice},
    {"center_vertically", FieldKind::Boolean},
    {"look_forward", FieldKind::Number},
    {"look_up_middle", FieldKind::Number},
    {"look_up_left", FieldKind::Number},
    {"look_up_right", FieldKind::Number},
    {"look_left", FieldKind::Number},
    {"look_right", FieldKind::Number},
    {"experimental_features", FieldKind::Boolean},
    {"vertical_angle", FieldKind::Number},
    {"auto_center", FieldKind::Boolean},
}};

/// The options of "rotation_style".
inline constexpr std::array<std::string_view, 3> rotationStyles = {"Linear", "EaseInOut",
                                                                   "EaseOut"};

/// The game asks for one of its directions (an index into directionNames).
struct LookEvent {
    int direction = 0;
    float pitch = 0.0f;
};
/// The key of a look bind goes down or up.
struct KeyEvent {
    bool down = true;
    std::string bindId;
};
/// A settings field is edited and the settings are applied.
struct SetEvent {
    std::string fieldId;
    nlohmann::json value;
};
/// The game sets its camera angles itself, as mouse look does.
struct CameraEvent {
    float yaw = 0.0f;
    float pitch = 0.0f;
};
/// Frame events carry `blocked` from this frame on.
struct BlockEvent {
    bool on = true;
};
/// The frame rate from this frame on.
struct RateEvent {
    double fps = 60.0;
};

using EventAction = std::variant<LookEvent, KeyEvent, SetEvent, CameraEvent, BlockEvent, RateEvent>;

struct Event {
    double time = 0.0;
    int line = 0; ///< 1-based line of the statement
    EventAction action;
};

struct Scenario {
    std::string file;          ///< the name errors and plots use
    std::optional<double> fps; ///< the file's own `fps` statement
    std::vector<Event> events; ///< in file order, times never decreasing
    double end = 0.0;
    int endLine = 0;
};

/// One problem in a scenario text, reported as "FILE:LINE: message".
struct ScenarioError {
    int line = 0;
    std::string message;
};

struct ParseResult {
    std::optional<Scenario> scenario; ///< set exactly when `errors` is empty
    std::vector<ScenarioError> errors;
};

/// The most frames a scenario may play, so a typing slip cannot make a run last for hours.
inline constexpr std::size_t maxScenarioFrames = 10'000'000;

/// Parses a scenario text. Every error is collected, in line order; `file` names the text in
/// the scenario and in the messages. `fpsOverride`, when set, replaces the file's `fps` for
/// the frame count check.
[[nodiscard]] ParseResult parseScenario(std::string_view text, std::string file,
                                        std::optional<double> fpsOverride = std::nullopt);

/// "FILE:LINE: message".
[[nodiscard]] std::string formatError(const std::string& file, const ScenarioError& error);

/// A short label for an event ("look left", "key down look_left", "set rotation_style").
[[nodiscard]] std::string describe(const EventAction& action);

} // namespace sandbox
