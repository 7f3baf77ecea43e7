// A scenario's `expect` statements and angles in degrees: what the parser takes, and what a run
// of the real plug-in reports when an expectation fails.

#include "run_program.hpp"
#include "sample_words.hpp"

#include "sandbox/scenario.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using sandbox::Expectation;
using sandbox::testing::runSandbox;
using sandbox::testing::ScratchFolder;

// Radians in one degree: 70 * degree is about 1.2217, the yaw of a look to the left.
constexpr double degree = 3.14159265358979323846 / 180.0;

// An expectation as written after "expect", with what the parser should make of it. Both angles
// are in radians, and both are 0 for the kinds that take no angle.
struct ExpectCase {
    const char* statement;
    Expectation::Kind kind;
    double value;
    double tolerance;
};

TEST(ScenarioExpectations, ParseWithRadiansOrDegrees)
{
    using Kind = Expectation::Kind;
    // "pitch -5deg" has no "within", so it has to receive the default tolerance. In the second row
    // the unit is given for the value and for the tolerance separately.
    const ExpectCase cases[] = {
        {"yaw 1.2 within 0.01", Kind::Yaw, 1.2, 0.01},
        {"yaw 70deg within 0.5deg", Kind::Yaw, 70 * degree, 0.5 * degree},
        {"pitch -5deg", Kind::Pitch, -5 * degree, sandbox::defaultExpectTolerance},
        {"turning", Kind::Turning, 0, 0},
        {"still", Kind::Still, 0, 0},
        {"blocked", Kind::Blocked, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        const auto parsed =
            sandbox::parseScenario(std::string("at 2 expect ") + c.statement + "\nend 3\n",
                                   "t.scenario", sandbox::testing::sampleWords());
        // The message is evaluated only when the assertion fails, so errors.front() is not touched
        // after a successful parse.
        ASSERT_TRUE(parsed.scenario) << parsed.errors.front().message;
        ASSERT_EQ(parsed.scenario->expectations.size(), 1u);
        // Expectations are kept in a list of their own and must not appear among the events to be
        // played.
        EXPECT_TRUE(parsed.scenario->events.empty());
        const Expectation& e = parsed.scenario->expectations.front();
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_NEAR(e.value, c.value, 1e-12);
        EXPECT_NEAR(e.tolerance, c.tolerance, 1e-12);
        EXPECT_EQ(e.time, 2.0);
        EXPECT_EQ(e.line, 1);
        // The text stays as the scenario wrote it, unit included, and not as converted; a failed
        // expectation is reported in these words.
        EXPECT_EQ(e.text, c.statement);
    }
    // Degrees for the angles of the game's own statements too.
    const auto parsed =
        sandbox::parseScenario("at 1 camera 30deg -5deg\nat 2 look left pitch 10deg\nend 3\n",
                               "t.scenario", sandbox::testing::sampleWords());
    ASSERT_TRUE(parsed.scenario);
    // std::get throws if the event holds another alternative, so a wrongly parsed statement fails
    // the test here.
    const auto& camera = std::get<sandbox::CameraEvent>(parsed.scenario->events[0].action);
    // Compared as floats: the conversion from degrees is done in double and narrowed at the end,
    // and EXPECT_FLOAT_EQ allows for the last few bits.
    EXPECT_FLOAT_EQ(camera.yaw, static_cast<float>(30 * degree));
    EXPECT_FLOAT_EQ(camera.pitch, static_cast<float>(-5 * degree));
    const auto& look = std::get<sandbox::LookEvent>(parsed.scenario->events[1].action);
    EXPECT_FLOAT_EQ(look.pitch, static_cast<float>(10 * degree));
}

TEST(ScenarioExpectations, RefusesWhatIsNoExpectation)
{
    // Each input is paired with its complete message. "70degrees" does not end in "deg", so it is
    // reported as a bad number, while "1xdeg" does and is reported as a bad number of degrees.
    const std::pair<const char*, const char*> cases[] = {
        {"at 1 expect\n", "t.scenario:1: 'expect' needs yaw, pitch, turning, still or blocked, "
                          "got ''"},
        {"at 1 expect roll 1\n",
         "t.scenario:1: 'expect' needs yaw, pitch, turning, still or blocked, got 'roll'"},
        {"at 1 expect yaw\n", "t.scenario:1: yaw is missing"},
        {"at 1 expect yaw 70degrees\n", "t.scenario:1: yaw '70degrees' is not a number"},
        {"at 1 expect yaw 1 plus 2\n",
         "t.scenario:1: unexpected 'plus' after the yaw (expected 'within <tolerance>')"},
        {"at 1 expect pitch 1 within -1\n", "t.scenario:1: tolerance must not be negative, got -1"},
        {"at 1 expect still now\n", "t.scenario:1: unexpected 'now' at the end of the statement"},
        {"at 1 camera 1xdeg 0\n", "t.scenario:1: yaw '1xdeg' is not a number of degrees"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // A valid end statement is added, so that a missing end cannot be what is reported.
        const auto parsed = sandbox::parseScenario(std::string(text) + "end 2\n", "t.scenario",
                                                   sandbox::testing::sampleWords());
        ASSERT_FALSE(parsed.errors.empty());
        // Only the first error is compared, but in full, with the file name and line in front.
        EXPECT_EQ(sandbox::formatError("t.scenario", parsed.errors.front()), message);
    }
}

TEST(SandboxExpectations, ARunReportsEveryFailedExpectationAndExitsWithOne)
{
    ScratchFolder folder;
    // Left is 70 degrees; at the default speed the turn is over well before 3 s.
    const auto file = folder.write("e.scenario", "at 0.4 expect still\n"
                                                 "at 0.5 look left\n"
                                                 "at 0.6 expect turning\n"
                                                 "at 3.0 expect yaw 70deg within 0.5deg\n"
                                                 "at 3.0 expect yaw 1.0 within 0.01\n"
                                                 "at 3.0 expect still\n"
                                                 "at 3.0 expect blocked\n"
                                                 "at 3.1 block on\n"
                                                 "at 3.2 expect blocked\n"
                                                 "at 3.3 expect turning\n"
                                                 "end 3.5\n");
    // A failed expectation does not end the run: the last failure, at 3.3 s, comes after two
    // others.
    const auto run = runSandbox({"run", file.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string name = file.string();
    // The three reports are searched for as one text, so they have to follow each other in this
    // order with nothing in between. At 60 frames a second, 3 s is frame 180 and 3.3 s is frame
    // 198.
    EXPECT_NE(run.err.find(name +
                           ":5: expected yaw 1.0 within 0.01, got 1.22173 rad (70.00°) at "
                           "3 s (frame 180)\n" +
                           name + ":7: expected blocked, got not blocked at 3 s (frame 180)\n" +
                           name + ":10: expected turning, got still at 3.3 s (frame 198, "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("orvida-sandbox: 3 of 8 expectations failed\n"), std::string::npos)
        << run.err;
    // The closing line gives degrees beside radians.
    EXPECT_NE(run.err.find("the camera ends at yaw 1.22172999 (70.00°), pitch 0 (0.00°)"),
              std::string::npos)
        << run.err;
}

// The examples describe what they show with expectations: played here, they are tests of the
// plug-in.
TEST(SandboxExpectations, EveryExampleScenarioHoldsWhatItExpects)
{
    // ZENT_SOURCE_DIR has to be defined by the build; with it the examples are found from any
    // working directory.
    const auto examples = std::filesystem::path(ZENT_SOURCE_DIR) / "examples";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(examples))
        if (entry.path().extension() == ".scenario")
            files.push_back(entry.path());
    // With no files the loop below would pass without having played anything.
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string text = sandbox::testing::readFile(file);
        // A scenario without expectations would have nothing to fail, so its exit status alone
        // would prove little.
        EXPECT_NE(text.find(" expect "), std::string::npos) << "no expectations";
        const auto run = runSandbox({"run", file.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("expectations held"), std::string::npos) << run.err;
    }
}

} // namespace
