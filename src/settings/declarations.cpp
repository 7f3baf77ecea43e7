/*
 * Describes the settings record to the host: the registration's header is filled first, then the
 * fields are declared, each bound to its place in the record by byte offset. Callbacks carry the
 * address of the plug-in object, which therefore has to outlive their use. Edits to the look
 * directions and the vertical angle have preview callbacks of their own, besides the change
 * callback for the whole record.
 */
#include "settings/declarations.hpp"

#include "hook/log_line.hpp"
#include "plugin/orvida.hpp"
#include "plugin/plugin_callbacks.hpp"
#include "settings/internal_config_data.hpp"
#include "settings/look_controls.hpp"
#include "settings/rotation_style_names.hpp"
#include "settings/settings_changed.hpp"

#include "zent/field_builders.hpp"
#include "zent/type_id.hpp"

#include <cstddef>
#include <tuple>
#include <utility>

namespace orvida {

namespace {

constexpr const char* experimentalOnlyHelp = "Only work when 'Experimental features' is enabled";

/// A selection field offering the rotation styles, in the order of their table.
zent::SelectionFieldBuilder rotationStyleOptions()
{
    zent::SelectionFieldBuilder builder;
    // std::apply unpacks the table into a single addOptions call with the names "Linear",
    // "EaseInOut" and "EaseOut", so a new row in the table becomes an option without a change
    // here.
    std::apply([&builder](const auto&... style) { builder.addOptions(style.name...); },
               rotationStyleNames);
    return builder;
}

void declareFields(Orvida& plugin, zent::ConfigRegistration& registration)
{
    // The offset lambdas take `auto&` because recordOffset hands them a const record. An offset
    // carries no type, so the builder's value type has to match the member it points to, here
    // float for float.
    registerField(registration,
                  zent::NumericFieldBuilder<float>{}
                      .setID("animation_speed")
                      .setLabel("Animation speed")
                      .setDescription("Determines how fast camera rotate")
                      .useSlider(0.0f, 1.0f)
                      .setOffset(recordOffset([](auto& r) { return &r.animationSpeed; }))
                      .setDefault(0.5f)
                      .build());

    // The default is a name because the record stores the style as text; rotationStyleFromName
    // maps it back to EaseInOut.
    registerField(registration,
                  rotationStyleOptions()
                      .setID("rotation_style")
                      .setLabel("Rotation style")
                      .setDefault(rotationStyleName(EaseInOut))
                      .setOffset(recordOffset([](auto& r) { return &r.rotationStyle; }))
                      .build());

    registerField(registration,
                  zent::BoolFieldBuilder{}
                      .setID("center_vertically")
                      .setLabel("Center vertically")
                      .setDefault(true)
                      .setOffset(recordOffset([](auto& r) { return &r.centerVertically; }))
                      .build());

    for (const LookControl& look : lookControls) {
        // The element comes from the position's enum value, not from the row in lookControls, so
        // reordering that table changes the order of the fields but not where their values are
        // stored. onSettingsChanged reads the array by the same index.
        const auto element = static_cast<std::size_t>(look.position);
        declareLookPositionField(
            plugin, registration, look.id, look.label, look.position,
            recordOffset([element](auto& r) { return &r.lookPositions[element]; }));
    }

    registerField(registration,
                  zent::BoolFieldBuilder{}
                      .setID("experimental_features")
                      .setLabel("Experimental features")
                      .setDescription("This turns on custom keybinds and every field below work "
                                      "only when this field is enabled")
                      .setDefault(false)
                      .setOffset(recordOffset([](auto& r) { return &r.experimentalFeatures; }))
                      .build());

    // Unlike the look directions this value is already in radians, and the preview passes it on
    // unconverted; the limits of -1 and 1 are about 57 degrees down to the sign.
    registerField(registration,
                  zent::NumericFieldBuilder<float>{}
                      .setID("vertical_angle")
                      .setLabel("Vertical angle")
                      .setDescription(experimentalOnlyHelp)
                      .setOffset(recordOffset([](auto& r) { return &r.verticalAngle; }))
                      .setDefault(0.0f)
                      .useDrag(0.001f, -1.0f, 1.0f)
                      .setCallback(&previewVerticalAngle, &plugin)
                      .build());

    // No default set: the builder's false.
    registerField(registration, zent::BoolFieldBuilder{}
                                    .setID("auto_center")
                                    .setLabel("Auto-Center")
                                    .setDescription(experimentalOnlyHelp)
                                    .setOffset(recordOffset([](auto& r) { return &r.autoCenter; }))
                                    .build());
}

} // namespace

void registerField(zent::ConfigRegistration& registration,
                   std::unique_ptr<zent::ConfigFieldBase> field)
{
    if (field == nullptr)
        return;
    // The stamp has to come before the move, which leaves `field` empty. It copies the id as it is
    // now, so the registration's own id must be set before the first field is registered.
    field->configTypeID = registration.configTypeID;
    registration.fields.push_back(std::move(field));
}

void declareLookPositionField(Orvida& plugin, zent::ConfigRegistration& registration,
                              std::string_view id, std::string_view label, LookPosition position,
                              std::int64_t memberOffset)
{
    // The game's own angle, so that at the defaults the camera turns where the game would.
    const float defaultSetting = radiansToSetting(defaultLookAngle(position));
    // The slider works in settings units, and previewLookPosition converts them: a value of 1 puts
    // the camera's yaw at about -2.294 rad. The default is converted the other way for the same
    // reason.
    registerField(registration, zent::NumericFieldBuilder<float>{}
                                    .setID(id)
                                    .setLabel(label)
                                    .setOffset(memberOffset)
                                    .setDefault(defaultSetting)
                                    .useSlider(-1.0f, 1.0f, "%.2f")
                                    .setCallback(&previewLookPosition, &plugin)
                                    .build());
}

void declareSettings(Orvida& plugin, zent::ConfigRegistration& registration)
{
    // onSettingsChanged compares the size it receives with this same sizeof and ignores a record
    // that differs. The header is complete before any field is declared, so it stands even when a
    // declaration throws.
    registration.dataSize = sizeof(InternalConfigData);
    registration.configTypeID = zent::TypeID<InternalConfigData>();
    registration.createRecord = &createRecord;
    registration.destroyRecord = &destroyRecord;
    registration.onChange = &onSettingsChanged;
    registration.userData = &plugin;
    try {
        declareFields(plugin, registration);
    } catch (...) {
        // An exhausted allocator, or the host's field refusing its values: no exception goes
        // back into the host, which keeps the fields declared so far.
        logLine(zent::Logger::Error, "Settings fields could not all be declared");
    }
}

void Orvida::initConfig(zent::ConfigRegistration& registration)
{
    declareSettings(*this, registration);
}

} // namespace orvida
