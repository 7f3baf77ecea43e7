#pragma once
// The framework's settings field for one choice out of a list. The framework implements it
// (here host/settings); a plug-in makes one with SelectionFieldBuilder.

#include "zent/config_field.hpp"
#include "zent/export.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zent {

class SelectionFieldBuilder;

/// The framework's combo box field: one text out of a list of options, written into a
/// std::string member of the record. Made only by SelectionFieldBuilder.
class ZENT_API SelectionField : public ConfigFieldBase {
public:
    using Callback = void (*)(void* userData, const std::string& value);

    ~SelectionField() override;
    void applyChanges() override;
    void cancelChanges() override;
    void resetToDefault() override;
    bool canResetToDefault() override;
    bool isDirty() const override;
    void imguiRender() override;
    void toJson(nlohmann::json& json) override;
    void fromJson(const nlohmann::json& json) override;
    void setupCallbackData(ConfigCallbackData& data) override;

    std::vector<std::string> options;
    std::string value;
    std::string defaultValue;
    std::string editValue;
    Callback callback = nullptr;
    void* userData = nullptr;

private:
    SelectionField();
    /// Picks the default and the initial choice; the text must be one of `options`.
    void setDefaultValue(std::string_view option);
    friend class SelectionFieldBuilder;
};

} // namespace zent
