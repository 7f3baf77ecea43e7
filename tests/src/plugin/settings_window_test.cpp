// The host's settings window over the real plug-in library and the stand-in game: a look
// direction dragged with the mouse turns the game's camera at once, before anything is
// applied; Apply hands the new angle to the rotator.

#include "tests/support/headless_imgui.hpp"

#include "camera/look_position.hpp"
#include "plugin/orvida.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"
#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"

#include "plugin_library.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/posix_forms.hpp"

using namespace orvida;

namespace {

using test_support::HeadlessImGui;

using plugin_tests::frameTime;
using plugin_tests::libraryPath;

class SettingsWindowOverGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        zent::host::setGameModule(standin::moduleName());
        directory = std::filesystem::temp_directory_path() /
                    ("zent-orvida-window-" + std::to_string(::getpid()));
        std::filesystem::remove_all(directory);
        loaded = std::make_unique<zent::host::LoadedPlugin>(
            libraryPath, zent::host::LoadedPlugin::Options{directory});
        ASSERT_EQ(loaded->initStatus(), 0);
        // The first frame event unblocks the plug-in; the next camera call tells the rotator
        // where the game keeps its camera.
        game.step();
        loaded->frame(frameTime, false);
        game.step();

        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
            ImGui::SetNextWindowSize(ImVec2(700.0f, 600.0f));
            loaded->settings().drawWindow();
        };
        gui.frame(draw);
        gui.frame(draw);
    }

    void TearDown() override
    {
        loaded.reset();
        std::filesystem::remove_all(directory);
        zent::host::setGameModule({});
        zent::host::logBook().resetSink();
    }

    ImGuiWindow* window() { return ImGui::FindWindowByName(loaded->info().fullName.c_str()); }

    /// Where, on the row of field `index`, a point `fraction` of the widget's width lies.
    /// Every field of this plug-in is one frame high.
    ImVec2 onRow(int index, float fraction)
    {
        const ImGuiWindow* shown = window();
        const ImGuiStyle& style = ImGui::GetStyle();
        const float row = ImGui::GetFrameHeight() + style.ItemSpacing.y;
        return ImVec2(shown->DC.CursorStartPos.x + shown->ItemWidthDefault * fraction,
                      shown->DC.CursorStartPos.y + row * static_cast<float>(index) +
                          ImGui::GetFrameHeight() / 2);
    }

    /// The committed value of a field, as it would be saved.
    float committed(const std::string& id)
    {
        for (const auto& field : loaded->settings().registration().fields) {
            if (field->id == id) {
                nlohmann::json json;
                field->toJson(json);
                return json[id].get<float>();
            }
        }
        ADD_FAILURE() << "no field " << id;
        return 0.0f;
    }

    Orvida& plugin() { return static_cast<Orvida&>(loaded->plugin()); }

    std::filesystem::path directory;
    standin::Game game;
    std::unique_ptr<zent::host::LoadedPlugin> loaded;
    HeadlessImGui gui;
    std::function<void()> draw;
};

TEST_F(SettingsWindowOverGame, DraggingALookDirectionPreviewsItOnTheGamesCameraBeforeApply)
{
    constexpr int lookLeftRow = 7; // the eighth field
    const float defaultLeft = committed("look_left");
    const ImVec2 grab = onRow(lookLeftRow, 0.1f);
    gui.hover(grab, draw);
    ASSERT_EQ(HeadlessImGui::context().HoveredId, HeadlessImGui::idIn(window(), "Look Left"));

    // Press and drag: each changed frame previews the edited direction on the game's camera.
    ImGui::GetIO().MouseDown[0] = true;
    gui.frame(draw);
    const float first = game.camera().yaw;
    EXPECT_GT(first, 2.0f); // far to the left: a setting near -0.8
    gui.hover(onRow(lookLeftRow, 0.2f), draw);
    const float second = game.camera().yaw;
    EXPECT_LT(second, first);
    EXPECT_GT(second, 1.22173f);
    ImGui::GetIO().MouseDown[0] = false;
    gui.frame(draw);

    // Nothing is applied yet: the committed value and the rotator's angle are the old ones.
    EXPECT_EQ(committed("look_left"), defaultLeft);
    EXPECT_EQ(plugin().rotator.positionAngles[Left], settingToRadians(defaultLeft));
    EXPECT_FALSE(plugin().rotator.animating);
    EXPECT_TRUE(loaded->settings().dirty());

    // Apply hands the record to the rotator, and the game's Left request turns there.
    ASSERT_TRUE(loaded->settings().apply());
    const float applied = committed("look_left");
    EXPECT_NE(applied, defaultLeft);
    EXPECT_EQ(plugin().rotator.positionAngles[Left], settingToRadians(applied));
    EXPECT_EQ(game.camera().yaw, second); // applying itself does not move the camera

    game.setCamera(0.0f, 0.0f);
    game.requestLook(standin::LookDirection::Left);
    for (int frame = 0; frame < 120 && (frame == 0 || plugin().rotator.animating); ++frame) {
        game.step();
        loaded->frame(frameTime, false);
    }
    EXPECT_FALSE(plugin().rotator.animating);
    EXPECT_NEAR(game.camera().yaw, settingToRadians(applied), 1e-6f);
}

} // namespace
