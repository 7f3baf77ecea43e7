// Stands in for the framework's checkbox field. The JSON member is a JSON boolean; numbers
// are not taken for booleans.

#include "zent/bool_field.hpp"

#include "zent/help_marker.hpp"

#include <imgui.h>

#include <cstring>

namespace zent {

BoolField::BoolField() = default;
BoolField::~BoolField() = default;

void BoolField::applyChanges()
{
    value = editValue;
}

void BoolField::cancelChanges()
{
    editValue = value;
}

void BoolField::resetToDefault()
{
    editValue = defaultValue;
}

bool BoolField::canResetToDefault()
{
    return editValue != defaultValue;
}

bool BoolField::isDirty() const
{
    return value != editValue;
}

void BoolField::imguiRender()
{
    // The callback gets the edited value at once, before applyChanges has copied it to value.
    if (ImGui::Checkbox(label.c_str(), &editValue) && callback != nullptr)
        callback(userData, editValue);
    drawHelpMarker(description);
}

void BoolField::toJson(nlohmann::json& json)
{
    // Writes the applied value, so an edit still pending is left out.
    json[id] = value;
}

void BoolField::fromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        return;
    const auto member = json.find(id);
    if (member == json.end())
        return;
    // get throws when the member is not a boolean; reading into a local first leaves both values
    // as they were then.
    const bool loaded = member->get<bool>();
    value = loaded;
    editValue = loaded;
}

void BoolField::setupCallbackData(ConfigCallbackData& data)
{
    if (offset < 0 || data.data == nullptr)
        return;
    // Widened to 64 bits before adding, so the end of the byte cannot wrap: offset 3 needs a size
    // of at least 4.
    if (static_cast<std::uint64_t>(offset) + 1 > data.size)
        return;
    const unsigned char byte = value ? 1 : 0;
    std::memcpy(static_cast<unsigned char*>(data.data) + offset, &byte, 1);
}

} // namespace zent
