// The window's own widgets, with Dear ImGui driven headlessly: the look keys' buttons, and the
// wrapping of its log and status lines.

#include "sandbox/cab_view.hpp"
#include "sandbox/history_plot.hpp"
#include "sandbox/look_key_buttons.hpp"
#include "sandbox/pause_box.hpp"
#include "sandbox/save_notice.hpp"
#include "sandbox/word_wrap.hpp"

#include "run_program.hpp"

#include "host/settings/plugin_settings.hpp"
#include "tests/support/headless_imgui.hpp"
#include "zent/keybinds.hpp"
#include "zent/keys.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::HeadlessImGui;

/// What the binds' actions were told, by bind id.
struct Presses {
    std::map<std::string, int> down;
    std::map<std::string, int> up;
};

struct BindAction {
    Presses* presses;
    std::string id;
};

void pressed(void* data)
{
    auto& action = *static_cast<BindAction*>(data);
    ++action.presses->down[action.id];
}

void released(void* data)
{
    auto& action = *static_cast<BindAction*>(data);
    ++action.presses->up[action.id];
}

/// The plug-in's six look binds on their keypad keys, as it registers them.
class LookBinds {
public:
    LookBinds()
    {
        const std::array<std::pair<const char*, zent::Keyboard::Key>, 6> keys = {{
            {"look_forward", zent::Keyboard::Numpad5},
            {"look_up_right", zent::Keyboard::Numpad9},
            {"look_up_left", zent::Keyboard::Numpad7},
            {"look_right", zent::Keyboard::Numpad6},
            {"look_left", zent::Keyboard::Numpad4},
            {"look_up_middle", zent::Keyboard::Numpad8},
        }};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            actions_[i] = {&presses, keys[i].first};
            auto bind = std::make_unique<zent::KeyBind>();
            bind->id = keys[i].first;
            bind->label = keys[i].first;
            bind->key = zent::GetBindableKey(keys[i].second);
            bind->pressAction = {&pressed, &actions_[i]};
            bind->releaseAction = {&released, &actions_[i]};
            binds.add(std::move(bind));
        }
    }

    [[nodiscard]] bool held(const std::string& id) const
    {
        for (const auto& bind : binds.binds())
            if (bind->id == id)
                return bind->held;
        return false;
    }

    zent::KeyBinds binds;
    Presses presses;

private:
    std::array<BindAction, 6> actions_{};
};

class LookKeyButtons : public ::testing::Test {
protected:
    void draw()
    {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 160});
        ImGui::Begin("Keys");
        sandbox::drawLookKeyButtons(look.binds);
        window = ImGui::GetCurrentWindow();
        ImGui::End();
    }

    /// Where the button `label` is, found by moving the mouse over the window.
    std::optional<ImVec2> find(const char* label)
    {
        imgui.frame([&] { draw(); });
        const ImGuiID id = HeadlessImGui::idIn(window, label);
        for (float y = 2; y < 160; y += 4) {
            for (float x = 2; x < 600; x += 8) {
                imgui.hover({x, y}, [&] { draw(); });
                if (HeadlessImGui::context().HoveredId == id)
                    return ImVec2{x + 4, y + 2};
            }
        }
        return std::nullopt;
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            imgui.frame([&] { draw(); });
    }

    HeadlessImGui imgui;
    LookBinds look;
    ImGuiWindow* window = nullptr;
};

TEST_F(LookKeyButtons, AButtonHoldsItsKeyForAsLongAsItIsPressed)
{
    const auto left = find("4  look_left##look_left");
    ASSERT_TRUE(left) << "no look-left button";

    ImGui::GetIO().MousePos = *left;
    ImGui::GetIO().MouseDown[0] = true;
    frames(1);
    EXPECT_TRUE(look.held("look_left"));
    EXPECT_EQ(look.presses.down["look_left"], 1);
    frames(30); // held: no second press, no release
    EXPECT_EQ(look.presses.down["look_left"], 1);
    EXPECT_EQ(look.presses.up["look_left"], 0);
    EXPECT_TRUE(look.held("look_left"));

    ImGui::GetIO().MouseDown[0] = false;
    frames(1);
    EXPECT_FALSE(look.held("look_left"));
    EXPECT_EQ(look.presses.up["look_left"], 1);
    // Only that key: the others were neither pressed nor released.
    EXPECT_EQ(look.presses.down.size(), 1u);
    EXPECT_EQ(look.presses.up.size(), 1u);
}

TEST_F(LookKeyButtons, LaidOutAsTheNumericKeypad)
{
    const auto upLeft = find("7  look_up_left##look_up_left");
    const auto upRight = find("9  look_up_right##look_up_right");
    const auto left = find("4  look_left##look_left");
    const auto right = find("6  look_right##look_right");
    ASSERT_TRUE(upLeft && upRight && left && right);
    EXPECT_LT(upLeft->x, upRight->x);
    EXPECT_LT(upLeft->y, left->y);
    EXPECT_NEAR(upLeft->x, left->x, 8.0f);
    EXPECT_NEAR(upRight->x, right->x, 8.0f);
}

/// The box around the vertices drawn in `colour` below `from` in the last frame; empty (left
/// beyond right) when there are none.
struct Drawn {
    float left = FLT_MAX;
    float top = FLT_MAX;
    float right = -FLT_MAX;
    float bottom = -FLT_MAX;
};

Drawn drawnIn(ImU32 colour, float from = -FLT_MAX)
{
    Drawn box;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
            if (vertex.col != colour || vertex.pos.y <= from)
                continue;
            box.left = std::min(box.left, vertex.pos.x);
            box.right = std::max(box.right, vertex.pos.x);
            box.top = std::min(box.top, vertex.pos.y);
            box.bottom = std::max(box.bottom, vertex.pos.y);
        }
    }
    return box;
}

TEST(HistoryPlot, ASmallTurnFillsThePlotAndOldSamplesGo)
{
    HeadlessImGui imgui;
    sandbox::History history(8.0);
    // 20 seconds at 60 frames a second; a turn of 0.24 rad between 15 and 15.5 s.
    for (int frame = 0; frame <= 1200; ++frame) {
        const double time = frame / 60.0;
        const double turned = std::clamp((time - 15.0) / 0.5, 0.0, 1.0);
        history.push({time, static_cast<float>(0.24 * turned), 0.0f});
    }
    EXPECT_GE(history.samples().front().time, 12.0 - 1e-9);
    EXPECT_LT(history.samples().front().time, 12.0 + 1.0 / 60.0);

    constexpr ImU32 colour = IM_COL32(1, 2, 3, 255);
    constexpr float height = 120.0f;
    float plotTop = 0.0f; // below the caption, which is written in the line's colour too
    imgui.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 200});
        ImGui::Begin("Plot");
        plotTop = ImGui::GetCursorScreenPos().y + ImGui::GetTextLineHeight() + 1.0f;
        sandbox::drawHistoryPlot("yaw", history, &sandbox::HistorySample::yaw, colour, height);
        ImGui::End();
    });
    // The plot area is the height less a caption row and the time labels (about 87 pixels);
    // scaled to what it shows, the turn spans five sixths of it, not 4 % of a fixed +-3 rad.
    const Drawn line = drawnIn(colour, plotTop);
    const float top = line.top;
    const float bottom = line.bottom;
    ASSERT_LT(top, bottom);
    EXPECT_GT(bottom - top, 0.7f * (height - 18.0f - ImGui::GetTextLineHeight()));
}

TEST(HistoryPlot, BlockedFramesStandInABand)
{
    HeadlessImGui imgui;
    sandbox::History history(8.0);
    // 8 seconds, blocked from 2 to 4 s: a quarter of the plot's width from its left edge.
    for (int frame = 0; frame <= 480; ++frame) {
        const double time = frame / 60.0;
        history.push({time, 0.1f, 0.0f, time >= 2.0 && time < 4.0});
    }
    imgui.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 200});
        ImGui::Begin("Plot");
        sandbox::drawHistoryPlot("yaw", history, &sandbox::HistorySample::yaw,
                                 IM_COL32(1, 2, 3, 255), 120.0f);
        ImGui::End();
    });
    const Drawn ground = drawnIn(sandbox::historyGroundColour);
    const Drawn band = drawnIn(sandbox::historyBlockedColour);
    const float plotLeft = ground.left;
    const float plotRight = ground.right;
    const float bandLeft = band.left;
    const float bandRight = band.right;
    ASSERT_LT(plotLeft, plotRight);
    ASSERT_LT(bandLeft, bandRight) << "no band";
    const float width = plotRight - plotLeft;
    EXPECT_NEAR((bandLeft - plotLeft) / width, 2.0 / 8.0, 0.01);
    EXPECT_NEAR((bandRight - plotLeft) / width, 4.0 / 8.0, 0.01);
}

TEST(HistoryPlot, TimeTicksStopAboveTheirLabels)
{
    HeadlessImGui imgui;
    sandbox::History history(8.0);
    for (int frame = 0; frame <= 600; ++frame)
        history.push({frame / 60.0, 0.1f, 0.0f});
    // Lines without anti-aliasing are drawn with the font's white pixel; glyphs are not.
    ImGui::GetStyle().AntiAliasedLines = false;
    imgui.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 200});
        ImGui::Begin("Plot");
        sandbox::drawHistoryPlot("yaw", history, &sandbox::HistorySample::yaw,
                                 IM_COL32(1, 2, 3, 255), 120.0f);
        ImGui::End();
    });
    // In the row below the plot's ground: the ticks are lines (drawn with the font's white
    // pixel), the labels glyphs; every tick ends well above every glyph of the time labels.
    const Drawn ground = drawnIn(sandbox::historyGroundColour);
    const float plotBottom = ground.bottom;
    const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
    float tickBottom = -FLT_MAX;
    float glyphTop = FLT_MAX;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
            if (vertex.pos.y <= plotBottom + 0.5f || vertex.pos.y > plotBottom + 24.0f ||
                vertex.pos.x <= ground.left + 0.5f || vertex.pos.x >= ground.right - 0.5f)
                continue;
            if (vertex.uv.x == white.x && vertex.uv.y == white.y)
                tickBottom = std::max(tickBottom, vertex.pos.y);
            else
                glyphTop = std::min(glyphTop, vertex.pos.y);
        }
    }
    ASSERT_GT(tickBottom, plotBottom) << "no ticks";
    ASSERT_LT(glyphTop, FLT_MAX) << "no labels";
    // A clear gap: a tick that touches its label reads as part of it ("0's").
    EXPECT_LE(tickBottom + 3.0f, glyphTop);
}

TEST(SaveWatch, TellsWhenTheSettingsWereSavedSinceTheWindowOpened)
{
    sandbox::testing::ScratchFolder folder;
    // An earlier run's file is there already: no save of this window.
    const auto file = folder.write("zent-orvida.json", "{}");
    zent::host::PluginSettings settings("zent-orvida", "Orvida", file);
    settings.load();
    sandbox::SaveWatch watch(settings.file());
    EXPECT_EQ(watch.notice(0.5), "");
    ASSERT_TRUE(settings.apply()); // as the Apply button does
    EXPECT_EQ(watch.notice(1.5), "Settings saved to zent-orvida.json at 1.50 s");
    EXPECT_EQ(watch.notice(2.0), "Settings saved to zent-orvida.json at 1.50 s");
    ASSERT_TRUE(settings.apply());
    EXPECT_EQ(watch.notice(3.25), "Settings saved to zent-orvida.json at 3.25 s");
}

struct PauseCase {
    bool paused;
    bool scenarioBlocks;
};

TEST(PauseBox, CheckedWhileFrameEventsAreBlockedForEitherReason)
{
    for (const PauseCase c : {PauseCase{false, false}, PauseCase{true, false},
                              PauseCase{false, true}, PauseCase{true, true}}) {
        HeadlessImGui imgui;
        bool paused = c.paused;
        const auto draw = [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({600, 100});
            ImGui::Begin("Controls");
            sandbox::drawPauseBox(paused, c.scenarioBlocks);
            ImGui::End();
        };
        imgui.frame(draw);
        const Drawn mark = drawnIn(ImGui::GetColorU32(ImGuiCol_CheckMark));
        EXPECT_EQ(mark.left < mark.right, c.paused || c.scenarioBlocks)
            << "paused " << c.paused << ", scenario blocks " << c.scenarioBlocks;
        // A click turns the user's own switch, whatever the scenario does.
        imgui.click({12, 32}, draw);
        EXPECT_EQ(paused, !c.paused)
            << "paused " << c.paused << ", scenario blocks " << c.scenarioBlocks;
    }
}

bool overlap(const sandbox::ViewBox& a, const sandbox::ViewBox& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/// The distance from `point` to the nearest point of `box`.
float distanceTo(const sandbox::ViewBox& box, sandbox::ViewPoint point)
{
    const float dx = std::max({box.left - point.x, 0.0f, point.x - box.right});
    const float dy = std::max({box.top - point.y, 0.0f, point.y - box.bottom});
    return std::sqrt(dx * dx + dy * dy);
}

struct CabCase {
    const char* name;
    std::array<double, 6> degrees; ///< left of straight ahead, in the game's direction order
};

void PrintTo(const CabCase& c, std::ostream* out)
{
    *out << c.name;
}

class CabViewLabels : public ::testing::TestWithParam<CabCase> {};

TEST_P(CabViewLabels, NoneOverlapsAnotherOrAMarkerAndEachTellsItsAngle)
{
    HeadlessImGui imgui;
    std::array<std::optional<float>, 6> configured{};
    for (std::size_t d = 0; d < configured.size(); ++d)
        configured[d] = static_cast<float>(GetParam().degrees[d] * 3.14159265358979 / 180.0);
    sandbox::CabLayout layout;
    imgui.frame([&] {
        layout = sandbox::layoutCabView(270.0f, configured, [](std::string_view text) {
            const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
            return std::pair{size.x, size.y};
        });
    });
    ASSERT_EQ(layout.directions.size(), 6u);
    static constexpr const char* names[] = {"Forward", "Up Right", "Up Left",
                                            "Right",   "Left",     "Up Middle"};
    for (const auto& direction : layout.directions) {
        const double degrees = std::fabs(GetParam().degrees[direction.index]);
        EXPECT_EQ(direction.label, fmt::format("{} {:.0f}°", names[direction.index], degrees));
        const auto& box = direction.box;
        // In the room the view takes, clear of the caption, the circle and every marker.
        EXPECT_GE(box.left, 0.0f) << direction.label;
        EXPECT_GE(box.top, 0.0f) << direction.label;
        EXPECT_LE(box.right, layout.width) << direction.label;
        EXPECT_LE(box.bottom, layout.height) << direction.label;
        EXPECT_FALSE(overlap(box, layout.caption)) << direction.label << " covers the caption";
        EXPECT_GT(distanceTo(box, layout.centre), layout.radius) << direction.label;
        for (const auto& other : layout.directions) {
            EXPECT_GT(distanceTo(box, other.tip), sandbox::cabDotRadius)
                << direction.label << " covers the marker of " << other.label;
            if (&other != &direction) {
                EXPECT_FALSE(overlap(box, other.box))
                    << direction.label << " overlaps " << other.label;
            }
        }
    }
}

// The defaults (Forward 0, Up Middle 20 right, Up Left 20 left, Up Right 40 right, Left 70
// left, Right 70 right) and six directions 1 degree apart at each end of the range and in the
// middle.
INSTANTIATE_TEST_SUITE_P(
    Table, CabViewLabels,
    ::testing::Values(CabCase{"Defaults", {0, -40, 20, -70, 70, -20}},
                      CabCase{"OneDegreeApartAhead", {0, 1, 2, 3, 4, 5}},
                      CabCase{"OneDegreeApartFarLeft", {166, 165, 164, 163, 162, 161}},
                      CabCase{"OneDegreeApartFarRight", {-131, -130, -129, -128, -127, -126}},
                      CabCase{"OneDegreeApartToTheSide", {70, 71, 72, 73, 74, 75}},
                      CabCase{"OneDegreeApartAtTheDiagonal", {-45, -44, -43, -42, -41, -40}}),
    [](const ::testing::TestParamInfo<CabCase>& param) { return std::string(param.param.name); });

/// One unit a character: the width of a text is its length.
float characters(std::string_view text)
{
    return static_cast<float>(text.size());
}

struct WrapCase {
    const char* name;
    const char* text;
    float width;
    std::vector<std::string> lines;
};

void PrintTo(const WrapCase& row, std::ostream* out)
{
    *out << row.name;
}

class WrapAtSpaces : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapAtSpaces, BreaksOnlyAtSpacesAndCutsNothingOff)
{
    EXPECT_EQ(sandbox::wrapAtSpaces(GetParam().text, GetParam().width, characters),
              GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrapAtSpaces,
    ::testing::Values(
        // Dear ImGui breaks this after "3.", splitting the number.
        WrapCase{"ANumberStaysWhole",
                 "Rotating to {1.22173, 0} with speed 3.1039224",
                 38,
                 {"Rotating to {1.22173, 0} with speed", "3.1039224"}},
        WrapCase{"ShortTextIsOneLine", "short", 38, {"short"}},
        // A word longer than the line is broken at the edge rather than cut off.
        WrapCase{"ALongWordIsBrokenNotCut",
                 "Saving failed: /tmp/a/very/long/path.json",
                 12,
                 {"Saving", "failed:", "/tmp/a/very/", "long/path.js", "on"}},
        WrapCase{"LineBreaksAreKept", "one\ntwo three", 5, {"one", "two", "three"}},
        WrapCase{"NothingIsOneEmptyLine", "", 10, {""}}),
    [](const ::testing::TestParamInfo<WrapCase>& param) { return std::string(param.param.name); });

} // namespace
