#include "game/standin_game.hpp"

namespace standin {

const char* moduleName()
{
    return "libstandin-game.so";
}

} // namespace standin
