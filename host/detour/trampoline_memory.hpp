#pragma once
// What the detours' trampolines hold of the address space, as figures for tests and
// benchmarks.

#include "zent/export.hpp"

#include <cstddef>

namespace zent::host {

struct TrampolineMemory {
    std::size_t blocks = 0; ///< mapped blocks, two pages each
    std::size_t slots = 0;  ///< slots in use: live detours, their targets' entries, parked ones
    std::size_t parked = 0; ///< trampolines of destroyed detours waiting for a hold
};

[[nodiscard]] ZENT_API TrampolineMemory trampolineMemory();

} // namespace zent::host
