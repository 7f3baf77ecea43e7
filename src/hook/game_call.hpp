#pragma once

/// The game's calling convention, the Windows x64 one, for functions the game calls or that
/// stand in for the game's own. On Windows it is the default; elsewhere it must be asked for.
#if defined(_WIN32)
#define ZENT_GAME_CALL
#else
#define ZENT_GAME_CALL __attribute__((ms_abi))
#endif
