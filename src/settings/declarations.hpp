#pragma once

#include "camera/look_position.hpp"

#include "zent/config_field.hpp"
#include "zent/config_registration.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace orvida {

class Orvida;

/// Fills the registration header and declares the plug-in's settings fields, with `plugin`
/// as the user pointer of their callbacks.
void declareSettings(Orvida& plugin, zent::ConfigRegistration& registration);

/// Stamps `field` with the registration's type id and appends it to the registration, which
/// owns it from then on.
void registerField(zent::ConfigRegistration& registration,
                   std::unique_ptr<zent::ConfigFieldBase> field);

/// Declares the slider of one look direction at `memberOffset` in the record; editing it
/// previews the direction on the camera.
void declareLookPositionField(Orvida& plugin, zent::ConfigRegistration& registration,
                              std::string_view id, std::string_view label, LookPosition position,
                              std::int64_t memberOffset);

} // namespace orvida
