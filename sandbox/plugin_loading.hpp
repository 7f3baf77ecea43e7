#pragma once
// Puts the plug-in into the development host over the stand-in game.

#include <filesystem>
#include <memory>
#include <string>

namespace zent::host {
class LoadedPlugin;
}

namespace sandbox {

/// <folder of the program>/../lib/libzent-orvida.so
[[nodiscard]] std::filesystem::path defaultPluginPath();

/// Points the host's pattern scanner at the stand-in game, then loads and starts the plug-in
/// with its settings in `settingsDirectory`. Null with `error` set when it cannot be loaded.
[[nodiscard]] std::unique_ptr<zent::host::LoadedPlugin>
loadPlugin(const std::filesystem::path& library, const std::filesystem::path& settingsDirectory,
           std::string& error);

} // namespace sandbox
