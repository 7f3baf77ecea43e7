// The settings window driven through real Dear ImGui: its title, the Apply / Cancel / Reset
// buttons clicked with the mouse, and the status line of a failed save.

#include "settings_fixture.hpp"
#include "tests/support/headless_imgui.hpp"

#include "host/settings/atomic_file.hpp"

#include <cstddef>

namespace hs {

using test_support::HeadlessImGui;
namespace {

// Opens a window at a fixed place with one integer field and a marker behind it. Tests edit the
// field directly through count, then click buttons whose positions are worked out from the marker.
class SettingsWindow : public SettingsFixture {
protected:
    void SetUp() override
    {
        // Must come first, because makeSettings places its file inside dir.
        SettingsFixture::SetUp();
        settings = makeSettings();
        count = &addInt(*settings, "count", 7, offsetof(Record, count));
        auto mark = std::make_unique<CursorMark>();
        // The raw pointer is taken before the move; the object keeps its address when the field
        // list becomes its owner. The mark is added last, so it records where the fields end.
        end = mark.get();
        settings->registration().fields.push_back(std::move(mark));
        settings->load();
        // Drops any change reported while loading, so that the tests count only those caused by
        // clicks.
        pluginSide().changes.clear();
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f));
            ImGui::SetNextWindowSize(ImVec2(600.0f, 400.0f));
            settings->drawWindow();
        };
        // The second frame lays the window out with the sizes the first one measured.
        gui.frame(draw);
        gui.frame(draw);
    }

    // Finds the window by its title, which has to match the name and version in the header; null
    // if no such window was ever drawn.
    ImGuiWindow* window() { return ImGui::FindWindowByName("Test Plugin 1.0"); }

    /// Centre of the button `index` (0 Apply, 1 Cancel, 2 Reset) on the row below the fields.
    ImVec2 button(int index)
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        const char* labels[] = {"Apply", "Cancel", "Reset to defaults"};
        // Uses the position stored by the latest frame, so at least one frame must have been
        // drawn.
        float x = end->at.x;
        // Steps over the buttons to the left. For index 2 it adds the widths of Apply and Cancel,
        // each being its text plus padding on both sides, and one item gap after each.
        for (int i = 0; i < index; ++i)
            x += ImGui::CalcTextSize(labels[i]).x + style.FramePadding.x * 2 + style.ItemSpacing.x;
        const float width = ImGui::CalcTextSize(labels[index]).x + style.FramePadding.x * 2;
        // The separator between fields and buttons takes one line spacing.
        const float top = end->at.y + style.ItemSpacing.y;
        return ImVec2(x + width / 2, top + ImGui::GetFrameHeight() / 2);
    }

    /// Clicks a button after checking that the mouse really is over it.
    void press(int index, bool expectEnabled = true)
    {
        const char* labels[] = {"Apply", "Cancel", "Reset to defaults"};
        gui.hover(button(index), draw);
        if (expectEnabled) {
            // A failed ASSERT_ returns from press only: the click is skipped, but the calling test
            // carries on.
            ASSERT_EQ(HeadlessImGui::context().HoveredId,
                      HeadlessImGui::idIn(window(), labels[index]))
                << labels[index] << " is not under the mouse";
        } else {
            // This flag says only that some disabled item is hovered; which one follows from the
            // computed position alone.
            ASSERT_TRUE(HeadlessImGui::context().HoveredIdDisabled)
                << labels[index] << " is not under the mouse, or not disabled";
        }
        gui.click(button(index), draw);
    }

    HeadlessImGui gui;
    // Owns the registered fields, so count and end are valid only while this lives.
    std::unique_ptr<zent::host::PluginSettings> settings;
    IntField* count = nullptr;
    CursorMark* end = nullptr;
    std::function<void()> draw;
};

TEST_F(SettingsWindow, IsTitledWithThePluginsFullName)
{
    ImGuiWindow* const shown = window();
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown->Name, "Test Plugin 1.0");
    EXPECT_TRUE(shown->Active);
    EXPECT_EQ(shown->Pos.x, 20.0f);
}

TEST_F(SettingsWindow, ApplyIsDisabledWhileNothingIsEdited)
{
    // The edit still equals the stored value, so the click must neither create a file nor call the
    // plug-in.
    press(0, false);
    EXPECT_FALSE(std::filesystem::exists(dir / "plugin.json"));
    EXPECT_TRUE(pluginSide().changes.empty());
}

TEST_F(SettingsWindow, ApplySavesAndHandsTheValueToThePlugin)
{
    count->editValue = 12;
    press(0);
    EXPECT_EQ(count->value, 12);
    EXPECT_FALSE(settings->dirty());
    // The marker writes nothing to the JSON, so "count" is the only member.
    EXPECT_EQ(readJson(dir / "plugin.json"), nlohmann::json({{"count", 12}}));
    ASSERT_EQ(pluginSide().changes.size(), 1u);
    EXPECT_EQ(pluginSide().changes[0].count, 12);
}

TEST_F(SettingsWindow, CancelDropsTheEdit)
{
    count->editValue = 12;
    press(1);
    EXPECT_EQ(count->editValue, 7);
    EXPECT_FALSE(settings->dirty());
    EXPECT_TRUE(pluginSide().changes.empty());
}

TEST_F(SettingsWindow, ResetWaitsForApply)
{
    count->editValue = 12;
    press(0);
    // Reset touches the edit only: editValue goes from 12 to 7 while value stays 12 and the
    // plug-in hears nothing. The edit is then dirty, which enables the Apply that follows.
    press(2);
    EXPECT_EQ(count->editValue, 7);
    EXPECT_EQ(count->value, 12);
    EXPECT_EQ(pluginSide().changes.size(), 1u);
    press(0);
    EXPECT_EQ(count->value, 7);
    EXPECT_EQ(readJson(dir / "plugin.json"), nlohmann::json({{"count", 7}}));
    ASSERT_EQ(pluginSide().changes.size(), 2u);
    EXPECT_EQ(pluginSide().changes[1].count, 7);
}

TEST_F(SettingsWindow, FailedSaveShowsAStatusLineUntilASaveSucceeds)
{
    const float plainHeight = window()->ContentSize.y;
    count->editValue = 12;
    // The writer is shared by all stores, so it is put back right after the one click that must
    // fail; the later save then goes to the real file.
    const auto previous =
        zent::host::setSettingsWriter([](const std::filesystem::path&, std::string_view) {
            return zent::host::WriteResult::failure("disk full");
        });
    press(0);
    zent::host::setSettingsWriter(previous);
    // Dear ImGui works out ContentSize from the frame before, so another frame is needed before
    // the status line counts in the height.
    gui.frame(draw);
    EXPECT_EQ(settings->saveError(), "disk full");
    const float withStatus = window()->ContentSize.y;
    // Half a text line is enough to prove that a line was added without depending on the exact
    // spacing.
    EXPECT_GT(withStatus, plainHeight + ImGui::GetTextLineHeight() * 0.5f);

    // 13 differs from both 7 and 12, so the field is dirty and Apply enabled whichever value the
    // failed save left behind.
    count->editValue = 13;
    press(0);
    gui.frame(draw);
    EXPECT_EQ(settings->saveError(), "");
    EXPECT_EQ(window()->ContentSize.y, plainHeight);
}

TEST_F(SettingsWindow, ALongSaveFailureWrapsInsideTheWindow)
{
    const float plainHeight = window()->ContentSize.y;
    // Builds 12 + 12 * 29 = 360 characters, far more than fit on one line of a window 600 wide.
    // Being static, it can be used in the writer lambda without a capture.
    static const std::string reason = [] {
        std::string text = "cannot write";
        for (int i = 0; i < 12; ++i)
            text += " /a/settings/folder/deep/down";
        return text;
    }();
    count->editValue = 12;
    const auto previous =
        zent::host::setSettingsWriter([](const std::filesystem::path&, std::string_view) {
            return zent::host::WriteResult::failure(reason);
        });
    press(0);
    zent::host::setSettingsWriter(previous);
    gui.frame(draw);
    ASSERT_EQ(settings->saveError(), reason);
    // The whole reason shows, over several lines, none wider than the window.
    EXPECT_LE(window()->ContentSize.x, window()->Size.x);
    // More than two and a half extra lines means that the text really wrapped, not merely that it
    // was cut to the window's width.
    EXPECT_GT(window()->ContentSize.y, plainHeight + ImGui::GetTextLineHeight() * 2.5f);
}

} // namespace
} // namespace hs
