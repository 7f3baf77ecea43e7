/*
 * Checks how a settings record travels from raw memory to the camera rotator. The first tests take
 * the pieces alone: type id, empty record, member offsets and the lookup from style text to enum.
 * The fixture then gives a plugin's rotator contrasting settings, passes records to
 * onSettingsChanged and reads back the rotator's fields and the captured log lines. An accepted
 * record has to replace the contrast, while a rejected one has to leave it standing.
 */
#include "capture_logger.hpp"

#include "camera/look_position.hpp"
#include "plugin/orvida.hpp"
#include "settings/internal_config_data.hpp"
#include "settings/settings_changed.hpp"

#include "zent/type_id.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

using namespace orvida;

namespace {

TEST(SettingsTypeId, IsTheHashOfTheReferenceCompilersSignature)
{
    // FNV-1a, written out here on its own.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : std::string_view(
             "unsigned __int64 __cdecl zent::TypeID<struct InternalConfigData>(void) noexcept")) {
        // Going through signed char sign-extends the character whether or not plain char is
        // signed: a byte 0x80 would mix in 0xFFFFFFFFFFFFFF80. The signature is plain ASCII, so
        // here the high bits stay zero.
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
        hash *= 0x100000001b3ULL;
    }
    EXPECT_EQ(zent::TypeID<InternalConfigData>(), hash);
}

TEST(SettingsRecord, NewRecordIsEmptyAndDestroyTakesNull)
{
    void* raw = createRecord();
    ASSERT_NE(raw, nullptr);
    const auto& record = *static_cast<InternalConfigData*>(raw);
    EXPECT_EQ(record.animationSpeed, 0.0f);
    EXPECT_TRUE(record.rotationStyle.empty());
    EXPECT_FALSE(record.centerVertically);
    for (float look : record.lookPositions)
        EXPECT_EQ(look, 0.0f);
    EXPECT_FALSE(record.experimentalFeatures);
    EXPECT_EQ(record.verticalAngle, 0.0f);
    EXPECT_FALSE(record.autoCenter);

    static_cast<InternalConfigData*>(raw)->rotationStyle.assign(100, 'x'); // owns memory now
    int host = 0;
    // Destroying has to run the record's destructor, because releasing the block alone would leak
    // the string's buffer. Both raw and the record reference dangle from here on.
    destroyRecord(&host, raw);
    destroyRecord(&host, nullptr);
    destroyRecord(nullptr, nullptr);
}

TEST(SettingsRecord, MeasuredOffsetsMatchTheMembers)
{
    InternalConfigData record;
    auto* base = reinterpret_cast<unsigned char*>(&record);
    // recordOffset takes a generic lambda that picks a member by address; the offset added to the
    // record's first byte must land on that same member.
    EXPECT_EQ(base + recordOffset([](auto& r) { return &r.animationSpeed; }),
              reinterpret_cast<unsigned char*>(&record.animationSpeed));
    EXPECT_EQ(base + recordOffset([](auto& r) { return &r.autoCenter; }),
              reinterpret_cast<unsigned char*>(&record.autoCenter));
    for (std::size_t i = 0; i < record.lookPositions.size(); ++i)
        EXPECT_EQ(base + recordOffset([i](auto& r) { return &r.lookPositions[i]; }),
                  reinterpret_cast<unsigned char*>(&record.lookPositions[i]));
}

TEST(RotationStyleName, OnlyTheExactNamesSelectTheirStyle)
{
    struct Case {
        std::string_view name;
        RotationStyle style;
    };
    using namespace std::string_view_literals;
    // The sv literal keeps its length of 8, trailing zero included. Built from a plain char
    // pointer, the view would stop at the zero, read as the valid "EaseOut" and no longer test the
    // comparison.
    const Case cases[] = {
        {"Linear", Linear},      {"EaseInOut", EaseInOut}, {"EaseOut", EaseOut},
        {"easeinout", Linear},   {"EASEOUT", Linear},      {"EaseOut ", Linear},
        {" EaseInOut", Linear},  {"EaseIn", Linear},       {"", Linear},
        {"EaseOut\0"sv, Linear}, // a whole-string comparison sees the embedded zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(rotationStyleFromName(c.name), c.style) << '"' << c.name << '"';
}

class SettingsChanged : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings unlike any the cases below produce, so every member is seen to change.
        RotatorSettings contrast;
        contrast.animationSpeed = 0.9f;
        contrast.style = EaseOut;
        contrast.centerVertically = false;
        contrast.positionAngles = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
        contrast.experimental = true;
        contrast.verticalAngle = 0.7f;
        contrast.autoCenter = true;
        plugin.rotator.applySettings(contrast);
    }

    // Passing another size misstates the record's length while the pointer stays good, so a test
    // can provoke the size check alone.
    void deliver(InternalConfigData& record, std::uint64_t size = sizeof(InternalConfigData))
    {
        zent::ConfigCallbackData data{&record, size};
        onSettingsChanged(&plugin, data);
    }

    // Declared before the plugin, so it is constructed first and destroyed after it.
    settings_test::CaptureLogger log;
    Orvida plugin;
};

TEST_F(SettingsChanged, RecordReachesTheRotatorConverted)
{
    InternalConfigData record;
    record.animationSpeed = 0.25f;
    record.rotationStyle = "EaseInOut";
    record.centerVertically = true;
    record.lookPositions = {0.0f, 1.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                            0.5f, -0.0f};
    record.experimentalFeatures = false;
    record.verticalAngle = 0.25f;
    record.autoCenter = false;
    deliver(record);

    const CameraRotator& rotator = plugin.rotator;
    EXPECT_EQ(rotator.animationSpeed, 0.25f);
    EXPECT_EQ(rotator.style, EaseInOut);
    EXPECT_TRUE(rotator.centerVertically);
    EXPECT_EQ(rotator.positionAngles[0], 0.0f);
    // The two sides scale differently and the sign flips: 1 gives -2.294, -1 gives 2.904, and 0.5
    // gives half of the first, -1.147.
    EXPECT_EQ(rotator.positionAngles[1], -2.294f);
    EXPECT_EQ(rotator.positionAngles[2], 2.904f);
    EXPECT_EQ(rotator.positionAngles[3], 0.0f); // NaN is no direction: straight ahead
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(rotator.positionAngles[3]));
    EXPECT_EQ(rotator.positionAngles[4], -1.147f);
    EXPECT_EQ(rotator.positionAngles[5], 0.0f);
    EXPECT_FALSE(rotator.experimental);
    EXPECT_EQ(rotator.verticalAngle, 0.25f); // radians already: not converted
    EXPECT_FALSE(rotator.autoCenter);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SettingsChanged, StyleTextsMapAsNamed)
{
    const std::pair<const char*, RotationStyle> cases[] = {
        {"EaseOut", EaseOut}, {"Linear", Linear}, {"EaseInOut", EaseInOut}, {"linear", Linear}};
    // The cases share one plugin, so each starts from the style the last one left; "linear"
    // follows EaseInOut, which makes its fallback to Linear visible.
    for (const auto& [name, style] : cases) {
        InternalConfigData record;
        record.rotationStyle = name;
        deliver(record);
        EXPECT_EQ(plugin.rotator.style, style) << name;
    }
}

TEST_F(SettingsChanged, RecordOfAnotherSizeIsIgnoredWithOneLogLine)
{
    InternalConfigData record;
    record.animationSpeed = 0.1f;
    record.rotationStyle = "Linear";
    // The record itself is intact and only the stated size is one byte short, so the surviving
    // contrast values show that the size alone decides.
    deliver(record, sizeof(InternalConfigData) - 1);
    EXPECT_EQ(plugin.rotator.animationSpeed, 0.9f);
    EXPECT_EQ(plugin.rotator.style, EaseOut);
    EXPECT_EQ(plugin.rotator.positionAngles[0], 9.0f);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, zent::Logger::Error);
    EXPECT_EQ(log.lines[0].second,
              fmt::format("Settings record has size {} instead of {}; ignored",
                          sizeof(InternalConfigData) - 1, sizeof(InternalConfigData)));

    // Now the size is right and the pointer is null: again nothing is applied, and a second error
    // line is added.
    zent::ConfigCallbackData missing{nullptr, sizeof(InternalConfigData)};
    onSettingsChanged(&plugin, missing);
    EXPECT_EQ(plugin.rotator.animationSpeed, 0.9f);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].first, zent::Logger::Error);
}

} // namespace
