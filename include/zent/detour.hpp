#pragma once
// The framework's inline hook of a function in the game. The framework implements it (here
// host/detour); a plug-in creates, enables and disables one.

#include "zent/export.hpp"

#include <cstdint>

namespace zent {

/// The result of a detour operation; Ok (0) is success, anything else a refusal.
enum class Status : std::int32_t {
    Ok = 0,
    NotCreated, ///< enable or disable before a successful create
    AlreadyCreated,
    DecodeFailed,           ///< the target's bytes are not whole valid instructions
    UnsupportedInstruction, ///< loop, jrcxz and the like cannot be moved
    FunctionTooShort,       ///< a return or jump ends the code before the patch fits
    JumpIntoPatch,          ///< code after the patch jumps back into the bytes it replaces
    DisplacementOutOfRange, ///< a relocated operand cannot reach its target from the trampoline
    AllocationFailed,       ///< no trampoline memory within reach of the target
    ProtectionFailed,       ///< the code page's protection could not be changed
    ThreadsNotStopped,      ///< other threads could not be held while patching
    InvalidArgument,        ///< a null target or detour
};

/// An inline hook: `target`'s first instructions are replaced by a jump to `detour`;
/// `trampoline` (filled by create) runs the original function. Destruction restores the
/// original bytes exactly and frees the trampoline.
struct ZENT_API Detour {
    Detour(void* targetFunction, void* detourFunction, void* trampolineFunction = nullptr);
    ~Detour();
    Detour(const Detour&) = delete;
    Detour& operator=(const Detour&) = delete;

    /// Decodes and relocates the target's first instructions into a trampoline within
    /// +-2 GiB of it. Does not touch the target yet.
    [[nodiscard]] Status create();
    /// Writes the jump into the target.
    [[nodiscard]] Status enable();
    /// Puts the original bytes back; the trampoline stays usable.
    [[nodiscard]] Status disable();
    [[nodiscard]] bool enabled() const;

    void* target;
    void* detour;
    void* trampoline;

private:
    struct State;
    enum class Change : int;
    Status apply(Change change);
    State* state_ = nullptr;
};

} // namespace zent
