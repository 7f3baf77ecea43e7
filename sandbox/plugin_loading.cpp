/*
 * Finds the plug-in library and turns a path into a running plug-in, or into a null pointer with a
 * reason in `error`. loadPlugin first checks the path itself, so that a missing file or a folder
 * gets a plain message, and leaves only real library files to the host's loader.
 */
#include "sandbox/plugin_loading.hpp"

#include "sandbox/outside_text.hpp"
#include "sandbox/platform.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"
#include "host/pattern/scan_scope.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>

namespace sandbox {

std::filesystem::path defaultPluginPath()
{
#if defined(_WIN32)
    // Windows finds a program's DLLs beside it: the build puts them all in bin/.
    return executableDirectory() / "zent-orvida.dll";
#else
    // With the program in /opt/x/bin this gives /opt/x/lib/libzent-orvida.so; the ".." is folded
    // as text, without a look at the disk.
    return (executableDirectory() / ".." / "lib" / "libzent-orvida.so").lexically_normal();
#endif
}

std::unique_ptr<zent::host::LoadedPlugin> loadPlugin(const std::filesystem::path& library,
                                                     const std::filesystem::path& settingsDirectory,
                                                     std::string& error)
{
    std::error_code code;
    const auto status = std::filesystem::status(library, code);
    if (code) {
        error = fmt::format("cannot load the plug-in {}: {}", shown(library.string()),
                            systemReason(code.value()));
        return nullptr;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = fmt::format("cannot load the plug-in: {} is not a file", shown(library.string()));
        return nullptr;
    }
    // Must come before the plug-in is constructed, because loading also starts it and the pattern
    // scanner needs its target by then.
    zent::host::setGameModule(standin::moduleName());
    try {
        return std::make_unique<zent::host::LoadedPlugin>(
            library, zent::host::LoadedPlugin::Options{settingsDirectory});
    } catch (const std::exception& failure) {
        error =
            fmt::format("cannot load the plug-in {}: {}", shown(library.string()), failure.what());
    }
    return nullptr;
}

} // namespace sandbox
