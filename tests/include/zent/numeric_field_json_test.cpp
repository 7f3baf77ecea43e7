#include "zent/numeric_field.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using nlohmann::json;
using Field = zent::NumericField<float>;

Field fieldWith(float value, float editValue)
{
    Field field;
    field.id = "speed";
    field.value = value;
    field.editValue = editValue;
    field.defaultValue = 0.5f;
    return field;
}

TEST(NumericFieldToJson, WritesTheCommittedValueAsAnExactlyWidenedFloat)
{
    Field field = fieldWith(0.1f, 0.7f); // the edit is not applied and not saved
    json j;                              // null
    field.toJson(j);
    ASSERT_TRUE(j.is_object());
    ASSERT_EQ(j.size(), 1u);
    ASSERT_TRUE(j["speed"].is_number_float());
    EXPECT_EQ(j["speed"].get<double>(), static_cast<double>(0.1f));
    EXPECT_NE(j["speed"].get<double>(), 0.1);
    // Written out and read back, the text gives the same float.
    EXPECT_EQ(j.dump(), R"({"speed":0.10000000149011612})");
    EXPECT_EQ(json::parse(j.dump())["speed"].get<float>(), 0.1f);
}

TEST(NumericFieldToJson, ReplacesItsOwnMemberAndLeavesTheOthers)
{
    Field field = fieldWith(2.5f, 2.5f);
    json j = {{"other", "kept"}, {"speed", "a string"}, {"zeta", {1, 2}}};
    field.toJson(j);
    EXPECT_EQ(j, json::parse(R"({"other":"kept","speed":2.5,"zeta":[1,2]})"));
}

TEST(NumericFieldToJson, NonObjectTargetRaisesTypeError305AndStaysUnchanged)
{
    struct Case {
        json target;
        const char* message;
    };
    const Case cases[] = {
        {json::array({1}),
         "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
        {json("text"), "[json.exception.type_error.305] cannot use operator[] with a string "
                       "argument with string"},
        {json(3.5), "[json.exception.type_error.305] cannot use operator[] with a string argument "
                    "with number"},
        {json(true), "[json.exception.type_error.305] cannot use operator[] with a string "
                     "argument with boolean"},
    };
    for (const Case& c : cases) {
        Field field = fieldWith(1.0f, 1.0f);
        json j = c.target;
        try {
            field.toJson(j);
            ADD_FAILURE() << "no error for " << c.target.dump();
        } catch (const json::type_error& error) {
            EXPECT_EQ(error.id, 305);
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(j, c.target);
    }
}

TEST(NumericFieldFromJson, ConvertsNumbersAndBooleans)
{
    struct Case {
        json member;
        float expected;
    };
    const Case cases[] = {
        {json(true), 1.0f},
        {json(false), 0.0f},
        {json(3), 3.0f},
        {json(-7), -7.0f},
        {json(std::uint64_t{1} << 40), 1099511627776.0f},
        {json(0.25), 0.25f},
        {json(0.1), 0.1f}, // the nearest float
    };
    for (const Case& c : cases) {
        Field field = fieldWith(9.0f, 8.0f);
        field.fromJson(json{{"speed", c.member}, {"other", 4}});
        EXPECT_EQ(field.value, c.expected) << c.member.dump();
        EXPECT_EQ(field.editValue, c.expected) << c.member.dump();
        EXPECT_EQ(field.defaultValue, 0.5f);
    }
}

TEST(NumericFieldFromJson, NonObjectOrMissingMemberChangesNothing)
{
    const json sources[] = {json(),        json::array({0.25}),   json(0.25),
                            json("speed"), json{{"Speed", 0.25}}, json::object()};
    for (const json& source : sources) {
        Field field = fieldWith(9.0f, 8.0f);
        field.fromJson(source);
        EXPECT_EQ(field.value, 9.0f) << source.dump();
        EXPECT_EQ(field.editValue, 8.0f) << source.dump();
    }
}

TEST(NumericFieldFromJson, NonNumberMemberRaisesTypeError302AndKeepsTheValues)
{
    struct Case {
        json member;
        const char* message;
    };
    const Case cases[] = {
        {json("0.5"), "[json.exception.type_error.302] type must be number, but is string"},
        {json(), "[json.exception.type_error.302] type must be number, but is null"},
        {json::array({0.5}), "[json.exception.type_error.302] type must be number, but is array"},
        {json{{"v", 0.5}}, "[json.exception.type_error.302] type must be number, but is object"},
    };
    for (const Case& c : cases) {
        Field field = fieldWith(9.0f, 8.0f);
        try {
            field.fromJson(json{{"speed", c.member}});
            ADD_FAILURE() << "no error for " << c.member.dump();
        } catch (const json::type_error& error) {
            EXPECT_EQ(error.id, 302);
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(field.value, 9.0f);
        EXPECT_EQ(field.editValue, 8.0f);
    }
}

TEST(NumericFieldFromJson, RoundTripsThroughItsOwnJson)
{
    for (float value : {0.0f, -0.0f, 0.1f, -0.4207059f, 1.0e-30f, 3.4e38f}) {
        Field saved = fieldWith(value, value);
        json j;
        saved.toJson(j);
        Field loaded = fieldWith(9.0f, 9.0f);
        loaded.fromJson(json::parse(j.dump()));
        EXPECT_EQ(std::signbit(loaded.value), std::signbit(value));
        EXPECT_EQ(loaded.value, value);
    }
}

// Log lines print floats in {fmt}'s shortest form that reads back as the same float.
TEST(FloatFormatting, ShortestTextOfAFloat)
{
    EXPECT_EQ(fmt::format("{}", 1.22173f), "1.22173");
    EXPECT_EQ(fmt::format("{}", -1.22173f), "-1.22173");
    EXPECT_EQ(fmt::format("{}", 2.5f), "2.5");
    EXPECT_EQ(fmt::format("{}", 0.0f), "0");
    EXPECT_EQ(fmt::format("{}", 0.1f), "0.1");
}

} // namespace
