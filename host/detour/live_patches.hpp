#pragma once
// The host's own live patches as the code they replaced: what a look at code near a target
// must read instead of the jumps the host wrote.

#include <cstddef>
#include <cstdint>

namespace zent::host {

/// Copies the `length` bytes at `from` into `to`, each byte that a live patch of the host's
/// covers as the byte it replaced: the code as the game has it. The bytes must be readable.
/// For the detour's own operations: the caller holds the lock under which the host patches.
void copyUnpatchedCode(std::uintptr_t from, std::size_t length, std::uint8_t* to);

} // namespace zent::host
