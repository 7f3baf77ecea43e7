#pragma once

#include "zent/keybinds.hpp"

namespace orvida {

class Orvida;

/// Adds the six look key binds, with `plugin` as the user pointer of their actions.
void declareLookKeyBinds(Orvida& plugin, zent::KeyBinds& keyBinds);

} // namespace orvida
