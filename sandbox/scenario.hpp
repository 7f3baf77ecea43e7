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

/// What a settings field accepts as its JSON value.
enum class FieldKind { Number, Boolean, Choice, Other };

/// One settings field as a scenario's `set` may name it.
struct FieldWords {
    std::string id;
    FieldKind kind = FieldKind::Other;
    std::vector<std::string> options; ///< Choice: the texts it takes
    /// Number: its widget's range, when the widget has one ("slider", "drag").
    std::optional<double> min;
    std::optional<double> max;
    std::string widget;
};

/// The words a scenario may use for the plug-in's settings fields and key binds: taken from
/// the loaded plug-in's registration and key binds, never spelled out here.
struct Vocabulary {
    std::vector<FieldWords> fields; ///< in declaration order
    std::vector<std::string> bindIds;
};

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

/// What a scenario says the run must show at a moment: checked at the first frame at or after
/// its time, once the frame has played.
struct Expectation {
    enum class Kind {
        Yaw,     ///< the camera's yaw is `value` within `tolerance` (radians)
        Pitch,   ///< the camera's pitch, likewise
        Turning, ///< the camera moved in this frame
        Still,   ///< it did not
        Blocked, ///< the frame's event carried "blocked"
    };
    double time = 0.0;
    int line = 0;
    Kind kind = Kind::Yaw;
    double value = 0.0;
    double tolerance = 0.0;
    std::string text; ///< what follows `expect`, as written: "yaw 70deg within 0.5deg"
};

/// The tolerance of `expect yaw`/`expect pitch` without `within`, in radians.
inline constexpr double defaultExpectTolerance = 1e-4;

/// Radians in a degree; scenario angles may be written in degrees ("30deg").
inline constexpr double radiansPerDegree = 3.14159265358979323846 / 180.0;

/// "1.22173 rad (70.0°)": an angle as the sandbox reports it.
[[nodiscard]] std::string angleText(double radians);

struct Event {
    double time = 0.0;
    int line = 0; ///< 1-based line of the statement
    EventAction action;
};

struct Scenario {
    std::string file;                      ///< the name errors and plots use
    std::optional<double> fps;             ///< the file's own `fps` statement
    std::vector<Event> events;             ///< in file order, times never decreasing
    std::vector<Expectation> expectations; ///< in file order, times never decreasing
    double end = 0.0;
    int endLine = 0;
    std::size_t frames = 0; ///< how many frames it plays at the rate it was parsed for
};

/// One problem in a scenario text, reported as "FILE:LINE: message". A warning's message
/// starts with "warning: ".
struct ScenarioError {
    int line = 0;
    std::string message;
};

struct ParseResult {
    std::optional<Scenario> scenario; ///< set exactly when `errors` is empty
    std::vector<ScenarioError> errors;
    /// What plays, but not as the writer may think: a value outside its widget's range, an
    /// event that no frame reaches. In line order.
    std::vector<ScenarioError> warnings;
    /// The frame count was refused because of the `--fps` given, not because of the file.
    bool tooManyFramesForOverride = false;
    /// With a rate given on the command line: the lines of the file's `fps` statements, which
    /// it overrides (they are not in the scenario's events).
    std::vector<int> overriddenRateLines;
};

/// The most frames a scenario may play, so a typing slip cannot make a run last for hours.
inline constexpr std::size_t maxScenarioFrames = 10'000'000;

/// The most bytes a scenario file may hold: hundreds of thousands of statements, far beyond
/// any written by hand or generated for a test, and read in a blink.
inline constexpr std::size_t maxScenarioBytes = std::size_t{16} << 20;
/// The most events and expectations a scenario may hold, together: one in every frame of half
/// an hour at 60 frames a second, parsed and played in a few hundred megabytes at most.
inline constexpr std::size_t maxScenarioStatements = 100'000;
/// Errors reported before the parser stops reading: enough to fix a file by, and a bound on
/// what a file that is no scenario at all prints.
inline constexpr std::size_t maxScenarioErrors = 100;

/// Parses a scenario text (a UTF-8 byte-order mark at its start is skipped). Every error is
/// collected, in line order; `file` names the text in the scenario and in the messages.
/// `words` holds the field and bind ids that `set` and `key` accept. `fpsOverride`, when set,
/// is the rate of the whole scenario: the file's `fps` statements are dropped.
[[nodiscard]] ParseResult parseScenario(std::string_view text, std::string file,
                                        const Vocabulary& words,
                                        std::optional<double> fpsOverride = std::nullopt);

/// The language, a statement a line with an example of each: `help scenario` prints it.
[[nodiscard]] std::string scenarioLanguageText();

/// "FILE:LINE: message".
[[nodiscard]] std::string formatError(const std::string& file, const ScenarioError& error);

/// A short label for an event ("look left", "key down look_left", "set rotation_style").
[[nodiscard]] std::string describe(const EventAction& action);

} // namespace sandbox
