#include "sandbox/plugin_fields.hpp"

#include "sandbox/find_by_id.hpp"
#include "sandbox/interrupt_cleanup.hpp"
#include "sandbox/outside_text.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"
#include "zent/bool_field.hpp"
#include "zent/numeric_field.hpp"
#include "zent/selection_field.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <type_traits>
#include <variant>

namespace sandbox {

namespace {

using NumericField = zent::NumericField<float>;

void describeWidget(FieldDescription& field, const zent::NumericWidget& widget)
{
    std::visit(
        [&](const auto& form) {
            using Form = std::decay_t<decltype(form)>;
            field.format = form.format;
            if constexpr (std::is_same_v<Form, zent::InputWidget>) {
                field.widget = "input box";
            } else {
                field.widget = std::is_same_v<Form, zent::SliderWidget> ? "slider" : "drag";
                field.min = form.min;
                field.max = form.max;
                if constexpr (std::is_same_v<Form, zent::DragWidget>)
                    field.speed = form.speed;
            }
        },
        widget);
}

FieldDescription describe(zent::ConfigFieldBase& base)
{
    FieldDescription field;
    field.id = base.id;
    field.label = base.label;
    field.help = base.description;
    if (auto* numeric = dynamic_cast<NumericField*>(&base)) {
        field.kind = FieldKind::Number;
        field.defaultText = fmt::format("{}", numeric->defaultValue);
        describeWidget(field, numeric->widget);
    } else if (auto* flag = dynamic_cast<zent::BoolField*>(&base)) {
        field.kind = FieldKind::Boolean;
        field.defaultText = flag->defaultValue ? "true" : "false";
        field.widget = "checkbox";
    } else if (auto* choice = dynamic_cast<zent::SelectionField*>(&base)) {
        field.kind = FieldKind::Choice;
        field.defaultText = nlohmann::json(choice->defaultValue).dump();
        field.options = choice->options;
        field.widget = "combo box";
    } else {
        // A field of a type of the plug-in's own: what it saves is, in a fresh settings
        // folder, its default.
        try {
            nlohmann::json saved = nlohmann::json::object();
            base.toJson(saved);
            if (const auto member = saved.find(base.id); member != saved.end())
                field.defaultText = member->dump();
        } catch (const std::exception&) {
            field.defaultText.clear(); // it cannot tell: the table shows none
        }
    }
    return field;
}

/// The yaw the plug-in's preview gives `value`, on a camera that starts far from any angle a
/// preview writes, so that a preview that does nothing is seen.
std::optional<float> previewYaw(NumericField& field, standin::Game& game, float value)
{
    constexpr float untouched = 100.0f;
    game.setCamera(untouched, 0.0f);
    field.callback(field.userData, value);
    const float yaw = game.camera().yaw;
    if (yaw == untouched)
        return std::nullopt;
    return yaw;
}

} // namespace

// Through the plug-in's own preview, so that the degrees shown are the plug-in's and not a
// copy of its unit.
void measureLookDirections(zent::host::LoadedPlugin& plugin, PluginDeclarations& declarations)
{
    if (plugin.initStatus() != 0)
        return; // without its hook the plug-in knows no camera to preview on
    standin::Game game;
    plugin.frame(1.0 / 60.0, false); // frame events unblock the plug-in
    game.step();                     // the hook now knows this game's camera
    const auto& fields = plugin.settings().registration().fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        FieldDescription& field = declarations.fields[i];
        auto* numeric = dynamic_cast<NumericField*>(fields[i].get());
        const bool isLook = std::find(declarations.bindIds.begin(), declarations.bindIds.end(),
                                      field.id) != declarations.bindIds.end();
        if (numeric == nullptr || numeric->callback == nullptr || !isLook)
            continue;
        field.defaultYaw = previewYaw(*numeric, game, numeric->defaultValue);
        if (field.min && field.max) {
            field.minYaw = previewYaw(*numeric, game, static_cast<float>(*field.min));
            field.maxYaw = previewYaw(*numeric, game, static_cast<float>(*field.max));
        }
    }
}

namespace {

/// Text fit for one cell of a Markdown table.
std::string cell(std::string_view text)
{
    std::string escaped;
    for (const char c : shown(text)) {
        if (c == '|')
            escaped += '\\';
        escaped += c == '\n' ? ' ' : c;
    }
    return escaped;
}

/// "70.0° left", "131.4° right", "straight ahead".
std::string direction(float yaw)
{
    const double degrees = static_cast<double>(yaw) * 180.0 / 3.14159265358979323846;
    if (std::fabs(degrees) < 0.05)
        return "straight ahead";
    return fmt::format("{:.1f}° {}", std::fabs(degrees), degrees > 0.0 ? "left" : "right");
}

std::string withDirection(std::string text, const std::optional<float>& yaw)
{
    if (yaw)
        text += fmt::format(" ({})", direction(*yaw));
    return text;
}

std::string typeText(const FieldDescription& field)
{
    switch (field.kind) {
    case FieldKind::Number: return "number";
    case FieldKind::Boolean: return "true or false";
    case FieldKind::Choice: {
        std::string text = "one of";
        for (std::size_t i = 0; i < field.options.size(); ++i)
            text += fmt::format("{} `\"{}\"`", i == 0 ? "" : ",", cell(field.options[i]));
        return text;
    }
    case FieldKind::Other: break;
    }
    return "JSON value";
}

/// The widget's numbers were floats; shown as the shortest text that reads back as them.
std::string floatText(double value)
{
    return fmt::format("{}", static_cast<float>(value));
}

std::string widgetText(const FieldDescription& field)
{
    std::string text = field.widget;
    if (field.min && field.max)
        text += fmt::format(" from {} to {}", withDirection(floatText(*field.min), field.minYaw),
                            withDirection(floatText(*field.max), field.maxYaw));
    if (field.speed)
        text += fmt::format(", {} a pixel", floatText(*field.speed));
    return text;
}

} // namespace

SettingApplied applySetting(zent::host::LoadedPlugin& plugin, const SetEvent& set)
{
    SettingApplied result;
    zent::host::PluginSettings& settings = plugin.settings();
    zent::ConfigFieldBase* field = findById(settings.registration().fields, set.fieldId);
    if (field == nullptr) {
        result.error = fmt::format("the plug-in has no settings field '{}'", shown(set.fieldId));
        return result;
    }
    try {
        field->fromJson(nlohmann::json{{set.fieldId, set.value}});
    } catch (const std::exception& failure) {
        result.error = fmt::format("settings field '{}' refused {}: {}", shown(set.fieldId),
                                   shown(set.value.dump()), shown(failure.what()));
        return result;
    }
    // A failed save is logged by the host too; the value still applies. An interruption waits
    // for the save, so that it neither removes the folder under it nor leaves half of it.
    const CleanupHeldOff saving;
    if (!settings.apply())
        result.saveError = settings.saveError();
    return result;
}

PluginDeclarations readDeclarations(zent::host::LoadedPlugin& plugin)
{
    PluginDeclarations declarations;
    for (const auto& field : plugin.settings().registration().fields)
        declarations.fields.push_back(describe(*field));
    for (const auto& bind : plugin.keyBinds().binds())
        declarations.bindIds.push_back(bind->id);
    return declarations;
}

Vocabulary vocabularyOf(const PluginDeclarations& declarations)
{
    Vocabulary words;
    for (const auto& field : declarations.fields)
        words.fields.push_back(
            {field.id, field.kind, field.options, field.min, field.max, field.widget});
    words.bindIds = declarations.bindIds;
    return words;
}

std::string fieldsTable(const PluginDeclarations& declarations)
{
    std::string table = "| id | label | type | default | widget and range | format | help |\n"
                        "|---|---|---|---|---|---|---|\n";
    for (const auto& field : declarations.fields)
        table += fmt::format(
            "| `{}` | {} | {} | `{}`{} | {} | {} | {} |\n", cell(field.id), cell(field.label),
            typeText(field), cell(field.defaultText),
            field.defaultYaw ? fmt::format(" ({})", direction(*field.defaultYaw)) : "",
            widgetText(field), field.format.empty() ? "" : fmt::format("`{}`", cell(field.format)),
            cell(field.help));
    return table;
}

std::string fieldsJson(const PluginDeclarations& declarations)
{
    nlohmann::json fields = nlohmann::json::array();
    const auto degrees = [](float yaw) {
        return static_cast<double>(yaw) * 180.0 / 3.14159265358979323846;
    };
    for (const auto& field : declarations.fields) {
        nlohmann::json entry;
        entry["id"] = field.id;
        entry["label"] = field.label;
        entry["help"] = field.help;
        static constexpr const char* kinds[] = {"number", "boolean", "choice", "other"};
        entry["type"] = kinds[static_cast<int>(field.kind)];
        entry["default"] = field.defaultText.empty()
                               ? nlohmann::json()
                               : nlohmann::json::parse(field.defaultText, nullptr, false);
        if (field.kind == FieldKind::Choice)
            entry["options"] = field.options;
        entry["widget"] = field.widget;
        for (const auto& [name, value] :
             {std::pair{"min", field.min}, {"max", field.max}, {"speed", field.speed}})
            if (value)
                entry[name] = *value;
        if (!field.format.empty())
            entry["format"] = field.format;
        for (const auto& [name, yaw] : {std::pair{"default_degrees", field.defaultYaw},
                                        {"min_degrees", field.minYaw},
                                        {"max_degrees", field.maxYaw}})
            if (yaw)
                entry[name] = degrees(*yaw);
        fields.push_back(std::move(entry));
    }
    // ASCII only, so that no text of the plug-in brings terminal control; a text that is not
    // UTF-8 is replaced, not refused, so that the rest still prints.
    return fields.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace sandbox
