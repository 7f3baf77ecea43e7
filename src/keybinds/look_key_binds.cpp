#include "keybinds/look_key_binds.hpp"

#include "hook/log_line.hpp"
#include "plugin/orvida.hpp"
#include "settings/look_controls.hpp"

#include "zent/keys.hpp"

#include <array>
#include <memory>

namespace orvida {

namespace {

constexpr const char* lookKeyDescription =
    "This keybind works only when 'Experimental features' in settings is enabled";

// The host passes a bind's action nothing but the user pointer, so the position lives in
// the function: one press and one release function per position.
template <LookPosition Position> void pressLookKey(void* plugin)
{
    static_cast<Orvida*>(plugin)->rotator.onLookKeyPressed(Position);
}

template <LookPosition Position> void releaseLookKey(void* plugin)
{
    static_cast<Orvida*>(plugin)->rotator.onLookKeyReleased(Position);
}

struct LookKey {
    zent::Keyboard::Key defaultKey;
    void (*press)(void*);
    void (*release)(void*);
};

// By LookPosition; the numeric keypad laid out as the directions are.
constexpr std::array<LookKey, lookPositionCount> lookKeys = {{
    {zent::Keyboard::Numpad5, &pressLookKey<Forward>, &releaseLookKey<Forward>},
    {zent::Keyboard::Numpad9, &pressLookKey<UpRight>, &releaseLookKey<UpRight>},
    {zent::Keyboard::Numpad7, &pressLookKey<UpLeft>, &releaseLookKey<UpLeft>},
    {zent::Keyboard::Numpad6, &pressLookKey<Right>, &releaseLookKey<Right>},
    {zent::Keyboard::Numpad4, &pressLookKey<Left>, &releaseLookKey<Left>},
    {zent::Keyboard::Numpad8, &pressLookKey<UpMiddle>, &releaseLookKey<UpMiddle>},
}};

static_assert(zent::Keyboard::Numpad4 == 80 && zent::Keyboard::Numpad9 == 85,
              "the look keys' default key values");

void declareLookKeyBind(Orvida& plugin, zent::KeyBinds& keyBinds, const LookControl& look)
{
    const LookKey& keys = lookKeys[static_cast<std::size_t>(look.position)];
    auto bind = std::make_unique<zent::KeyBind>();
    bind->id = look.id;
    bind->label = look.label;
    bind->description = lookKeyDescription;
    const zent::BindableKey* key = zent::GetBindableKey(zent::AnyKey(keys.defaultKey));
    bind->defaultKey = key;
    bind->key = key;
    bind->modifiers = 0;
    bind->pressAction = {keys.press, &plugin};
    bind->releaseAction = {keys.release, &plugin};
    keyBinds.add(std::move(bind));
}

} // namespace

void declareLookKeyBinds(Orvida& plugin, zent::KeyBinds& keyBinds)
{
    try {
        for (const LookControl& look : lookControls)
            declareLookKeyBind(plugin, keyBinds, look);
    } catch (...) {
        // An exhausted allocator, most likely: no exception goes back into the host, which
        // keeps the binds added so far.
        logLine(zent::Logger::Error, "Look key binds could not all be declared");
    }
}

void Orvida::initKeyBinds(zent::KeyBinds& keyBinds)
{
    declareLookKeyBinds(*this, keyBinds);
}

} // namespace orvida
