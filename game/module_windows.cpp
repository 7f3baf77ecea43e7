#include "game/standin_game.hpp"

namespace standin {

const char* moduleName()
{
    return "standin-game.dll";
}

} // namespace standin
