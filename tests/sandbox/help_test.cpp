// What the program says to someone finding their way: the usage, the scenario language, a
// word that was nearly right, and the settings table for tools.

#include "run_program.hpp"
#include "sample_words.hpp"

#include "sandbox/scenario.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

using sandbox::testing::runSandbox;

// The size of a line is counted in bytes, without the newline that getline removes, so a character
// outside ASCII would count as more than one column.
TEST(SandboxHelp, TheUsageFitsEightyColumns)
{
    const auto help = runSandbox({"--help"});
    ASSERT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(help.out.find("orvida-sandbox help scenario"), std::string::npos);
}

// The language's help is itself a scenario, with every statement, every event and every
// expectation in it.
TEST(SandboxHelp, TheScenarioHelpIsAScenarioOfEveryStatement)
{
    const auto help = runSandbox({"help", "scenario"});
    ASSERT_EQ(help.status, 0) << help.err;
    // The program must print the library's text unchanged; the example cut out below is therefore
    // the one that users see.
    EXPECT_EQ(help.out, sandbox::scenarioLanguageText());
    const std::string text = help.out;
    // The example runs from its first statement up to the blank line before "Angles". substr takes
    // a length, hence the subtraction. Rewording either marker in the help text means changing it
    // here too.
    const std::string example =
        text.substr(text.find("fps 60"), text.find("\n\nAngles") - text.find("fps 60"));
    const auto parsed = sandbox::parseScenario(example, "help", sandbox::testing::sampleWords());
    ASSERT_TRUE(parsed.scenario) << sandbox::formatError("help", parsed.errors.front());
    // The example has to be clean as well as valid, since readers will copy it.
    EXPECT_TRUE(parsed.warnings.empty());
    // One counter for each alternative of the event variant. The size follows the type, so a new
    // kind of event fails this test until the help shows it.
    std::size_t kinds[std::variant_size_v<sandbox::EventAction>] = {};
    for (const auto& event : parsed.scenario->events)
        ++kinds[event.action.index()];
    for (const std::size_t count : kinds)
        EXPECT_GT(count, 0u);
    // One flag for each of yaw, pitch, turning, still and blocked. Unlike the counters above, this
    // size is written by hand: a new kind of expectation needs a larger array, or the index below
    // runs past its end.
    bool expected[5] = {};
    for (const auto& expectation : parsed.scenario->expectations)
        expected[static_cast<int>(expectation.kind)] = true;
    for (const bool seen : expected)
        EXPECT_TRUE(seen);
    // A topic that does not exist is a usage error, even one so close to a real one.
    EXPECT_EQ(runSandbox({"help", "scenarios"}).status, 2);
}

TEST(SandboxHelp, ANearlyRightWordGetsWhatWasMeant)
{
    // Most expected texts stop at "(expected", which leaves the list of words after it free to
    // change but also shows whether a guess stands in front. "up" gets none, though three
    // directions begin with it, and "up_rigt" must give "up_right" rather than the shorter
    // "right".
    const std::pair<const char*, const char*> cases[] = {
        {"at 1 look lefft\n", "t:1: unknown look direction 'lefft': did you mean 'left'? (expected "
                              "forward, up_right, up_left, right, left or up_middle)"},
        {"at 1 set animation_sped 0.3\n", "t:1: unknown settings field 'animation_sped': did you "
                                          "mean 'animation_speed'? (expected "},
        {"at 1 key down look_lft\n",
         "t:1: unknown key bind 'look_lft': did you mean 'look_left'? (expected"},
        {"at 1 lok left\n", "t:1: unknown event 'lok': did you mean 'look'? (expected"},
        {"at 1 expect yav 1\n", "t:1: 'expect' needs yaw, pitch, turning, still or blocked, got "
                                "'yav': did you mean 'yaw'?"},
        {"ed 1\n", "t:1: unknown statement 'ed': did you mean 'end'? (expected"},
        // No guess where none is near, or two are as near.
        {"at 1 look behind\n", "t:1: unknown look direction 'behind' (expected"},
        {"at 1 look up_rigt\n", "t:1: unknown look direction 'up_rigt': did you mean 'up_right'?"},
        {"at 1 look up\n", "t:1: unknown look direction 'up' (expected"},
        {"at 1 set rotation_style Linear\n", "t:1: 'Linear' is not a JSON value; a text is "
                                             "written in double quotes: \"Linear\""},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = sandbox::parseScenario(std::string(text) + "end 2\n", "t",
                                                   sandbox::testing::sampleWords());
        ASSERT_FALSE(parsed.errors.empty());
        // Matching at position 0 only makes the expected text a prefix of the message.
        EXPECT_EQ(sandbox::formatError("t", parsed.errors.front()).rfind(message, 0), 0u)
            << sandbox::formatError("t", parsed.errors.front());
    }
}

TEST(SandboxHelp, ANearlyRightCommandOrOptionGetsWhatWasMeant)
{
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"compre", "a.scenario"}, "unknown command 'compre': did you mean 'compare'?\n"},
        {{"compare", "a.scenario", "--tolerence", "1deg"},
         "unknown option '--tolerence' for 'compare': did you mean '--tolerance'?\n"},
        {{"run", "a.scenario", "--svh", "a.svg"},
         "unknown option '--svh' for 'run': did you mean '--svg'?\n"},
        {{"run", "a.scenario", "--screenshot", "a.png"},
         "unknown option '--screenshot' for 'run'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        // a.scenario is not created: the unknown word has to be reported before the program tries
        // to read the file.
        const auto run = runSandbox(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST(SandboxHelp, AnAngleNoCameraHoldsAsMeantIsWarnedOf)
{
    // Plain numbers are radians, so 9 is far beyond a quarter turn (about 1.57) and 100 is beyond
    // a full turn (about 6.28). In the second row both angles are out of range and the yaw is
    // warned of first. The last row checks that the angle is quoted with its unit, as written.
    const std::pair<const char*, const char*> cases[] = {
        {"at 1 look left pitch 9\n",
         "t:1: warning: pitch 9 is beyond straight up or down (1.5707963267948966 rad)"},
        {"at 1 camera 100 -100\n", "t:1: warning: yaw 100 is more than a full turn"},
        {"at 1 camera 0 -100deg\n", "t:1: warning: pitch -100deg is beyond straight up or down"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = sandbox::parseScenario(std::string(text) + "end 2\n", "t",
                                                   sandbox::testing::sampleWords());
        // A warning does not stop the parse: the scenario has to be there and usable.
        ASSERT_TRUE(parsed.scenario);
        ASSERT_FALSE(parsed.warnings.empty());
        EXPECT_EQ(sandbox::formatError("t", parsed.warnings.front()).rfind(message, 0), 0u)
            << sandbox::formatError("t", parsed.warnings.front());
    }
    // 1.5 is just under the 1.5708 of straight up, so it must pass without a warning.
    const auto fine =
        sandbox::parseScenario("at 1 camera 3 1.5\nend 2\n", "t", sandbox::testing::sampleWords());
    EXPECT_TRUE(fine.warnings.empty());
}

TEST(SandboxHelp, AKeyThePluginIgnoresIsWarnedOf)
{
    sandbox::testing::ScratchFolder folder;
    const auto file = folder.write("keys.scenario", "at 0.5 key down look_left\n"
                                                    "at 0.6 key up look_left\n"
                                                    "at 1.0 set experimental_features true\n"
                                                    "at 1.5 key down look_right\n"
                                                    "end 2\n");
    const auto run = runSandbox({"run", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string warning = ": warning: 'key down look_left' plays while experimental_features "
                                "is false: the plug-in ignores its look keys then\n";
    EXPECT_NE(run.err.find(file.string() + ":1" + warning), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(file.string() + ":2: warning: 'key up look_left'"), std::string::npos);
    EXPECT_EQ(run.err.find(":4: warning"), std::string::npos) << run.err;
    // Switched on before the first frame: nothing to warn of.
    const auto on = runSandbox({"run", file.string(), "--set", "experimental_features=true"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.err.find("warning"), std::string::npos) << on.err;
}

TEST(SandboxHelp, TheFieldsAsJsonAreTheTablesFields)
{
    const auto json = runSandbox({"fields", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // parse throws on text that is not JSON, so a log line mixed into standard output would fail
    // the test here.
    const auto fields = nlohmann::json::parse(json.out);
    ASSERT_TRUE(fields.is_array());
    const auto table = runSandbox({"fields"});
    // Checked in one direction: a field in the JSON must have a row in the table, but a row
    // missing from the JSON would go unnoticed.
    for (const auto& field : fields)
        EXPECT_NE(table.out.find("| `" + field.at("id").get<std::string>() + "` |"),
                  std::string::npos);
    // Guards the loop above, which passes on an empty array.
    ASSERT_GE(fields.size(), 5u);
    // The iterator is dereferenced without a check, so look_left has to remain a field.
    const auto& left = *std::find_if(fields.begin(), fields.end(),
                                     [](const auto& f) { return f.at("id") == "look_left"; });
    EXPECT_EQ(left.at("widget"), "slider");
    EXPECT_EQ(left.at("min"), -1.0);
    // The default is kept in radians and rounded, so its value in degrees is only close to 70.
    EXPECT_NEAR(left.at("default_degrees").get<double>(), 70.0, 0.05);
    // --json is a switch: giving it a value is a usage error.
    EXPECT_EQ(runSandbox({"fields", "--json=yes"}).status, 2);
}

} // namespace
