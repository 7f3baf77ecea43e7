#pragma once
// The modules (the executable and its shared libraries) loaded in the process, and what one
// plug-in library's loading brought in: a detour whose function lies in a library that the
// plug-in depends on must be led away from it before the plug-in's unloading takes it away.

#include <cstdint>
#include <string>
#include <vector>

namespace zent::host {

struct LoadedModule {
    std::uintptr_t base = 0; ///< as the detours record their function's module
    std::string name;        ///< its file, as the system's loader names it
    bool operator==(const LoadedModule&) const = default;
};

/// Every module loaded now. One file per system implements it (loaded_modules_linux.cpp,
/// loaded_modules_windows.cpp); empty when the system cannot list them.
[[nodiscard]] std::vector<LoadedModule> loadedModules();

/// The modules around one library's life, created before the library is opened and destroyed
/// after it is closed. Before closing, leadDetoursAway() leads every detour into a module that
/// the closing may take away to its target's own code: each module loaded since this was
/// created (the library, what it depends on, what it opened later) and each module that an
/// earlier plug-in's loading brought in and its unloading left (another library may have
/// held it). After closing, the detours into those of them that are still loaded lead to
/// them again, except those into the library itself, whose plug-in is gone even where its
/// code stays; those that went are never led back, whatever is loaded at their address later.
class ModulesOfALoad {
public:
    ModulesOfALoad();
    ~ModulesOfALoad();
    ModulesOfALoad(const ModulesOfALoad&) = delete;
    ModulesOfALoad& operator=(const ModulesOfALoad&) = delete;

    /// Right before the library, which holds `libraryCode` (null: not known), is closed.
    void leadDetoursAway(const void* libraryCode);

private:
    std::vector<LoadedModule> before_;
    std::vector<LoadedModule> ledAway_;
    std::uintptr_t library_ = 0;
};

} // namespace zent::host
