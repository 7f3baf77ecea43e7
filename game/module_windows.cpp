#if defined(_WIN32)

#include "game/standin_game.hpp"

namespace standin {

const char* moduleName()
{
    return "standin-game.dll";
}

} // namespace standin

#endif // _WIN32
