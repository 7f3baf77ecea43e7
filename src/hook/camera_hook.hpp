#pragma once

#include "hook/game_call.hpp"

#include <cstdint>
#include <string_view>

namespace orvida {

/// The first bytes of the game's camera function, the one the hook diverts.
inline constexpr std::string_view functionPattern =
    "48 83 ? ?  48 8B ?  45 32 ?  48 8B ? ? ? ? ?  48 ? ?  74";

/// The game's code that copies a look request's angles into the camera's angle pair; its
/// displacements give the game object's layout.
inline constexpr std::string_view dataPattern =
    "F3 0F 10 ? ? ? 00 00  F3 0F 10 ? ? ? 00 00  83 F8 01  75 ?  F3 0F 11 ? ? ? 00 00  "
    "F3 0F 11 ? ? ? 00 00  89 9F ? ? 00 00  E9 ? ? 00 00";

/// Finds the game's camera code, reads the two offsets and diverts the camera function to
/// hookedCameraFunction. True when the detour is enabled; every failure is logged.
///
/// A run while a detour is already enabled keeps it: the game may be inside the diverted
/// function or its trampoline at any moment, and replacing the detour would free code that
/// a call is still running. The run then only reports success. A detour left half-way by a
/// failed create or enable never diverted a call, so a later run replaces it.
bool installCameraHook();

/// The game's camera function as the detour redirects it: runs the game's own function,
/// then hands the camera request to the registered handler. Argument and result pass
/// through unchanged. Defined by the plug-in, which binds runHookedCameraFunction to the
/// rotator (hook/request_dispatch.hpp).
std::uint64_t ZENT_GAME_CALL hookedCameraFunction(void* gameObject);

} // namespace orvida
