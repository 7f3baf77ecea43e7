#pragma once
// The plug-in's settings fields as the fuzz targets drive them: declared for real on a plug-in
// object, and read back as plain values that compare bit for bit.

#include "plugin/orvida.hpp"
#include "settings/internal_config_data.hpp"

#include "zent/config_field.hpp"
#include "zent/config_registration.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

/// Stops the run with a message when `condition` is false; the fuzzer records the input.
void require(bool condition, const char* what);

enum class FieldKind { Numeric, Bool, Selection };

/// What one field holds. Floats are kept as their bit patterns, so NaN equals itself and
/// -0 differs from +0.
struct FieldState {
    std::string id;
    FieldKind kind = FieldKind::Numeric;
    std::uint32_t value = 0, editValue = 0, defaultValue = 0; ///< numeric: float bits; bool: 0/1
    std::string text, editText, defaultText;                  ///< selection
    bool operator==(const FieldState&) const = default;
};

[[nodiscard]] FieldState stateOf(const zent::ConfigFieldBase& field);
[[nodiscard]] std::vector<FieldState> statesOf(const zent::ConfigRegistration& registration);

/// A settings record in comparable form: floats as bit patterns.
struct RecordState {
    std::uint32_t animationSpeed = 0;
    std::string rotationStyle;
    bool centerVertically = false;
    std::vector<std::uint32_t> lookPositions;
    bool experimentalFeatures = false;
    std::uint32_t verticalAngle = 0;
    bool autoCenter = false;
    bool operator==(const RecordState&) const = default;
};

[[nodiscard]] RecordState stateOf(const InternalConfigData& record);

/// The record that the fields fill through setupCallbackData.
[[nodiscard]] RecordState recordFrom(const zent::ConfigRegistration& registration);

[[nodiscard]] std::uint32_t floatBits(float value);

/// Silences the host's console log once; the book itself is cleared by each run.
void quietLog();

} // namespace fuzzing
