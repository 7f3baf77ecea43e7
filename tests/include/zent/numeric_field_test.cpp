#include "tests/support/field_window.hpp"

#include "zent/field_builders.hpp"
#include "zent/numeric_field.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace {

using settings_test::FieldWindow;
using settings_test::nowhere;
using Field = zent::NumericField<float>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Calls {
    std::vector<float> values;
};

void record(void* user, float value)
{
    static_cast<Calls*>(user)->values.push_back(value);
}

std::unique_ptr<Field> slider(const char* description, Calls* calls)
{
    zent::NumericFieldBuilder<float> builder;
    builder.setID("speed").setLabel("Speed").setDescription(description).setDefault(0.5f);
    builder.useSlider(0.0f, 1.0f);
    if (calls != nullptr)
        builder.setCallback(&record, calls);
    return builder.build();
}

TEST(NumericFieldState, DirtyAndResetTreatNanAsDifferentAndSignedZerosAsEqual)
{
    struct Case {
        float value;
        float editValue;
        float defaultValue;
        bool dirty;
        bool canReset;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, false, false},  {0.5f, 0.25f, 0.5f, true, true},
        {nan, nan, 0.0f, true, true},      {0.0f, nan, nan, true, true},
        {0.0f, -0.0f, 0.0f, false, false}, {-0.0f, 0.0f, -0.0f, false, false},
    };
    for (const Case& c : cases) {
        Field field;
        field.value = c.value;
        field.editValue = c.editValue;
        field.defaultValue = c.defaultValue;
        EXPECT_EQ(field.isDirty(), c.dirty) << c.value << " / " << c.editValue;
        EXPECT_EQ(field.canResetToDefault(), c.canReset) << c.editValue << " / " << c.defaultValue;
    }
}

TEST(NumericFieldState, ResetIsPendingUntilAppliedAndCancelUndoesIt)
{
    Field field;
    field.defaultValue = 0.5f;
    field.value = 0.25f;
    field.editValue = 0.75f;

    field.resetToDefault();
    EXPECT_EQ(field.editValue, 0.5f);
    EXPECT_EQ(field.value, 0.25f);
    EXPECT_TRUE(field.isDirty());
    EXPECT_FALSE(field.canResetToDefault());
    field.cancelChanges();
    EXPECT_EQ(field.editValue, 0.25f);
    EXPECT_FALSE(field.isDirty());

    field.resetToDefault();
    field.applyChanges();
    EXPECT_EQ(field.value, 0.5f);
    EXPECT_FALSE(field.isDirty());

    // A reset onto a value equal to the committed one leaves nothing to apply.
    field.value = 0.5f;
    field.editValue = 0.9f;
    field.resetToDefault();
    EXPECT_FALSE(field.isDirty());
}

TEST(NumericFieldState, NewFieldIsAnUnboundInputBox)
{
    const Field field;
    EXPECT_TRUE(field.id.empty() && field.label.empty() && field.description.empty());
    EXPECT_EQ(field.offset, -1);
    EXPECT_EQ(field.configTypeID, 0u);
    EXPECT_EQ(field.callback, nullptr);
    EXPECT_EQ(field.userData, nullptr);
    EXPECT_EQ(field.value, 0.0f);
    EXPECT_EQ(field.defaultValue, 0.0f);
    EXPECT_EQ(field.editValue, 0.0f);
    const auto* input = std::get_if<zent::InputWidget>(&field.widget);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->step, 0.0f);
    EXPECT_EQ(input->stepFast, 0.0f);
    EXPECT_EQ(input->format, "");
}

TEST(NumericFieldRecord, WritesTheCommittedValueOnlyWhenItFits)
{
    struct Case {
        std::int64_t offset;
        bool written;
    };
    constexpr std::size_t size = 16;
    const Case cases[] = {
        {0, true},         {size - 4, true}, // the last four bytes
        {size - 3, false},                   // one byte past the end
        {size, false},     {-1, false},      {std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const Case& c : cases) {
        Field field;
        field.offset = c.offset;
        field.value = 1.5f;
        field.editValue = 7.0f; // not applied: never reaches the record
        std::array<unsigned char, size> bytes{};
        zent::ConfigCallbackData data{bytes.data(), size};
        field.setupCallbackData(data);

        std::array<unsigned char, size> expected{};
        if (c.written)
            std::memcpy(expected.data() + c.offset, &field.value, sizeof(float));
        EXPECT_EQ(bytes, expected) << "offset " << c.offset;
    }
}

class NumericFieldRender : public ::testing::Test {
protected:
    FieldWindow gui;
};

// Frames in which the slider's value changes call the callback once each, with the new
// edited value; frames without a change call nothing, and nothing is applied.
TEST_F(NumericFieldRender, DraggingTheSliderEditsAndReportsEveryChangedFrame)
{
    Calls calls;
    auto field = slider("", &calls);
    ImRect rect;
    float width = 0.0f;
    auto draw = [&] {
        width = ImGui::CalcItemWidth();
        field->imguiRender();
        rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    gui.frame(nowhere, false, draw);
    const float y = rect.GetCenter().y;
    const float left = rect.Min.x;

    struct Step {
        float fraction; // of the slider frame's width
        bool down;
        bool changes;
    };
    const Step steps[] = {
        {0.2f, false, false},                       // hover
        {0.2f, true, true},                         // click: the slider jumps under the mouse
        {0.2f, true, false},                        // held still
        {0.6f, true, true},                         // dragged right
        {0.9f, true, true},   {0.9f, false, false}, // released
        {0.1f, false, false},                       // moved without the button
    };
    float previous = field->editValue;
    std::size_t expectedCalls = 0;
    for (const Step& step : steps) {
        gui.frame(ImVec2(left + width * step.fraction, y), step.down, draw);
        const bool changed = !(field->editValue == previous);
        EXPECT_EQ(changed, step.changes) << "at " << step.fraction;
        if (step.changes)
            ++expectedCalls;
        ASSERT_EQ(calls.values.size(), expectedCalls);
        if (step.changes) {
            EXPECT_EQ(calls.values.back(), field->editValue);
        }
        previous = field->editValue;
    }
    EXPECT_GT(field->editValue, 0.8f);
    EXPECT_LE(field->editValue, 1.0f);
    EXPECT_EQ(field->value, 0.5f);
    EXPECT_TRUE(field->isDirty());

    // Far past either end the slider holds its bounds.
    gui.frame(ImVec2(left + width * 0.5f, y), false, draw);
    gui.frame(ImVec2(left + width * 0.5f, y), true, draw);
    gui.frame(ImVec2(left + width * 3.0f, y), true, draw);
    EXPECT_EQ(field->editValue, 1.0f);
    gui.frame(ImVec2(left - width * 3.0f, y), true, draw);
    EXPECT_EQ(field->editValue, 0.0f);
    gui.frame(ImVec2(left - width * 3.0f, y), false, draw);
}

TEST_F(NumericFieldRender, WithoutCallbackAChangeCallsNothing)
{
    auto field = slider("", nullptr);
    ImRect rect;
    float width = 0.0f;
    auto draw = [&] {
        width = ImGui::CalcItemWidth();
        field->imguiRender();
        rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    gui.frame(nowhere, false, draw);
    const ImVec2 at(rect.Min.x + width * 0.1f, rect.GetCenter().y);
    gui.frame(at, false, draw);
    gui.frame(at, true, draw);
    gui.frame(at, false, draw);
    EXPECT_LT(field->editValue, 0.3f);
}

TEST_F(NumericFieldRender, DragWidgetMovesBySpeedPerPixelWithinItsBounds)
{
    zent::NumericFieldBuilder<float> builder;
    builder.setLabel("Angle").setDefault(0.0f).useDrag(0.001f, -1.0f, 1.0f);
    auto field = builder.build();
    ImRect rect;
    auto draw = [&] {
        field->imguiRender();
        rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    gui.frame(nowhere, false, draw);
    const ImVec2 start(rect.Min.x + 20.0f, rect.GetCenter().y);
    gui.frame(start, false, draw);
    gui.frame(start, true, draw);
    for (int pixels = 10; pixels <= 100; pixels += 10)
        gui.frame(ImVec2(start.x + static_cast<float>(pixels), start.y), true, draw);
    // About 100 pixels at 0.001 each, less what the drag threshold swallows, rounded to the
    // three decimals of the format.
    EXPECT_GT(field->editValue, 0.05f);
    EXPECT_LT(field->editValue, 0.11f);
    EXPECT_FLOAT_EQ(field->editValue * 1000.0f, std::round(field->editValue * 1000.0f));
    for (int pixels = 200; pixels <= 3000; pixels += 200)
        gui.frame(ImVec2(start.x + static_cast<float>(pixels), start.y), true, draw);
    EXPECT_EQ(field->editValue, 1.0f);
    gui.frame(start, false, draw);
}

// The input form hands Dear ImGui the addresses of its steps even when both are 0, so the
// step buttons are drawn, and a click on "+" is a change in this frame (by 0) that reaches
// the callback. A field that passed no steps for a step of 0 draws the text box alone.
TEST_F(NumericFieldRender, InputBoxHandsDearImGuiItsStepsEvenWhenTheyAreZero)
{
    Calls calls;
    Field field;
    field.label = "Plain";
    field.editValue = 2.0f;
    field.callback = &record;
    field.userData = &calls;
    float width = 0.0f;
    float expected = 0.0f;
    ImRect rect;
    ImGuiID plus = 0;
    auto draw = [&] {
        // The text box shrinks to make room for the buttons: the whole item keeps the item
        // width plus the label.
        expected = ImGui::CalcItemWidth() + ImGui::GetStyle().ItemInnerSpacing.x +
                   ImGui::CalcTextSize("Plain").x;
        field.imguiRender();
        rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        width = rect.GetWidth();
        ImGui::PushID("Plain");
        plus = ImGui::GetID("+");
        ImGui::PopID();
    };
    gui.frame(nowhere, false, draw);
    EXPECT_FLOAT_EQ(width, expected);

    // "+" is the last button, just left of the label.
    const ImVec2 onPlus(rect.Max.x - ImGui::CalcTextSize("Plain").x -
                            ImGui::GetStyle().ItemInnerSpacing.x - ImGui::GetFrameHeight() * 0.5f,
                        rect.GetCenter().y);
    gui.frame(onPlus, false, draw);
    EXPECT_EQ(ImGui::GetCurrentContext()->HoveredId, plus);
    gui.frame(onPlus, true, draw);
    gui.frame(onPlus, false, draw);
    EXPECT_EQ(calls.values, std::vector<float>{2.0f});
    EXPECT_EQ(field.editValue, 2.0f);
}

TEST_F(NumericFieldRender, HelpMarkerFollowsOnTheSameLineOnlyWithADescription)
{
    auto plain = slider("", nullptr);
    auto helped = slider("How fast the camera turns", nullptr);
    ImRect widget;
    ImRect marker;
    ImVec2 cursorAfterPlain;
    ImVec2 cursorAfterHelped;
    float itemWidth = 0.0f;
    float markerWidth = 0.0f;
    gui.frame(nowhere, false, [&] {
        itemWidth = ImGui::CalcItemWidth();
        markerWidth = ImGui::CalcTextSize("(?)").x;
        plain->imguiRender();
        widget = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        cursorAfterPlain = ImGui::GetCursorScreenPos();
    });
    gui.frame(nowhere, false, [&] {
        helped->imguiRender();
        marker = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        cursorAfterHelped = ImGui::GetCursorScreenPos();
    });
    // Without a description the last item is the slider itself.
    EXPECT_GT(widget.GetWidth(), itemWidth);
    // With one it is the "(?)" text, to the right of the slider on the same line.
    EXPECT_FLOAT_EQ(marker.GetWidth(), markerWidth);
    EXPECT_FLOAT_EQ(marker.Min.x, widget.Max.x + ImGui::GetStyle().ItemSpacing.x);
    EXPECT_GE(marker.Min.y, widget.Min.y);
    EXPECT_LE(marker.Max.y, widget.Max.y);
    EXPECT_EQ(cursorAfterHelped.y, cursorAfterPlain.y);
    EXPECT_FALSE(FieldWindow::tooltipShown());
}

TEST_F(NumericFieldRender, TooltipShowsOnlyWhileTheMarkerIsHoveredAndWraps)
{
    std::string spaced;
    for (std::size_t i = 0; i < 80; ++i)
        spaced += "word ";
    auto helped = slider(spaced.c_str(), nullptr);
    auto plain = slider("", nullptr);
    ImRect marker;
    ImRect plainWidget;
    auto draw = [&] {
        helped->imguiRender();
        marker = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PushID("second");
        plain->imguiRender();
        plainWidget = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PopID();
    };
    gui.frame(nowhere, false, draw);
    EXPECT_FALSE(FieldWindow::tooltipShown());

    for (int i = 0; i < 3; ++i) // a new tooltip takes a frame or two to size itself
        gui.frame(marker.GetCenter(), false, draw);
    ASSERT_TRUE(FieldWindow::tooltipShown());
    const ImGuiWindow* tooltip = FieldWindow::tooltipWindow();
    const float wrapWidth = ImGui::GetFontSize() * 35.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_LE(tooltip->Size.x, wrapWidth + 2.0f * style.WindowPadding.x);
    EXPECT_GT(tooltip->Size.y, 3.0f * ImGui::GetFontSize()); // several wrapped lines

    // Off the marker (over the slider of the field without help): no tooltip.
    gui.frame(ImVec2(plainWidget.Max.x + 10.0f, plainWidget.GetCenter().y), false, draw);
    EXPECT_FALSE(FieldWindow::tooltipShown());
    gui.frame(plainWidget.GetCenter(), false, draw);
    EXPECT_FALSE(FieldWindow::tooltipShown());
    gui.frame(marker.GetCenter(), false, draw);
    EXPECT_TRUE(FieldWindow::tooltipShown());
}

TEST_F(NumericFieldRender, ValuelessWidgetThrowsBeforeDrawing)
{
    struct Throwing {
        operator zent::SliderWidget() const { throw 1; }
    };
    Field field;
    field.label = "Broken";
    try {
        field.widget.emplace<zent::SliderWidget>(Throwing{});
    } catch (int) {
    }
    ASSERT_TRUE(field.widget.valueless_by_exception());
    bool threw = false;
    gui.frame(nowhere, false, [&] {
        try {
            field.imguiRender();
        } catch (const std::bad_variant_access&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
}

} // namespace
