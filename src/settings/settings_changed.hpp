#pragma once

#include "camera/rotation_style.hpp"

#include "zent/config_field.hpp"

#include <string_view>

namespace orvida {

/// The style a settings text names: "Linear", "EaseInOut" or "EaseOut", compared whole and
/// case-sensitively. Any other text selects Linear.
RotationStyle rotationStyleFromName(std::string_view name);

/// Change callback of the settings: hands the record in `data` to the plug-in object's rotator
/// (`plugin` is the Orvida). A record of another size than InternalConfigData is not read; the
/// callback logs it and applies nothing.
void onSettingsChanged(void* plugin, zent::ConfigCallbackData& data);

} // namespace orvida
