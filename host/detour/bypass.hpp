#pragma once
// What the loader asks of the detours before it unloads a plug-in's library.

#include "zent/export.hpp"

namespace zent::host {

/// Makes every detour whose detour function lies in the module that holds `moduleCode` lead
/// to its target's own code (through its trampoline) from now on: no jump the detours wrote
/// reaches that module any more, whether its detours are removed later or cannot be. One
/// aligned store per detour; no thread is held.
ZENT_API void bypassDetoursInto(const void* moduleCode);

} // namespace zent::host
