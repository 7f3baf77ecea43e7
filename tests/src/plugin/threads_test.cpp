// The game's frames on one thread while settings changes, the settings window with its live
// previews, and look keys arrive on another: the host's entry lock keeps the plug-in's entry
// points from overlapping. Under ThreadSanitizer (scripts/tsan) this test shows that nothing
// races.

#include "reliability_fixture.hpp"

#include "tests/support/headless_imgui.hpp"

#include "host/logging/log_book.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>

namespace reliability {
namespace {

constexpr int hostIterations = 3000;
constexpr const char* lookLabels[] = {"Look Forward",  "Look Up Middle", "Look Up Left",
                                      "Look Up Right", "Look Left",      "Look Right"};

zent::ConfigFieldBase& field(zent::host::LoadedPlugin& plugin, std::string_view id)
{
    for (auto& candidate : plugin.settings().registration().fields)
        if (candidate->id == id)
            return *candidate;
    throw std::runtime_error("no settings field " + std::string(id));
}

/// What the host thread did, for the report.
struct HostWork {
    int applies = 0;
    int keyEvents = 0;
    int windowFrames = 0;
};

TEST_F(Reliability, GameFramesOnOneThreadSettingsAndKeysOnAnother)
{
    std::recursive_mutex lock;
    standin::Game game;
    auto loaded = std::make_unique<zent::host::LoadedPlugin>(libraryPath, options(&lock));
    ASSERT_EQ(loaded->initStatus(), 0);
    zent::host::LoadedPlugin& plugin = *loaded;
    // The look keys act only in the experimental mode; returning to forward on release too.
    field(plugin, "experimental_features").fromJson({{"experimental_features", true}});
    field(plugin, "auto_center").fromJson({{"auto_center", true}});
    plugin.settings().apply();

    // The first frame event unblocks the plug-in before the game's first request.
    plugin.frame(frameTime, false);

    test_support::HeadlessImGui gui;
    const std::function<void()> draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
        ImGui::SetNextWindowSize(ImVec2(640.0f, 740.0f));
        plugin.settings().drawWindow();
    };
    std::vector<ImVec2> sliders;
    gui.frame(draw);
    gui.frame(draw);
    for (const char* label : lookLabels) {
        ImVec2 at;
        ASSERT_TRUE(findItem(gui, "Orvida", label, draw, at)) << label;
        sliders.push_back(at);
    }
    const float sliderWidth = ImGui::FindWindowByName("Orvida")->ItemWidthDefault;

    // The game posts a look request every few frames, as its input does.
    std::uint64_t requests = 0;
    GameThread gameThread(game, lock, [&](std::uint64_t frame) {
        if (frame % 9 == 4) {
            game.requestLook(static_cast<standin::LookDirection>(frame / 9 % 6), 0.1f);
            ++requests;
        }
    });
    {
        const std::scoped_lock entry(lock);
        gameThread.attach(&plugin);
    }

    HostWork work;
    std::thread host([&] {
        std::minstd_rand random(20240611);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        const auto& binds = plugin.keyBinds().binds();
        static constexpr const char* styles[] = {"Linear", "EaseInOut", "EaseOut", "Bogus"};
        for (int i = 0; i < hostIterations; ++i) {
            // One game frame at least between two of the host's calls, so the two threads
            // take turns at the plug-in throughout.
            const std::uint64_t framesBefore = gameThread.frames();
            waitFor([&] { return gameThread.frames() > framesBefore; });
            const std::scoped_lock entry(lock);
            switch (i % 6) {
            case 0: { // a settings edit, applied and saved
                const float value = unit(random);
                field(plugin, "animation_speed")
                    .fromJson({{"animation_speed", std::fabs(value) + 0.05f}});
                field(plugin, "look_up_left").fromJson({{"look_up_left", value}});
                field(plugin, "rotation_style").fromJson({{"rotation_style", styles[i / 6 % 4]}});
                field(plugin, "center_vertically")
                    .fromJson({{"center_vertically", i / 6 % 2 == 0}});
                plugin.settings().apply();
                ++work.applies;
                break;
            }
            case 1:
            case 3: // a look key goes down ...
                plugin.keyBinds().keyDown(binds[static_cast<std::size_t>(i / 2) % 6]->key);
                ++work.keyEvents;
                break;
            case 2:
            case 4: // ... and comes up again
                plugin.keyBinds().keyUp(binds[static_cast<std::size_t>(i / 2 - 1) % 6]->key);
                ++work.keyEvents;
                break;
            case 5: { // the user drags a look direction in the window: a live preview
                const ImVec2 at = sliders[static_cast<std::size_t>(i / 6) % sliders.size()];
                gui.click(ImVec2(at.x + (unit(random) + 1.0f) / 2.0f * sliderWidth, at.y), draw);
                gui.frame(draw);
                work.windowFrames += 4;
                break;
            }
            }
        }
    });
    host.join();
    ASSERT_TRUE(gameThread.waitFrames(10));
    gameThread.stop();
    plugin.keyBinds().releaseAll();

    EXPECT_EQ(gameThread.wrongResults(), 0u);
    EXPECT_EQ(game.object().cameraCalls, gameThread.frames());
    EXPECT_TRUE(std::isfinite(game.camera().yaw));
    EXPECT_TRUE(std::isfinite(game.camera().pitch));
    // Every request of the game was the plug-in's to turn: the game never snapped.
    EXPECT_EQ(game.snaps(), 0u);
    EXPECT_GT(countLoggedStartingWith(pluginName, "Rotating to"), 0u);

    // What the last apply saved is on disk, whole.
    std::ifstream file(plugin.settings().file());
    const auto saved = nlohmann::json::parse(file, nullptr, false);
    ASSERT_FALSE(saved.is_discarded());
    EXPECT_EQ(saved.at("experimental_features"), true);

    // After the storm the plug-in is in a sound state: known settings and a request of the
    // game give the expected turn, to its end.
    plugin.settings().resetToDefaults();
    plugin.settings().apply();
    game.setCamera(0.0f, 0.0f);
    game.requestLook(standin::LookDirection::Left);
    for (int frame = 0; frame < 600; ++frame) {
        game.step();
        plugin.frame(frameTime, false);
    }
    EXPECT_FLOAT_EQ(game.camera().yaw, standin::gameYaw(standin::LookDirection::Left));
    EXPECT_EQ(game.snaps(), 0u);

    std::printf("[ figures  ] %llu game frames (%llu look requests) on the game thread; %d "
                "applies, %d key events, %d window frames on the host thread\n",
                static_cast<unsigned long long>(gameThread.frames()),
                static_cast<unsigned long long>(requests), work.applies, work.keyEvents,
                work.windowFrames);
}

} // namespace
} // namespace reliability
