// The real plug-in library, loaded by the development host over the stand-in game: nothing
// faked between the game's look request and the camera's turn.

#include "game/standin_game.hpp"

#include "host/loader/plugin_host.hpp"
#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"

#include "plugin_library.hpp"
#include <fmt/format.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "tests/support/posix_forms.hpp"

namespace {

using plugin_tests::frameTime;
using plugin_tests::libraryPath;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        zent::host::setGameModule(standin::moduleName());
        settingsDirectory = std::filesystem::temp_directory_path() /
                            ("zent-orvida-e2e-" + std::to_string(::getpid()));
        std::filesystem::remove_all(settingsDirectory);
        std::filesystem::create_directories(settingsDirectory);
        const auto* code = reinterpret_cast<const std::uint8_t*>(standin::cameraFunction());
        originalCode.assign(code, code + 32);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(settingsDirectory);
        zent::host::setGameModule({});
        zent::host::logBook().resetSink();
    }

    static bool logged(const std::string& text)
    {
        return zent::host::logBook().contains(text, "zent-orvida");
    }

    std::vector<std::uint8_t> currentCode() const
    {
        const auto* code = reinterpret_cast<const std::uint8_t*>(standin::cameraFunction());
        return {code, code + originalCode.size()};
    }

    std::filesystem::path settingsDirectory;
    std::vector<std::uint8_t> originalCode;
};

TEST_F(EndToEnd, GameRequestBecomesASmoothTurnAndTheGameIsLeftIntactAfterUnloading)
{
    // Without the plug-in the game jumps in one frame.
    standin::Game game;
    game.requestLook(standin::LookDirection::Left);
    game.step();
    EXPECT_EQ(game.camera().yaw, standin::gameYaw(standin::LookDirection::Left));
    EXPECT_EQ(game.snaps(), 1u);
    game.setCamera(0.0f, 0.0f);

    auto loaded = std::make_unique<zent::host::LoadedPlugin>(
        libraryPath, zent::host::LoadedPlugin::Options{settingsDirectory});
    ASSERT_EQ(loaded->initStatus(), 0);
    EXPECT_TRUE(logged("Searching for pattern..."));
    EXPECT_TRUE(logged("Offset 1: 324, Offset 2: 336"));
    EXPECT_TRUE(logged("Hook successfully installed"));
    EXPECT_NE(currentCode(), originalCode);

    // Requests wait until the first frame event unblocks the plug-in.
    loaded->frame(frameTime, false);
    game.requestLook(standin::LookDirection::Left);
    const float left = standin::gameYaw(standin::LookDirection::Left);

    // The default settings: speed 0.5, ease-in-out, the game's own angle for Left.
    const float speed = (10.0f * 0.5f) / (std::fabs(0.0f - left) * 0.5f + 1.0f);
    const auto ease = [](float t) {
        return t < 0.5f ? (t + t) * t : t * 4.0f - (t + t) * t - 1.0f;
    };
    float progress = 0.0f;
    std::uint64_t calls = 1; // the frame before loading
    int frames = 0;
    while (frames < 120) {
        EXPECT_EQ(game.step(), ++calls);
        loaded->frame(frameTime, false);
        ++frames;
        progress = progress + static_cast<float>(frameTime) * speed;
        if (progress >= 1.0f)
            progress = 1.0f;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(game.camera().yaw),
                  std::bit_cast<std::uint32_t>(ease(progress) * left))
            << "frame " << frames;
        if (progress == 1.0f)
            break;
    }
    EXPECT_GT(frames, 10); // a turn, not a jump
    EXPECT_EQ(std::bit_cast<std::uint32_t>(game.camera().yaw), 0x3F9C61A6u);
    EXPECT_EQ(game.snaps(), 1u); // the game never snapped while the plug-in was there
    EXPECT_EQ(game.object().lookRequest.pending, 0);
    EXPECT_TRUE(logged(fmt::format("Rotating to {{1.22173, 0}} with speed {}", speed)));

    // Destroying the plug-in unloads the library, which removes the detour.
    loaded.reset();
    EXPECT_EQ(currentCode(), originalCode);
    game.requestLook(standin::LookDirection::Right);
    EXPECT_EQ(game.step(), ++calls);
    EXPECT_EQ(game.camera().yaw, standin::gameYaw(standin::LookDirection::Right));
    EXPECT_EQ(game.snaps(), 2u);
}

} // namespace
