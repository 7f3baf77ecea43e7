// `compare`: two runs of one scenario, frame by frame. The arithmetic on made-up runs, then
// the program with the real plug-in library, twice or with edited settings.

#include "run_program.hpp"

#include "sandbox/comparison.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using sandbox::Sample;
using sandbox::testing::readFile;
using sandbox::testing::runSandbox;
using sandbox::testing::ScratchFolder;

// Makes a run out of yaw values alone: sample i is at i * 0.5 s, with pitch 0 and the last flag
// false. Multiples of a half are exact in binary, so the span times below can be compared with
// EXPECT_EQ.
std::vector<Sample> runOf(const std::vector<float>& yaws)
{
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < yaws.size(); ++i)
        samples.push_back({i, static_cast<double>(i) * 0.5, yaws[i], 0.0f, false});
    return samples;
}

TEST(RunComparison, FindsTheLargestAndTheFirstDifferenceBeyondTheTolerance)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One comparison of two yaw sequences. largest and largestFrame are expected even where the
    // runs agree, since a difference inside the tolerance is still reported.
    struct Case {
        const char* name;
        std::vector<float> first, second;
        double tolerance;
        bool agree;
        // Empty when no frame common to both runs differs by more than the tolerance.
        std::optional<std::size_t> firstDiffering;
        double largest;
        std::size_t largestFrame;
    };
    // In "beyond it", frame 1 is off by 0.05, inside the tolerance of 0.1, and frame 2 by 0.5, so
    // 2 is both the first and the largest. nextafter gives the float right above 1, about 1.2e-7
    // away, which a tolerance of 0 must still notice. NaN compares unequal to itself, yet NaN in
    // both runs has to count as agreement, while NaN in one is an infinite difference that even
    // 1e9 does not cover. Runs of unequal length disagree although their common frames match, so
    // they have no first differing frame.
    const Case cases[] = {
        {"equal", {0, 1, 2}, {0, 1, 2}, 0.0, true, std::nullopt, 0.0, 0},
        {"within the tolerance", {0, 1, 2}, {0, 1.05f, 2}, 0.1, true, std::nullopt, 0.05, 1},
        {"beyond it", {0, 1, 2, 3}, {0, 1.05f, 2.5f, 3}, 0.1, false, 2, 0.5, 2},
        {"exactly equal by default",
         {0, 1},
         {0, std::nextafter(1.0f, 2.0f)},
         0.0,
         false,
         1,
         1.2e-7,
         1},
        {"NaN in both agrees", {nan, 1}, {nan, 1}, 0.0, true, std::nullopt, 0.0, 0},
        {"NaN in one differs",
         {0, nan},
         {0, 1},
         1e9,
         false,
         1,
         std::numeric_limits<double>::infinity(),
         1},
        {"different lengths differ", {0, 1, 2}, {0, 1}, 0.0, false, std::nullopt, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = sandbox::compareRuns(runOf(c.first), runOf(c.second), c.tolerance);
        EXPECT_EQ(result.agree, c.agree);
        EXPECT_EQ(result.firstDiffering, c.firstDiffering);
        // Infinity needs its own check: the difference of two infinities is NaN, which EXPECT_NEAR
        // accepts within no bound. The bound of 1e-7 below allows for float rounding, as 1.05f is
        // not exactly 1.05.
        if (std::isinf(c.largest))
            EXPECT_TRUE(std::isinf(result.yaw.radians));
        else
            EXPECT_NEAR(result.yaw.radians, c.largest, 1e-7);
        EXPECT_EQ(result.yaw.frame, c.largestFrame);
        // runOf gives both runs pitch 0, so a difference here would mean that the two angles were
        // mixed up.
        EXPECT_EQ(result.pitch.radians, 0.0);
    }
    // Each stretch that differs is one shaded span, from its first frame to the frame after it.
    const auto spans =
        sandbox::compareRuns(runOf({0, 1, 1, 0, 1, 0}), runOf({0, 0, 0, 0, 0, 0}), 0.0).differing;
    // Frames 1 and 2 differ and frame 3 agrees again, giving 0.5 s to 1.5 s; frame 4 alone gives
    // 2.0 s to 2.5 s. Asserted because the checks below index the spans.
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].begin, 0.5);
    EXPECT_EQ(spans[0].end, 1.5);
    EXPECT_EQ(spans[1].begin, 2.0);
    EXPECT_EQ(spans[1].end, 2.5);
}

TEST(SandboxCompare, ExitsWithZeroWhenTheRunsAgreeAndOneWhenTheyDiffer)
{
    ScratchFolder folder;
    const auto scenario = folder.write("turn.scenario", "at 0.5 look left\nend 3\n");
    // Found relative to the program, so the test loads the library that lies beside it in the same
    // tree.
    const auto library =
        sandbox::testing::programPath().parent_path() / ".." / "lib" / "libzent-orvida.so";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        const char* says;
    };
    // The same library twice must agree within 0 rad, so a run has to be repeatable to the last
    // bit. The slower turn first shows at frame 30, which is 0.5 s at 60 frames a second, the
    // moment of the look. A tolerance of 90 degrees is wider than the whole turn to the left,
    // which is 70 degrees. Setting animation_speed to 0.5 changes nothing, as it equals the
    // default.
    const Case cases[] = {
        {"one library twice",
         {"--plugin", library.string(), "--plugin", library.string()},
         0,
         "the runs agree within 0 rad (0.00°)\n"},
        {"a slower turn",
         {"--set", "animation_speed=0.3"},
         1,
         "first frame that differs: 30 at 0.5 s"},
        {"a slower turn beyond a tolerance",
         {"--set", "animation_speed=0.45", "--tolerance", "1deg"},
         1,
         "the runs differ by more than 0.0174533 rad (1.00°) in"},
        {"a slower turn within a tolerance",
         {"--set=animation_speed=0.45", "--tolerance=90deg"},
         0,
         "the runs agree within 1.5708 rad (90.00°)\n"},
        {"the same value set", {"--set", "animation_speed=0.5"}, 0, "the runs agree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"compare", scenario.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto run = runSandbox(arguments);
        EXPECT_EQ(run.status, c.status) << run.err << run.out;
        // The result of compare is read from standard output, unlike the closing messages of run,
        // which go to standard error.
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        // The yaw line is printed whether the runs agree or not.
        EXPECT_NE(run.out.find("yaw: "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("[info]"), std::string::npos) << "the plug-in's log is not shown";
    }
}

TEST(SandboxCompare, WritesBothRunsSideBySideAndPlotsThemOverEachOther)
{
    ScratchFolder folder;
    const auto scenario = folder.write("turn.scenario", "at 0.5 look left\nend 2\n");
    const auto settings = folder.path() / "slow";
    std::filesystem::create_directories(settings);
    // Goes into the folder created just above; the path is kept to check later that the file was
    // left alone.
    const auto saved = folder.write("slow/zent-orvida.json", "{\"animation_speed\": 0.3}\n");
    // The first run with the defaults, the second with the folder's settings.
    const auto run = runSandbox({"compare", scenario.string(), "--settings",
                                 (folder.path() / "defaults").string(), "--settings",
                                 settings.string(), "--csv", (folder.path() / "c.csv").string(),
                                 "--svg", (folder.path() / "c.svg").string()});
    // The "defaults" folder has not been created yet. Here that is a refusal with status 2,
    // whereas run accepts a settings folder that does not exist.
    ASSERT_EQ(run.status, 2) << "a --settings folder that does not exist is refused: " << run.err;

    // Now that the folder exists, though empty, the same arguments are accepted and the first run
    // uses the default settings.
    std::filesystem::create_directories(folder.path() / "defaults");
    const auto again = runSandbox({"compare", scenario.string(), "--settings",
                                   (folder.path() / "defaults").string(), "--settings",
                                   settings.string(), "--csv", (folder.path() / "c.csv").string(),
                                   "--svg", (folder.path() / "c.svg").string()});
    // Status 1 says that the runs differ; both output files must have been written all the same.
    ASSERT_EQ(again.status, 1) << again.err << again.out;
    const std::string csv = readFile(folder.path() / "c.csv");
    // The header is checked together with frame 0, where both cameras are still at 0 and nothing
    // is blocked, so all nine columns of that row are 0.
    EXPECT_EQ(csv.rfind("frame,time,a_yaw,a_pitch,b_yaw,b_pitch,yaw_difference,pitch_difference,"
                        "blocked\n0,0,0,0,0,0,0,0,0\n",
                        0),
              0u)
        << csv.substr(0, 300);
    const std::string svg = readFile(folder.path() / "c.svg");
    EXPECT_NE(svg.find("yaw, first run"), std::string::npos);
    EXPECT_NE(svg.find("yaw, second run"), std::string::npos);
    EXPECT_NE(svg.find("class=\"differs\""), std::string::npos);
    EXPECT_NE(svg.find("the runs differ"), std::string::npos);
    // The folders compared are copied, never changed.
    EXPECT_EQ(readFile(saved), "{\"animation_speed\": 0.3}\n");
    // A run that saved its settings into the folder it was given would have left a file here.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "defaults"));
}

// Mistakes in the command line give 2, including a --set whose field turns out to be unknown. A
// library that cannot be loaded gives 1, because the request itself was well formed.
TEST(SandboxCompare, RefusesWhatCannotBeComparedAndTellsAMissingLibrary)
{
    ScratchFolder folder;
    const auto scenario = folder.write("turn.scenario", "at 0.5 look left\nend 1\n");
    // The arguments are complete here, command word included, since some rows leave out the
    // scenario. The "-1" after --tolerance has to be taken as its value and not as another option.
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    } cases[] = {
        {{"compare", scenario.string()}, 2, "'compare' needs what differs between its two runs"},
        {{"compare", "--set", "a=1"}, 2, "'compare' needs a scenario file"},
        {{"compare", scenario.string(), "--plugin", "a", "--plugin", "b", "--plugin", "c"},
         2,
         "'compare' takes --plugin twice at most"},
        {{"compare", scenario.string(), "--set", "animation_speed"},
         2,
         "--set needs ID=VALUE (animation_speed=0.3), got 'animation_speed'"},
        {{"compare", scenario.string(), "--set", "a=1", "--tolerance", "-1"},
         2,
         "--tolerance needs an angle of 0 or more"},
        {{"compare", scenario.string(), "--set", "animation_sped=1"},
         2,
         "--set animation_sped=1: unknown settings field 'animation_sped'"},
        {{"compare", scenario.string(), "--plugin", (folder.path() / "old.so").string()},
         1,
         "cannot load the plug-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const auto run = runSandbox(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Refusals are looked for on standard error, not on standard output where compare prints
        // its result.
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST(SandboxSet, EditsASettingBeforeTheFirstFrameOfARun)
{
    ScratchFolder folder;
    const auto scenario = folder.write("s.scenario", "at 0 expect still\nend 0.1\n");
    // The inner quotes are part of the value, which is read as JSON; the folder is named so that
    // the edited setting can be read back from the saved file.
    const auto run = runSandbox({"run", scenario.string(), "--set", "rotation_style=\"Linear\"",
                                 "--settings", (folder.path() / "s").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(readFile(folder.path() / "s" / "zent-orvida.json").find("\"Linear\""),
              std::string::npos);
    // Without the quotes, Linear is not JSON, and the value is refused instead of being taken as a
    // text.
    const auto refused = runSandbox({"run", scenario.string(), "--set", "rotation_style=Linear"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--set rotation_style=Linear: 'Linear' is not a JSON value"),
              std::string::npos)
        << refused.err;
    // Nothing on standard output, where the plug-in logs: the value was refused before the run
    // began.
    EXPECT_EQ(refused.out, "");
}

} // namespace
