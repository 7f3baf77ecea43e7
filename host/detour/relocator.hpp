#pragma once
// Reads the first instructions of a function and rewrites them to run from another address:
// the portable half of the detour. It works on a copy of the bytes and knows no system.

#include "host/detour/unwind.hpp"
#include "zent/detour.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zent::host {

/// The size of the jump written over a target: `jmp rel32`.
inline constexpr std::size_t patchSize = 5;

/// Where one copied instruction starts, in the target and in the relocated code.
struct OffsetPair {
    std::size_t original = 0;
    std::size_t relocated = 0;
};

/// The decoded start of a function and, after relocateTo, its code for a new address.
struct ZENT_API Relocation {
    struct Piece;

    std::uintptr_t address = 0;   ///< the target
    std::size_t copiedLength = 0; ///< whole instructions the patch replaces (at least patchSize)
    /// The relocated code may start anywhere in [reachLow, reachHigh] and still reach every
    /// address it refers to with a 32-bit displacement (a block of up to a page assumed).
    std::uintptr_t reachLow = 0;
    std::uintptr_t reachHigh = 0;
    /// The copied instructions' starts, then {copiedLength, start of the jump back}.
    std::vector<OffsetPair> boundaries;
    std::vector<std::uint8_t> code; ///< the relocated instructions and the jump back
    std::vector<Piece> pieces;
    /// A copied instruction is a call: its callee returns into the relocated code.
    bool holdsCall = false;
    /// After a refusal: the instruction it is for and its bytes (empty when no one
    /// instruction is to blame).
    std::uintptr_t refusedAt = 0;
    std::vector<std::uint8_t> refusedBytes;

    Relocation();
    ~Relocation();
    Relocation(Relocation&&) noexcept;
    Relocation& operator=(Relocation&&) noexcept;
};

/// Decodes whole instructions of `bytes` (a copy of the code at `address`, `available` bytes
/// of it readable) until patchSize bytes are covered, and checks that they can be moved and
/// that no code near them branches into them past their first byte. The `behind` bytes before
/// `bytes` are readable too (as bytes[-behind]). Each of `functions` (absolute addresses, as
/// the unwind tables give them) that starts within the bytes given is decoded from its start
/// as far as the bytes go, and refused for a direct branch (jmp, jcc, call, loop, jrcxz) into
/// the patch; the code right after the patch is decoded too. The bytes of the lookBehind
/// before the target that no function covers are read as possible jumps (EB rel8, E9 rel32),
/// since they cannot be decoded from a known start.
[[nodiscard]] ZENT_API Status planRelocation(const std::uint8_t* bytes, std::size_t available,
                                             std::uintptr_t address, Relocation& plan,
                                             std::size_t behind = 0,
                                             std::span<const CodeRange> functions = {});

/// How far before a target planRelocation reads bytes that no function covers as jumps.
inline constexpr std::size_t lookBehind = 128;

/// Writes plan.code for the address `at`: RIP-relative operands and branches re-aimed, short
/// branches widened, and a jump back to the first instruction not copied.
[[nodiscard]] ZENT_API Status relocateTo(Relocation& plan, std::uintptr_t at);

} // namespace zent::host
