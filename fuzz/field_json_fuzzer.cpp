// Fuzzes what each of the plug-in's twelve settings fields does with any JSON value.
//
// The input is read as JSON text, or failing that as CBOR or MessagePack, which reach values
// that text cannot hold (NaN, binary values, strings that are not UTF-8). Each field is loaded
// from the value itself and from an object holding the value under the field's id, and saved
// into a copy of the value. The only exception that may leave a field is the JSON library's
// type error (302 on load, 305 on save), and a field that raised one holds what it held.

#include "fuzz/fuzz_fields.hpp"

#include "host/logging/log_book.hpp"
#include "settings/declarations.hpp"

#include "zent/bool_field.hpp"
#include "zent/numeric_field.hpp"
#include "zent/selection_field.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace orvida;

using fuzzing::FieldKind;
using fuzzing::FieldState;
using fuzzing::require;

namespace {

nlohmann::json readValue(const std::uint8_t* data, std::size_t size)
{
    // The binary readers raise out_of_range on an absurd declared length even when told not
    // to raise: such an input is not a value, like any other that does not decode.
    try {
        auto value = nlohmann::json::parse(data, data + size, nullptr, false);
        if (!value.is_discarded())
            return value;
        value = nlohmann::json::from_cbor(data, data + size, true, false);
        if (!value.is_discarded())
            return value;
        return nlohmann::json::from_msgpack(data, data + size, true, false);
    } catch (const nlohmann::json::exception&) {
        return nlohmann::json::value_t::discarded;
    }
}

/// Equal values, NaN included: nlohmann's operator== follows the floats, and NaN != NaN.
bool sameJson(const nlohmann::json& a, const nlohmann::json& b)
{
    return nlohmann::json::to_cbor(a) == nlohmann::json::to_cbor(b);
}

/// What a field of `kind` should hold after loading `member` successfully, starting from
/// `before`; none when the member's type is one the field refuses with type error 302.
std::optional<FieldState> expectedAfterLoad(const zent::ConfigFieldBase& field, FieldState before,
                                            const nlohmann::json& member)
{
    switch (before.kind) {
    case FieldKind::Numeric: {
        float loaded;
        if (member.is_boolean())
            loaded = member.get_ref<const bool&>() ? 1.0f : 0.0f;
        else if (member.is_number_unsigned())
            loaded = static_cast<float>(member.get_ref<const std::uint64_t&>());
        else if (member.is_number_integer())
            loaded = static_cast<float>(member.get_ref<const std::int64_t&>());
        else if (member.is_number_float())
            loaded = static_cast<float>(member.get_ref<const double&>());
        else
            return std::nullopt;
        before.value = before.editValue = fuzzing::floatBits(loaded);
        return before;
    }
    case FieldKind::Bool:
        if (!member.is_boolean())
            return std::nullopt;
        before.value = before.editValue = member.get<bool>() ? 1 : 0;
        return before;
    case FieldKind::Selection: {
        if (!member.is_string())
            return std::nullopt;
        const auto& options = dynamic_cast<const zent::SelectionField&>(field).options;
        const auto& text = member.get_ref<const std::string&>();
        // A text that is not an option is refused without an error.
        if (std::find(options.begin(), options.end(), text) == options.end())
            return before;
        before.text = before.editText = text;
        return before;
    }
    }
    return std::nullopt;
}

/// Moves the field away from its default, edited and committed apart, so that a load that
/// touches only one of the two values, or a failed load that touches anything, shows.
void unsettle(zent::ConfigFieldBase& field, std::uint8_t seed)
{
    if (auto* numeric = dynamic_cast<zent::NumericField<float>*>(&field)) {
        numeric->value = static_cast<float>(seed) / 7.0f;
        numeric->editValue = -numeric->value - 1.0f;
    } else if (auto* checkbox = dynamic_cast<zent::BoolField*>(&field)) {
        checkbox->value = (seed & 1) != 0;
        checkbox->editValue = !checkbox->value;
    } else if (auto* selection = dynamic_cast<zent::SelectionField*>(&field)) {
        const auto& options = selection->options;
        selection->value = options[seed % options.size()];
        selection->editValue = options[(seed + 1u) % options.size()];
    }
}

void loadOne(zent::ConfigFieldBase& field, const nlohmann::json& json)
{
    const FieldState before = fuzzing::stateOf(field);
    const nlohmann::json* member = nullptr;
    if (json.is_object()) {
        const auto found = json.find(field.id);
        if (found != json.end())
            member = &*found;
    }
    const auto expected = member == nullptr ? std::optional<FieldState>(before)
                                            : expectedAfterLoad(field, before, *member);
    try {
        field.fromJson(json);
    } catch (const nlohmann::json::type_error& error) {
        require(error.id == 302, "a load raises type error 302 only");
        require(!expected.has_value(), "a load of an accepted type raised a type error");
        require(fuzzing::stateOf(field) == before, "a refused load changed the field");
        return;
    } catch (...) {
        require(false, "a load raised something other than the JSON library's type error");
    }
    require(expected.has_value(), "a load of a refused type raised nothing");
    require(fuzzing::stateOf(field) == *expected, "a load did not take the member as it stands");
}

void saveOne(zent::ConfigFieldBase& field, const nlohmann::json& json)
{
    const FieldState before = fuzzing::stateOf(field);
    nlohmann::json target = json;
    try {
        field.toJson(target);
    } catch (const nlohmann::json::type_error& error) {
        require(error.id == 305, "a save raises type error 305 only");
        require(!json.is_null() && !json.is_object(), "a save into an object or null failed");
        require(sameJson(target, json), "a failed save changed its target");
        require(fuzzing::stateOf(field) == before, "a failed save changed the field");
        return;
    } catch (...) {
        require(false, "a save raised something other than the JSON library's type error");
    }
    require(json.is_null() || json.is_object(), "a save into a non-object succeeded");
    require(fuzzing::stateOf(field) == before, "a save changed the field");
    // The field's member is replaced or added; every other member is left as it was.
    require(target.is_object() && target.contains(field.id), "the saved member is there");
    for (const auto& [key, value] : json.items())
        if (key != field.id)
            require(sameJson(target.at(key), value), "a save touched another member");
    const std::size_t members = json.is_object() ? json.size() : 0;
    require(target.size() == members + (json.contains(field.id) ? 0 : 1),
            "a save added more than its member");
    // What is saved loads back as the same committed value.
    auto copy = fuzzing::stateOf(field);
    loadOne(field, target);
    const auto after = fuzzing::stateOf(field);
    require(after.value == copy.value && after.text == copy.text,
            "a saved value reloads unchanged");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::quietLog();
    zent::host::logBook().clear();
    static Orvida plugin;
    // Copies of a value recurse through it; a few kilobytes reach every shape the fields
    // see without this harness itself running out of stack on a deeper one.
    if (size > 16384)
        return 0;
    const nlohmann::json value = readValue(data, size);
    if (value.is_discarded())
        return 0;

    try {
        zent::ConfigRegistration registration;
        declareSettings(plugin, registration);
        require(registration.fields.size() == 12, "twelve fields declared");
        const std::uint8_t seed = size > 0 ? data[0] : 0;
        for (auto& field : registration.fields) {
            unsettle(*field, seed);
            loadOne(*field, value);
            unsettle(*field, static_cast<std::uint8_t>(seed + 1));
            nlohmann::json wrapped = nlohmann::json::object();
            wrapped[field->id] = value;
            loadOne(*field, wrapped);
            saveOne(*field, value);
            saveOne(*field, wrapped);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "field_json_fuzzer: exception escaped: %s\n", error.what());
        std::abort();
    }
    zent::host::logBook().clear();
    return 0;
}
