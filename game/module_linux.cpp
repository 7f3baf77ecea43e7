#if defined(__linux__)

#include "game/standin_game.hpp"

namespace standin {

const char* moduleName()
{
    return "libstandin-game.so";
}

} // namespace standin

#endif // __linux__
