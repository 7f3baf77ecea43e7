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
#include <mutex>
#include <string>

namespace zent::host {

/// One loaded plug-in, from its library's opening to its unloading.
class ZENT_API LoadedPlugin {
public:
    struct Options {
        std::filesystem::path settingsDirectory; ///< where "<name>.json" lives
        /// The lock that serialises every call into the plug-in; null gives the plug-in a lock
        /// of its own. Pass one that outlives this object when the game's frames run on
        /// another thread and across unloading and reloading (see entryLock()).
        std::recursive_mutex* entryLock = nullptr;
    };

    /// Opens `library` and starts its plug-in: init, initConfig (then its settings are
    /// loaded and onChange called once), initKeyBinds, initEvents. Throws
    /// std::runtime_error naming the file when the library or its entry point is missing.
    /// Holds entryLock() throughout.
    LoadedPlugin(const std::filesystem::path& library, Options options);
    /// Destroys the plug-in through its virtual destructor, then unloads the library, holding
    /// entryLock() throughout.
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

    /// Delivers one frame event to the plug-in's frame callbacks, holding entryLock().
    void frame(double elapsed, bool blocked);

    /// The plug-in's entry points share its state without synchronisation, so they must not
    /// overlap: the start-up, frame events and destruction take this lock themselves; hold it
    /// around calls through settings() (loading, applying, drawing the window with its
    /// previews) and keyBinds() (key events) whenever another thread may call in too; and hold
    /// it around each game frame, whose call of the diverted camera function runs plug-in code.
    /// Recursive, so a holder may call frame().
    [[nodiscard]] std::recursive_mutex& entryLock() const { return *entryLock_; }

private:
    struct State;
    std::unique_ptr<std::recursive_mutex> ownEntryLock_;
    std::recursive_mutex* entryLock_;
    std::unique_ptr<State> state_;
};

} // namespace zent::host
