/*
 * Checks the settings the plug-in registers through `initConfig`, first as declarations and then
 * by following their values. A field's `setupCallbackData` writes its value into an
 * `InternalConfigData` record, and the registration's `onChange` hands that record to
 * `plugin.rotator`, where the tests read the result. Previews take a shorter way: a field edited
 * in the window moves the camera through its own callback, without a record. The last test lets
 * the host's `PluginSettings` drive the whole path from a JSON file and back.
 */
#include "capture_logger.hpp"
#include "tests/support/field_window.hpp"

#include "camera/look_position.hpp"
#include "plugin/orvida.hpp"
#include "plugin/plugin_callbacks.hpp"
#include "settings/declarations.hpp"
#include "settings/internal_config_data.hpp"
#include "settings/settings_changed.hpp"

#include "host/settings/plugin_settings.hpp"
#include "zent/bool_field.hpp"
#include "zent/numeric_field.hpp"
#include "zent/selection_field.hpp"
#include "zent/type_id.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <variant>

using namespace orvida;

namespace {

using Numeric = zent::NumericField<float>;

enum class Kind { Number, Selection, Bool };

struct Expected {
    const char* id;
    const char* label;
    const char* help;
    Kind kind;
};

// Shared by the two expected fields that carry the same help text word for word.
constexpr const char* experimentalOnly = "Only work when 'Experimental features' is enabled";

// Order matters: the table is compared with the registration index by index, so a field that is
// moved or added in the plug-in must be moved or added here at the same place.
const Expected expectedFields[] = {
    {"animation_speed", "Animation speed", "Determines how fast camera rotate", Kind::Number},
    {"rotation_style", "Rotation style", "", Kind::Selection},
    {"center_vertically", "Center vertically", "", Kind::Bool},
    {"look_forward", "Look Forward", "", Kind::Number},
    {"look_up_middle", "Look Up Middle", "", Kind::Number},
    {"look_up_left", "Look Up Left", "", Kind::Number},
    {"look_up_right", "Look Up Right", "", Kind::Number},
    {"look_left", "Look Left", "", Kind::Number},
    {"look_right", "Look Right", "", Kind::Number},
    {"experimental_features", "Experimental features",
     "This turns on custom keybinds and every field below work only when this field is enabled",
     Kind::Bool},
    {"vertical_angle", "Vertical angle", experimentalOnly, Kind::Number},
    {"auto_center", "Auto-Center", experimentalOnly, Kind::Bool},
};

// GoogleTest builds a new fixture for each test, so every test starts with one `initConfig` call
// on an empty registration. `registration` is declared after `plugin` and is therefore destroyed
// first, while the plug-in that its `userData` points to still exists.
class Declarations : public ::testing::Test {
protected:
    void SetUp() override { plugin.initConfig(registration); }

    // Throws on an unknown id, so a misspelt name fails the test with that name in the message. If
    // an id occurs twice, the first one registered is returned.
    zent::ConfigFieldBase& field(const char* id)
    {
        for (auto& f : registration.fields)
            if (f->id == id)
                return *f;
        throw std::runtime_error(std::string("no field ") + id);
    }
    // The cast to a reference throws `std::bad_cast` if the field is of another kind, so callers
    // need no null check.
    Numeric& numeric(const char* id) { return dynamic_cast<Numeric&>(field(id)); }

    Orvida plugin;
    zent::ConfigRegistration registration;
};

TEST_F(Declarations, HeaderDescribesTheRecord)
{
    EXPECT_EQ(registration.dataSize, sizeof(InternalConfigData));
    EXPECT_EQ(registration.configTypeID, zent::TypeID<InternalConfigData>());
    EXPECT_EQ(registration.createRecord, &createRecord);
    EXPECT_EQ(registration.destroyRecord, &destroyRecord);
    EXPECT_EQ(registration.onChange, &onSettingsChanged);
    EXPECT_EQ(registration.userData, &plugin);
}

TEST_F(Declarations, TwelveFieldsInOrderWithTheirTextsAndKinds)
{
    // This has to be an ASSERT: the loop indexes `expectedFields` with the registration's indices
    // and would read past the table if more fields were registered.
    ASSERT_EQ(registration.fields.size(), std::size(expectedFields));
    for (std::size_t i = 0; i < registration.fields.size(); ++i) {
        const zent::ConfigFieldBase& f = *registration.fields[i];
        const Expected& e = expectedFields[i];
        EXPECT_EQ(f.id, e.id) << i;
        EXPECT_EQ(f.label, e.label) << e.id;
        EXPECT_EQ(f.description, e.help) << e.id;
        EXPECT_EQ(f.configTypeID, registration.configTypeID) << e.id;
        switch (e.kind) {
        // Casting pointers gives null on a mismatch instead of throwing, so a wrong kind is
        // reported with its id and the remaining fields are still checked.
        case Kind::Number: EXPECT_NE(dynamic_cast<const Numeric*>(&f), nullptr) << e.id; break;
        case Kind::Selection:
            EXPECT_NE(dynamic_cast<const zent::SelectionField*>(&f), nullptr) << e.id;
            break;
        case Kind::Bool:
            EXPECT_NE(dynamic_cast<const zent::BoolField*>(&f), nullptr) << e.id;
            break;
        }
    }
}

TEST_F(Declarations, DefaultsWidgetsAndCallbacks)
{
    const auto& speed = numeric("animation_speed");
    EXPECT_EQ(speed.defaultValue, 0.5f);
    // `std::get` throws if the variant holds another widget, so this line also checks that the
    // field is drawn as a slider.
    const auto& speedSlider = std::get<zent::SliderWidget>(speed.widget);
    EXPECT_EQ(speedSlider.min, 0.0f);
    EXPECT_EQ(speedSlider.max, 1.0f);
    EXPECT_EQ(speedSlider.format, "%.3f");
    EXPECT_EQ(speed.callback, nullptr);

    const auto& style = dynamic_cast<zent::SelectionField&>(field("rotation_style"));
    EXPECT_EQ(style.options, (std::vector<std::string>{"Linear", "EaseInOut", "EaseOut"}));
    EXPECT_EQ(style.defaultValue, "EaseInOut");
    EXPECT_EQ(style.value, "EaseInOut");
    EXPECT_EQ(dynamic_cast<zent::BoolField&>(field("center_vertically")).defaultValue, true);
    EXPECT_EQ(dynamic_cast<zent::BoolField&>(field("experimental_features")).defaultValue, false);
    EXPECT_EQ(dynamic_cast<zent::BoolField&>(field("auto_center")).defaultValue, false);

    // The game's own angles in settings units.
    const std::pair<const char*, float> looks[] = {
        {"look_forward", 0.0f},     {"look_up_right", 0.30432954f}, {"look_up_left", -0.12020179f},
        {"look_right", 0.5325763f}, {"look_left", -0.4207059f},     {"look_up_middle", 0.15216477f},
    };
    for (const auto& [id, value] : looks) {
        const auto& look = numeric(id);
        EXPECT_EQ(look.defaultValue, value) << id;
        // `value` is checked beside `defaultValue` because a field must already hold its default
        // before any settings are loaded.
        EXPECT_EQ(look.value, value) << id;
        const auto& slider = std::get<zent::SliderWidget>(look.widget);
        EXPECT_EQ(slider.min, -1.0f) << id;
        EXPECT_EQ(slider.max, 1.0f) << id;
        EXPECT_EQ(slider.format, "%.2f") << id;
        EXPECT_EQ(look.callback, &previewLookPosition) << id;
        EXPECT_EQ(look.userData, &plugin) << id;
    }

    const auto& vertical = numeric("vertical_angle");
    EXPECT_EQ(vertical.defaultValue, 0.0f);
    const auto& drag = std::get<zent::DragWidget>(vertical.widget);
    EXPECT_EQ(drag.speed, 0.001f);
    EXPECT_EQ(drag.min, -1.0f);
    EXPECT_EQ(drag.max, 1.0f);
    EXPECT_EQ(drag.format, "%.3f");
    EXPECT_EQ(vertical.callback, &previewVerticalAngle);
    EXPECT_EQ(vertical.userData, &plugin);
}

// Each field writes its own member: the six look fields, declared out of position order,
// cover the six elements of the look table once each.
TEST_F(Declarations, EveryFieldWritesItsOwnMember)
{
    // The set drops duplicates, so its size equals the field count only if all offsets differ. Two
    // of the twelve fields sharing a member would leave eleven.
    std::set<std::int64_t> offsets;
    for (const auto& f : registration.fields) {
        EXPECT_GE(f->offset, 0) << f->id;
        EXPECT_LT(f->offset, static_cast<std::int64_t>(sizeof(InternalConfigData))) << f->id;
        offsets.insert(f->offset);
    }
    EXPECT_EQ(offsets.size(), registration.fields.size());

    const std::pair<const char*, LookPosition> looks[] = {
        {"look_forward", Forward},  {"look_up_middle", UpMiddle}, {"look_up_left", UpLeft},
        {"look_up_right", UpRight}, {"look_left", Left},          {"look_right", Right},
    };
    for (const auto& [id, position] : looks) {
        // A new record for each look field keeps the previous field's 0.75 out of the check. The
        // other five elements are expected to be 0.0f, so a new record's look table must start at
        // zero.
        InternalConfigData record;
        auto& look = numeric(id);
        look.value = 0.75f;
        zent::ConfigCallbackData data{&record, sizeof(record)};
        look.setupCallbackData(data);
        for (int p = 0; p < lookPositionCount; ++p)
            EXPECT_EQ(record.lookPositions[static_cast<std::size_t>(p)],
                      p == position ? 0.75f : 0.0f)
                << id << " element " << p;
    }

    InternalConfigData record;
    zent::ConfigCallbackData data{&record, sizeof(record)};
    // The four values set here differ from the fields' defaults, while rotation style and vertical
    // centring keep theirs. The record must therefore show both edited and untouched values.
    numeric("animation_speed").value = 0.125f;
    numeric("vertical_angle").value = -0.5f;
    dynamic_cast<zent::BoolField&>(field("experimental_features")).value = true;
    dynamic_cast<zent::BoolField&>(field("auto_center")).value = true;
    for (const auto& f : registration.fields)
        f->setupCallbackData(data);
    EXPECT_EQ(record.animationSpeed, 0.125f);
    EXPECT_EQ(record.rotationStyle, "EaseInOut");
    EXPECT_TRUE(record.centerVertically);
    EXPECT_TRUE(record.experimentalFeatures);
    EXPECT_EQ(record.verticalAngle, -0.5f);
    EXPECT_TRUE(record.autoCenter);
}

// For finite floats of the same sign, the difference of the bit patterns counts the representable
// steps between them: 1.0f is 0x3F800000 and the next larger float is 0x3F800001, one step away.
// Across signs the count is huge, so -0.0f does not pass for 0.0f.
std::uint32_t bitsOf(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

TEST_F(Declarations, DefaultsReachTheRotatorAsTheGamesOwnSettings)
{
    // The rotator first gets values unlike the defaults expected below, so that those checks
    // cannot pass merely because the rotator started out that way.
    RotatorSettings contrast;
    contrast.animationSpeed = 0.9f;
    contrast.style = EaseOut;
    contrast.positionAngles = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
    contrast.experimental = true;
    contrast.verticalAngle = 0.7f;
    contrast.autoCenter = true;
    plugin.rotator.applySettings(contrast);

    // The record is created, filled, handed over and destroyed through the registration alone. All
    // fields must have written before `onChange` reads the record, and the rotator is inspected
    // only after the record is gone.
    void* record = registration.createRecord();
    zent::ConfigCallbackData data{record, registration.dataSize};
    for (const auto& f : registration.fields)
        f->setupCallbackData(data);
    registration.onChange(registration.userData, data);
    registration.destroyRecord(nullptr, record);

    const CameraRotator& rotator = plugin.rotator;
    EXPECT_EQ(rotator.animationSpeed, 0.5f);
    EXPECT_EQ(rotator.style, EaseInOut);
    EXPECT_TRUE(rotator.centerVertically);
    for (int p = 0; p < lookPositionCount; ++p) {
        const auto i = static_cast<std::size_t>(p);
        // Widened to signed 64 bits before subtracting: in unsigned 32 bits, a result one step
        // below the wanted one would give 4294967295 instead of -1. One step is allowed for
        // rounding when the setting is turned into radians.
        const auto got = static_cast<std::int64_t>(bitsOf(rotator.positionAngles[i]));
        const auto want = static_cast<std::int64_t>(bitsOf(gameLookAngles[i]));
        EXPECT_LE(std::abs(got - want), 1) << "position " << p;
    }
    EXPECT_FALSE(rotator.experimental);
    EXPECT_EQ(rotator.verticalAngle, 0.0f);
    EXPECT_FALSE(rotator.autoCenter);
}

TEST_F(Declarations, EachCallOfInitConfigAppendsTheFieldsAgain)
{
    // `SetUp` has already made the first call, so this second one brings the list to 24 and index
    // 12 is the first field of the second set.
    plugin.initConfig(registration);
    ASSERT_EQ(registration.fields.size(), 2 * std::size(expectedFields));
    EXPECT_EQ(registration.fields[12]->id, "animation_speed");
}

// Editing a look field in the settings window previews its direction on the camera at once;
// the speed field previews nothing.
TEST_F(Declarations, EditingAFieldPreviewsOnTheCamera)
{
    settings_test::FieldWindow gui;
    AnglePair camera{0.0f, 0.0f};
    LookRequest request{0, 0.0f, 0.0f};
    plugin.blocked = false;
    // The request gives the rotator the address of `camera`, the pair that the previews below
    // change, so it has to outlive the last drag.
    plugin.rotator.onCameraRequest(CameraRequest{&request, &camera});

    // Presses the slider at `fraction` of its width and lets go.
    auto dragSlider = [&](Numeric& f, float fraction) {
        // Filled in by `draw`, so the first frame, with the pointer away from the slider, must run
        // before `at` can be used. The next three frames hover, press and release there.
        ImVec2 at;
        auto draw = [&] {
            // Read before the field is drawn, because drawing moves the cursor on to the next
            // item.
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            at = ImVec2(origin.x + ImGui::CalcItemWidth() * fraction,
                        origin.y + ImGui::GetFrameHeight() * 0.5f);
            f.imguiRender();
        };
        gui.frame(settings_test::nowhere, false, draw);
        gui.frame(at, false, draw);
        gui.frame(at, true, draw);
        gui.frame(at, false, draw);
    };

    auto& left = numeric("look_left");
    dragSlider(left, 0.05f);
    // A press at 0.05 of the width on a range from -1 to 1 lands near -1 + 0.05 * 2 = -0.9. The
    // bound is loose because the slider's grab and padding shift the exact value.
    EXPECT_LT(left.editValue, -0.8f);
    // The slider shows two decimals and keeps the value it shows.
    EXPECT_FLOAT_EQ(left.editValue * 100.0f, std::round(left.editValue * 100.0f));
    EXPECT_EQ(camera.yaw, settingToRadians(left.editValue));
    EXPECT_EQ(left.value, -0.4207059f); // not applied
    EXPECT_FALSE(plugin.rotator.animating);

    // 0.25 serves as a marker: a preview would overwrite it, so finding it unchanged shows that
    // none ran. The blocked case below relies on the same marker.
    camera = {0.25f, 0.0f};
    dragSlider(numeric("animation_speed"), 0.9f);
    EXPECT_GT(numeric("animation_speed").editValue, 0.8f);
    EXPECT_EQ(camera.yaw, 0.25f);

    // While blocked the preview leaves the camera alone.
    plugin.blocked = true;
    dragSlider(numeric("look_right"), 0.95f);
    // The edit itself must still work while blocked; otherwise a press that missed the slider
    // would also leave the camera unchanged.
    EXPECT_GT(numeric("look_right").editValue, 0.8f);
    EXPECT_EQ(camera.yaw, 0.25f);
}

// The host's settings system loads the plug-in's fields from a real file and hands the
// record to the rotator; applying saves the numbers back as JSON numbers.
TEST_F(Declarations, HostSettingsFileReachesTheRotatorAndIsSavedBack)
{
    const auto dir = std::filesystem::path(ZENT_BUILD_DIR) / "settings-tests";
    std::filesystem::create_directories(dir);
    const auto file = dir / "zent-orvida.json";
    {
        // The inner scope closes the stream, so the text is on disk before `load` reads it. Only
        // eight of the twelve fields are given; the other four keep their defaults.
        std::ofstream out(file, std::ios::trunc);
        out << R"({"animation_speed": 0.25, "rotation_style": "EaseOut", "look_left": -1,)"
               R"( "look_right": 1, "experimental_features": true, "vertical_angle": 0.125,)"
               R"( "auto_center": true, "center_vertically": false})";
    }
    settings_test::CaptureLogger log;
    zent::host::PluginSettings settings("zent-orvida", "Orvida", file);
    // The fields go into the host's registration here, not the fixture's, but their `userData` is
    // the same plug-in, so loading reaches `plugin.rotator`.
    plugin.initConfig(settings.registration());
    settings.load();

    const CameraRotator& rotator = plugin.rotator;
    EXPECT_EQ(rotator.animationSpeed, 0.25f);
    EXPECT_EQ(rotator.style, EaseOut);
    EXPECT_FALSE(rotator.centerVertically);
    // The ends of the setting's range map to angles of opposite sign and unequal size: -1 gives
    // 2.904f and 1 gives -2.294f.
    EXPECT_EQ(rotator.positionAngles[Left], 2.904f);
    EXPECT_EQ(rotator.positionAngles[Right], -2.294f);
    EXPECT_EQ(rotator.positionAngles[Forward], 0.0f);
    EXPECT_TRUE(rotator.experimental);
    EXPECT_EQ(rotator.verticalAngle, 0.125f);
    EXPECT_TRUE(rotator.autoCenter);
    EXPECT_TRUE(log.lines.empty());

    ASSERT_TRUE(settings.apply());
    std::ifstream in(file);
    const auto saved = nlohmann::json::parse(in);
    in.close(); // Windows removes no file that is still open
    // Saving writes all twelve fields, including the four that the loaded file left out.
    EXPECT_EQ(saved.size(), 12u);
    EXPECT_TRUE(saved["animation_speed"].is_number_float());
    EXPECT_EQ(saved["animation_speed"].get<double>(), 0.25);
    // The saved number must give back the float's exact value as a double. The short decimal
    // -0.12020179 read as a double would be a slightly different number.
    EXPECT_EQ(saved["look_up_left"].get<double>(), static_cast<double>(-0.12020179f));
    EXPECT_EQ(saved["rotation_style"], "EaseOut");
    std::filesystem::remove_all(dir);
}

} // namespace
