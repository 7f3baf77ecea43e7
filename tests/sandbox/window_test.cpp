// The window, rendered for real under a virtual X server with Mesa's software renderer.

#include "run_program.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using sandbox::testing::runSandbox;
using sandbox::testing::runShell;
using sandbox::testing::ScratchFolder;

bool haveXvfbRun()
{
    return runShell("command -v xvfb-run").status == 0;
}

struct Image {
    int width = 0;
    int height = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, stbi_image_free};

    [[nodiscard]] const unsigned char* at(int x, int y) const
    {
        return pixels.get() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

/// The share of pixels in [x0, x1) x [y0, y1) whose colour is not the window's clear colour.
double drawnShare(const Image& image, int x0, int y0, int x1, int y1, const unsigned char* clear)
{
    long drawn = 0;
    long all = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = image.at(x, y);
            ++all;
            if (std::abs(p[0] - clear[0]) > 2 || std::abs(p[1] - clear[1]) > 2 ||
                std::abs(p[2] - clear[2]) > 2)
                ++drawn;
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(drawn) / static_cast<double>(all);
}

/// The prefix that runs the program under a virtual X server. Under AddressSanitizer, leak
/// checking is off for these runs: Mesa's software renderer leaves allocations behind in a
/// driver it has unloaded by exit, which no suppression can name. Memory errors are still
/// caught; the headless runs keep leak checking.
const std::string underXvfb = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                              "xvfb-run -a -s '-screen 0 1280x800x24' ";

Image load(const std::filesystem::path& png)
{
    Image image;
    int channels = 0;
    image.pixels.reset(stbi_load(png.c_str(), &image.width, &image.height, &channels, 3));
    return image;
}

TEST(SandboxWindow, RendersTheSettingsWindowAndSavesAScreenshot)
{
    if (!haveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ScratchFolder folder;
    const auto png = folder.path() / "window.png";
    const auto run = runSandbox({"gui", "--frames", "30", "--screenshot", png.string()}, underXvfb);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(std::filesystem::exists(png)) << run.out << run.err;
    EXPECT_GT(std::filesystem::file_size(png), 1000u);

    const Image image = load(png);
    ASSERT_NE(image.pixels, nullptr) << stbi_failure_reason();
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 760);

    // Between the settings window (x 10 to 460, y 10 to 410) and the game's (from x 470) only
    // the clear colour shows; the windows are drawn over it nearly everywhere.
    const unsigned char* clear = image.at(465, 400);
    EXPECT_NEAR(clear[0], 26, 2);
    EXPECT_NEAR(clear[1], 28, 2);
    EXPECT_NEAR(clear[2], 33, 2);
    EXPECT_LT(drawnShare(image, 462, 20, 468, 740, clear), 0.01);
    EXPECT_GT(drawnShare(image, 20, 20, 450, 400, clear), 0.9);
    EXPECT_GT(drawnShare(image, 480, 20, 1260, 740, clear), 0.9);
    EXPECT_LT(drawnShare(image, 0, 752, 1280, 760, clear), 0.01);

    // Its widgets: text and sliders leave many pixels much brighter than the window's background.
    long bright = 0;
    for (int y = 40; y < 400; ++y)
        for (int x = 20; x < 450; ++x)
            bright += image.at(x, y)[0] > 150 ? 1 : 0;
    EXPECT_GT(bright, 500);
}

TEST(SandboxWindow, PlaysAScenarioAndCountedRunsShowItsMoments)
{
    if (!haveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ScratchFolder folder;
    // The turn starts at frame 24 and takes about 0.4 s: just begun at frame 30 (the camera still
    // near straight ahead), over by 120.
    const auto scenario = folder.write("turn.scenario", "at 0.4 look left\nend 5\n");
    std::vector<Image> images;
    for (const char* frames : {"30", "120"}) {
        const auto png = folder.path() / (std::string(frames) + ".png");
        const auto run = runSandbox({"gui", "--scenario", scenario.string(), "--frames", frames,
                                     "--screenshot", png.string()},
                                    underXvfb);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Rotating to {1.22173, 0}"), std::string::npos) << run.out;
        images.push_back(load(png));
        ASSERT_NE(images.back().pixels, nullptr) << stbi_failure_reason();
    }
    // The cab view (left of the game window's middle) shows the camera somewhere else.
    long differing = 0;
    for (int y = 230; y < 540; ++y) {
        for (int x = 475; x < 800; ++x) {
            const unsigned char* a = images[0].at(x, y);
            const unsigned char* b = images[1].at(x, y);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 30)
                ++differing;
        }
    }
    EXPECT_GT(differing, 500);
}

TEST(SandboxWindow, ClosingLetsGoOfHeldKeysWithoutStartingATurn)
{
    if (!haveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ScratchFolder folder;
    // With auto-centring, letting go of the last held key turns the view back to forward.
    const auto scenario = folder.write("hold.scenario", "at 0 set experimental_features true\n"
                                                        "at 0 set auto_center true\n"
                                                        "at 0.1 key down look_left\n"
                                                        "end 5\n");
    const auto png = folder.path() / "held.png";
    const auto run = runSandbox(
        {"gui", "--scenario", scenario.string(), "--frames", "40", "--screenshot", png.string()},
        underXvfb);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_NE(run.err.find("wrote " + png.string()), std::string::npos) << run.err;
    // The held key's own turn, and no second one when the window lets go of it.
    const auto first = run.out.find("Rotating to");
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Rotating to", first + 1), std::string::npos) << run.out;
}

/// The first row, from `from` down, whose pixel in column `x` has the colour `rgb`; -1 when
/// none has.
int firstRowOf(const Image& image, int x, int from, const std::array<int, 3>& rgb)
{
    for (int y = from; y < image.height; ++y) {
        const unsigned char* p = image.at(x, y);
        if (std::abs(p[0] - rgb[0]) <= 2 && std::abs(p[1] - rgb[1]) <= 2 &&
            std::abs(p[2] - rgb[2]) <= 2)
            return y;
    }
    return -1;
}

TEST(SandboxWindow, TheLayoutStaysPutWhenTheExperimentalNoticeAppears)
{
    if (!haveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ScratchFolder folder;
    std::vector<int> cabTops;
    for (const char* experimental : {"false", "true"}) {
        const auto scenario =
            folder.write("notice.scenario", std::string("at 0 set experimental_features ") +
                                                experimental + "\nend 1\n");
        const auto png = folder.path() / (std::string(experimental) + ".png");
        const auto run = runSandbox(
            {"gui", "--scenario", scenario.string(), "--frames", "5", "--screenshot", png.string()},
            underXvfb);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const Image image = load(png);
        ASSERT_NE(image.pixels, nullptr) << stbi_failure_reason();
        // The cab view's dark ground, below the game window's controls.
        cabTops.push_back(firstRowOf(image, 490, 100, {12, 16, 22}));
    }
    ASSERT_GT(cabTops[0], 100);
    EXPECT_EQ(cabTops[0], cabTops[1]);
}

TEST(SandboxWindow, AScenarioWithErrorsOpensNoWindow)
{
    ScratchFolder folder;
    const auto scenario = folder.write("bad.scenario", "at 1 look behind\nend 2\n");
    // No display is needed: the errors come before any window is opened.
    const auto run = runSandbox({"gui", "--scenario", scenario.string()}, "DISPLAY= ");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(scenario.string() + ":1: unknown look direction 'behind'"),
              std::string::npos)
        << run.err;
}

} // namespace
