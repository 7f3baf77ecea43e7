// Scenarios played by the program with the real plug-in over the stand-in game, checked against
// turns computed here from the rules of a turn, written out in single precision:
//   speed    = (10 x animation speed) / (|start yaw - target yaw| x 0.5 + 1)
//   progress = progress + float(elapsed) x speed, each frame, until it reaches 1
//   yaw      = ease(progress) x (target - start) + start, the same for pitch

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sandbox::testing::runSandbox;
using sandbox::testing::ScratchFolder;

struct Row {
    long frame = 0;
    double time = 0.0;
    float yaw = 0.0f;
    float pitch = 0.0f;
};

std::vector<Row> readCsv(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("frame,time,yaw,pitch,", 0), 0u) << line;
    std::vector<Row> rows;
    while (std::getline(lines, line)) {
        Row row;
        char* end = line.data();
        row.frame = std::strtol(end, &end, 10);
        row.time = std::strtod(end + 1, &end);
        row.yaw = std::strtof(end + 1, &end);
        row.pitch = std::strtof(end + 1, &end);
        EXPECT_EQ(*end, ',') << line; // the game alone's angles and the blocked flag follow
        rows.push_back(row);
    }
    return rows;
}

/// Plays `scenario` starting at `fps` (its rate events may change it) and returns its CSV rows.
std::vector<Row> play(const std::string& scenario, const std::string& fps = "60",
                      std::string* log = nullptr)
{
    ScratchFolder folder;
    const auto file = folder.write("turn.scenario", "fps " + fps + "\n" + scenario);
    const auto csv = folder.path() / "turn.csv";
    const auto run = runSandbox({"run", file.string(), "--csv", csv.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    if (log != nullptr)
        *log = run.out;
    return readCsv(sandbox::testing::readFile(csv));
}

float easeInOut(float t)
{
    return t < 0.5f ? (t + t) * t : t * 4.0f - (t + t) * t - 1.0f;
}

// A look direction's angle goes through its setting and back, as the settings hand it over.
float radiansToSetting(float a)
{
    return a < 0.0f ? a / -2.294f : a > 0.0f ? -a / 2.904f : 0.0f;
}
float settingToRadians(float v)
{
    return v > 0.0f ? v * -2.294f : v < 0.0f ? -v * 2.904f : 0.0f;
}

const float gameLeft = 1.22173f;
const float gameUpRight = -0.698132f;
const float left = settingToRadians(radiansToSetting(gameLeft));
const float upRight = settingToRadians(radiansToSetting(gameUpRight));

/// The camera of the expected run, turned the way the rules say.
struct ExpectedCamera {
    float yaw = 0.0f;
    float pitch = 0.0f;
    bool turning = false;
    float progress = 0.0f;
    float speed = 0.0f;
    float startYaw = 0.0f, startPitch = 0.0f, deltaYaw = 0.0f, deltaPitch = 0.0f;

    void turnTo(float targetYaw, float targetPitch, float animationSpeed)
    {
        startYaw = yaw;
        startPitch = pitch;
        deltaYaw = targetYaw - startYaw;
        deltaPitch = targetPitch - startPitch;
        progress = 0.0f;
        speed = (10.0f * animationSpeed) / (std::fabs(startYaw - targetYaw) * 0.5f + 1.0f);
        turning = true;
    }

    void frame(double elapsed)
    {
        if (!turning)
            return;
        progress = progress + static_cast<float>(elapsed) * speed;
        if (progress >= 1.0f) {
            progress = 1.0f;
            turning = false;
        }
        const float e = easeInOut(progress);
        yaw = e * deltaYaw + startYaw;
        pitch = e * deltaPitch + startPitch;
    }
};

void expectRows(const std::vector<Row>& rows, const std::vector<Row>& expected)
{
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].frame, expected[i].frame);
        EXPECT_NEAR(rows[i].time, expected[i].time, 1e-8); // nine digits
        EXPECT_EQ(rows[i].yaw, expected[i].yaw) << "frame " << i;
        EXPECT_EQ(rows[i].pitch, expected[i].pitch) << "frame " << i;
    }
}

TEST(SandboxTurns, TheGamesRequestsTurnAsTheRulesSay)
{
    // A request, then a second one in the middle of the first turn, with a pitch.
    const auto rows = play("at 0.25 set animation_speed 0.8\n"
                           "at 0.5 look left\n"
                           "at 0.6 look up_right pitch 0.2\n"
                           "end 1.5\n");
    std::vector<Row> expected;
    ExpectedCamera camera;
    const double elapsed = 1.0 / 60.0;
    for (long frame = 0; frame <= 90; ++frame) {
        // The turn starts in the frame that plays the request and advances in that frame too.
        if (frame == 30)
            camera.turnTo(left, 0.0f, 0.8f);
        if (frame == 36)
            camera.turnTo(upRight, 0.2f, 0.8f);
        camera.frame(elapsed);
        expected.push_back({frame, static_cast<double>(frame) / 60.0, camera.yaw, camera.pitch});
    }
    expectRows(rows, expected);
    EXPECT_GT(rows[35].yaw, 0.0f); // the first turn was still running when the second began
    EXPECT_LT(rows[35].yaw, left);
}

TEST(SandboxTurns, ARateChangeTakesEffectInTheFrameThatPlaysIt)
{
    // The rate event lies within a nanosecond after the frame at 0.5 s, so that frame plays it
    // together with the request: its frame event already carries 1/30 s, and the frames after
    // it follow 1/30 s apart from 0.5 s.
    const auto rows = play("at 0.5 look left\n"
                           "at 0.5000000005 fps 30\n"
                           "end 1.5\n");
    std::vector<Row> expected;
    ExpectedCamera camera;
    for (long frame = 0; frame <= 60; ++frame) {
        const bool fast = frame < 30;
        if (frame == 30)
            camera.turnTo(left, 0.0f, 0.5f);
        camera.frame(fast ? 1.0 / 60.0 : 1.0 / 30.0);
        const double time =
            fast ? static_cast<double>(frame) / 60.0 : 0.5 + static_cast<double>(frame - 30) / 30.0;
        expected.push_back({frame, time, camera.yaw, camera.pitch});
    }
    expectRows(rows, expected);
}

TEST(SandboxTurns, ExperimentalLookKeysTurnAtTheirOwnVerticalAngleAndCentreAgain)
{
    std::string log;
    const auto rows = play("at 0.2 set experimental_features true\n"
                           "at 0.2 set vertical_angle 0.2\n"
                           "at 0.2 set auto_center true\n"
                           "at 0.5 look left\n" // dropped: only the look keys turn now
                           "at 1.0 key down look_left\n"
                           "at 1.5 key down look_up_right\n"
                           "at 2.0 key up look_left\n" // not the last pressed: no turn back
                           "at 2.5 key up look_up_right\n"
                           "end 3.5\n",
                           "60", &log);
    std::vector<Row> expected;
    ExpectedCamera camera;
    const float verticalAngle = 0.2f;
    for (long frame = 0; frame <= 210; ++frame) {
        if (frame == 60)
            camera.turnTo(left, verticalAngle, 0.5f);
        if (frame == 90)
            camera.turnTo(upRight, verticalAngle, 0.5f);
        if (frame == 150)
            camera.turnTo(0.0f, verticalAngle, 0.5f);
        camera.frame(1.0 / 60.0);
        expected.push_back({frame, static_cast<double>(frame) / 60.0, camera.yaw, camera.pitch});
    }
    expectRows(rows, expected);
    EXPECT_EQ(rows.back().yaw, 0.0f);
    EXPECT_EQ(rows.back().pitch, verticalAngle);

    std::size_t turns = 0;
    for (auto at = log.find("Rotating to"); at != std::string::npos;
         at = log.find("Rotating to", at + 1))
        ++turns;
    EXPECT_EQ(turns, 3u) << log;
    EXPECT_NE(log.find("Rotating to {1.22173, 0.2} with speed"), std::string::npos) << log;
}

// The same turn at four frame rates, each against the turn's continuous curve begun one frame
// before the request: the frame that takes a request also advances the turn by its own elapsed
// time, so each rate's turn runs 1/fps ahead of the request. Against one curve begun at the
// request itself this turn's frames lie up to 0.28 rad off at 30 fps.
TEST(SandboxTurns, AtEveryFrameRateATurnFollowsTheContinuousCurveBegunAFrameBeforeTheRequest)
{
    // The game's own mouse look leaves the camera off zero, so that where the turn ends shows
    // whether it was added to its start.
    const float startYaw = -0.4f;
    const std::string scenario = "at 0 camera -0.4 0\nat 0.5 look left\nend 1.5\n";
    const double speed =
        (10.0 * 0.5) / (std::fabs(static_cast<double>(startYaw) - left) * 0.5 + 1.0);
    const double delta = static_cast<double>(left) - startYaw;
    // The last frame is the rule's own sum in single precision: the full turn added to the start.
    const float end = (left - startYaw) + startYaw;
    for (const int fps : {30, 60, 144, 240}) {
        SCOPED_TRACE(fps);
        const auto rows = play(scenario, std::to_string(fps));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(1.5 * fps) + 1);
        const long request = fps / 2; // the frame at 0.5 s
        double worst = 0.0;
        for (const Row& row : rows) {
            if (row.frame < request) {
                EXPECT_EQ(row.yaw, startYaw);
                continue;
            }
            const double turned = static_cast<double>(row.frame - request + 1) / fps;
            const double progress = std::min(1.0, turned * speed);
            const double eased = progress < 0.5 ? 2.0 * progress * progress
                                                : 4.0 * progress - 2.0 * progress * progress - 1.0;
            worst = std::max(worst,
                             std::fabs(static_cast<double>(row.yaw) - (eased * delta + startYaw)));
        }
        EXPECT_LT(worst, 1e-4);
        EXPECT_EQ(rows.back().yaw, end);
    }
}

} // namespace
