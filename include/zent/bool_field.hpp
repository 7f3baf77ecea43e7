#pragma once
// The framework's checkbox settings field. The framework implements it (here host/settings);
// a plug-in makes one with BoolFieldBuilder.

#include "zent/config_field.hpp"
#include "zent/export.hpp"

namespace zent {

class BoolFieldBuilder;

/// The framework's checkbox field. Made only by BoolFieldBuilder.
class ZENT_API BoolField : public ConfigFieldBase {
public:
    using Callback = void (*)(void* userData, bool value);

    ~BoolField() override;
    void applyChanges() override;
    void cancelChanges() override;
    void resetToDefault() override;
    bool canResetToDefault() override;
    bool isDirty() const override;
    void imguiRender() override;
    void toJson(nlohmann::json& json) override;
    void fromJson(const nlohmann::json& json) override;
    void setupCallbackData(ConfigCallbackData& data) override;

    bool value = false;
    bool defaultValue = false;
    bool editValue = false;
    Callback callback = nullptr;
    void* userData = nullptr;

private:
    BoolField();
    friend class BoolFieldBuilder;
};

} // namespace zent
