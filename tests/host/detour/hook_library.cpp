// A library that hooks a function with a detour of its own, as a plug-in does; the sharing
// tests load two builds of it (HOOK_ID 1 and 2) over one target and unload them in either
// order. The detour goes with the library: its owner is destroyed as the library unloads.

#include "zent/detour.hpp"
#include "zent/export.hpp"

#include <atomic>
#include <memory>

namespace {

// The target's code takes its argument in edi (System V) on every system.
using Function = int(__attribute__((sysv_abi)) *)(int);

std::atomic<Function> trampoline{nullptr};
std::unique_ptr<zent::Detour> hook;

// Calls on, then appends the library's digit to the result.
int __attribute__((sysv_abi)) hooked(int x)
{
    return trampoline.load()(x) * 10 + HOOK_ID;
}

} // namespace

ZENT_PLUGIN_EXPORT int hookInstall(void* target)
{
    hook = std::make_unique<zent::Detour>(target, reinterpret_cast<void*>(&hooked));
    if (const zent::Status status = hook->create(); status != zent::Status::Ok)
        return static_cast<int>(status);
    trampoline = reinterpret_cast<Function>(hook->trampoline);
    return static_cast<int>(hook->enable());
}
