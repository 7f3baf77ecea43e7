#pragma once
// What a PluginSettings holds; shared by its registration side (plugin_settings.cpp) and its
// window (settings_window.cpp).

#include "host/settings/plugin_settings.hpp"
#include "host/settings/settings_store.hpp"

#include <set>
#include <string>

namespace zent::host {

struct PluginSettings::State {
    std::string pluginName;
    std::string title;
    SettingsStore store;
    ConfigRegistration registration{};
    std::string saveError{}; ///< the last failed save's reason, until a save succeeds
    bool reportedIncomplete = false;
    std::set<std::string> reportedDrawFailures{}; ///< fields whose drawing failed, reported once
};

} // namespace zent::host
