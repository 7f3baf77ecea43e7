#pragma once
// Shared pieces of the host settings tests: a fresh directory per test, the host's log read
// back, a settings record with its plug-in-side functions, and a small integer field.

#include "host/logging/log_book.hpp"
#include "host/settings/plugin_settings.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hs {

/// The record a test plug-in registers.
struct Record {
    std::int32_t count = 0;
    std::int32_t other = 0;
    std::string style;
    bool flag = false;
};

/// What the plug-in side saw: every onChange with a copy of its record, and destroyRecord.
struct PluginSide {
    std::vector<Record> changes;
    int created = 0;
    int destroyed = 0;
    void* lastDestroyHost = nullptr;
};
PluginSide& pluginSide();

/// A plug-in's integer field: JSON integer member, a four-byte member in the record.
class IntField : public zent::ConfigFieldBase {
public:
    IntField(std::string fieldId, std::int32_t fallback, std::int64_t memberOffset);
    void applyChanges() override { value = editValue; }
    void cancelChanges() override { editValue = value; }
    void resetToDefault() override { editValue = defaultValue; }
    bool canResetToDefault() override { return editValue != defaultValue; }
    bool isDirty() const override { return value != editValue; }
    void imguiRender() override;
    void toJson(nlohmann::json& json) override { json[id] = value; }
    void fromJson(const nlohmann::json& json) override;
    void setupCallbackData(zent::ConfigCallbackData& data) override;

    std::int32_t value;
    std::int32_t defaultValue;
    std::int32_t editValue;
};

/// Records where the next field of the window begins; draws nothing and stores nothing.
class CursorMark : public zent::ConfigFieldBase {
public:
    void applyChanges() override {}
    void cancelChanges() override {}
    void resetToDefault() override {}
    bool canResetToDefault() override { return false; }
    bool isDirty() const override { return false; }
    void imguiRender() override { at = ImGui::GetCursorScreenPos(); }
    void toJson(nlohmann::json&) override {}
    void fromJson(const nlohmann::json&) override {}
    void setupCallbackData(zent::ConfigCallbackData&) override {}

    ImVec2 at{};
};

/// Fills `registration` the way a plug-in's initConfig does, without fields.
void fillHeader(zent::ConfigRegistration& registration);

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// A settings store for the file "<dir>/plugin.json", header filled, no fields yet.
    std::unique_ptr<zent::host::PluginSettings>
    makeSettings(const std::string& fileName = "plugin.json");
    IntField& addInt(zent::host::PluginSettings& settings, std::string id, std::int32_t fallback,
                     std::int64_t offset);

    void writeText(const std::filesystem::path& file, const std::string& text);
    std::string readText(const std::filesystem::path& file);
    nlohmann::json readJson(const std::filesystem::path& file);
    /// Log lines of level `level` that contain every one of `parts`.
    std::vector<std::string> logged(zent::Logger::Level level,
                                    const std::vector<std::string>& parts);
    /// Every entry of the directory, by file name.
    std::vector<std::string> directoryEntries();

    std::filesystem::path dir;
};

} // namespace hs
