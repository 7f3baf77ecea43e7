/*
 * Builds numeric, bool and selection fields through their chained setters and compares the members
 * of the results with what was set. Most tests build twice from one builder, to show that the
 * fields are separate objects and that building uses nothing up. Settings left out are checked as
 * well, since their defaults carry meaning: an offset of -1 leaves a field unbound from the
 * plug-in's record.
 */
#include "zent/field_builders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

// The callbacks are empty because the tests only compare their addresses. The second parameter has
// to match the value type of the field that takes the callback.
void numericCallback(void*, float)
{
}
void boolCallback(void*, bool)
{
}
void selectionCallback(void*, const std::string&)
{
}

TEST(NumericFieldBuilder, WithoutWidgetCallBuildsAnEmptyInputBox)
{
    const auto field = zent::NumericFieldBuilder<float>{}.setID("x").build();
    // get_if gives null when the variant holds another widget, so the assertion below has to come
    // before the first use of input.
    const auto* input = std::get_if<zent::InputWidget>(&field->widget);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->step, 0.0f);
    EXPECT_EQ(input->stepFast, 0.0f);
    EXPECT_EQ(input->format, "");
    EXPECT_EQ(field->offset, -1);
    EXPECT_EQ(field->callback, nullptr);
    EXPECT_EQ(field->userData, nullptr);
    EXPECT_EQ(field->configTypeID, 0u);
}

TEST(NumericFieldBuilder, TheLastWidgetCallWinsWithItsOwnFormat)
{
    using Builder = zent::NumericFieldBuilder<float>;
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing. They return the
        // builder by reference because the chained setters do.
        Builder& (*configure)(Builder&);
        // Its alternative also decides which branch of the loop compares the members.
        zent::NumericWidget expected;
    };
    const Case cases[] = {
        {"slider then drag",
         [](Builder& b) -> Builder& {
             // The slider's "%.2f" must not leak into the drag: given no format of its own, the
             // drag ends up with "%.3f".
             return b.useSlider(-1.0f, 1.0f, "%.2f").useDrag(0.001f, -1.0f, 1.0f);
         },
         zent::DragWidget{0.001f, -1.0f, 1.0f, "%.3f"}},
        {"drag then slider",
         [](Builder& b) -> Builder& {
             return b.useDrag(0.5f, 0.0f, 2.0f).useSlider(-1.0f, 1.0f, "%.2f");
         },
         zent::SliderWidget{-1.0f, 1.0f, "%.2f"}},
        {"slider without format", [](Builder& b) -> Builder& { return b.useSlider(0.0f, 1.0f); },
         zent::SliderWidget{0.0f, 1.0f, "%.3f"}},
        {"min above max kept", [](Builder& b) -> Builder& { return b.useSlider(3.0f, -3.0f, ""); },
         zent::SliderWidget{3.0f, -3.0f, ""}},
    };
    for (const Case& c : cases) {
        Builder builder;
        // The returned reference can be ignored, as the calls change builder itself.
        c.configure(builder);
        const auto field = builder.build();
        // Checked first because std::get throws when the variant holds another alternative, which
        // would end the test without naming the case.
        ASSERT_EQ(field->widget.index(), c.expected.index()) << c.name;
        if (const auto* drag = std::get_if<zent::DragWidget>(&c.expected)) {
            const auto& got = std::get<zent::DragWidget>(field->widget);
            EXPECT_EQ(got.speed, drag->speed) << c.name;
            EXPECT_EQ(got.min, drag->min) << c.name;
            EXPECT_EQ(got.max, drag->max) << c.name;
            EXPECT_EQ(got.format, drag->format) << c.name;
        } else {
            // Reached for every expectation that is not a drag, so a new row expecting an
            // InputWidget would throw here and needs a branch of its own.
            const auto& want = std::get<zent::SliderWidget>(c.expected);
            const auto& got = std::get<zent::SliderWidget>(field->widget);
            EXPECT_EQ(got.min, want.min) << c.name;
            EXPECT_EQ(got.max, want.max) << c.name;
            EXPECT_EQ(got.format, want.format) << c.name;
        }
    }
}

TEST(NumericFieldBuilder, BuildCopiesEverythingAndLeavesTheBuilderReusable)
{
    // Only its address matters: it must come back unchanged as userData.
    int user = 0;
    zent::NumericFieldBuilder<float> builder;
    builder.setID("look_left")
        .setLabel("Look Left")
        .setDescription("help")
        .setOffset(12)
        .setDefault(0.5)
        .useSlider(-1.0f, 1.0f, "%.2f")
        .setCallback(&numericCallback, &user);

    const auto first = builder.build();
    const auto second = builder.build();
    ASSERT_NE(first.get(), second.get());
    for (const auto* field : {first.get(), second.get()}) {
        EXPECT_EQ(field->id, "look_left");
        EXPECT_EQ(field->label, "Look Left");
        EXPECT_EQ(field->description, "help");
        EXPECT_EQ(field->offset, 12);
        // The one default fills value, editValue and defaultValue alike, which is why a new field
        // is not dirty. 0.5 is exact in binary, so comparing for equality is sound.
        EXPECT_EQ(field->value, 0.5f);
        EXPECT_EQ(field->editValue, 0.5f);
        EXPECT_EQ(field->defaultValue, 0.5f);
        EXPECT_FALSE(field->isDirty());
        EXPECT_EQ(field->callback, &numericCallback);
        EXPECT_EQ(field->userData, &user);
        EXPECT_EQ(std::get<zent::SliderWidget>(field->widget).format, "%.2f");
    }
    // Each field has its own format text.
    std::get<zent::SliderWidget>(first->widget).format = "changed";
    // Only the first field's text was changed. If the format were shared, the new text would show
    // up here or in the builder, and so in later fields.
    EXPECT_EQ(std::get<zent::SliderWidget>(second->widget).format, "%.2f");
    EXPECT_EQ(std::get<zent::SliderWidget>(builder.widget).format, "%.2f");
    EXPECT_EQ(builder.id, "look_left");
    EXPECT_EQ(builder.defaultValue, 0.5f);
}

TEST(NumericFieldBuilder, UnboundFieldNeverWritesTheRecord)
{
    // setOffset is left out on purpose, so the offset stays -1.
    const auto field = zent::NumericFieldBuilder<float>{}.setDefault(3.0f).build();
    // Starts zeroed, so a 3.0 written to the start of the record, as if the offset were 0, would
    // show in record[0].
    float record[4] = {};
    zent::ConfigCallbackData data{record, sizeof(record)};
    field->setupCallbackData(data);
    EXPECT_EQ(record[0], 0.0f);
    EXPECT_EQ(field->offset, -1);
}

TEST(BoolFieldBuilder, BuildsTheHostFieldWithAllThreeValues)
{
    // With no setDefault call, all three values must be false rather than indeterminate.
    const auto unset = zent::BoolFieldBuilder{}.setID("auto_center").build();
    EXPECT_FALSE(unset->value);
    EXPECT_FALSE(unset->defaultValue);
    EXPECT_FALSE(unset->editValue);
    EXPECT_EQ(unset->callback, nullptr);
    EXPECT_EQ(unset->offset, -1);

    int user = 0;
    zent::BoolFieldBuilder builder;
    builder.setID("center_vertically")
        .setLabel("Center vertically")
        .setDescription("help")
        .setDefault(true)
        .setOffset(40)
        .setCallback(&boolCallback, &user);
    const auto first = builder.build();
    const auto second = builder.build();
    ASSERT_NE(first.get(), second.get());
    for (const auto* field : {first.get(), second.get()}) {
        EXPECT_TRUE(field->value);
        EXPECT_TRUE(field->defaultValue);
        EXPECT_TRUE(field->editValue);
        // Follows from value and editValue both starting at the default; a builder that set only
        // one of them would yield a field already dirty.
        EXPECT_FALSE(field->isDirty());
        EXPECT_EQ(field->callback, &boolCallback);
        EXPECT_EQ(field->userData, &user);
        EXPECT_EQ(field->id, "center_vertically");
        EXPECT_EQ(field->label, "Center vertically");
        EXPECT_EQ(field->description, "help");
        EXPECT_EQ(field->offset, 40);
        EXPECT_EQ(field->configTypeID, 0u);
    }
    // Destroyed through the base's virtual destructor, as the host's field list does.
    std::unique_ptr<zent::ConfigFieldBase> owned = builder.build();
    owned.reset();
}

TEST(SelectionFieldBuilder, OptionsAccumulateAndTheDefaultIsChosenAmongThem)
{
    int user = 0;
    zent::SelectionFieldBuilder builder;
    builder.setID("rotation_style").setLabel("Rotation style").setOffset(8);
    builder.addOptions("Linear");
    // One call may add several options and mix literals with std::string. Calls append, so
    // together with the line above the list is Linear, EaseInOut, EaseOut, in that order.
    builder.addOptions("EaseInOut", std::string("EaseOut"));
    // Picks the last option rather than the first, so a field that simply fell back to its first
    // entry would fail the checks below.
    builder.setDefault("EaseOut").setCallback(&selectionCallback, &user);

    const std::vector<std::string> expected = {"Linear", "EaseInOut", "EaseOut"};
    EXPECT_EQ(builder.options, expected);
    const auto first = builder.build();
    const auto second = builder.build();
    ASSERT_NE(first.get(), second.get());
    for (const auto* field : {first.get(), second.get()}) {
        EXPECT_EQ(field->options, expected);
        EXPECT_EQ(field->defaultValue, "EaseOut");
        EXPECT_EQ(field->value, "EaseOut");
        EXPECT_EQ(field->editValue, "EaseOut");
        EXPECT_FALSE(field->isDirty());
        EXPECT_EQ(field->callback, &selectionCallback);
        EXPECT_EQ(field->userData, &user);
        EXPECT_EQ(field->id, "rotation_style");
        EXPECT_EQ(field->label, "Rotation style");
        // setDescription was never called, so the text is empty.
        EXPECT_EQ(field->description, "");
        EXPECT_EQ(field->offset, 8);
    }
    // Two builds have run by now; had either moved the options out instead of copying them, this
    // list would no longer match.
    EXPECT_EQ(builder.options, expected);
    EXPECT_EQ(builder.defaultValue, "EaseOut");
}

} // namespace
