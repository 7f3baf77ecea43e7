// Stands in for the framework's key bind registry: owns the binds plug-ins hand over and turns
// key-down / key-up events into their press and release actions. Rebinding from a settings
// window and modifier keys (`KeyBind::modifiers` is not checked) are left out.

#include "zent/keybinds.hpp"

#include <cstddef>

namespace zent {

namespace {

bool sitsOn(const KeyBind& bind, const BindableKey& key)
{
    // Compared by identity of the key rather than by address, so a bind filled with a copy of
    // a host record still fires.
    return bind.key != nullptr && bind.key->device == key.device && bind.key->code == key.code;
}

void run(const KeyAction& action)
{
    if (action.function != nullptr)
        action.function(action.userData);
}

} // namespace

// Defined here so the vtable and the destructor live in the host library: a plug-in's bind
// is destroyed by the host, through this virtual destructor.
KeyBind::~KeyBind() = default;

KeyBinds::KeyBinds() = default;
KeyBinds::~KeyBinds() = default;

KeyBind* KeyBinds::add(std::unique_ptr<KeyBind>&& bind)
{
    if (!bind)
        return nullptr;
    bind->held = false;
    binds_.push_back(std::move(bind));
    return binds_.back().get();
}

// The loops index with the count taken before the first action: an action that adds a bind
// must neither invalidate the iteration nor have the new bind react to the same event.
void KeyBinds::keyDown(const BindableKey* key)
{
    if (key == nullptr)
        return;
    const std::size_t count = binds_.size();
    for (std::size_t i = 0; i < count; ++i) {
        KeyBind& bind = *binds_[i];
        if (!sitsOn(bind, *key) || bind.held)
            continue; // an auto-repeated down does not press again
        bind.held = true;
        run(bind.pressAction);
    }
}

void KeyBinds::keyUp(const BindableKey* key)
{
    if (key == nullptr)
        return;
    const std::size_t count = binds_.size();
    for (std::size_t i = 0; i < count; ++i) {
        KeyBind& bind = *binds_[i];
        if (!sitsOn(bind, *key) || !bind.held)
            continue; // an up without its down (pressed before the window had focus)
        bind.held = false;
        run(bind.releaseAction);
    }
}

void KeyBinds::releaseAll()
{
    const std::size_t count = binds_.size();
    for (std::size_t i = 0; i < count; ++i) {
        KeyBind& bind = *binds_[i];
        if (!bind.held)
            continue;
        bind.held = false;
        run(bind.releaseAction);
    }
}

} // namespace zent
