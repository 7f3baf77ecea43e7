#pragma once
// What the loader asks of the detours around unloading a plug-in's library.

#include "zent/export.hpp"

#include <cstdint>

namespace zent::host {

/// Makes every detour whose detour function lies in the module that holds `moduleCode` lead
/// to its target's own code (through its trampoline) from now on: no jump the detours wrote
/// reaches that module any more, whether its detours are removed later or cannot be. One
/// aligned store per detour; no thread is held.
ZENT_API void bypassDetoursInto(const void* moduleCode);

/// The same for the module whose base address (as the system's loader gives it) is `module`.
void bypassDetoursIntoModule(std::uintptr_t module);

/// After an unloading that `module` survived: its live detours lead to their detour functions
/// again, as before bypassDetoursIntoModule.
void restoreDetoursIntoModule(std::uintptr_t module);

/// After an unloading that took `module` away: its detours stay led away for good, and no
/// later bypass or restoring counts them as the module's, whatever is loaded there later.
void forgetDetoursIntoModule(std::uintptr_t module);

} // namespace zent::host
