/*
 * Turns a changed settings record into the rotator's own settings: a record that is missing or of
 * the wrong size is logged and ignored, otherwise names become styles and settings units become
 * radians. The result is built in a local object and handed over in one call.
 */
#include "settings/settings_changed.hpp"

#include "camera/look_position.hpp"
#include "camera/rotator_settings.hpp"
#include "hook/log_line.hpp"
#include "plugin/orvida.hpp"
#include "settings/internal_config_data.hpp"
#include "settings/rotation_style_names.hpp"

#include <fmt/format.h>

#include <cstddef>

namespace orvida {

namespace {

// Called by the host: a log line that cannot be formatted is dropped rather than thrown.
void logIgnoredRecord(const zent::ConfigCallbackData& data) noexcept
{
    // Formatting can throw, for instance when memory runs out, and an exception leaving a noexcept
    // function would end the process.
    try {
        if (data.data == nullptr)
            logLine(zent::Logger::Error, "Settings record is missing; ignored");
        else
            logLine(zent::Logger::Error,
                    fmt::format("Settings record has size {} instead of {}; ignored", data.size,
                                sizeof(InternalConfigData)));
    } catch (...) {
    }
}

} // namespace

RotationStyle rotationStyleFromName(std::string_view name)
{
    for (const RotationStyleName& entry : rotationStyleNames)
        if (name == entry.name)
            return entry.style;
    return Linear;
}

void onSettingsChanged(void* plugin, zent::ConfigCallbackData& data)
{
    if (plugin == nullptr)
        return;
    // The plug-in registers one record type; anything else would be read out of bounds.
    if (data.data == nullptr || data.size != sizeof(InternalConfigData)) {
        logIgnoredRecord(data);
        return;
    }
    const auto& record = *static_cast<const InternalConfigData*>(data.data);

    RotatorSettings settings;
    settings.animationSpeed = record.animationSpeed;
    settings.style = rotationStyleFromName(record.rotationStyle);
    settings.centerVertically = record.centerVertically;
    // Both arrays are indexed by LookPosition, so element i keeps its direction and only the unit
    // changes. The vertical angle below is stored in radians and needs no conversion.
    for (std::size_t i = 0; i < settings.positionAngles.size(); ++i)
        settings.positionAngles[i] = settingToRadians(record.lookPositions[i]);
    settings.experimental = record.experimentalFeatures;
    settings.verticalAngle = record.verticalAngle;
    settings.autoCenter = record.autoCenter;

    static_cast<Orvida*>(plugin)->rotator.applySettings(settings);
}

} // namespace orvida
