#pragma once
// Key binds: actions a plug-in declares from initKeyBinds, pressed and released by keys. The
// framework implements them (here host/keybinds).

#include "zent/export.hpp"
#include "zent/keys.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zent {

/// A plain function with the user pointer it gets back.
struct KeyAction {
    void (*function)(void* userData) = nullptr;
    void* userData = nullptr;
};

/// A key bind. Plug-ins create and fill it; the registry owns it from `add` on.
class ZENT_API KeyBind {
public:
    KeyBind() = default;
    virtual ~KeyBind();

    std::string id;
    std::string label;
    std::string description;
    const BindableKey* defaultKey = nullptr;
    const BindableKey* key = nullptr;
    /// Modifier keys that must be held with `key`; 0 for none.
    std::int32_t modifiers = 0;
    KeyAction pressAction;
    KeyAction releaseAction;
    /// The host's bookkeeping: the key went down and has not come up yet.
    bool held = false;
};

/// The host's key bind registry.
class ZENT_API KeyBinds {
public:
    KeyBinds();
    ~KeyBinds();
    KeyBinds(const KeyBinds&) = delete;
    KeyBinds& operator=(const KeyBinds&) = delete;

    /// Takes the bind; returns it, or null (leaving `bind` untouched) when it is null.
    KeyBind* add(std::unique_ptr<KeyBind>&& bind);

    /// Host side: `key` went down or up. Calls the press or release action of every bind
    /// sitting on that key, in registration order.
    void keyDown(const BindableKey* key);
    void keyUp(const BindableKey* key);
    /// Releases every bind still held, as when the window loses focus.
    void releaseAll();

    [[nodiscard]] const std::vector<std::unique_ptr<KeyBind>>& binds() const { return binds_; }

private:
    std::vector<std::unique_ptr<KeyBind>> binds_;
};

} // namespace zent
