#pragma once
// Stands in for the framework's settings system: one plug-in's registration, its fields as
// one JSON file, the change callback, and the settings window drawn with Dear ImGui.

#include "zent/config_registration.hpp"
#include "zent/export.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace zent::host {

class ZENT_API PluginSettings {
public:
    /// `file` is this plug-in's settings file; `title` its full name, shown on the window.
    PluginSettings(std::string pluginName, std::string title, std::filesystem::path file);
    ~PluginSettings();
    PluginSettings(const PluginSettings&) = delete;
    PluginSettings& operator=(const PluginSettings&) = delete;

    /// Handed to the plug-in's initConfig, which fills it.
    ConfigRegistration& registration();

    /// Reads the file into the fields (defaults when it is missing or bad, with the reason
    /// logged), then calls onChange once.
    void load();
    /// Applies every field, saves, calls onChange. False when saving failed (logged); the
    /// edited values stay applied in memory.
    bool apply();
    void cancel();
    void resetToDefaults();
    [[nodiscard]] bool dirty() const;
    /// Builds a record, lets every field write its value, hands it to onChange, frees it.
    void notifyChanged();

    /// The settings window: every field in declaration order; Apply, Cancel, Reset.
    void drawWindow();

    [[nodiscard]] const std::string& title() const;
    [[nodiscard]] const std::filesystem::path& file() const;
    /// Why the last save failed; empty once a save has succeeded (or none has failed).
    [[nodiscard]] const std::string& saveError() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zent::host
