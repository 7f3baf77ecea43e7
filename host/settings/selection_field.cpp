// Stands in for the framework's combo box field. The JSON member is the chosen option's text;
// a text that is not among the options is reported and not taken.

#include "zent/selection_field.hpp"

#include "host/logging/log_book.hpp"
#include "zent/help_marker.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace zent {

namespace {

bool contains(const std::vector<std::string>& options, std::string_view text)
{
    return std::find(options.begin(), options.end(), text) != options.end();
}

} // namespace

SelectionField::SelectionField() = default;
SelectionField::~SelectionField() = default;

void SelectionField::setDefaultValue(std::string_view option)
{
    if (contains(options, option)) {
        defaultValue = option;
    } else {
        // The builder copies the id after this call, so the options name the field here.
        defaultValue = options.empty() ? std::string() : options.front();
        // Every text here is the plug-in's: quoted, so that none carries terminal control.
        std::vector<std::string> shown;
        for (const auto& text : options)
            shown.push_back(host::printableText(text));
        host::coreLogger().log(
            Logger::Error,
            fmt::format("Selection default \"{}\" is not one of the options \"{}\"; using \"{}\"",
                        host::printableText(option), fmt::join(shown, "\", \""),
                        host::printableText(defaultValue)));
    }
    value = defaultValue;
    editValue = defaultValue;
}

void SelectionField::applyChanges()
{
    value = editValue;
}

void SelectionField::cancelChanges()
{
    editValue = value;
}

void SelectionField::resetToDefault()
{
    editValue = defaultValue;
}

bool SelectionField::canResetToDefault()
{
    return editValue != defaultValue;
}

bool SelectionField::isDirty() const
{
    return value != editValue;
}

void SelectionField::imguiRender()
{
    bool changed = false;
    if (ImGui::BeginCombo(label.c_str(), editValue.c_str(), 0)) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            const bool selected = options[i] == editValue;
            // Options are told apart by position, so equal texts do not share an identity.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(options[i].c_str(), selected) && !selected) {
                editValue = options[i];
                changed = true;
            }
            if (selected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (changed && callback != nullptr)
        callback(userData, editValue);
    drawHelpMarker(description);
}

void SelectionField::toJson(nlohmann::json& json)
{
    json[id] = value;
}

void SelectionField::fromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        return;
    const auto member = json.find(id);
    if (member == json.end())
        return;
    auto loaded = member->get<std::string>();
    if (!contains(options, loaded)) {
        host::coreLogger().log(
            Logger::Warning,
            fmt::format("Settings field \"{}\": \"{}\" is not one of its options; keeping \"{}\"",
                        host::printableText(id), host::printableText(loaded),
                        host::printableText(value)));
        return;
    }
    value = loaded;
    editValue = std::move(loaded);
}

void SelectionField::setupCallbackData(ConfigCallbackData& data)
{
    if (offset < 0 || data.data == nullptr)
        return;
    if (static_cast<std::uint64_t>(offset) + sizeof(std::string) > data.size)
        return;
    auto* const address = static_cast<unsigned char*>(data.data) + offset;
    // The record's createRecord constructed a std::string there; a misaligned offset cannot
    // be one, so nothing is written.
    if (reinterpret_cast<std::uintptr_t>(address) % alignof(std::string) != 0)
        return;
    *std::launder(reinterpret_cast<std::string*>(address)) = value;
}

} // namespace zent
