// The scenario language, frame timing and the command line: text and arithmetic, and the
// frames counted for a scenario against those a run of it plays.

#include "sample_words.hpp"

#include "sandbox/command_line.hpp"
#include "sandbox/player.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/svg_plot.hpp"
#include "sandbox/timeline.hpp"

#include "game/standin_game.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// The vocabulary passed to each parse in this file. The names listed in the expected messages,
// such as the key binds look_forward and look_left, have to agree with it, so a change to the
// sample words means a change to the table below.
const sandbox::Vocabulary words = sandbox::testing::sampleWords();

// Calls the real parser with the sample vocabulary filled in, so that a test gives only text and
// file name. A value in `fps` stands for the rate given on the command line, which takes the place
// of the scenario's own; without one the text decides.
sandbox::ParseResult parseScenario(std::string_view text, std::string file,
                                   std::optional<double> fps = std::nullopt)
{
    return sandbox::parseScenario(text, std::move(file), words, fps);
}

// Parses `text` and returns its errors in the parser's order, each formatted with file and line,
// so that tests compare the whole message a user reads. Warnings are not included.
std::vector<std::string> errorsOf(const std::string& text)
{
    const auto result = parseScenario(text, "test.scenario");
    std::vector<std::string> messages;
    for (const auto& error : result.errors)
        messages.push_back(sandbox::formatError("test.scenario", error));
    // A scenario must come back exactly when there are no errors, so this rule is checked for each
    // text that passes through here. It has to be EXPECT, since the ASSERT macros return without a
    // value and cannot stand in a function that returns one.
    EXPECT_EQ(result.scenario.has_value(), messages.empty());
    return messages;
}

// One row of the table: a scenario text and the message it must give. Both point at string
// literals, so nothing needs to be owned or freed.
struct BadScenario {
    const char* text;
    const char* message; // the first error reported
};

// Names the case in test listings by its message rather than by its bytes.
void PrintTo(const BadScenario& bad, std::ostream* out)
{
    *out << bad.message;
}

// Runs the test body below once for each row of the table, so a wrong message fails under its own
// test name and the other rows still run.
class ScenarioErrors : public ::testing::TestWithParam<BadScenario> {};

// Compares only the first error in full. A row's text may cause further errors without failing
// here; the tests that count errors come after the table.
TEST_P(ScenarioErrors, ReportsFileLineAndMessage)
{
    const auto messages = errorsOf(GetParam().text);
    // Calling front() on an empty list is undefined, so a text that parses without errors has to
    // stop the test here.
    ASSERT_FALSE(messages.empty()) << GetParam().text;
    EXPECT_EQ(messages.front(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioErrors,
    ::testing::Values(
        BadScenario{"wait 3\nend 1\n",
                    "test.scenario:1: unknown statement 'wait' (expected fps, at or end)"},
        BadScenario{"at 1 jump\nend 2\n", "test.scenario:1: unknown event 'jump' (expected look, "
                                          "key, set, camera, block, fps or expect)"},
        BadScenario{"at 1\nend 2\n", "test.scenario:1: 'at <t>' needs an event: look, key, set, "
                                     "camera, block, fps or expect"},
        BadScenario{"# comment\n\nat 1 look behind\nend 2\n",
                    "test.scenario:3: unknown look direction 'behind' (expected forward, up_right, "
                    "up_left, right, left or up_middle)"},
        BadScenario{"at 1 look left yaw 2\nend 2\n",
                    "test.scenario:1: unexpected 'yaw' after the direction (expected 'pitch <p>')"},
        BadScenario{"at 1 look left pitch\nend 2\n", "test.scenario:1: pitch is missing"},
        BadScenario{"at 1 look left pitch 1e99\nend 2\n",
                    "test.scenario:1: pitch '1e99' is out of range"},
        BadScenario{"at x look left\nend 2\n", "test.scenario:1: time 'x' is not a number"},
        BadScenario{"at 1 camera +-0.5 0\nend 2\n", "test.scenario:1: yaw '+-0.5' is not a number"},
        BadScenario{"at 1.5s look left\nend 2\n", "test.scenario:1: time '1.5s' is not a number"},
        BadScenario{"at nan look left\nend 2\n", "test.scenario:1: time 'nan' is not a number"},
        BadScenario{"at -1 look left\nend 2\n", "test.scenario:1: time -1 is negative"},
        BadScenario{"at 2 look left\nat 1 look right\nend 3\n",
                    "test.scenario:2: time 1 is before the time 2 of line 1"},
        BadScenario{"at 2 look left\nend 1\n",
                    "test.scenario:2: time 1 is before the time 2 of line 1"},
        BadScenario{"at 1 key press look_left\nend 2\n",
                    "test.scenario:1: 'key' needs 'down' or 'up', got 'press'"},
        BadScenario{"at 1 key down look_behind\nend 2\n",
                    "test.scenario:1: unknown key bind 'look_behind' (expected look_forward or "
                    "look_left)"},
        BadScenario{"at 1 set speed 1\nend 2\n",
                    "test.scenario:1: unknown settings field 'speed' (expected animation_speed, "
                    "rotation_style, center_vertically, look_forward, look_left, "
                    "vertical_angle, step or raw)"},
        BadScenario{"at 1 set animation_speed\nend 2\n",
                    "test.scenario:1: 'set animation_speed' needs a JSON value"},
        BadScenario{"at 1 set rotation_style Linear\nend 2\n",
                    "test.scenario:1: 'Linear' is not a JSON value; a text is written in double "
                    "quotes: \"Linear\""},
        BadScenario{"at 1 set animation_speed {\"a\":\nend 2\n",
                    "test.scenario:1: '{\"a\":' is not a JSON value"},
        BadScenario{"at 1 set animation_speed \"fast\"\nend 2\n",
                    "test.scenario:1: animation_speed takes a number, got \"fast\""},
        BadScenario{"at 1 set center_vertically 1\nend 2\n",
                    "test.scenario:1: center_vertically takes true or false, got 1"},
        BadScenario{"at 1 set rotation_style \"Bounce\"\nend 2\n",
                    "test.scenario:1: rotation_style takes \"Linear\", \"EaseInOut\" or "
                    "\"EaseOut\", got \"Bounce\""},
        BadScenario{"at 1 camera 0.5\nend 2\n", "test.scenario:1: pitch is missing"},
        BadScenario{"at 1 block maybe\nend 2\n",
                    "test.scenario:1: 'block' needs 'on' or 'off', got 'maybe'"},
        BadScenario{"at 1 block on off\nend 2\n",
                    "test.scenario:1: unexpected 'off' at the end of the statement"},
        BadScenario{"fps 0\nend 2\n", "test.scenario:1: frame rate must be positive, got 0"},
        BadScenario{"fps -30\nend 2\n", "test.scenario:1: frame rate must be positive, got -30"},
        BadScenario{"at 1 fps 0\nend 2\n", "test.scenario:1: frame rate must be positive, got 0"},
        BadScenario{"at 1 look left\nfps 30\nend 2\n",
                    "test.scenario:2: 'fps' must come before every event; use 'at <t> fps <N>' to "
                    "change the rate later"},
        BadScenario{"fps 30\nfps 60\nend 2\n", "test.scenario:2: a second 'fps' statement"},
        BadScenario{"at 1 look left\n", "test.scenario:1: the scenario has no 'end <t>' statement"},
        BadScenario{"", "test.scenario:1: the scenario has no 'end <t>' statement"},
        BadScenario{"end 2\nat 3 look left\n",
                    "test.scenario:2: 'at' after 'end': 'end' is the last statement"},
        BadScenario{"end 2 now\n", "test.scenario:1: unexpected 'now' at the end of the statement"},
        BadScenario{"fps 1000000\nend 20\n",
                    "test.scenario:2: the scenario plays more than 10000000 frames"}));

TEST(ScenarioParser, ReportsEveryBadLineInOrder)
{
    const auto messages = errorsOf("at 1 look nowhere\nat 2 set nothing 1\nend 3\n");
    ASSERT_EQ(messages.size(), 2u);
    // rfind with position 0 can match only at the very start, so these two lines test a prefix and
    // leave the rest of the message open.
    EXPECT_EQ(messages[0].rfind("test.scenario:1: ", 0), 0u);
    EXPECT_EQ(messages[1].rfind("test.scenario:2: unknown settings field 'nothing' (", 0), 0u);
}

// An 'end' whose time is refused still counts as the scenario's 'end'. Otherwise each of these
// texts would give a second, misleading error saying that there is no 'end <t>' statement.
TEST(ScenarioParser, AnEndWithABadTimeIsReportedOnlyForItsTime)
{
    // Comparing with a list of one checks the message and also that nothing follows it.
    EXPECT_EQ(errorsOf("at 2 look left\nend 1\n"),
              std::vector<std::string>{"test.scenario:2: time 1 is before the time 2 of line 1"});
    EXPECT_EQ(errorsOf("end soon\n"),
              std::vector<std::string>{"test.scenario:1: time 'soon' is not a number"});
}

// Parses two texts. The first is laid out untidily and has one bad value, so a single error shows
// that everything else was accepted; the second is free of errors, and its events are checked
// value by value.
TEST(ScenarioParser, ReadsEveryStatementWithCommentsAndBlankLines)
{
    // Mixes the layouts to be accepted: leading spaces and a tab, an empty line, comments after
    // statements, a '+' before a time, a carriage return before the newline, and several events at
    // one time.
    const auto result = parseScenario("  # a tour\n"
                                      "fps 30   # the rate\n"
                                      "\n"
                                      "at 0.5 look up_left pitch -0.25\n"
                                      "at 0.5 key down look_left\n"
                                      "at +1 key up look_left\n"
                                      "at 1 set rotation_style \"Ease#Out\"  # a hash in a string\n"
                                      "at 1 set look_left -0.7\n"
                                      "at 1.25 camera 0.4 -0.1\n"
                                      "\tat 2 block on\r\n"
                                      "at 2 fps 144\n"
                                      "end 3\n",
                                      "tour");
    // "Ease#Out" is no option of the field; everything before it is fine.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].line, 7);

    // The last line has no newline after it and must still be read.
    const auto good = parseScenario("fps 30\n"
                                    "at 0.5 look up_left pitch -0.25\n"
                                    "at 0.5 key down look_left\n"
                                    "at 1 key up look_left # released\n"
                                    "at 1 set rotation_style \"EaseOut\"\n"
                                    "at 1 set look_left -0.7\n"
                                    "at 1.25 camera 0.4 -0.1\n"
                                    "at 2 block on\r\n"
                                    "at 2 fps 144\n"
                                    "end 3",
                                    "tour");
    // The first error's message goes into the failure output; the check for an empty list keeps
    // errors[0] from being read when there is none.
    ASSERT_TRUE(good.scenario) << (good.errors.empty() ? "" : good.errors[0].message);
    const auto& scenario = *good.scenario;
    EXPECT_EQ(scenario.fps, 30.0);
    EXPECT_EQ(scenario.end, 3.0);
    // 'end' is the tenth line of the text, and its line is kept because errors about the length
    // refer to it.
    EXPECT_EQ(scenario.endLine, 10);
    ASSERT_EQ(scenario.events.size(), 8u);

    // std::get throws if the event is of another kind, so these lines check the type of each
    // action as well as its values.
    const auto& look = std::get<sandbox::LookEvent>(scenario.events[0].action);
    EXPECT_EQ(look.direction, 2); // up_left, in the game's order
    EXPECT_EQ(look.pitch, -0.25f);
    EXPECT_EQ(scenario.events[0].line, 2);
    EXPECT_TRUE(std::get<sandbox::KeyEvent>(scenario.events[1].action).down);
    EXPECT_FALSE(std::get<sandbox::KeyEvent>(scenario.events[2].action).down);
    EXPECT_EQ(std::get<sandbox::KeyEvent>(scenario.events[2].action).bindId, "look_left");
    EXPECT_EQ(std::get<sandbox::SetEvent>(scenario.events[3].action).value, "EaseOut");
    // Compared with a double: a setting's value is not rounded to single precision when it is
    // parsed. The camera's angles below are, since 0.4 as a double would not equal 0.4f.
    EXPECT_EQ(std::get<sandbox::SetEvent>(scenario.events[4].action).value, -0.7);
    const auto& camera = std::get<sandbox::CameraEvent>(scenario.events[5].action);
    EXPECT_EQ(camera.yaw, 0.4f);
    EXPECT_EQ(camera.pitch, -0.1f);
    EXPECT_TRUE(std::get<sandbox::BlockEvent>(scenario.events[6].action).on);
    EXPECT_EQ(std::get<sandbox::RateEvent>(scenario.events[7].action).fps, 144.0);
    EXPECT_EQ(scenario.events[7].time, 2.0);
}

// A scenario that parses, with the exact warnings it must give in order; an empty list means that
// there may be none.
struct WarnedScenario {
    const char* text;
    std::vector<std::string> warnings;
};

// A warning does not refuse the scenario: each text here must still give one, and the warnings
// come in a list apart from the errors.
TEST(ScenarioParser, WarnsOfWhatPlaysDifferentlyFromHowItReads)
{
    // The pairs mark the limits. For look_left, -5 is outside the slider's range, while -1 lies on
    // its edge and gives no warning. For step, 1e40 exceeds the largest float, about 3.4e38, while
    // -3e38 still fits. In the last row frames fall at 0 and 0.5 s, so the event at 0.25 s is late
    // but is played by the frame at 0.5 s, and nothing is reported.
    const std::vector<WarnedScenario> cases = {
        {"at 1 set look_left -5\nat 1 set look_left -1\nend 2\n",
         {"test.scenario:1: warning: look_left -5 is outside its slider's range -1 to 1; it "
          "plays as given"}},
        {"at 1 set animation_speed 1e40\nend 2\n",
         {"test.scenario:1: warning: animation_speed 1e40 is outside its slider's range 0 to 1; "
          "it plays as given"}},
        {"at 1 set step 1e40\nat 1 set step -3e38\nend 2\n",
         {"test.scenario:1: warning: step 1e40 is beyond a 32-bit float and plays as infinity"}},
        // At 0.001 frames per second from 0.2 s on, the next frame would come at 1000.2 s.
        {"at 0.2 fps 0.001\nat 0.5 look left\nat 3 look right\nend 3\n",
         {"test.scenario:2: warning: 'look left' at 0.5 s never plays: the last frame is at 0.2 s "
          "and the next would come at 1000.2 s, after the end at 3 s",
          "test.scenario:3: warning: 'look right' at 3 s never plays: the last frame is at 0.2 s "
          "and the next would come at 1000.2 s, after the end at 3 s"}},
        {"fps 2\nat 0.25 look left\nat 0.5 look right\nend 0.5\n", {}},
    };
    for (const auto& c : cases) {
        const auto result = parseScenario(c.text, "test.scenario");
        ASSERT_TRUE(result.scenario) << c.text;
        std::vector<std::string> warnings;
        for (const auto& warning : result.warnings)
            warnings.push_back(sandbox::formatError("test.scenario", warning));
        EXPECT_EQ(warnings, c.warnings) << c.text;
    }
}

TEST(ScenarioParser, SkipsAByteOrderMarkAndBlamesTooManyFramesOnTheirCause)
{
    // The literal is split after the mark because 'f' is a hexadecimal digit: written in one
    // piece, "\xBFfps" would read the 'f' as part of the escape.
    const auto marked = parseScenario("\xEF\xBB\xBF"
                                      "fps 30\nend 1\n",
                                      "bom.scenario");
    ASSERT_TRUE(marked.scenario) << marked.errors.at(0).message;
    EXPECT_EQ(marked.scenario->fps, 30.0);
    // Frames at both ends count: 0, 1/30 and so on up to 30/30 make 31 for one second.
    EXPECT_EQ(marked.scenario->frames, 31u);

    // The file's own rate is fine; the one given on the command line is not.
    const auto overridden = parseScenario("end 20\n", "a.scenario", 1e6);
    EXPECT_FALSE(overridden.scenario);
    EXPECT_TRUE(overridden.tooManyFramesForOverride);
    // Here the file's own rate already gives 20000000 frames, so the override, with 40000000, is
    // not what made the scenario too long and must not be blamed.
    const auto own = parseScenario("fps 1000000\nend 20\n", "a.scenario", 2e6);
    EXPECT_FALSE(own.tooManyFramesForOverride);
}

// Time is worked out as the time of the last rate change plus the frames since then divided by the
// rate. That is why the times can be compared exactly; adding 1/144 up 1440 times would gather
// rounding errors.
TEST(Timeline, CountsFramesFromTheLastRateChange)
{
    sandbox::Timeline timeline(144.0);
    for (int i = 0; i < 1440; ++i)
        timeline.advance();
    // Computed, not summed: 1440 frames at 144 per second are exactly 10 seconds.
    EXPECT_EQ(timeline.time(), 10.0);
    EXPECT_EQ(timeline.frame(), 1440u);
    EXPECT_EQ(timeline.elapsed(), 1.0 / 144.0);

    // A rate change keeps this frame's time and spaces the following frames anew.
    timeline.setFps(30.0);
    EXPECT_EQ(timeline.time(), 10.0);
    EXPECT_EQ(timeline.elapsed(), 1.0 / 30.0);
    for (int i = 0; i < 3; ++i)
        timeline.advance();
    // Three frames at 30 per second after 10 s: 10 + 3/30 = 10.1. The frame number runs on across
    // the rate change, 1440 + 3.
    EXPECT_EQ(timeline.time(), 10.1);
    EXPECT_EQ(timeline.frame(), 1443u);

    // Event times and frame times are compared with a small tolerance: half a nanosecond off still
    // counts as the same moment, two nanoseconds do not. Without it, rounding could move an event
    // to the next frame or drop the last one.
    EXPECT_TRUE(timeline.reached(10.1 + 0.5e-9));
    EXPECT_FALSE(timeline.reached(10.1 + 2e-9));
    EXPECT_TRUE(timeline.notPast(10.1 - 0.5e-9));
    EXPECT_FALSE(timeline.notPast(10.1 - 2e-9));
}

// The parser works out the number of frames without a game, while play() steps through them with
// one. Both must agree on the count and on the last frame's time, or the frame limit and the
// warnings would describe a different run.
TEST(FrameStepper, CountingAndPlayingStepThroughTheSameFrames)
{
    // Rate changes between frames, two on one frame, one so slow that the end falls between
    // two frames and an event is never reached.
    const char* const scenarios[] = {
        "fps 30\nend 1\n",
        "fps 60\nat 0.1 fps 144\nat 0.5 fps 7\nend 2\n",
        "fps 50\nat 0.25 fps 60\nat 0.25 fps 25\nat 0.3 look left\nend 0.9\n",
        "fps 2\nat 0.5 fps 0.001\nat 0.7 look left\nend 3\n",
    };
    for (const char* text : scenarios) {
        const auto parsed = parseScenario(text, "test.scenario");
        ASSERT_TRUE(parsed.scenario) << text;
        const sandbox::Scenario& scenario = *parsed.scenario;
        // Each text above opens with 'fps', so the optional holds a value.
        const double fps = *scenario.fps;
        // A new game for each scenario, so that no camera or key state carries over from the one
        // before.
        standin::Game game;
        const auto played = sandbox::play(scenario, fps, game, nullptr);
        ASSERT_FALSE(played.error) << text;
        // In the last scenario frames fall at 0 and 0.5 s; at 0.001 per second the next would come
        // at 1000.5 s, after the end at 3 s, so both counts must be 2.
        EXPECT_EQ(played.frames, scenario.frames) << text;
        ASSERT_TRUE(played.last) << text;
        EXPECT_EQ(played.last->time, sandbox::lastFrameTime(scenario, fps)) << text;
    }
}

// The views refer to string literals, which outlive the table. The arguments start with the
// command, without the program's name.
struct CommandLineCase {
    std::vector<std::string_view> arguments;
    const char* error; // empty: accepted
};

TEST(CommandLine, AcceptsTheDocumentedFormsAndRefusesTheRest)
{
    // Some rows fix less obvious rules. An option's value may follow as the next word or after
    // '='. The ending .PNG is accepted as well as .png. Output paths are compared by the file they
    // name and not by spelling, so 'out/x' and 'out/../out/x' clash, as do 'a.scenario' and
    // './a.scenario'.
    const std::vector<CommandLineCase> cases = {
        {{"run", "a.scenario", "--fps", "144", "--csv", "a.csv", "--svg", "a.svg"}, ""},
        {{"run", "--settings", "dir", "a.scenario", "--plugin", "p.so"}, ""},
        {{"run", "a.scenario", "--fps=144", "--csv=a.csv", "--plugin=p=q.so"}, ""},
        {{"gui", "--frames", "30", "--screenshot", "w.png"}, ""},
        {{"gui", "--frames=30", "--screenshot", "W.PNG"}, ""},
        {{"fields", "--plugin", "p.so"}, ""},
        {{"--help"}, ""},
        {{"--version"}, ""},
        {{"run", "a", "--fps="}, "option '--fps' needs a value"},
        {{"run", "a", "--speed=3"}, "unknown option '--speed' for 'run'"},
        {{"fields", "--settings", "d"}, "unknown option '--settings' for 'fields'"},
        {{"fields", "x"}, "unexpected argument 'x'"},
        {{"run", "a", "--csv", "out/x", "--svg", "out/../out/x"},
         "--csv and --svg name the same file 'out/x'"},
        {{"run", "a.scenario", "--svg", "./a.scenario"},
         "'./a.scenario' is the scenario file; it would be overwritten"},
        {{"gui", "--frames", "3", "--screenshot", "w.jpg"},
         "--screenshot writes PNG images: give a file name ending in .png, got 'w.jpg'"},
        {{}, "no command given"},
        {{"play", "a.scenario"}, "unknown command 'play'"},
        {{"run"}, "'run' needs a scenario file"},
        {{"run", "a", "b"}, "unexpected argument 'b'"},
        {{"run", "a", "--fps"}, "option '--fps' needs a value"},
        {{"run", "a", "--fps", "0"}, "--fps needs a positive number, got '0'"},
        {{"run", "a", "--fps", "fast"}, "--fps needs a positive number, got 'fast'"},
        {{"run", "a", "--frames", "3"}, "unknown option '--frames' for 'run'"},
        {{"gui", "--csv", "x"}, "unknown option '--csv' for 'gui'"},
        {{"gui", "--frames", "-2"}, "--frames needs a positive whole number, got '-2'"},
        {{"gui", "--screenshot", "w.png"},
         "--screenshot needs --frames N: the frame after which to take it"},
    };
    for (const auto& c : cases) {
        const auto result = sandbox::parseCommandLine(c.arguments);
        EXPECT_EQ(result.error, c.error);
        // A result holds either a command line or an error, never both and never neither.
        EXPECT_EQ(result.commandLine.has_value(), std::string(c.error).empty());
    }
    // The table shows only whether a line is accepted; these two parses check that the values
    // reach their fields.
    const auto run = sandbox::parseCommandLine({"run", "a.scenario", "--fps", "144"});
    ASSERT_TRUE(run.commandLine);
    EXPECT_EQ(run.commandLine->run.scenario, "a.scenario");
    EXPECT_EQ(run.commandLine->run.fps, 144.0);
    // Only the first '=' separates option from value, so a plug-in path may contain one itself.
    const auto joined = sandbox::parseCommandLine({"run", "a.scenario", "--plugin=p=q.so"});
    ASSERT_TRUE(joined.commandLine);
    EXPECT_EQ(joined.commandLine->plugin, "p=q.so");
}

// The count is a wish and not a promise: 0 to 10 with 5 gives steps of 2 and six ticks. Ticks are
// multiples of the step inside the range, so -1.3 to 1.3 starts at -1, and an empty range has
// none. Near 5e13 neighbouring doubles are 2^-7 = 0.0078125 apart, so adding a step of 0.002 would
// change nothing.
TEST(PlotTicks, StepInOnesTwosAndFives)
{
    EXPECT_EQ(sandbox::niceTicks(0.0, 10.0, 5), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(sandbox::niceTicks(-1.3, 1.3, 6), (std::vector<double>{-1, -0.5, 0, 0.5, 1}));
    EXPECT_TRUE(sandbox::niceTicks(1.0, 1.0, 5).empty());
    // Far from zero a double cannot count the steps of a narrow range (the window's history
    // plot of a camera set to 5e13): no ticks, and no endless loop.
    EXPECT_TRUE(sandbox::niceTicks(5e13, 5e13 + 0.01, 5).empty());
}

} // namespace
