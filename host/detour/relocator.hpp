#pragma once
// Reads the first instructions of a function and rewrites them to run from another address:
// the portable half of the detour. It works on a copy of the bytes and knows no system.

#include "zent/detour.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zent::host {

/// The size of the jump written over a target: `jmp rel32`.
inline constexpr std::size_t kPatchSize = 5;

/// Where one copied instruction starts, in the target and in the relocated code.
struct OffsetPair {
    std::size_t original = 0;
    std::size_t relocated = 0;
};

/// The decoded start of a function and, after relocateTo, its code for a new address.
struct ZENT_API Relocation {
    struct Piece;

    std::uintptr_t address = 0;   ///< the target
    std::size_t copiedLength = 0; ///< whole instructions the patch replaces (at least kPatchSize)
    /// The relocated code may start anywhere in [reachLow, reachHigh] and still reach every
    /// address it refers to with a 32-bit displacement (a block of up to a page assumed).
    std::uintptr_t reachLow = 0;
    std::uintptr_t reachHigh = 0;
    /// The copied instructions' starts, then {copiedLength, start of the jump back}.
    std::vector<OffsetPair> boundaries;
    std::vector<std::uint8_t> code; ///< the relocated instructions and the jump back
    std::vector<Piece> pieces;

    Relocation();
    ~Relocation();
    Relocation(Relocation&&) noexcept;
    Relocation& operator=(Relocation&&) noexcept;
};

/// Decodes whole instructions of `bytes` (a copy of the code at `address`, `available` bytes
/// of it readable) until kPatchSize bytes are covered, and checks that they can be moved and
/// that the code after them does not jump back into them.
[[nodiscard]] ZENT_API Status planRelocation(const std::uint8_t* bytes, std::size_t available,
                                             std::uintptr_t address, Relocation& plan);

/// Writes plan.code for the address `at`: RIP-relative operands and branches re-aimed, short
/// branches widened, and a jump back to the first instruction not copied.
[[nodiscard]] ZENT_API Status relocateTo(Relocation& plan, std::uintptr_t at);

} // namespace zent::host
