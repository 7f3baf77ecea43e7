// The program as a user runs it: its exit statuses, its messages, its output files.

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using sandbox::testing::readFile;
using sandbox::testing::runSandbox;
using sandbox::testing::ScratchFolder;

// Four malformed command lines: nothing at all, an unknown command, a run without its scenario,
// and a negative frame rate. Each must end in status 2 with a hint on standard error, while a
// request for help succeeds and prints to standard output.
TEST(SandboxProgram, UsageErrorsExitWithTwoAndPointToTheHelp)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"fly"}, {"run"}, {"run", "a.scenario", "--fps", "-1"}}) {
        const auto run = runSandbox(arguments);
        EXPECT_EQ(run.status, 2);
        // The newline at both ends of the searched text requires the hint to stand on a line of
        // its own, after the message that names the mistake.
        EXPECT_NE(
            run.err.find("\ntry 'orvida-sandbox --help' for the commands and their options\n"),
            std::string::npos)
            << run.err;
        // A mistake gets the short hint only; the full usage text must not bury the message.
        EXPECT_EQ(run.err.find("usage:"), std::string::npos) << run.err;
    }
    const auto help = runSandbox({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("orvida-sandbox run SCENARIO"), std::string::npos);
    // The leading spaces are part of the check: they hold the indentation of an option below its
    // command.
    EXPECT_NE(help.out.find("        --fps N"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  2    the command line, the scenario file or the settings folder"),
              std::string::npos);
}

TEST(SandboxProgram, ScenarioErrorsAreReportedBeforeAnythingRuns)
{
    ScratchFolder folder;
    const auto file = folder.write("bad.scenario", "at 0.5 look left\n"
                                                   "at 0.2 look right\n"
                                                   "at 1 set nothing 1\n"
                                                   "end 2\n");
    const auto run =
        runSandbox({"run", file.string(), "--csv", (folder.path() / "a.csv").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, file.string() + ":2: time 0.2 is before the time 0.5 of line 1\n" +
                           file.string() +
                           ":3: unknown settings field 'nothing' (expected animation_speed, "
                           "rotation_style, center_vertically, look_forward, look_up_middle, "
                           "look_up_left, look_up_right, look_left, look_right, "
                           "experimental_features, vertical_angle or auto_center)\n");
    EXPECT_EQ(run.out, ""); // nothing was played, and the plug-in's log was not shown
    // The table's file must not even be created, since a refused scenario may not leave an empty
    // output behind or replace an earlier one.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a.csv"));
}

// Plays two scenarios against a small plug-in with its own fields and key binds. The first uses
// words of the camera plug-in and must be refused; the second uses the small plug-in's words and
// must reach it, as its log shows.
TEST(SandboxProgram, TheScenarioLanguageTakesItsWordsFromTheLoadedPlugin)
{
    ScratchFolder folder;
    const std::string plugin = ZENT_VOCABULARY_PLUGIN;
    // The camera plug-in's words are unknown to this plug-in; its own are known.
    const auto foreign = folder.write("foreign.scenario", "at 0.1 set animation_speed 0.3\n"
                                                          "at 0.2 key down look_left\n"
                                                          "at 0.3 set mode \"EaseOut\"\n"
                                                          "end 1\n");
    const auto refused = runSandbox({"run", foreign.string(), "--plugin", plugin});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              foreign.string() +
                  ":1: unknown settings field 'animation_speed' (expected gain, mirror or mode)\n" +
                  foreign.string() + ":2: unknown key bind 'look_left' (expected nudge)\n" +
                  foreign.string() + ":3: mode takes \"Calm\" or \"Wild\", got \"EaseOut\"\n");

    // Sets each kind of field once (number, boolean, choice), presses the bind, and then sets gain
    // to 7, beyond the slider's end at 2. That last value draws a warning and not an error.
    const auto own = folder.write("own.scenario", "at 0.1 set gain 1.5\n"
                                                  "at 0.2 set mirror true\n"
                                                  "at 0.3 set mode \"Wild\"\n"
                                                  "at 0.4 key down nudge\n"
                                                  "at 0.5 set gain 7\n"
                                                  "end 1\n");
    const auto played = runSandbox({"run", own.string(), "--plugin", plugin});
    // Stops the test here on failure, because the checks of the log below would only repeat that
    // the scenario did not play.
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_NE(
        played.err.find(own.string() + ":5: warning: gain 7 is outside its slider's range 0 to 2"),
        std::string::npos)
        << played.err;
    // This line can appear only once all three edits have arrived, as it shows 1.5, true and Wild
    // together.
    EXPECT_NE(played.out.find("[vocabulary-test] gain 1.5 mirror true mode Wild\n"),
              std::string::npos)
        << played.out;
    EXPECT_NE(played.out.find("[vocabulary-test] nudged\n"), std::string::npos);
    // The value is passed on as written: 7 arrives as 7 and is not clamped to the slider's upper
    // end of 2.
    EXPECT_NE(played.out.find("[vocabulary-test] gain 7 mirror true mode Wild\n"),
              std::string::npos);

    // The fields table is this plug-in's too.
    const auto fields = runSandbox({"fields", "--plugin", plugin});
    ASSERT_EQ(fields.status, 0) << fields.err;
    // The help text of gain contains a vertical bar. It has to be printed as \| because a bare one
    // would end the cell and shift the rest of the row.
    EXPECT_EQ(fields.out,
              "| id | label | type | default | widget and range | format | help |\n"
              "|---|---|---|---|---|---|---|\n"
              "| `gain` | Gain | number | `1` | slider from 0 to 2 | `%.1f` | How much \\| more |\n"
              "| `mirror` | Mirror | true or false | `false` | checkbox |  |  |\n"
              "| `mode` | Mode | one of `\"Calm\"`, `\"Wild\"` | `\"Calm\"` | combo box |  |  |\n");
}

// Tries one scenario with too many statements, one with too many bytes, and one input without an
// end. Each must be refused with status 2 and a message that states the limit.
TEST(SandboxProgram, AScenarioBeyondItsLimitsIsRefusedWithTheLimit)
{
    ScratchFolder folder;
    std::string many;
    for (int i = 0; i <= 100'000; ++i)
        many += "at 0 camera 0 0\n";
    many += "end 1\n";
    const auto tooMany = folder.write("many.scenario", many);
    // 16 << 20 is 16777216 bytes, exactly 16 MiB, so the newline and the end statement push the
    // file just over. The bytes are a single comment line, which leaves the size as the only
    // reason to refuse it.
    const auto tooLarge = folder.write("large.scenario", std::string(16 << 20, '#') + "\nend 1\n");
    // The third case, /dev/zero, never reaches an end of file and has no useful size to ask for,
    // so the limit must take effect while reading; a program that first read everything would
    // never finish.
    const struct {
        std::string file;
        std::string says;
    } cases[] = {
        {tooMany.string(), tooMany.string() + ":100001: more than 100000 events and "
                                              "expectations; a scenario may have at most 100000"},
        {tooLarge.string(), "orvida-sandbox: the scenario " + tooLarge.string() +
                                " is larger than 16 MiB, the most a scenario may be"},
        {"/dev/zero", "orvida-sandbox: the scenario /dev/zero is larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto run = runSandbox({"run", c.file});
        EXPECT_EQ(run.status, 2);
        // Only the start of the error output is shown on failure, so that an unexpected flood of
        // messages stays readable.
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err.substr(0, 400);
        EXPECT_EQ(run.out, "");
    }
}

// As many events and expectations as a scenario may hold, with its other statements after
// them, still play.
TEST(SandboxProgram, AScenarioAtItsLimitsPlays)
{
    ScratchFolder folder;
    std::string most = "fps 30\n";
    // Exactly 100000 statements: the 50000 even values of i write a camera event and the 50000 odd
    // ones an expectation, so both kinds count towards the one limit.
    for (int i = 0; i < 100'000; ++i)
        most += i % 2 == 0 ? "at 0 camera 0 0\n" : "at 0 expect yaw 0\n";
    // The fps, comment and end lines come on top of the 100000, so the test fails if they are
    // counted as events. At 30 frames a second, 0.1 s keeps the run to a few frames.
    most += "# the last of them\nend 0.1\n";
    const auto run = runSandbox({"run", folder.write("most.scenario", most).string()});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 400);
    // The number matters as much as the success: it shows that none of the 50000 expectations was
    // dropped on the way.
    EXPECT_NE(run.err.find("all 50000 expectations held"), std::string::npos) << run.err;
}

// A plug-in's name, ids and log text reach the console quoted: no terminal control of its own
// (ESC, or the 8-bit CSI that some terminals take for ESC [) is ever printed.
TEST(SandboxProgram, WhatAPluginSuppliesIsQuotedWhereverItIsPrinted)
{
    ScratchFolder folder;
    const std::string plugin = ZENT_HOSTILE_WORDS_PLUGIN;
    const auto unknown = folder.write("unknown.scenario", "at 0.1 set nothing 1\n"
                                                          "at 0.2 key down nothing\n"
                                                          "end 1\n");
    const auto played = folder.write("played.scenario", "at 0.1 set mirror true\nend 0.2\n");
    // The doubled backslashes make this the visible text \x1B[2J\x9B31m, in which each control
    // byte is spelled out as four printable characters.
    const std::string quoted = "\\x1B[2J\\x9B31m";
    // The unknown scenario is listed twice because its two lines draw two messages, one listing
    // field ids and one listing bind ids. The other cases cover the log, the fields table and the
    // compare command.
    const struct {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"run", unknown.string(), "--plugin", plugin},
         "unknown settings field 'nothing' (expected gain" + quoted + ", mirror or mode)"},
        {{"run", unknown.string(), "--plugin", plugin},
         "unknown key bind 'nothing' (expected nudge" + quoted + ")"},
        {{"run", played.string(), "--plugin", plugin},
         "[info] [vocabulary-test\\x9B31m] gain 1 mirror true mode Calm" + quoted + "\n"},
        {{"fields", "--plugin", plugin}, "| `gain" + quoted + "` | Gain |"},
        {{"compare", played.string(), "--plugin", plugin, "--plugin", plugin, "--set", "nothing=1"},
         "(expected gain" + quoted + ", mirror or mode)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const auto run = runSandbox(c.arguments);
        // Both outputs are joined because the cases differ in where they print: refusals go to
        // standard error, the log and the table to standard output. The exit status is left
        // unchecked, as some cases play and others are refused.
        const std::string both = run.out + run.err;
        EXPECT_NE(both.find(c.says), std::string::npos) << both;
        // Finding the quoted form is not enough, since the raw bytes could still be printed
        // elsewhere in the same run; these two searches cover the whole output.
        EXPECT_EQ(both.find('\x1b'), std::string::npos) << both;
        EXPECT_EQ(both.find('\x9b'), std::string::npos) << both;
    }
}

TEST(SandboxProgram, TheReadmesSettingsTableIsWhatTheProgramPrints)
{
    const auto fields = runSandbox({"fields"});
    ASSERT_EQ(fields.status, 0) << fields.err;
    // Has to come before the comparison: an empty output would be found in any text, and the
    // search in the README would then succeed without comparing anything.
    ASSERT_NE(fields.out.find("| `look_left` | Look Left | number |"), std::string::npos)
        << fields.out;
    const std::string readme = readFile(std::filesystem::path(ZENT_SOURCE_DIR) / "README.md");
    // The whole printed table must occur in the README as one unbroken piece, so a changed
    // default, a reordered row or different spacing fails here.
    EXPECT_NE(readme.find(fields.out), std::string::npos)
        << "README.md's settings table differs from what `orvida-sandbox fields` prints; paste "
           "this in its place:\n"
        << fields.out;
}

// Without its hook the plug-in's preview moves no camera, so the look directions' degrees
// cannot be measured: the table comes without them, and standard error says why. Every
// real-time signal ignored (as a parent process may leave them) leaves the host none to hold
// the game's threads with while it patches.
TEST(SandboxProgram, FieldsSaysWhenItCannotMeasureTheDegrees)
{
    // The prefix runs in the same shell, ahead of the program. Signals that a shell ignores stay
    // ignored in the programs it starts, so the sandbox begins with 34 to 64 ignored.
    const auto fields = runSandbox({"fields"}, "trap '' $(seq 34 64); ");
    // Missing degrees are no failure: the table is still printed and the status stays 0.
    ASSERT_EQ(fields.status, 0) << fields.err;
    EXPECT_NE(fields.err.find("orvida-sandbox: cannot measure the degrees of 6 look directions: "
                              "the plug-in runs without its camera hook; the table shows them "
                              "without\n"),
              std::string::npos)
        << fields.err;
    EXPECT_NE(fields.out.find("| `look_left` | Look Left | number | `-0.4207059` | slider from "
                              "-1 to 1 |"),
              std::string::npos)
        << fields.out;

    // The same command without the prefix is the counterpart: the message must be gone, which ties
    // it to the ignored signals.
    const auto measured = runSandbox({"fields"});
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_EQ(measured.err.find("cannot measure"), std::string::npos) << measured.err;
}

TEST(SandboxProgram, APluginThatCannotBeLoadedExitsWithOne)
{
    ScratchFolder folder;
    // A valid scenario, so that the plug-in is the only thing left to fail and status 1 is not
    // confused with the 2 of a bad scenario.
    const auto file = folder.write("a.scenario", "end 1\n");
    const auto notALibrary = folder.write("fake.so", "not a library");
    // One path does not exist and the other is a file that is no shared library. Both must give
    // the same opening words and name the path.
    for (const auto& plugin : {(folder.path() / "missing.so").string(), notALibrary.string()}) {
        const auto run = runSandbox({"run", file.string(), "--plugin", plugin});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("orvida-sandbox: cannot load the plug-in"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(plugin), std::string::npos) << run.err;
    }
    // Checks in addition that the reason given by the system is passed on, not just the path.
    const auto missing = runSandbox({"run", file.string(), "--plugin", folder.path() / "none.so"});
    EXPECT_NE(missing.err.find("none.so: No such file or directory"), std::string::npos)
        << missing.err;
}

TEST(SandboxProgram, PrintsThePluginsLogAndKeepsSettingsWhereTold)
{
    ScratchFolder folder;
    const auto file = folder.write("a.scenario", "at 0.1 set rotation_style \"Linear\"\n"
                                                 "at 0.5 look left\n"
                                                 "end 1\n");
    const auto settings = folder.path() / "settings";
    const auto run = runSandbox({"run", file.string(), "--settings", settings.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // plug-in's first log line to open the output.
    EXPECT_EQ(run.out.rfind("[info] [zent-orvida] Searching for pattern...\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("[zent-orvida] Hook successfully installed\n"), std::string::npos);
    EXPECT_NE(run.out.find("[zent-orvida] Rotating to {1.22173, 0} with speed 3.1039224\n"),
              std::string::npos)
        << run.out;
    // The edit was applied as in the settings window: saved into the plug-in's settings file.
    const std::string saved = readFile(settings / "zent-orvida.json");
    // A settings file that was never written reads as empty text, so this check covers its
    // existence too.
    EXPECT_NE(saved.find("\"rotation_style\": \"Linear\""), std::string::npos) << saved;
}

// Values the fields could not hold on disk give way to the values a scenario sets.
TEST(SandboxProgram, SetValuesReplaceStoredValuesTheFieldsCouldNotHold)
{
    ScratchFolder folder;
    const auto file = folder.write("a.scenario", "at 0.1 set rotation_style \"Linear\"\n"
                                                 "at 0.2 set animation_speed 0.25\n"
                                                 "end 1\n");
    const auto settings = folder.path() / "settings";
    std::filesystem::create_directories(settings);
    // Written before the run, so the bad values are already stored when the plug-in starts.
    // "Bounce" is not a rotation style, and 1e39 is beyond the largest float, about 3.4e38.
    folder.write("settings/zent-orvida.json",
                 R"({"rotation_style": "Bounce", "animation_speed": 1e39})");
    const auto run = runSandbox({"run", file.string(), "--settings", settings.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string saved = readFile(settings / "zent-orvida.json");
    EXPECT_NE(saved.find("\"rotation_style\": \"Linear\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"animation_speed\": 0.25"), std::string::npos) << saved;
}

TEST(SandboxProgram, PlotsTheRunBesideTheGameAlone)
{
    ScratchFolder folder;
    const auto file = folder.write("a.scenario", "at 0.5 look left\n"
                                                 "at 1.0 key down look_left\n"
                                                 "at 1.2 block on\n"
                                                 "at 1.4 block off\n"
                                                 "end 2\n");
    const auto svg = folder.path() / "a.svg";
    const auto run = runSandbox({"run", file.string(), "--svg", svg.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = readFile(svg);
    ASSERT_EQ(text.rfind("<svg ", 0), 0u);
    EXPECT_NE(text.find("</svg>"), std::string::npos);
    // Yaw and pitch, each with the plug-in (solid) and the game alone (dashed).
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<polyline class=\"with-plugin\""), 2u);
    EXPECT_EQ(count("<polyline class=\"game-alone\""), 2u);
    // Only one of the two dashed lines may have this colour. The attributes are matched as one
    // string, so their order in the file is part of the check.
    EXPECT_EQ(count("class=\"game-alone\" fill=\"none\" stroke=\"#1f5fb4\" stroke-width=\"1.6\" "
                    "stroke-dasharray"),
              1u);
    EXPECT_NE(text.find(">look left</text>"), std::string::npos);
    EXPECT_NE(text.find(">key down look_left</text>"), std::string::npos);
    EXPECT_NE(text.find(">time (s)</text>"), std::string::npos);
    EXPECT_NE(text.find("frame events blocked"), std::string::npos);
}

TEST(SandboxProgram, TakesDearImGuiFromTheHostLibrary)
{
    // Two copies of Dear ImGui would mean two contexts: the window's and the one the host's
    // settings window and the plug-in's widgets draw into. The program links only the backends.
    const auto symbols = sandbox::testing::runShell("nm -C --defined-only '" +
                                                    sandbox::testing::programPath().string() + "'");
    if (symbols.status != 0)
        GTEST_SKIP() << "nm is not available";
    EXPECT_EQ(symbols.out.find(" ImGui::NewFrame()"), std::string::npos);
    EXPECT_EQ(symbols.out.find(" ImGui::CreateContext("), std::string::npos);
    // Also guards the two checks above: if the program had no symbol table, they would pass
    // without meaning anything, but this one would fail.
    EXPECT_NE(symbols.out.find(" ImGui_ImplGlfw_InitForOpenGL("), std::string::npos);
}

} // namespace

TEST(SandboxProgram, TheTableOfTheExamplesKeepsItsBytes)
{
    // The tables as the examples wrote them before the rows were streamed; a change to the
    // plug-in's motion changes them too, and then they are written anew by the same command.
    const std::filesystem::path source = ZENT_SOURCE_DIR;
    for (const char* name : {"tour", "experimental"}) {
        ScratchFolder folder;
        const auto csv = folder.path() / "out.csv";
        const auto run =
            runSandbox({"run", (source / "examples" / (std::string(name) + ".scenario")).string(),
                        "--csv", csv.string(), "--svg", (folder.path() / "out.svg").string()});
        ASSERT_EQ(run.status, 0) << run.err;
        // Compares with == inside EXPECT_TRUE so that a difference reports the example's name and
        // does not print two whole tables.
        EXPECT_TRUE(readFile(csv) == readFile(source / "tests" / "sandbox" / "expected" /
                                              (std::string(name) + ".csv")))
            << name;
    }
}
