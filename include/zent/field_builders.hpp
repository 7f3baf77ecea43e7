#pragma once
// The builders a plug-in makes its settings fields with. Inline in this header: the plug-in
// compiles them; the fields they build are the framework's or, for numbers, this interface's.

#include "zent/bool_field.hpp"
#include "zent/config_field.hpp"
#include "zent/numeric_field.hpp"
#include "zent/selection_field.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zent {

/// What every field builder carries. `Builder` is the derived builder, so that a chain of
/// setters keeps its type and can end in the builder's own setters and build(). Builders
/// validate nothing: what is set reaches the field as it stands.
template <typename Field, typename Builder, typename T> class ConfigFieldBuilderBase {
public:
    virtual ~ConfigFieldBuilderBase() = default;

    Builder& setID(std::string_view text)
    {
        id = text;
        return self();
    }
    Builder& setLabel(std::string_view text)
    {
        label = text;
        return self();
    }
    /// The help text; a field without one shows no help marker.
    Builder& setDescription(std::string_view text)
    {
        description = text;
        return self();
    }
    /// The field's default and initial value.
    Builder& setDefault(T value)
    {
        defaultValue = std::move(value);
        return self();
    }
    /// Byte offset of the field's member in the settings record.
    Builder& setOffset(std::int64_t byteOffset)
    {
        offset = byteOffset;
        return self();
    }

    std::string id;
    std::string label;
    std::string description;
    T defaultValue{};
    std::int64_t offset = -1; ///< -1: the field writes nothing into the record

protected:
    ConfigFieldBuilderBase() = default;
    ConfigFieldBuilderBase(const ConfigFieldBuilderBase&) = default;
    ConfigFieldBuilderBase& operator=(const ConfigFieldBuilderBase&) = default;

    /// The members every field takes the same way; done last in every build().
    void copyCommonInto(ConfigFieldBase& field) const
    {
        field.offset = offset;
        field.id = id;
        field.label = label;
        field.description = description;
    }

private:
    Builder& self() { return static_cast<Builder&>(*this); }
};

namespace detail {

/// Storage filled with zero bytes with `Field`'s default constructor run on it. `make` runs
/// the constructor, so a field class whose constructor is private only needs to befriend
/// the builder that calls this.
template <typename Field, typename Make> std::unique_ptr<Field> constructZeroed(Make make)
{
    void* storage = ::operator new(sizeof(Field));
    std::memset(storage, 0, sizeof(Field));
    try {
        // Deleted later through the virtual destructor, which ends in ::operator delete.
        return std::unique_ptr<Field>(make(storage));
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
}

} // namespace detail

/// Builds a NumericField. Without useSlider or useDrag the field is an input box with step 0,
/// fast step 0 and an empty format.
template <typename T>
class NumericFieldBuilder final
    : public ConfigFieldBuilderBase<NumericField<T>, NumericFieldBuilder<T>, T> {
public:
    using Callback = typename NumericField<T>::Callback;

    /// The display format of a widget that is given none.
    static constexpr const char* defaultFormat = std::is_floating_point_v<T> ? "%.3f" : "%d";

    NumericFieldBuilder() = default;
    ~NumericFieldBuilder() override = default;

    /// Replaces the widget by a slider; the last widget call wins.
    NumericFieldBuilder& useSlider(float min, float max, std::string_view format = defaultFormat)
    {
        widget = SliderWidget{min, max, std::string(format)};
        return *this;
    }
    /// Replaces the widget by a drag box with the default format; the last widget call wins.
    NumericFieldBuilder& useDrag(float speed, float min, float max)
    {
        widget = DragWidget{speed, min, max, defaultFormat};
        return *this;
    }
    NumericFieldBuilder& setCallback(Callback function, void* user)
    {
        callback = function;
        userData = user;
        return *this;
    }

    /// A new field with the builder's values; the builder is left as it was.
    [[nodiscard]] std::unique_ptr<NumericField<T>> build() const
    {
        auto field = std::make_unique<NumericField<T>>();
        field->defaultValue = this->defaultValue;
        field->editValue = this->defaultValue;
        field->value = this->defaultValue;
        field->widget = widget;
        field->callback = callback;
        field->userData = userData;
        this->copyCommonInto(*field);
        return field;
    }

    NumericWidget widget;
    Callback callback = nullptr;
    void* userData = nullptr;
};

/// Builds the framework's checkbox field.
class BoolFieldBuilder final : public ConfigFieldBuilderBase<BoolField, BoolFieldBuilder, bool> {
public:
    BoolFieldBuilder() = default;
    ~BoolFieldBuilder() override = default;

    BoolFieldBuilder& setCallback(BoolField::Callback function, void* user)
    {
        callback = function;
        userData = user;
        return *this;
    }

    /// A new field with the builder's values; the builder is left as it was.
    [[nodiscard]] std::unique_ptr<BoolField> build() const
    {
        auto field = detail::constructZeroed<BoolField>(
            [](void* storage) { return ::new (storage) BoolField(); });
        field->value = defaultValue;
        field->defaultValue = defaultValue;
        field->editValue = defaultValue;
        field->callback = callback;
        field->userData = userData;
        copyCommonInto(*field);
        return field;
    }

    BoolField::Callback callback = nullptr;
    void* userData = nullptr;
};

/// Builds the framework's combo box field. Its default must be one of the options.
class SelectionFieldBuilder final
    : public ConfigFieldBuilderBase<SelectionField, SelectionFieldBuilder, std::string> {
public:
    SelectionFieldBuilder() = default;
    ~SelectionFieldBuilder() override = default;

    /// Appends each text to the options, in argument order.
    template <typename... Texts> SelectionFieldBuilder& addOptions(Texts&&... texts)
    {
        static_assert(sizeof...(Texts) > 0, "addOptions takes at least one option");
        (options.emplace_back(std::forward<Texts>(texts)), ...);
        return *this;
    }
    SelectionFieldBuilder& setCallback(SelectionField::Callback function, void* user)
    {
        callback = function;
        userData = user;
        return *this;
    }

    /// A new field with the builder's values; the builder is left as it was.
    [[nodiscard]] std::unique_ptr<SelectionField> build() const
    {
        auto field = detail::constructZeroed<SelectionField>(
            [](void* storage) { return ::new (storage) SelectionField(); });
        field->options = options;
        field->callback = callback;
        field->userData = userData;
        // The field finds its default among its options, so they are copied first.
        field->setDefaultValue(defaultValue);
        copyCommonInto(*field);
        return field;
    }

    std::vector<std::string> options;
    SelectionField::Callback callback = nullptr;
    void* userData = nullptr;
};

} // namespace zent
