// The host's checkbox and combo box fields, built by the plug-in's builders: their slots,
// their JSON members, their record members, and their widgets clicked in the settings window.

#include "settings_fixture.hpp"
#include "tests/support/headless_imgui.hpp"

#include "zent/field_builders.hpp"

#include <cstddef>
#include <vector>

namespace hs {

using test_support::HeadlessImGui;
namespace {

using zent::Logger;

std::unique_ptr<zent::BoolField> flagField(bool fallback = true)
{
    return zent::BoolFieldBuilder()
        .setID("flag")
        .setLabel("Flag")
        .setDefault(fallback)
        .setOffset(offsetof(Record, flag))
        .build();
}

std::unique_ptr<zent::SelectionField> styleField(std::string fallback = "EaseInOut")
{
    return zent::SelectionFieldBuilder()
        .setID("style")
        .setLabel("Style")
        .addOptions("Linear", "EaseInOut", "EaseOut")
        .setDefault(std::move(fallback))
        .setOffset(offsetof(Record, style))
        .build();
}

/// The library's type error `id` with text `what`, raised by `operation`.
template <typename Operation>
void expectTypeError(int id, const std::string& what, Operation&& operation)
{
    try {
        operation();
        ADD_FAILURE() << "no type error " << id;
    } catch (const nlohmann::json::type_error& error) {
        EXPECT_EQ(error.id, id);
        EXPECT_NE(std::string(error.what()).find(what), std::string::npos) << error.what();
    }
}

using HostFields = SettingsFixture;

TEST_F(HostFields, EditsWaitForApplyAndResetWaitsToo)
{
    auto flag = flagField(true);
    auto style = styleField();
    EXPECT_FALSE(flag->isDirty());
    EXPECT_FALSE(style->canResetToDefault());

    flag->editValue = false;
    style->editValue = "Linear";
    EXPECT_TRUE(flag->isDirty());
    EXPECT_TRUE(style->canResetToDefault());
    flag->applyChanges();
    style->applyChanges();
    EXPECT_FALSE(flag->value);
    EXPECT_EQ(style->value, "Linear");
    EXPECT_FALSE(style->isDirty());

    flag->resetToDefault();
    style->resetToDefault();
    EXPECT_TRUE(flag->editValue);
    EXPECT_FALSE(flag->value);
    EXPECT_EQ(style->editValue, "EaseInOut");
    EXPECT_TRUE(style->isDirty());
    style->cancelChanges();
    EXPECT_EQ(style->editValue, "Linear");
}

TEST_F(HostFields, JsonMembersAndTheLibrarysTypeErrors)
{
    auto flag = flagField(true);
    auto style = styleField();

    nlohmann::json saved;
    flag->toJson(saved);
    style->toJson(saved);
    EXPECT_EQ(saved, nlohmann::json::parse(R"({"flag": true, "style": "EaseInOut"})"));

    nlohmann::json notAnObject = nlohmann::json::array({1});
    expectTypeError(305, "cannot use operator[] with a string argument with array",
                    [&] { flag->toJson(notAnObject); });
    expectTypeError(305, "with array", [&] { style->toJson(notAnObject); });
    EXPECT_EQ(notAnObject, nlohmann::json::array({1}));

    for (const auto& ignored : {nlohmann::json(), nlohmann::json::array({false}),
                                nlohmann::json::parse(R"({"other": false})")}) {
        flag->fromJson(ignored);
        style->fromJson(ignored);
    }
    EXPECT_TRUE(flag->value);
    EXPECT_EQ(style->value, "EaseInOut");

    const auto wrong = nlohmann::json::parse(R"({"flag": 0, "style": 2})");
    expectTypeError(302, "type must be boolean, but is number", [&] { flag->fromJson(wrong); });
    expectTypeError(302, "type must be string, but is number", [&] { style->fromJson(wrong); });
    EXPECT_TRUE(flag->value);
    EXPECT_TRUE(flag->editValue);
    EXPECT_EQ(style->editValue, "EaseInOut");

    const auto good = nlohmann::json::parse(R"({"flag": false, "style": "EaseOut"})");
    flag->fromJson(good);
    style->fromJson(good);
    EXPECT_FALSE(flag->value);
    EXPECT_FALSE(flag->editValue);
    EXPECT_EQ(style->value, "EaseOut");
    EXPECT_EQ(style->editValue, "EaseOut");
    EXPECT_EQ(style->defaultValue, "EaseInOut");
}

TEST_F(HostFields, StoredTextThatIsNoOptionIsReportedAndNotTaken)
{
    auto style = styleField();
    style->fromJson(nlohmann::json::parse(R"({"style": "easeout"})"));
    EXPECT_EQ(style->value, "EaseInOut");
    EXPECT_EQ(style->editValue, "EaseInOut");
    EXPECT_EQ(
        logged(Logger::Warning, {"\"style\"", "\"easeout\"", "not one of its options"}).size(), 1u);
}

TEST_F(HostFields, DefaultThatIsNoOptionFallsBackToTheFirst)
{
    auto style = styleField("Bounce");
    EXPECT_EQ(style->defaultValue, "Linear");
    EXPECT_EQ(style->value, "Linear");
    EXPECT_EQ(style->editValue, "Linear");
    EXPECT_EQ(logged(Logger::Error, {"\"Bounce\"", "\"Linear\""}).size(), 1u);

    auto empty = zent::SelectionFieldBuilder().setID("none").setDefault("x").build();
    EXPECT_EQ(empty->value, "");
    EXPECT_EQ(logged(Logger::Error, {"\"x\""}).size(), 1u);
}

// Option texts come from the plug-in: in the host's lines they carry no terminal control.
TEST_F(HostFields, OptionTextsInItsLinesAreQuoted)
{
    auto style = zent::SelectionFieldBuilder()
                     .setID("style")
                     .addOptions("A\x1b[2J", "B\xc2\x9b")
                     .setDefault("C\n")
                     .build();
    style->fromJson(nlohmann::json::parse(R"({"style": "D"})"));
    const auto& entries = zent::host::logBook().entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries)
        EXPECT_EQ(entry.text.find_first_of("\x1b\n\x9b"), std::string::npos) << entry.text;
    EXPECT_EQ(logged(Logger::Error, {"\"C\\x0A\"", "\"A\\x1B[2J\", \"B\\xC2\\x9B\""}).size(), 1u);
    EXPECT_EQ(logged(Logger::Warning, {"\"D\"", "keeping \"A\\x1B[2J\""}).size(), 1u);
}

TEST_F(HostFields, RecordMembersAreWrittenOnlyWhereTheyFit)
{
    auto flag = flagField(true);
    auto style = styleField();
    style->editValue = "EaseOut";
    style->applyChanges();
    style->editValue = "Linear"; // not applied: the record gets the committed text

    Record record;
    zent::ConfigCallbackData data{&record, sizeof(Record)};
    flag->setupCallbackData(data);
    style->setupCallbackData(data);
    EXPECT_TRUE(record.flag);
    EXPECT_EQ(record.style, "EaseOut");

    // The last byte of a record, one byte past it, an unbound field, a string cut short.
    std::vector<unsigned char> bytes(8, 0xAA);
    zent::ConfigCallbackData raw{bytes.data(), bytes.size()};
    flag->offset = 7;
    flag->setupCallbackData(raw);
    EXPECT_EQ(bytes[7], 1);
    flag->offset = 8;
    flag->setupCallbackData(raw);
    flag->offset = -1;
    flag->setupCallbackData(raw);
    style->offset = 0; // a std::string does not fit in eight bytes
    style->setupCallbackData(raw);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 1}));
}

TEST_F(HostFields, RoundTripThroughTheSettingsFile)
{
    {
        auto settings = makeSettings();
        settings->registration().fields.push_back(flagField(true));
        settings->registration().fields.push_back(styleField());
        settings->load();
        ASSERT_EQ(pluginSide().changes.size(), 1u);
        EXPECT_TRUE(pluginSide().changes[0].flag);
        EXPECT_EQ(pluginSide().changes[0].style, "EaseInOut");
        auto& style = static_cast<zent::SelectionField&>(*settings->registration().fields[1]);
        style.editValue = "Linear";
        ASSERT_TRUE(settings->apply());
    }
    EXPECT_EQ(readJson(dir / "plugin.json"),
              nlohmann::json::parse(R"({"flag": true, "style": "Linear"})"));

    auto settings = makeSettings();
    settings->registration().fields.push_back(flagField(false));
    settings->registration().fields.push_back(styleField());
    settings->load();
    ASSERT_EQ(pluginSide().changes.size(), 3u); // load, apply, load
    EXPECT_TRUE(pluginSide().changes[2].flag);
    EXPECT_EQ(pluginSide().changes[2].style, "Linear");
}

void boolChanged(void* user, bool value)
{
    static_cast<std::vector<bool>*>(user)->push_back(value);
}

void styleChanged(void* user, const std::string& value)
{
    static_cast<std::vector<std::string>*>(user)->push_back(value);
}

/// The two fields in the settings window, each after a mark of where it begins.
class HostFieldWidgets : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        settings = makeSettings();
        auto& fields = settings->registration().fields;
        flagMark = mark(fields);
        fields.push_back(zent::BoolFieldBuilder()
                             .setID("flag")
                             .setLabel("Flag")
                             .setDescription("Turns the flag on")
                             .setOffset(offsetof(Record, flag))
                             .setCallback(boolChanged, &flagChanges)
                             .build());
        flag = static_cast<zent::BoolField*>(fields.back().get());
        styleMark = mark(fields);
        fields.push_back(zent::SelectionFieldBuilder()
                             .setID("style")
                             .setLabel("Style")
                             .addOptions("Linear", "EaseInOut", "EaseOut")
                             .setDefault("EaseInOut")
                             .setCallback(styleChanged, &styleChanges)
                             .build());
        style = static_cast<zent::SelectionField*>(fields.back().get());
        settings->load();
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f));
            ImGui::SetNextWindowSize(ImVec2(600.0f, 400.0f));
            settings->drawWindow();
        };
        gui.frame(draw);
        gui.frame(draw);
    }

    static CursorMark* mark(std::vector<std::unique_ptr<zent::ConfigFieldBase>>& fields)
    {
        auto owned = std::make_unique<CursorMark>();
        auto* result = owned.get();
        fields.push_back(std::move(owned));
        return result;
    }

    /// A point inside the first frame of the line a mark starts.
    static ImVec2 inside(const CursorMark* at, float dx)
    {
        return ImVec2(at->at.x + dx, at->at.y + ImGui::GetFrameHeight() / 2);
    }

    static ImGuiWindow* tooltip() { return ImGui::FindWindowByName("##Tooltip_00"); }
    static bool tooltipShown() { return tooltip() != nullptr && tooltip()->Active; }

    HeadlessImGui gui;
    std::unique_ptr<zent::host::PluginSettings> settings;
    CursorMark* flagMark = nullptr;
    CursorMark* styleMark = nullptr;
    zent::BoolField* flag = nullptr;
    zent::SelectionField* style = nullptr;
    std::vector<bool> flagChanges;
    std::vector<std::string> styleChanges;
    std::function<void()> draw;
};

TEST_F(HostFieldWidgets, CheckboxClickEditsAndCallsBackOnce)
{
    gui.click(inside(flagMark, ImGui::GetFrameHeight() / 2), draw);
    EXPECT_TRUE(flag->editValue);
    EXPECT_FALSE(flag->value);
    EXPECT_EQ(flagChanges, std::vector<bool>{true});
    EXPECT_TRUE(settings->dirty());
    gui.frame(draw);
    EXPECT_EQ(flagChanges.size(), 1u);
}

TEST_F(HostFieldWidgets, ComboListsTheOptionsAndTakesTheOneClicked)
{
    gui.click(inside(styleMark, 20.0f), draw);
    gui.frame(draw);
    ImGuiContext& g = HeadlessImGui::context();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* popup = g.OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);

    // The options are one text line apart, from the popup's first line.
    const ImGuiStyle& look = ImGui::GetStyle();
    const float row = ImGui::GetTextLineHeight() + look.ItemSpacing.y;
    const ImVec2 third(popup->DC.CursorStartPos.x + 10.0f,
                       popup->DC.CursorStartPos.y + 2 * row + ImGui::GetTextLineHeight() / 2);
    gui.click(third, draw);
    EXPECT_EQ(style->editValue, "EaseOut");
    EXPECT_EQ(style->value, "EaseInOut");
    EXPECT_EQ(styleChanges, std::vector<std::string>{"EaseOut"});
    gui.frame(draw);
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
    EXPECT_EQ(styleChanges.size(), 1u);
}

TEST_F(HostFieldWidgets, HelpMarkerFollowsOnTheSameLineWithItsTooltipOnHover)
{
    const ImGuiStyle& look = ImGui::GetStyle();
    // Checkbox square, inner spacing, label, then the marker one item spacing further on.
    const float markerX = ImGui::GetFrameHeight() + look.ItemInnerSpacing.x +
                          ImGui::CalcTextSize("Flag").x + look.ItemSpacing.x +
                          ImGui::CalcTextSize("(?)").x / 2;
    gui.hover(inside(flagMark, markerX), draw);
    gui.frame(draw);
    ASSERT_TRUE(tooltipShown());
    gui.hover(inside(flagMark, markerX + 60.0f), draw);
    gui.frame(draw);
    EXPECT_FALSE(tooltipShown());
    // The combo box has no help text: nothing follows it.
    const float comboWidth = ImGui::FindWindowByName("Test Plugin 1.0")->ItemWidthDefault;
    gui.hover(inside(styleMark,
                     comboWidth + look.ItemInnerSpacing.x + ImGui::CalcTextSize("Style").x + 15.0f),
              draw);
    gui.frame(draw);
    EXPECT_FALSE(tooltipShown());
}

} // namespace
} // namespace hs
