#pragma once
// The settings field for a number, drawn as an input box, a drag or a slider. Inline in this
// header: a plug-in compiles it; a plug-in makes one with NumericFieldBuilder.

#include "zent/config_field.hpp"
#include "zent/help_marker.hpp"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

namespace zent {

/// A text box. Dear ImGui draws its "-" and "+" step buttons whenever it is given the steps,
/// which the field always does, so they are there even while both steps are 0.
struct InputWidget {
    float step = 0.0f;
    float stepFast = 0.0f;
    std::string format;
};

/// A box the user drags sideways; `speed` is the change per pixel.
struct DragWidget {
    float speed = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
    std::string format;
};

/// A slider between `min` and `max`.
struct SliderWidget {
    float min = 0.0f;
    float max = 0.0f;
    std::string format;
};

/// How a numeric field is drawn. `format` is a printf-style display format, given to the
/// widget unchanged.
using NumericWidget = std::variant<InputWidget, DragWidget, SliderWidget>;

/// A settings field for one number of the settings record. The widget edits `editValue`;
/// `value` is what is saved and handed to the record. Built by NumericFieldBuilder.
template <typename T> class NumericField : public ConfigFieldBase {
    // The widget parameters are floats, which the widgets read as values of the data type.
    static_assert(std::is_same_v<T, float>, "NumericField is made for float values");

public:
    /// Called with the new edited value on every frame in which the widget changes it.
    using Callback = void (*)(void* userData, T value);

    NumericField() = default;
    ~NumericField() override = default;

    void applyChanges() override { value = editValue; }
    void cancelChanges() override { editValue = value; }
    void resetToDefault() override { editValue = defaultValue; }
    // Written as !(a == b): a NaN on either side counts as a difference, +0 and -0 do not.
    bool canResetToDefault() override { return !(editValue == defaultValue); }
    bool isDirty() const override { return !(value == editValue); }

    /// Draws the widget, then the "(?)" help marker with its tooltip when there is a
    /// description.
    void imguiRender() override
    {
        const bool changed = std::visit([&](auto& form) { return drawWidget(form); }, widget);
        if (changed && callback != nullptr)
            callback(userData, editValue);
        drawHelpMarker(description);
    }

    /// Stores the committed value under `id` as a floating-point number.
    void toJson(nlohmann::json& json) override
    {
        // Widened exactly: the saved text reads back as the same float.
        json[id] = static_cast<double>(value);
    }

    /// Takes the member `id` when `json` is an object that has it. Booleans count as 0 and 1.
    void fromJson(const nlohmann::json& json) override
    {
        if (!json.is_object())
            return;
        const auto member = json.find(id);
        if (member == json.end())
            return;
        const T loaded = member->template get<T>();
        value = loaded;
        editValue = loaded;
    }

    /// Copies the committed value into the record when its bytes fit inside it.
    void setupCallbackData(ConfigCallbackData& data) override
    {
        if (offset < 0 || data.data == nullptr)
            return;
        if (static_cast<std::uint64_t>(offset) + sizeof(T) > data.size)
            return;
        std::memcpy(static_cast<unsigned char*>(data.data) + offset, &value, sizeof(T));
    }

    Callback callback = nullptr;
    void* userData = nullptr;
    T value{};
    T defaultValue{};
    T editValue{};
    NumericWidget widget;

private:
    static_assert(ImGuiDataType_Float == 8, "the float data type code the widgets expect");

    bool drawWidget(InputWidget& form)
    {
        return ImGui::InputScalar(label.c_str(), ImGuiDataType_Float, &editValue, &form.step,
                                  &form.stepFast, form.format.c_str(), ImGuiInputTextFlags{0});
    }
    bool drawWidget(DragWidget& form)
    {
        return ImGui::DragScalar(label.c_str(), ImGuiDataType_Float, &editValue, form.speed,
                                 &form.min, &form.max, form.format.c_str(), ImGuiSliderFlags{0});
    }
    bool drawWidget(SliderWidget& form)
    {
        return ImGui::SliderScalar(label.c_str(), ImGuiDataType_Float, &editValue, &form.min,
                                   &form.max, form.format.c_str(), ImGuiSliderFlags{0});
    }
};

} // namespace zent
