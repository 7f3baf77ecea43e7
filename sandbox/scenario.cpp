#include "sandbox/scenario.hpp"

#include "sandbox/timeline.hpp"

#include "host/logging/printable_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace sandbox {

namespace {

using zent::host::printableText;

/// The line without its comment. A '#' inside a double-quoted JSON string is text, not the
/// start of a comment.
std::string_view stripComment(std::string_view line)
{
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    return line;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

/// Splits off the first word; `rest` keeps what follows, untrimmed on the right.
std::string_view nextWord(std::string_view& rest)
{
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && !isSpace(rest[end]))
        ++end;
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    rest = trim(rest);
    return word;
}

template <typename Names> std::string joinNames(const Names& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

template <typename Names> int indexOf(const Names& names, std::string_view name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

const KnownField* findField(std::string_view id)
{
    for (const auto& field : knownFields)
        if (field.id == id)
            return &field;
    return nullptr;
}

/// Parses one statement; throws nothing, reports through `fail`.
class LineParser {
public:
    LineParser(ParseResult& result, int line) : result_(result), line_(line) {}

    void fail(std::string message) { result_.errors.push_back({line_, std::move(message)}); }

    std::optional<double> number(std::string_view token, std::string_view what)
    {
        if (token.empty()) {
            fail(fmt::format("{} is missing", what));
            return std::nullopt;
        }
        double value = 0.0;
        const char* first = token.data();
        const char* last = token.data() + token.size();
        const bool plus = *first == '+';
        if (plus)
            ++first; // from_chars takes no plus sign
        const auto [end, code] = std::from_chars(first, last, value);
        // "+-1" is no number, although from_chars reads the "-1" after the plus.
        if (code != std::errc() || end != last || !std::isfinite(value) || first == last ||
            (plus && *first == '-')) {
            fail(fmt::format("{} '{}' is not a number", what, printableText(token)));
            return std::nullopt;
        }
        return value;
    }

    /// A number that a 32-bit float holds without overflowing.
    std::optional<float> angle(std::string_view token, std::string_view what)
    {
        const auto value = number(token, what);
        if (!value)
            return std::nullopt;
        if (std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) {
            fail(fmt::format("{} '{}' is out of range", what, printableText(token)));
            return std::nullopt;
        }
        return static_cast<float>(*value);
    }

    std::optional<double> rate(std::string_view token)
    {
        const auto value = number(token, "frame rate");
        if (!value)
            return std::nullopt;
        if (*value <= 0.0) {
            fail(fmt::format("frame rate must be positive, got {}", printableText(token)));
            return std::nullopt;
        }
        return value;
    }

    bool noMore(std::string_view rest)
    {
        if (rest.empty())
            return true;
        fail(fmt::format("unexpected '{}' at the end of the statement", printableText(rest)));
        return false;
    }

    std::optional<EventAction> event(std::string_view kind, std::string_view rest)
    {
        if (kind == "look")
            return look(rest);
        if (kind == "key")
            return key(rest);
        if (kind == "set")
            return set(rest);
        if (kind == "camera")
            return camera(rest);
        if (kind == "block")
            return block(rest);
        if (kind == "fps") {
            const auto fps = rate(nextWord(rest));
            if (!fps || !noMore(rest))
                return std::nullopt;
            return RateEvent{*fps};
        }
        if (kind.empty())
            fail("'at <t>' needs an event: look, key, set, camera, block or fps");
        else
            fail(fmt::format("unknown event '{}' (expected look, key, set, camera, block or fps)",
                             printableText(kind)));
        return std::nullopt;
    }

private:
    std::optional<EventAction> look(std::string_view rest)
    {
        const std::string_view name = nextWord(rest);
        const int direction = indexOf(directionNames, name);
        if (direction < 0) {
            if (name.empty())
                fail(fmt::format("'look' needs a direction: {}", joinNames(directionNames)));
            else
                fail(fmt::format("unknown look direction '{}' (expected {})", printableText(name),
                                 joinNames(directionNames)));
            return std::nullopt;
        }
        LookEvent look{direction, 0.0f};
        if (!rest.empty()) {
            const std::string_view word = nextWord(rest);
            if (word != "pitch") {
                fail(fmt::format("unexpected '{}' after the direction (expected 'pitch <p>')",
                                 printableText(word)));
                return std::nullopt;
            }
            const auto pitch = angle(nextWord(rest), "pitch");
            if (!pitch || !noMore(rest))
                return std::nullopt;
            look.pitch = *pitch;
        }
        return look;
    }

    std::optional<EventAction> key(std::string_view rest)
    {
        const std::string_view motion = nextWord(rest);
        if (motion != "down" && motion != "up") {
            fail(fmt::format("'key' needs 'down' or 'up', got '{}'", printableText(motion)));
            return std::nullopt;
        }
        const std::string_view bind = nextWord(rest);
        if (indexOf(lookBindIds, bind) < 0) {
            fail(fmt::format("unknown key bind '{}' (expected {})", printableText(bind),
                             joinNames(lookBindIds)));
            return std::nullopt;
        }
        if (!noMore(rest))
            return std::nullopt;
        return KeyEvent{motion == "down", std::string(bind)};
    }

    std::optional<EventAction> set(std::string_view rest)
    {
        const std::string_view id = nextWord(rest);
        const KnownField* field = findField(id);
        if (field == nullptr) {
            fail(fmt::format("unknown settings field '{}'", printableText(id)));
            return std::nullopt;
        }
        if (rest.empty()) {
            fail(fmt::format("'set {}' needs a JSON value", id));
            return std::nullopt;
        }
        nlohmann::json value = nlohmann::json::parse(rest, nullptr, false);
        if (value.is_discarded()) {
            fail(fmt::format("'{}' is not a JSON value", printableText(rest)));
            return std::nullopt;
        }
        switch (field->kind) {
        case FieldKind::Number:
            if (!value.is_number()) {
                fail(fmt::format("{} takes a number, got {}", id, printableText(rest)));
                return std::nullopt;
            }
            break;
        case FieldKind::Boolean:
            if (!value.is_boolean()) {
                fail(fmt::format("{} takes true or false, got {}", id, printableText(rest)));
                return std::nullopt;
            }
            break;
        case FieldKind::Choice:
            if (!value.is_string() ||
                indexOf(rotationStyles, value.get_ref<const std::string&>()) < 0) {
                fail(fmt::format("{} takes \"Linear\", \"EaseInOut\" or \"EaseOut\", got {}", id,
                                 printableText(rest)));
                return std::nullopt;
            }
            break;
        }
        return SetEvent{std::string(id), std::move(value)};
    }

    std::optional<EventAction> camera(std::string_view rest)
    {
        const auto yaw = angle(nextWord(rest), "yaw");
        if (!yaw)
            return std::nullopt;
        const auto pitch = angle(nextWord(rest), "pitch");
        if (!pitch || !noMore(rest))
            return std::nullopt;
        return CameraEvent{*yaw, *pitch};
    }

    std::optional<EventAction> block(std::string_view rest)
    {
        const std::string_view state = nextWord(rest);
        if (state != "on" && state != "off") {
            fail(fmt::format("'block' needs 'on' or 'off', got '{}'", printableText(state)));
            return std::nullopt;
        }
        if (!noMore(rest))
            return std::nullopt;
        return BlockEvent{state == "on"};
    }

    ParseResult& result_;
    int line_;
};

/// How many frames the scenario plays, stopping early once it passes `limit`.
std::size_t countFrames(const Scenario& scenario, double fps, std::size_t limit)
{
    Timeline timeline(fps);
    std::size_t next = 0;
    std::size_t frames = 0;
    while (timeline.notPast(scenario.end) && frames <= limit) {
        for (; next < scenario.events.size() && timeline.reached(scenario.events[next].time);
             ++next) {
            if (const auto* rate = std::get_if<RateEvent>(&scenario.events[next].action))
                timeline.setFps(rate->fps);
        }
        ++frames;
        timeline.advance();
    }
    return frames;
}

} // namespace

ParseResult parseScenario(std::string_view text, std::string file,
                          std::optional<double> fpsOverride)
{
    ParseResult result;
    Scenario scenario;
    scenario.file = std::move(file);
    bool haveEnd = false;
    double lastTime = 0.0;
    int lastTimeLine = 0;
    int lineNumber = 0;

    while (!text.empty() || lineNumber == 0) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNumber;

        std::string_view rest = trim(stripComment(line));
        if (rest.empty())
            continue;
        LineParser parser(result, lineNumber);
        const std::string_view statement = nextWord(rest);

        if (haveEnd) {
            parser.fail(fmt::format("'{}' after 'end': 'end' is the last statement",
                                    printableText(statement)));
            continue;
        }
        if (statement == "fps") {
            if (!scenario.events.empty() || lastTimeLine != 0) {
                parser.fail("'fps' must come before every event; use 'at <t> fps <N>' to change "
                            "the rate later");
                continue;
            }
            if (scenario.fps) {
                parser.fail("a second 'fps' statement");
                continue;
            }
            const auto fps = parser.rate(nextWord(rest));
            if (fps && parser.noMore(rest))
                scenario.fps = fps;
            continue;
        }
        if (statement == "at" || statement == "end") {
            // An 'end' with a bad time is still the end: its error is the one to report.
            if (statement == "end")
                haveEnd = true;
            const std::string_view timeText = nextWord(rest);
            const auto time = parser.number(timeText, "time");
            if (!time)
                continue;
            if (*time < 0.0) {
                parser.fail(fmt::format("time {} is negative", printableText(timeText)));
                continue;
            }
            if (lastTimeLine != 0 && *time < lastTime) {
                parser.fail(fmt::format("time {} is before the time {} of line {}",
                                        printableText(timeText), lastTime, lastTimeLine));
                continue;
            }
            if (statement == "end") {
                if (parser.noMore(rest)) {
                    scenario.end = *time;
                    scenario.endLine = lineNumber;
                }
                continue;
            }
            // A statement with errors still moves the clock, so one slip is reported once.
            lastTime = *time;
            lastTimeLine = lineNumber;
            const std::string_view kind = nextWord(rest);
            if (auto action = parser.event(kind, rest))
                scenario.events.push_back({*time, lineNumber, std::move(*action)});
            continue;
        }
        parser.fail(fmt::format("unknown statement '{}' (expected fps, at or end)",
                                printableText(statement)));
    }

    if (!haveEnd)
        result.errors.push_back(
            {std::max(lineNumber, 1), "the scenario has no 'end <t>' statement"});

    if (result.errors.empty()) {
        const double fps = fpsOverride.value_or(scenario.fps.value_or(60.0));
        if (countFrames(scenario, fps, maxScenarioFrames) > maxScenarioFrames) {
            result.errors.push_back(
                {scenario.endLine,
                 fmt::format("the scenario plays more than {} frames", maxScenarioFrames)});
        }
    }
    if (result.errors.empty())
        result.scenario = std::move(scenario);
    return result;
}

std::string formatError(const std::string& file, const ScenarioError& error)
{
    return fmt::format("{}:{}: {}", printableText(file), error.line, error.message);
}

std::string describe(const EventAction& action)
{
    struct Describer {
        std::string operator()(const LookEvent& look) const
        {
            return fmt::format("look {}", directionNames[static_cast<std::size_t>(look.direction)]);
        }
        std::string operator()(const KeyEvent& key) const
        {
            return fmt::format("key {} {}", key.down ? "down" : "up", key.bindId);
        }
        std::string operator()(const SetEvent& set) const
        {
            return fmt::format("set {} {}", set.fieldId, set.value.dump());
        }
        std::string operator()(const CameraEvent& camera) const
        {
            return fmt::format("camera {} {}", camera.yaw, camera.pitch);
        }
        std::string operator()(const BlockEvent& block) const
        {
            return block.on ? "block on" : "block off";
        }
        std::string operator()(const RateEvent& rate) const
        {
            return fmt::format("fps {}", rate.fps);
        }
    };
    return std::visit(Describer{}, action);
}

} // namespace sandbox
