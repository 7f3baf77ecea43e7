/*
 * Turns live settings fields and settings records into plain values that compare with ==, and ends
 * the process when a check fails. One path reads the current, edit and default values out of each
 * field; the other has the fields write into a fresh record and converts that. Both send floats
 * through the same bit conversion.
 */
#include "fuzz/fuzz_fields.hpp"

#include "host/logging/log_book.hpp"

#include "zent/bool_field.hpp"
#include "zent/numeric_field.hpp"
#include "zent/selection_field.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orvida;

namespace fuzzing {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        // Ends the process without running destructors, so cleanup owned by live objects does not
        // happen.
        std::abort();
    }
}

std::uint32_t floatBits(float value)
{
    // Copies the representation rather than converting the number: 1.5f gives 0x3FC00000, where a
    // cast would give 1.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

FieldState stateOf(const zent::ConfigFieldBase& field)
{
    // Members that the field's kind does not use keep their zero or empty defaults, so they never
    // make two states differ.
    FieldState state;
    state.id = field.id;
    if (const auto* numeric = dynamic_cast<const zent::NumericField<float>*>(&field)) {
        state.kind = FieldKind::Numeric;
        state.value = floatBits(numeric->value);
        state.editValue = floatBits(numeric->editValue);
        state.defaultValue = floatBits(numeric->defaultValue);
    } else if (const auto* checkbox = dynamic_cast<const zent::BoolField*>(&field)) {
        state.kind = FieldKind::Bool;
        state.value = checkbox->value ? 1 : 0;
        state.editValue = checkbox->editValue ? 1 : 0;
        state.defaultValue = checkbox->defaultValue ? 1 : 0;
    } else if (const auto* selection = dynamic_cast<const zent::SelectionField*>(&field)) {
        state.kind = FieldKind::Selection;
        state.text = selection->value;
        state.editText = selection->editValue;
        state.defaultText = selection->defaultValue;
    } else {
        require(false, "a settings field of an unknown class");
    }
    return state;
}

std::vector<FieldState> statesOf(const zent::ConfigRegistration& registration)
{
    std::vector<FieldState> states;
    // Keeps registration order, so comparing two results also compares the order of the fields.
    for (const auto& field : registration.fields)
        states.push_back(stateOf(*field));
    return states;
}

RecordState stateOf(const InternalConfigData& record)
{
    RecordState state;
    state.animationSpeed = floatBits(record.animationSpeed);
    state.rotationStyle = record.rotationStyle;
    state.centerVertically = record.centerVertically;
    for (const float look : record.lookPositions)
        state.lookPositions.push_back(floatBits(look));
    state.experimentalFeatures = record.experimentalFeatures;
    state.verticalAngle = floatBits(record.verticalAngle);
    state.autoCenter = record.autoCenter;
    return state;
}

RecordState recordFrom(const zent::ConfigRegistration& registration)
{
    // Value-initialised, so a member that no field writes still reads as a definite value.
    InternalConfigData record{};
    zent::ConfigCallbackData data{&record, sizeof record};
    for (const auto& field : registration.fields)
        field->setupCallbackData(data);
    return stateOf(record);
}

void quietLog()
{
    // The initialiser runs on the first call only; later calls leave the sink as it is.
    static const bool done = [] {
        zent::host::logBook().setSink({});
        return true;
    }();
    (void)done;
}

} // namespace fuzzing
