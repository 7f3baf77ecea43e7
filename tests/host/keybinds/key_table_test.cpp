#include "zent/keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using zent::AnyKey;
using zent::BindableKey;
using zent::GetBindableKey;
using zent::Joystick;
using zent::Keyboard;
using zent::Mouse;

TEST(KeyTable, EveryKeyHasOneStableRecordWithItsOwnName)
{
    std::set<std::string> names;
    std::set<const BindableKey*> records;
    auto check = [&](AnyKey key, BindableKey::Device device, int code) {
        const BindableKey* record = GetBindableKey(key);
        ASSERT_NE(record, nullptr) << code;
        EXPECT_EQ(GetBindableKey(key), record) << code;
        EXPECT_EQ(record->device, device);
        EXPECT_EQ(record->code, code);
        ASSERT_NE(record->name, nullptr);
        EXPECT_FALSE(std::string(record->name).empty());
        EXPECT_TRUE(names.insert(record->name).second) << "duplicate name " << record->name;
        EXPECT_TRUE(records.insert(record).second);
    };
    for (int code = 0; code < Keyboard::KeyCount; ++code)
        check(static_cast<Keyboard::Key>(code), BindableKey::Device::Keyboard, code);
    for (int code = 0; code < Mouse::ButtonCount; ++code)
        check(static_cast<Mouse::Button>(code), BindableKey::Device::Mouse, code);
    for (int code = 0; code < Joystick::ButtonCount; ++code)
        check(static_cast<Joystick::Button>(code), BindableKey::Device::Joystick, code);
}

TEST(KeyTable, NamesReadAsOnTheKeyboard)
{
    const struct {
        AnyKey key;
        const char* name;
    } cases[] = {
        {Keyboard::A, "A"},           {Keyboard::Z, "Z"},
        {Keyboard::Num0, "0"},        {Keyboard::Num9, "9"},
        {Keyboard::Escape, "Escape"}, {Keyboard::LShift, "Left Shift"},
        {Keyboard::Space, "Space"},   {Keyboard::Left, "Left Arrow"},
        {Keyboard::Add, "Numpad +"},  {Keyboard::Numpad0, "Numpad 0"},
        {Keyboard::F1, "F1"},         {Keyboard::F12, "F12"},
        {Mouse::Left, "Mouse Left"},  {Mouse::Extra2, "Mouse Extra 2"},
        {Joystick::A, "Joystick A"},  {Joystick::DpadLeft, "Joystick D-pad Left"},
    };
    for (const auto& c : cases) {
        const BindableKey* record = GetBindableKey(c.key);
        ASSERT_NE(record, nullptr) << c.name;
        EXPECT_STREQ(record->name, c.name);
    }
}

TEST(KeyTable, KeypadFourToNineAreValues80To85)
{
    const char* names[] = {"Numpad 4", "Numpad 5", "Numpad 6", "Numpad 7", "Numpad 8", "Numpad 9"};
    for (int i = 0; i < 6; ++i) {
        const BindableKey* record = GetBindableKey(static_cast<Keyboard::Key>(80 + i));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->code, 80 + i);
        EXPECT_STREQ(record->name, names[i]);
    }
}

TEST(KeyTable, SameCodeOnDifferentDevicesIsADifferentKey)
{
    EXPECT_NE(GetBindableKey(Keyboard::A), GetBindableKey(Mouse::Left));
    EXPECT_NE(GetBindableKey(Mouse::Left), GetBindableKey(Joystick::A));
    EXPECT_EQ(GetBindableKey(Mouse::Left)->device, BindableKey::Device::Mouse);
}

TEST(KeyTable, ValuesOutsideTheirEnumerationHaveNoRecord)
{
    const AnyKey outside[] = {
        static_cast<Keyboard::Key>(-1), Keyboard::KeyCount, static_cast<Keyboard::Key>(1 << 20),
        static_cast<Mouse::Button>(-1), Mouse::ButtonCount, static_cast<Joystick::Button>(-7),
        Joystick::ButtonCount,
    };
    for (const AnyKey& key : outside)
        EXPECT_EQ(GetBindableKey(key), nullptr) << key.index();
}

} // namespace
