#pragma once
// Stands in for the framework's plug-in loader: opens a plug-in library, creates the plug-in
// through CreatePlugin, starts it in the framework's order and delivers its frame events.

#include "host/logging/log_book.hpp"
#include "host/settings/plugin_settings.hpp"

#include "zent/events.hpp"
#include "zent/export.hpp"
#include "zent/keybinds.hpp"
#include "zent/plugin.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace zent::host {

/// One loaded plug-in, from its library's opening to its unloading.
class ZENT_API LoadedPlugin {
public:
    struct Options {
        std::filesystem::path settingsDirectory; ///< where "<name>.json" lives
    };

    /// Opens `library` and starts its plug-in: init, initConfig (then its settings are
    /// loaded and onChange called once), initKeyBinds, initEvents. Throws
    /// std::runtime_error naming the file when the library or its entry point is missing.
    LoadedPlugin(const std::filesystem::path& library, Options options);
    /// Destroys the plug-in through its virtual destructor, then unloads the library.
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    /// init's status: 0, or 2 when the plug-in runs without its hook.
    [[nodiscard]] std::int32_t initStatus() const;
    [[nodiscard]] Plugin& plugin();
    [[nodiscard]] const PluginInfo& info();
    [[nodiscard]] PluginSettings& settings();
    [[nodiscard]] KeyBinds& keyBinds();
    [[nodiscard]] NamedLogger& logger();

    /// Delivers one frame event to the plug-in's frame callbacks.
    void frame(double elapsed, bool blocked);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zent::host
