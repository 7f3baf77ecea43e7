#include "host/loader/loaded_modules.hpp"

#include "host/detour/bypass.hpp"
#include "host/detour/memory.hpp"

#include <algorithm>
#include <mutex>
#include <new>

namespace zent::host {

namespace {

bool holds(const std::vector<LoadedModule>& modules, const LoadedModule& module)
{
    return std::find(modules.begin(), modules.end(), module) != modules.end();
}

// Modules that some plug-in's loading brought in and that outlived its unloading: a later
// unloading (of another plug-in that shares them) may take them away.
struct Survivors {
    std::mutex mutex;
    std::vector<LoadedModule> modules;
};

Survivors& survivors()
{
    static Survivors instance;
    return instance;
}

} // namespace

ModulesOfALoad::ModulesOfALoad() : before_(loadedModules())
{
}

// Both run from destructors: out of memory, the safe side is taken. Before unloading, the
// library itself and the modules listed so far are led away; after it, the modules led away
// stay so, as for a module that went.
void ModulesOfALoad::leadDetoursAway(const void* libraryCode)
{
    if (libraryCode != nullptr) {
        library_ = os::moduleBase(libraryCode);
        bypassDetoursIntoModule(library_);
    }
    try {
        const std::vector<LoadedModule> now = loadedModules();
        Survivors& left = survivors();
        const std::scoped_lock lock(left.mutex);
        for (const LoadedModule& module : now)
            if (!holds(before_, module) || holds(left.modules, module))
                ledAway_.push_back(module);
    } catch (const std::bad_alloc&) {
    }
    for (const LoadedModule& module : ledAway_)
        bypassDetoursIntoModule(module.base);
}

ModulesOfALoad::~ModulesOfALoad()
{
    if (ledAway_.empty())
        return;
    try {
        const std::vector<LoadedModule> after = loadedModules();
        Survivors& left = survivors();
        const std::scoped_lock lock(left.mutex);
        for (const LoadedModule& module : ledAway_) {
            const auto known = std::find(left.modules.begin(), left.modules.end(), module);
            if (holds(after, module)) {
                if (known == left.modules.end())
                    left.modules.push_back(module);
                if (module.base == library_)
                    forgetDetoursIntoModule(module.base);
                else
                    restoreDetoursIntoModule(module.base);
            } else {
                forgetDetoursIntoModule(module.base);
                if (known != left.modules.end())
                    left.modules.erase(known);
            }
        }
    } catch (const std::bad_alloc&) {
    }
}

} // namespace zent::host
