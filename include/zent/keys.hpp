#pragma once
// The keys a bind may use, by device, and GetBindableKey, which names them. The framework
// implements GetBindableKey (here host/keybinds).

#include "zent/export.hpp"

#include <cstdint>
#include <variant>

namespace zent {

// The key tables are laid out by hand, a row per group of values.
// clang-format off
struct Keyboard {
    /// Keyboard keys. 76 to 85 are the numeric keypad's 0 to 9.
    enum Key : std::int32_t {
        A = 0, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z, // 0-25
        Num0 = 26, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,                 // 26-35
        Escape = 36, LControl, LShift, LAlt, LSystem, RControl, RShift, RAlt, RSystem, Menu,
        LBracket = 46, RBracket, Semicolon, Comma, Period, Apostrophe, Slash, Backslash, Grave,
        Equal = 55, Hyphen, Space, Enter, Backspace, Tab, PageUp, PageDown, End, Home, Insert,
        Delete = 66, Add, Subtract, Multiply, Divide, Left, Right, Up, Down, Pause,   // 66-75
        Numpad0 = 76, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8,
        Numpad9 = 85,
        F1 = 86, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,                         // 86-97
        KeyCount = 98,
    };
};

struct Mouse {
    enum Button : std::int32_t { Left = 0, Right, Middle, Extra1, Extra2, ButtonCount };
};

struct Joystick {
    enum Button : std::int32_t {
        A = 0, B, X, Y, LeftBumper, RightBumper, Back, Start, Guide, LeftThumb, RightThumb,
        DpadUp, DpadRight, DpadDown, DpadLeft, ButtonCount
    };
};

// clang-format on

/// One key a bind can sit on. The host keeps one constant instance per key.
struct BindableKey {
    enum class Device : std::int32_t { Keyboard, Mouse, Joystick };
    Device device;
    std::int32_t code;
    const char* name;
};

using AnyKey = std::variant<Keyboard::Key, Mouse::Button, Joystick::Button>;

/// The host's constant record for `key`: a stable address for the process's lifetime.
/// Null for a value outside its enumeration.
ZENT_API const BindableKey* GetBindableKey(AnyKey key);

} // namespace zent
