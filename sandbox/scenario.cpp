/*
 * Turns a scenario's text into events and expectations in time order, or into a list of errors
 * with their line numbers. parseScenario() splits the text into lines, keeps the state that spans
 * them (the clock, the rate, whether 'end' was seen) and hands the words of each statement to a
 * LineParser. Errors gather in the shared ParseResult, so one pass can report many. Only a text
 * without errors goes on to the rate override and the frame count, and a scenario is handed out
 * only if these add no error either.
 */
#include "sandbox/scenario.hpp"

#include "sandbox/did_you_mean.hpp"
#include "sandbox/frame_stepper.hpp"
#include "sandbox/outside_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace sandbox {

namespace {

// These three lists serve the suggestions for misspelt words. The parsing code compares with
// literals of its own, so a new word has to be added in both places.
constexpr std::array<std::string_view, 3> statementNames = {"fps", "at", "end"};
constexpr std::array<std::string_view, 7> eventNames = {"look",  "key", "set",   "camera",
                                                        "block", "fps", "expect"};
constexpr std::array<std::string_view, 5> expectNames = {"yaw", "pitch", "turning", "still",
                                                         "blocked"};

/// The line without its comment. A '#' inside a double-quoted JSON string is text, not the
/// start of a comment.
std::string_view stripComment(std::string_view line)
{
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            // Skips the escaped character, so that \" does not close the string: in `"a\"#b" #
            // note` only the second '#' starts a comment.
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
    // A string left open runs to the end of the line, and a '#' inside it stays in the text.
    return line;
}

bool isSpace(char c)
{
    // Counting '\r' as space lets files with CRLF line ends parse like the others, since the lines
    // are split at '\n' alone.
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Moves the ends of the view and copies nothing, so the result is valid only as long as the text
// it points into.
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
    // Trimmed again so that an empty `rest` means no further word. noMore() and the tests for an
    // optional `pitch` or `within` depend on it.
    rest = trim(rest);
    return word;
}

/// "a, b or c". The names may be the loaded plug-in's ids: each is shown quoted.
template <typename Names> std::string joinNames(const Names& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += shown(names[i]);
    }
    return text;
}

// The position of the first match, or -1. For a look the position itself is kept as the direction,
// so it must be tested before use.
template <typename Names> int indexOf(const Names& names, std::string_view name)
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// The result points into the vocabulary, which has to stay unchanged while the pointer is used;
// null means an unknown id.
const FieldWords* findField(const Vocabulary& words, std::string_view id)
{
    for (const auto& field : words.fields)
        if (field.id == id)
            return &field;
    return nullptr;
}

/// "a", "b" or "c": `names` in double quotes, shown quoted.
template <typename Names> std::string joinQuotedNames(const Names& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += fmt::format("\"{}\"", shown(names[i]));
    }
    return text;
}

std::vector<std::string> fieldIds(const Vocabulary& words)
{
    std::vector<std::string> ids;
    for (const auto& field : words.fields)
        ids.push_back(field.id);
    return ids;
}

/// Parses one statement; throws nothing, reports through `fail` and `warn`.
class LineParser {
public:
    // Made anew for each statement, with the line number that its messages carry. It holds
    // references only, so the result and the vocabulary must outlive it.
    LineParser(ParseResult& result, const Vocabulary& words, int line)
        : result_(result), words_(words), line_(line)
    {
    }

    // Only records the error; the caller has to give up the statement itself. A single recorded
    // error is enough to withhold the whole scenario.
    void fail(std::string message) { result_.errors.push_back({line_, std::move(message)}); }
    void warn(std::string message)
    {
        // The word is put into the message because formatError() adds just the file and the line.
        result_.warnings.push_back({line_, "warning: " + std::move(message)});
    }

    // `what` names the value in the messages. A missing word gets a message of its own, as there
    // is nothing to quote.
    std::optional<double> number(std::string_view token, std::string_view what)
    {
        if (token.empty()) {
            fail(fmt::format("{} is missing", what));
            return std::nullopt;
        }
        const auto value = readNumber(token);
        if (!value)
            fail(fmt::format("{} '{}' is not a number", what, shown(token)));
        return value;
    }

    /// A finite number, written as from_chars reads it with an optional plus sign.
    static std::optional<double> readNumber(std::string_view token)
    {
        // Must come before the first character is looked at below.
        if (token.empty())
            return std::nullopt;
        double value = 0.0;
        const char* first = token.data();
        const char* last = token.data() + token.size();
        const bool plus = *first == '+';
        if (plus)
            ++first; // from_chars takes no plus sign
        // The whole token has to be used up, which refuses "1.5x". The finite test refuses "inf"
        // and "nan", which from_chars does read, and a lone "+" leaves an empty range.
        const auto [end, code] = std::from_chars(first, last, value);
        // "+-1" is no number, although from_chars reads the "-1" after the plus.
        if (code != std::errc() || end != last || !std::isfinite(value) || first == last ||
            (plus && *first == '-'))
            return std::nullopt;
        return value;
    }

    /// An angle in radians, or in degrees with "deg" after the number ("30deg").
    std::optional<double> radians(std::string_view token, std::string_view what)
    {
        constexpr std::string_view degreeSuffix = "deg";
        // The token must be longer than the suffix: a bare "deg" is treated as a plain number and
        // refused as one. "30deg" leaves "30", about 0.5236 rad.
        const bool inDegrees = token.size() > degreeSuffix.size() &&
                               token.substr(token.size() - degreeSuffix.size()) == degreeSuffix;
        if (!inDegrees)
            return number(token, what);
        const auto value = readNumber(token.substr(0, token.size() - degreeSuffix.size()));
        if (!value) {
            fail(fmt::format("{} '{}' is not a number of degrees", what, shown(token)));
            return std::nullopt;
        }
        return *value * radiansPerDegree;
    }

    /// An angle that a 32-bit float holds without overflowing.
    std::optional<float> angle(std::string_view token, std::string_view what)
    {
        const auto value = radians(token, what);
        if (!value)
            return std::nullopt;
        // Tested before the cast, because converting a double beyond the range of float is
        // undefined behaviour. The limit applies to radians, after any conversion from degrees.
        if (std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) {
            fail(fmt::format("{} '{}' is out of range", what, shown(token)));
            return std::nullopt;
        }
        return static_cast<float>(*value);
    }

    std::optional<double> rate(std::string_view token)
    {
        const auto value = number(token, "frame rate");
        if (!value)
            return std::nullopt;
        // Zero is refused along with the negative rates, as it gives a frame no length.
        if (*value <= 0.0) {
            fail(fmt::format("frame rate must be positive, got {}", shown(token)));
            return std::nullopt;
        }
        return value;
    }

    // Called once the statement's own words are read, so an error in those is reported instead of
    // the surplus text. False means that the error is already recorded.
    bool noMore(std::string_view rest)
    {
        if (rest.empty())
            return true;
        fail(fmt::format("unexpected '{}' at the end of the statement", shown(rest)));
        return false;
    }

    // Picks the parser by the event's first word; each gets its own copy of `rest` to consume. An
    // empty result means that the reason was recorded. `expect` is listed in the messages although
    // parseScenario() takes it out beforehand, because it too may follow a time.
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
            fail("'at <t>' needs an event: look, key, set, camera, block, fps or expect");
        else
            fail(fmt::format(
                "unknown event '{}'{} (expected look, key, set, camera, block, fps or expect)",
                shown(kind), didYouMean(eventNames, kind)));
        return std::nullopt;
    }

    /// What follows `at <t> expect`.
    std::optional<Expectation> expectation(std::string_view rest)
    {
        Expectation expected;
        // Taken before the first word is split off, so it holds the whole condition as the file
        // words it.
        expected.text = std::string(rest);
        const std::string_view what = nextWord(rest);
        using Kind = Expectation::Kind;
        // These three take no value, so `value` and `tolerance` stay as Expectation sets them up.
        if (what == "turning" || what == "still" || what == "blocked") {
            expected.kind = what == "turning" ? Kind::Turning
                            : what == "still" ? Kind::Still
                                              : Kind::Blocked;
            if (!noMore(rest))
                return std::nullopt;
            return expected;
        }
        if (what != "yaw" && what != "pitch") {
            fail(fmt::format("'expect' needs yaw, pitch, turning, still or blocked, got '{}'{}",
                             shown(what), didYouMean(expectNames, what)));
            return std::nullopt;
        }
        expected.kind = what == "yaw" ? Kind::Yaw : Kind::Pitch;
        // Kept as a double, without the float limit that angle() puts on looks and cameras. `yaw
        // 70deg within 0.5deg` gives about 1.2217 with a tolerance of about 0.0087.
        const auto value = radians(nextWord(rest), what);
        if (!value)
            return std::nullopt;
        expected.value = *value;
        expected.tolerance = defaultExpectTolerance;
        if (!rest.empty()) {
            const std::string_view word = nextWord(rest);
            if (word != "within") {
                fail(fmt::format("unexpected '{}' after the {} (expected 'within <tolerance>')",
                                 shown(word), what));
                return std::nullopt;
            }
            const auto tolerance = radians(nextWord(rest), "tolerance");
            if (!tolerance || !noMore(rest))
                return std::nullopt;
            // Zero is accepted. The message gives the tolerance in radians even when it was
            // written in degrees.
            if (*tolerance < 0.0) {
                fail(fmt::format("tolerance must not be negative, got {}", *tolerance));
                return std::nullopt;
            }
            expected.tolerance = *tolerance;
        }
        return expected;
    }

private:
    std::optional<EventAction> look(std::string_view rest)
    {
        const std::string_view name = nextWord(rest);
        const int direction = indexOf(directionNames, name);
        // Refused here because describe() later uses the direction as an index into the names
        // without a test.
        if (direction < 0) {
            if (name.empty())
                fail(fmt::format("'look' needs a direction: {}", joinNames(directionNames)));
            else
                fail(fmt::format("unknown look direction '{}'{} (expected {})", shown(name),
                                 didYouMean(directionNames, name), joinNames(directionNames)));
            return std::nullopt;
        }
        // A look without `pitch` has a vertical angle of zero.
        LookEvent look{direction, 0.0f};
        if (!rest.empty()) {
            const std::string_view word = nextWord(rest);
            if (word != "pitch") {
                fail(fmt::format("unexpected '{}' after the direction (expected 'pitch <p>')",
                                 shown(word)));
                return std::nullopt;
            }
            const std::string_view pitchText = nextWord(rest);
            const auto pitch = angle(pitchText, "pitch");
            if (!pitch || !noMore(rest))
                return std::nullopt;
            // Comes after the last check that can refuse the statement, so a refused look gets its
            // error and no warning beside it.
            checkPitch(*pitch, pitchText);
            look.pitch = *pitch;
        }
        return look;
    }

    std::optional<EventAction> key(std::string_view rest)
    {
        const std::string_view motion = nextWord(rest);
        if (motion != "down" && motion != "up") {
            fail(fmt::format("'key' needs 'down' or 'up', got '{}'", shown(motion)));
            return std::nullopt;
        }
        const std::string_view bind = nextWord(rest);
        if (indexOf(words_.bindIds, bind) < 0) {
            // Without any binds there is nothing to suggest or list, so the message says that
            // instead.
            if (words_.bindIds.empty())
                fail(fmt::format("unknown key bind '{}' (the plug-in has no key binds)",
                                 shown(bind)));
            else
                fail(fmt::format("unknown key bind '{}'{} (expected {})", shown(bind),
                                 didYouMean(words_.bindIds, bind), joinNames(words_.bindIds)));
            return std::nullopt;
        }
        if (!noMore(rest))
            return std::nullopt;
        return KeyEvent{motion == "down", std::string(bind)};
    }

    std::optional<EventAction> set(std::string_view rest)
    {
        const std::string_view id = nextWord(rest);
        const FieldWords* field = findField(words_, id);
        if (field == nullptr) {
            if (words_.fields.empty())
                fail(fmt::format("unknown settings field '{}' (the plug-in has no settings)",
                                 shown(id)));
            else
                fail(fmt::format("unknown settings field '{}'{} (expected {})", shown(id),
                                 didYouMean(fieldIds(words_), id), joinNames(fieldIds(words_))));
            return std::nullopt;
        }
        // Asked after the id, so an unknown field is reported as such even when its value is
        // missing too.
        if (rest.empty()) {
            fail(fmt::format("'set {}' needs a JSON value", shown(id)));
            return std::nullopt;
        }
        // The last argument turns exceptions off: bad text gives a discarded value. All that
        // remains of the line is parsed, so `[1, 2]` may contain spaces, and surplus text after a
        // value makes it invalid, which is why noMore() is not needed here.
        nlohmann::json value = nlohmann::json::parse(rest, nullptr, false);
        if (value.is_discarded()) {
            // A bare word is most often a text meant: JSON wants it in double quotes.
            const bool bareWord = std::all_of(rest.begin(), rest.end(), [](char c) {
                // isalnum is undefined for negative values, which bytes beyond ASCII have where
                // char is signed. A word such as Linear passes this test and is shown back as
                // "Linear" in quotes.
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
            });
            if (bareWord)
                fail(fmt::format("'{0}' is not a JSON value; a text is written in double quotes: "
                                 "\"{0}\"",
                                 shown(rest)));
            else
                fail(fmt::format("'{}' is not a JSON value", shown(rest)));
            return std::nullopt;
        }
        // The kind of field decides which JSON type is accepted. Nothing is converted: the value
        // goes into the event as it was parsed.
        switch (field->kind) {
        case FieldKind::Number:
            // Whole numbers and fractions both count as numbers.
            if (!value.is_number()) {
                fail(fmt::format("{} takes a number, got {}", shown(id), shown(rest)));
                return std::nullopt;
            }
            checkRange(*field, value.get<double>(), rest);
            break;
        case FieldKind::Boolean:
            if (!value.is_boolean()) {
                fail(fmt::format("{} takes true or false, got {}", shown(id), shown(rest)));
                return std::nullopt;
            }
            break;
        case FieldKind::Choice:
            // The type must be tested first, because taking a string reference from any other JSON
            // value throws.
            if (!value.is_string() ||
                indexOf(field->options, value.get_ref<const std::string&>()) < 0) {
                fail(fmt::format("{} takes {}, got {}", shown(id), joinQuotedNames(field->options),
                                 shown(rest)));
                return std::nullopt;
            }
            break;
        case FieldKind::Other: break; // the field itself judges the value when it is played
        }
        return SetEvent{std::string(id), std::move(value)};
    }

    /// A number the widget could not give plays as it stands, but the writer should know.
    void checkRange(const FieldWords& field, double value, std::string_view text)
    {
        const bool below = field.min && value < *field.min;
        const bool above = field.max && value > *field.max;
        if (below || above) {
            warn(fmt::format("{} {} is outside its {}'s range {} to {}; it plays as given",
                             shown(field.id), shown(text), field.widget, *field.min, *field.max));
        } else if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
            warn(fmt::format("{} {} is beyond a 32-bit float and plays as infinity",
                             shown(field.id), shown(text)));
        }
    }

    std::optional<EventAction> camera(std::string_view rest)
    {
        const std::string_view yawText = nextWord(rest);
        const auto yaw = angle(yawText, "yaw");
        // Returns at the first bad angle, so one statement with two bad angles gives one error.
        if (!yaw)
            return std::nullopt;
        const std::string_view pitchText = nextWord(rest);
        const auto pitch = angle(pitchText, "pitch");
        if (!pitch || !noMore(rest))
            return std::nullopt;
        // Both angles and the end of the statement have been accepted by now; from here the event
        // stands and can only be warned about.
        checkYaw(*yaw, yawText);
        checkPitch(*pitch, pitchText);
        return CameraEvent{*yaw, *pitch};
    }

    /// An angle a camera cannot hold as meant plays as given, but the writer should know.
    void checkYaw(float yaw, std::string_view text)
    {
        constexpr double turn = 2.0 * 3.14159265358979323846;
        // The angle is compared in radians and without its sign: 400deg is about 6.98, beyond
        // 6.28, and is warned of, and so is -400deg.
        if (std::fabs(static_cast<double>(yaw)) > turn)
            warn(fmt::format("yaw {} is more than a full turn ({} rad); it plays as given",
                             shown(text), turn));
    }
    void checkPitch(float pitch, std::string_view text)
    {
        constexpr double straightUp = 3.14159265358979323846 / 2.0;
        // 100deg is about 1.745, beyond 1.571, and is warned of; the angle is not clamped.
        if (std::fabs(static_cast<double>(pitch)) > straightUp)
            warn(fmt::format("pitch {} is beyond straight up or down ({} rad); it plays as given",
                             shown(text), straightUp));
    }

    std::optional<EventAction> block(std::string_view rest)
    {
        const std::string_view state = nextWord(rest);
        if (state != "on" && state != "off") {
            fail(fmt::format("'block' needs 'on' or 'off', got '{}'", shown(state)));
            return std::nullopt;
        }
        if (!noMore(rest))
            return std::nullopt;
        return BlockEvent{state == "on"};
    }

    ParseResult& result_;
    const Vocabulary& words_;
    int line_;
};

/// Warns of every event that no frame reaches.
void warnOfEventsNeverPlayed(ParseResult& result, const Scenario& scenario, const FrameCount& count)
{
    // The events are in time order, so the ones played come first and the rest start at this
    // index. With frames at 1.0 and 1.1 s and an end at 1.05 s, an event at 1.03 s is named here.
    for (std::size_t i = count.eventsPlayed; i < scenario.events.size(); ++i) {
        const Event& event = scenario.events[i];
        result.warnings.push_back(
            {event.line,
             fmt::format("warning: '{}' at {} s never plays: the last frame is at {} s and the "
                         "next would come at {} s, after the end at {} s",
                         describe(event.action), event.time, count.lastFrame, count.nextFrame,
                         scenario.end)});
    }
}

} // namespace

// Works in three steps: it reads the statements, drops the file's rates if the caller gives one,
// and counts the frames that would play. The last two need a text without errors. Warnings are
// returned in either case, while `scenario` is filled only at the end.
ParseResult parseScenario(std::string_view text, std::string file, const Vocabulary& words,
                          std::optional<double> fpsOverride)
{
    // Taken off because the mark would otherwise become part of the first word and make it
    // unknown.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());
    ParseResult result;
    Scenario scenario;
    scenario.file = std::move(file);
    bool haveEnd = false;
    double lastTime = 0.0;
    // Zero means that no timed statement has been accepted yet, which works because the lines
    // count from 1.
    int lastTimeLine = 0;
    int lineNumber = 0;
    int fpsLine = 0;

    // The second condition lets an empty text through once, so it counts as one empty line.
    while (!text.empty() || lineNumber == 0) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Without a further newline the rest of the text is the last line. A newline at the very
        // end adds no empty line after it.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNumber;

        std::string_view rest = trim(stripComment(line));
        if (rest.empty())
            continue;
        // Asked only when another statement follows, so a file whose last statement brings the
        // final permitted error does not get this message.
        if (result.errors.size() >= maxScenarioErrors) {
            result.errors.push_back(
                {lineNumber, fmt::format("more than {} errors; the rest of the file was not read",
                                         maxScenarioErrors)});
            break;
        }
        LineParser parser(result, words, lineNumber);
        const std::string_view statement = nextWord(rest);

        // Each later statement is an error of its own, and its words are not looked into.
        if (haveEnd) {
            parser.fail(
                fmt::format("'{}' after 'end': 'end' is the last statement", shown(statement)));
            continue;
        }
        if (statement == "fps") {
            // An expectation or a refused event leaves `events` empty, so the line of the last
            // accepted time is asked as well.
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
            // The rate is stored only if nothing follows it. Its line is kept for the list of
            // overridden rates.
            if (fps && parser.noMore(rest)) {
                scenario.fps = fps;
                fpsLine = lineNumber;
            }
            continue;
        }
        if (statement == "at" || statement == "end") {
            // An 'end' with a bad time is still the end: its error is the one to report.
            if (statement == "end")
                haveEnd = true;
            const std::string_view timeText = nextWord(rest);
            // A plain number of seconds: no unit is accepted after it.
            const auto time = parser.number(timeText, "time");
            if (!time)
                continue;
            if (*time < 0.0) {
                parser.fail(fmt::format("time {} is negative", shown(timeText)));
                continue;
            }
            // Equal times are allowed, and such statements keep the order of the file, so several
            // expectations can look at one frame. An 'end' goes through this test as well and may
            // share the last event's time.
            if (lastTimeLine != 0 && *time < lastTime) {
                parser.fail(fmt::format("time {} is before the time {} of line {}", shown(timeText),
                                        lastTime, lastTimeLine));
                continue;
            }
            if (statement == "end") {
                if (parser.noMore(rest)) {
                    scenario.end = *time;
                    scenario.endLine = lineNumber;
                }
                continue;
            }
            // Only events and expectations count: the 'end' after the most of them still stands.
            if (scenario.events.size() + scenario.expectations.size() >= maxScenarioStatements) {
                // Stops reading altogether, where the other errors go on to the next line.
                result.errors.push_back(
                    {lineNumber, fmt::format("more than {0} events and expectations; a scenario "
                                             "may have at most {0}",
                                             maxScenarioStatements)});
                break;
            }
            // A statement with errors still moves the clock, so one slip is reported once.
            lastTime = *time;
            lastTimeLine = lineNumber;
            // The view `rest` now starts behind the event's name, which is why the parsers below
            // see only its arguments.
            const std::string_view kind = nextWord(rest);
            if (kind == "expect") {
                // Expectations go into a list of their own, so they are not counted among the
                // events played. The parser knows only the condition; the time and the line are
                // added here.
                if (auto expected = parser.expectation(rest)) {
                    expected->time = *time;
                    expected->line = lineNumber;
                    scenario.expectations.push_back(std::move(*expected));
                }
                continue;
            }
            // Appending is enough to keep the events sorted, as an earlier time was refused above.
            if (auto action = parser.event(kind, rest))
                scenario.events.push_back({*time, lineNumber, std::move(*action)});
            continue;
        }
        parser.fail(fmt::format("unknown statement '{}'{} (expected fps, at or end)",
                                shown(statement), didYouMean(statementNames, statement)));
    }

    if (!haveEnd)
        result.errors.push_back(
            {std::max(lineNumber, 1), "the scenario has no 'end <t>' statement"});

    // A rate given on the command line holds for the whole scenario: the file's rates go.
    std::optional<Scenario> asWritten;
    if (result.errors.empty() && fpsOverride) {
        // The lines are gathered before the rates go, so that the caller can tell which ones had
        // no effect.
        if (scenario.fps)
            result.overriddenRateLines.push_back(fpsLine);
        for (const Event& event : scenario.events)
            if (std::holds_alternative<RateEvent>(event.action))
                result.overriddenRateLines.push_back(event.line);
        if (!result.overriddenRateLines.empty()) {
            // The copy keeps the file's own rates for the second frame count below, and is made
            // only when there was a rate to lose.
            asWritten = scenario;
            auto& events = scenario.events;
            // remove_if keeps the remaining events in their order, so they stay sorted by time.
            events.erase(std::remove_if(events.begin(), events.end(),
                                        [](const Event& event) {
                                            return std::holds_alternative<RateEvent>(event.action);
                                        }),
                         events.end());
        }
    }
    if (result.errors.empty()) {
        const double ownFps = scenario.fps.value_or(60.0);
        // `scenario.fps` is left in place under an override, so the given rate has to be preferred
        // here, as it is by runCommand().
        const FrameCount count =
            countFrames(scenario, fpsOverride.value_or(ownFps), maxScenarioFrames);
        if (count.frames > maxScenarioFrames) {
            // True only if the file's own rates would have stayed within the limit, so that the
            // given rate is the cause. Without a copy the file named no rate, and the scenario
            // itself serves for the count.
            result.tooManyFramesForOverride =
                fpsOverride &&
                countFrames(asWritten ? *asWritten : scenario, ownFps, maxScenarioFrames).frames <=
                    maxScenarioFrames;
            result.errors.push_back(
                {scenario.endLine,
                 fmt::format("the scenario plays more than {} frames", maxScenarioFrames)});
        } else {
            // The count is kept with the scenario, where the progress line takes its total from.
            scenario.frames = count.frames;
            warnOfEventsNeverPlayed(result, scenario, count);
            // The warnings about unplayed events were added behind those of the parser; sorting
            // puts them back in line order. Being stable, it keeps a warning about an angle ahead
            // of the one that the same event does not play.
            std::stable_sort(result.warnings.begin(), result.warnings.end(),
                             [](const auto& a, const auto& b) { return a.line < b.line; });
        }
    }
    // Asked again because the frame count may have added an error of its own.
    if (result.errors.empty())
        result.scenario = std::move(scenario);
    return result;
}

// The text is written by hand, including the directions, the default rate and the default
// tolerance, so a change to any of them in the code has to be repeated here.
std::string scenarioLanguageText()
{
    return R"(A scenario says, one statement a line, what happens when; times are in seconds,
'#' starts a comment, and the statements come in the order of their times:

fps 60                              # the frame rate, before any event (default 60)
at 0.5 look left                    # the game asks for one of its six directions:
                                    # forward, up_right, up_left, right, left, up_middle
at 1.5 look up_right pitch 0.15     # ... with a vertical angle
at 3.2 set rotation_style "Linear"  # a settings field edited and applied: its id and
                                    # a JSON value (a text in double quotes)
at 4.0 key down look_left           # a look key goes down or up: its bind id
at 5.0 key up look_left
at 6.5 camera 0.6 -0.1              # the game sets its camera itself: yaw, pitch
at 7.8 block on                     # frame events carry "blocked" from now on
at 8.0 expect blocked               # the frame's event carried "blocked"
at 8.6 block off
at 9.0 fps 144                      # the frame rate from now on
at 9.5 expect yaw 70deg within 0.5deg   # the camera's yaw then (without 'within',
                                    # to 0.0001 rad)
at 9.5 expect pitch 0               # ... or its pitch
at 9.6 expect turning               # the camera moved in that frame
at 9.7 expect still                 # it did not
end 11.5                            # the time of the last frame; the last statement

Angles are radians, or degrees with 'deg' after the number (camera 30deg -5deg).
The ids of 'set' and 'key' are the loaded plug-in's: 'orvida-sandbox fields' lists
its fields. An expectation is checked once the frame at its time has played; a run
reports every one that fails and ends with exit status 1.
)";
}

std::string angleText(double radians)
{
    // Six significant digits of radians with two decimals of degrees: 1.22173 gives "1.22173 rad
    // (70.00°)".
    return fmt::format("{:.6g} rad ({:.2f}\u00b0)", radians, radians / radiansPerDegree);
}

std::string formatError(const std::string& file, const ScenarioError& error)
{
    // Only the file's name is quoted here. The parser already put words taken from the file
    // through shown() when it built the message, and a second pass would quote them twice.
    return fmt::format("{}:{}: {}", shown(file), error.line, error.message);
}

// Builds the event's text from its parsed values, so it can differ from the file's wording. Each
// kind of event needs an overload below; one without it does not compile.
std::string describe(const EventAction& action)
{
    struct Describer {
        std::string operator()(const LookEvent& look) const
        {
            // Gives the direction alone: a vertical angle is left out. The index is in range for
            // looks that the parser accepted.
            return fmt::format("look {}", directionNames[static_cast<std::size_t>(look.direction)]);
        }
        std::string operator()(const KeyEvent& key) const
        {
            return fmt::format("key {} {}", key.down ? "down" : "up", shown(key.bindId));
        }
        std::string operator()(const SetEvent& set) const
        {
            // dump() writes compact JSON, so the spaces of the file are lost and a text keeps its
            // double quotes.
            return fmt::format("set {} {}", shown(set.fieldId), shown(set.value.dump()));
        }
        std::string operator()(const CameraEvent& camera) const
        {
            // The angles are in radians, even where the file gave degrees.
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
