#if defined(__linux__)

#include "host/loader/loaded_modules.hpp"

#include "host/detour/memory.hpp"

#include <link.h>

namespace zent::host {

namespace {

struct Found {
    const void* code = nullptr; ///< an address inside the module's first segment
    std::string name;
};

int collect(dl_phdr_info* info, std::size_t, void* context)
{
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || segment.p_memsz == 0)
            continue;
        const auto at = static_cast<std::uintptr_t>(info->dlpi_addr + segment.p_vaddr);
        static_cast<std::vector<Found>*>(context)->push_back(
            {reinterpret_cast<const void*>(at), info->dlpi_name != nullptr ? info->dlpi_name : ""});
        break;
    }
    return 0;
}

} // namespace

std::vector<LoadedModule> loadedModules()
{
    std::vector<Found> found;
    dl_iterate_phdr(collect, &found);
    // The base as dladdr gives it, as the detours record it; asked outside the iteration,
    // which holds the loader's lock.
    std::vector<LoadedModule> modules;
    modules.reserve(found.size());
    for (Found& module : found)
        if (const std::uintptr_t base = os::moduleBase(module.code); base != 0)
            modules.push_back({base, std::move(module.name)});
    return modules;
}

} // namespace zent::host

#endif
