// Compiled for Windows only (scripts/windows-compile): the game's calling convention is the
// platform's own there, so the plug-in's marker for it must add nothing, and the replacement
// camera function must be an ordinary function of the platform.

#include "hook/camera_hook.hpp"
#include "hook/game_call.hpp"

#include <cstdint>
#include <type_traits>

#if !defined(_WIN64)
#error "this probe is built for 64-bit Windows"
#endif

#define ZENT_PROBE_TEXT(...) #__VA_ARGS__
#define ZENT_PROBE_EXPANDED(...) ZENT_PROBE_TEXT(__VA_ARGS__)

static_assert(sizeof(ZENT_PROBE_EXPANDED(ZENT_GAME_CALL)) == 1,
              "ZENT_GAME_CALL must expand to nothing on Windows x64");
static_assert(std::is_same_v<decltype(&orvida::hookedCameraFunction), std::uint64_t (*)(void*)>,
              "the replacement camera function has the platform's one calling convention");
// LLP64: the game's blocks are laid out with 32-bit ints and longs.
static_assert(sizeof(long) == 4 && sizeof(void*) == 8);
