#pragma once
// The hand-written camera code (camera_code.S), as the game's C++ side calls it.

#include "game/standin_game.hpp"

extern "C" {

/// The per-frame camera function: counts the call in `object->cameraCalls` and returns the
/// new count (0 for a null object).
__attribute__((visibility("hidden"))) std::uint64_t STANDIN_GAME_CALL
standin_camera_function(standin::GameObject* object);

/// Snaps the camera to the pending look request when `pending` is exactly 1 and clears it;
/// returns 1 when it snapped. Its code takes the object in rdi (System V), so that convention
/// is declared here: Windows' own would pass it in rcx.
__attribute__((visibility("hidden"))) int __attribute__((sysv_abi))
standin_apply_look_request(standin::GameObject* object);

/// The first byte of the camera code and the byte after its last.
__attribute__((visibility("hidden"))) extern const std::uint8_t standin_camera_code_begin;
__attribute__((visibility("hidden"))) extern const std::uint8_t standin_camera_code_end;
}
