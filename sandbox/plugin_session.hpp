#pragma once
// What every command that loads the plug-in shares: its settings folder, its log, the plug-in
// itself, and the scenario read in the loaded plug-in's words.

#include "sandbox/log_relay.hpp"
#include "sandbox/platform.hpp"
#include "sandbox/scenario.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zent::host {
class LoadedPlugin;
}

namespace sandbox {

struct CommandLine;
struct CompareSide;
struct SettingEdit;

/// Prints one of the sandbox's own messages, an error, a warning or what it did, on standard
/// error: "orvida-sandbox: message".
void printMessage(const std::string& message);

/// The scenario file's bytes; nothing, with the reason told, when it cannot be read.
[[nodiscard]] std::optional<std::string> readScenarioFile(const std::filesystem::path& file);

/// The settings folder of this run: the one given, or a temporary one that goes at exit.
struct SettingsFolder {
    std::optional<TemporaryDirectory> temporary;
    std::filesystem::path path;
};

/// The loaded plug-in with what it needs, held in the order in which it must go: the plug-in
/// first, then its log, then its settings folder.
struct PluginSession {
    SettingsFolder folder;
    LogRelay log;
    std::unique_ptr<zent::host::LoadedPlugin> plugin;

    PluginSession();
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    /// 0 once the plug-in is loaded, its log held; else the exit status, the reason told.
    int start(const CommandLine& line);
    /// The same for one run of `compare`: its settings folder, when given, is copied into a
    /// fresh temporary folder, so that the run changes nothing of it.
    int startSide(const CompareSide& side);
    /// Edits the settings fields as `--set` asks, each checked as a scenario's `set` is.
    /// 0 when every edit applied; else the exit status, the reason told.
    int applyEdits(const std::vector<SettingEdit>& edits);
};

/// A settings folder given again starts the plug-in from what an earlier run saved there.
void announceReusedSettings(const CommandLine& line, zent::host::LoadedPlugin& plugin);

/// Parses the scenario text `text` of the file `name` in the words of the session's loaded
/// plug-in and prints its errors and, unless `quiet` (they were told already), its warnings.
/// Nothing when it is refused: then the held log is dropped and `status` says how to exit.
std::optional<Scenario> parseInPluginWords(const std::string& text, const std::string& name,
                                           std::optional<double> fps, PluginSession& session,
                                           int& status, bool quiet = false);

/// Warns of every `key` event that plays while the camera plug-in's experimental features are
/// off (from their value now, through the scenario's `set`s): it plays, but the plug-in ignores
/// its look keys then. Nothing for a plug-in without that switch.
void warnOfIgnoredKeys(const Scenario& scenario, zent::host::LoadedPlugin& plugin);

} // namespace sandbox
