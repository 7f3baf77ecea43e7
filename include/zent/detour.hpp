#pragma once
// The framework's inline hook of a function in the game. The framework implements it (here
// host/detour); a plug-in creates, enables and disables one.

#include "zent/export.hpp"

#include <cstdint>
#include <memory>

namespace zent {

/// The result of a detour operation; Ok (0) is success, anything else a refusal.
enum class Status : std::int32_t {
    Ok = 0,
    NotCreated, ///< enable or disable before a successful create
    AlreadyCreated,
    DecodeFailed,           ///< the target's bytes are not whole valid instructions
    UnsupportedInstruction, ///< loop, jrcxz and the like cannot be moved
    FunctionTooShort,       ///< a return or jump ends the code before the patch fits
    JumpIntoPatch,          ///< code near the patch jumps into the bytes it replaces
    DisplacementOutOfRange, ///< a relocated operand cannot reach its target from the trampoline
    AllocationFailed,       ///< no trampoline memory within reach of the target
    ProtectionFailed,       ///< the code page's protection could not be changed
    ThreadsNotStopped,      ///< other threads could not be held while patching
    InvalidArgument,        ///< a null target or detour
    /// The target's bytes are not what the host left there: someone else (another hooking
    /// library, the game itself) has patched them since. Nothing is written over them.
    TargetPatchedElsewhere,
};

/// An inline hook: `target`'s first instructions are replaced by a jump to `detour`;
/// `trampoline` (filled by create) runs the original function. Several detours may hook one
/// target, from any number of libraries: a call passes each enabled one once, the newest
/// enabled first, each reaching the next older one through its trampoline, and the target's
/// own code once. Destroying the last restores the original bytes exactly. When the bytes
/// cannot be put back, the jump stays but leads to the target's own code, and `detour` is
/// never called again; the trampoline's memory then stays. A trampoline that a thread may
/// still be inside is freed by a later enable or disable that finds no thread there.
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

    struct State; ///< the host's side of a detour, opaque to plug-ins

private:
    // The layout is part of the interface: a plug-in allocates Detour objects itself and
    // calls only the out-of-line members, so this is one pointer, as it always was.
    std::unique_ptr<State> state_;
};

} // namespace zent
