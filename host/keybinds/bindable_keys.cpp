// Stands in for the framework's table of bindable keys: one constant record per keyboard key,
// mouse button and joystick button, with the name a settings window shows. Device-specific
// key codes (scan codes, virtual keys) are left to whoever turns platform input into these.

#include "zent/keys.hpp"

#include <array>
#include <cstddef>

namespace zent {

namespace {

using Device = BindableKey::Device;

constexpr BindableKey keyboard(Keyboard::Key key, const char* name)
{
    return {Device::Keyboard, key, name};
}

constexpr std::array<BindableKey, Keyboard::KeyCount> keyboardKeys{{
    keyboard(Keyboard::A, "A"),
    keyboard(Keyboard::B, "B"),
    keyboard(Keyboard::C, "C"),
    keyboard(Keyboard::D, "D"),
    keyboard(Keyboard::E, "E"),
    keyboard(Keyboard::F, "F"),
    keyboard(Keyboard::G, "G"),
    keyboard(Keyboard::H, "H"),
    keyboard(Keyboard::I, "I"),
    keyboard(Keyboard::J, "J"),
    keyboard(Keyboard::K, "K"),
    keyboard(Keyboard::L, "L"),
    keyboard(Keyboard::M, "M"),
    keyboard(Keyboard::N, "N"),
    keyboard(Keyboard::O, "O"),
    keyboard(Keyboard::P, "P"),
    keyboard(Keyboard::Q, "Q"),
    keyboard(Keyboard::R, "R"),
    keyboard(Keyboard::S, "S"),
    keyboard(Keyboard::T, "T"),
    keyboard(Keyboard::U, "U"),
    keyboard(Keyboard::V, "V"),
    keyboard(Keyboard::W, "W"),
    keyboard(Keyboard::X, "X"),
    keyboard(Keyboard::Y, "Y"),
    keyboard(Keyboard::Z, "Z"),
    keyboard(Keyboard::Num0, "0"),
    keyboard(Keyboard::Num1, "1"),
    keyboard(Keyboard::Num2, "2"),
    keyboard(Keyboard::Num3, "3"),
    keyboard(Keyboard::Num4, "4"),
    keyboard(Keyboard::Num5, "5"),
    keyboard(Keyboard::Num6, "6"),
    keyboard(Keyboard::Num7, "7"),
    keyboard(Keyboard::Num8, "8"),
    keyboard(Keyboard::Num9, "9"),
    keyboard(Keyboard::Escape, "Escape"),
    keyboard(Keyboard::LControl, "Left Control"),
    keyboard(Keyboard::LShift, "Left Shift"),
    keyboard(Keyboard::LAlt, "Left Alt"),
    keyboard(Keyboard::LSystem, "Left System"),
    keyboard(Keyboard::RControl, "Right Control"),
    keyboard(Keyboard::RShift, "Right Shift"),
    keyboard(Keyboard::RAlt, "Right Alt"),
    keyboard(Keyboard::RSystem, "Right System"),
    keyboard(Keyboard::Menu, "Menu"),
    keyboard(Keyboard::LBracket, "["),
    keyboard(Keyboard::RBracket, "]"),
    keyboard(Keyboard::Semicolon, ";"),
    keyboard(Keyboard::Comma, ","),
    keyboard(Keyboard::Period, "."),
    keyboard(Keyboard::Apostrophe, "'"),
    keyboard(Keyboard::Slash, "/"),
    keyboard(Keyboard::Backslash, "\\"),
    keyboard(Keyboard::Grave, "`"),
    keyboard(Keyboard::Equal, "="),
    keyboard(Keyboard::Hyphen, "-"),
    keyboard(Keyboard::Space, "Space"),
    keyboard(Keyboard::Enter, "Enter"),
    keyboard(Keyboard::Backspace, "Backspace"),
    keyboard(Keyboard::Tab, "Tab"),
    keyboard(Keyboard::PageUp, "Page Up"),
    keyboard(Keyboard::PageDown, "Page Down"),
    keyboard(Keyboard::End, "End"),
    keyboard(Keyboard::Home, "Home"),
    keyboard(Keyboard::Insert, "Insert"),
    keyboard(Keyboard::Delete, "Delete"),
    keyboard(Keyboard::Add, "Numpad +"),
    keyboard(Keyboard::Subtract, "Numpad -"),
    keyboard(Keyboard::Multiply, "Numpad *"),
    keyboard(Keyboard::Divide, "Numpad /"),
    keyboard(Keyboard::Left, "Left Arrow"),
    keyboard(Keyboard::Right, "Right Arrow"),
    keyboard(Keyboard::Up, "Up Arrow"),
    keyboard(Keyboard::Down, "Down Arrow"),
    keyboard(Keyboard::Pause, "Pause"),
    keyboard(Keyboard::Numpad0, "Numpad 0"),
    keyboard(Keyboard::Numpad1, "Numpad 1"),
    keyboard(Keyboard::Numpad2, "Numpad 2"),
    keyboard(Keyboard::Numpad3, "Numpad 3"),
    keyboard(Keyboard::Numpad4, "Numpad 4"),
    keyboard(Keyboard::Numpad5, "Numpad 5"),
    keyboard(Keyboard::Numpad6, "Numpad 6"),
    keyboard(Keyboard::Numpad7, "Numpad 7"),
    keyboard(Keyboard::Numpad8, "Numpad 8"),
    keyboard(Keyboard::Numpad9, "Numpad 9"),
    keyboard(Keyboard::F1, "F1"),
    keyboard(Keyboard::F2, "F2"),
    keyboard(Keyboard::F3, "F3"),
    keyboard(Keyboard::F4, "F4"),
    keyboard(Keyboard::F5, "F5"),
    keyboard(Keyboard::F6, "F6"),
    keyboard(Keyboard::F7, "F7"),
    keyboard(Keyboard::F8, "F8"),
    keyboard(Keyboard::F9, "F9"),
    keyboard(Keyboard::F10, "F10"),
    keyboard(Keyboard::F11, "F11"),
    keyboard(Keyboard::F12, "F12"),
}};

constexpr std::array<BindableKey, Mouse::ButtonCount> mouseButtons{{
    {Device::Mouse, Mouse::Left, "Mouse Left"},
    {Device::Mouse, Mouse::Right, "Mouse Right"},
    {Device::Mouse, Mouse::Middle, "Mouse Middle"},
    {Device::Mouse, Mouse::Extra1, "Mouse Extra 1"},
    {Device::Mouse, Mouse::Extra2, "Mouse Extra 2"},
}};

constexpr std::array<BindableKey, Joystick::ButtonCount> joystickButtons{{
    {Device::Joystick, Joystick::A, "Joystick A"},
    {Device::Joystick, Joystick::B, "Joystick B"},
    {Device::Joystick, Joystick::X, "Joystick X"},
    {Device::Joystick, Joystick::Y, "Joystick Y"},
    {Device::Joystick, Joystick::LeftBumper, "Joystick Left Bumper"},
    {Device::Joystick, Joystick::RightBumper, "Joystick Right Bumper"},
    {Device::Joystick, Joystick::Back, "Joystick Back"},
    {Device::Joystick, Joystick::Start, "Joystick Start"},
    {Device::Joystick, Joystick::Guide, "Joystick Guide"},
    {Device::Joystick, Joystick::LeftThumb, "Joystick Left Thumb"},
    {Device::Joystick, Joystick::RightThumb, "Joystick Right Thumb"},
    {Device::Joystick, Joystick::DpadUp, "Joystick D-pad Up"},
    {Device::Joystick, Joystick::DpadRight, "Joystick D-pad Right"},
    {Device::Joystick, Joystick::DpadDown, "Joystick D-pad Down"},
    {Device::Joystick, Joystick::DpadLeft, "Joystick D-pad Left"},
}};

// Each table is indexed by the enumeration's value; a slip in the lists above would hand a
// bind the wrong key, so the compiler checks every position.
template <std::size_t N> constexpr bool indexedByCode(const std::array<BindableKey, N>& table)
{
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].code != static_cast<std::int32_t>(i) || table[i].name == nullptr)
            return false;
    return true;
}
static_assert(indexedByCode(keyboardKeys));
static_assert(indexedByCode(mouseButtons));
static_assert(indexedByCode(joystickButtons));

template <std::size_t N>
const BindableKey* lookUp(const std::array<BindableKey, N>& table, std::int32_t code)
{
    if (code < 0 || static_cast<std::size_t>(code) >= N)
        return nullptr;
    return &table[static_cast<std::size_t>(code)];
}

struct Finder {
    const BindableKey* operator()(Keyboard::Key key) const { return lookUp(keyboardKeys, key); }
    const BindableKey* operator()(Mouse::Button button) const
    {
        return lookUp(mouseButtons, button);
    }
    const BindableKey* operator()(Joystick::Button button) const
    {
        return lookUp(joystickButtons, button);
    }
};

} // namespace

const BindableKey* GetBindableKey(AnyKey key)
{
    return std::visit(Finder{}, key);
}

} // namespace zent
