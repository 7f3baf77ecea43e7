#include "zent/keybinds.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using zent::GetBindableKey;
using zent::KeyBind;
using zent::KeyBinds;
using zent::Keyboard;

class KeyBindRegistry : public ::testing::Test {
protected:
    struct Tag {
        KeyBindRegistry* test;
        std::string name;
    };

    static void pressed(void* user)
    {
        auto* tag = static_cast<Tag*>(user);
        tag->test->events.push_back("press " + tag->name);
    }
    static void released(void* user)
    {
        auto* tag = static_cast<Tag*>(user);
        tag->test->events.push_back("release " + tag->name);
    }

    KeyBind* bind(const std::string& name, Keyboard::Key key, bool withRelease = true)
    {
        tags.push_back(std::make_unique<Tag>(Tag{this, name}));
        auto made = std::make_unique<KeyBind>();
        made->id = name;
        made->key = made->defaultKey = GetBindableKey(key);
        made->pressAction = {&pressed, tags.back().get()};
        if (withRelease)
            made->releaseAction = {&released, tags.back().get()};
        return registry.add(std::move(made));
    }

    std::vector<std::string> take() { return std::exchange(events, {}); }

    static const zent::BindableKey* key(Keyboard::Key key) { return GetBindableKey(key); }

    std::vector<std::unique_ptr<Tag>> tags;
    std::vector<std::string> events;
    KeyBinds registry;
};

using Events = std::vector<std::string>;

TEST_F(KeyBindRegistry, AddOwnsTheBindAndRefusesNull)
{
    std::unique_ptr<KeyBind> none;
    EXPECT_EQ(registry.add(std::move(none)), nullptr);
    EXPECT_TRUE(registry.binds().empty());

    static int destroyed = 0;
    struct Counted : KeyBind {
        ~Counted() override { ++destroyed; }
    };
    destroyed = 0;
    {
        KeyBinds owner;
        auto made = std::make_unique<Counted>();
        KeyBind* raw = made.get();
        EXPECT_EQ(owner.add(std::move(made)), raw);
        EXPECT_EQ(made, nullptr);
        ASSERT_EQ(owner.binds().size(), 1u);
        EXPECT_EQ(owner.binds()[0].get(), raw);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1); // through KeyBind's virtual destructor
}

TEST_F(KeyBindRegistry, PressAndReleaseReachEveryBindOnTheKeyInRegistrationOrder)
{
    bind("a", Keyboard::Numpad4);
    bind("b", Keyboard::Numpad5);
    bind("c", Keyboard::Numpad4);

    registry.keyDown(key(Keyboard::Numpad4));
    EXPECT_EQ(take(), (Events{"press a", "press c"}));
    registry.keyDown(key(Keyboard::Numpad5));
    EXPECT_EQ(take(), (Events{"press b"}));
    registry.keyUp(key(Keyboard::Numpad4));
    EXPECT_EQ(take(), (Events{"release a", "release c"}));
    registry.keyDown(key(Keyboard::Numpad6));
    registry.keyUp(key(Keyboard::Numpad6));
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(registry.binds()[1]->held);
    EXPECT_FALSE(registry.binds()[0]->held);
}

TEST_F(KeyBindRegistry, AutoRepeatPressesOnceAndStrayUpsReleaseNothing)
{
    bind("a", Keyboard::Numpad8);

    registry.keyUp(key(Keyboard::Numpad8)); // went down before we saw it
    EXPECT_TRUE(take().empty());

    registry.keyDown(key(Keyboard::Numpad8));
    registry.keyDown(key(Keyboard::Numpad8));
    registry.keyDown(key(Keyboard::Numpad8));
    registry.keyUp(key(Keyboard::Numpad8));
    registry.keyUp(key(Keyboard::Numpad8));
    EXPECT_EQ(take(), (Events{"press a", "release a"}));

    registry.keyDown(key(Keyboard::Numpad8));
    EXPECT_EQ(take(), (Events{"press a"}));
}

TEST_F(KeyBindRegistry, ABindWithoutReleaseActionStillComesUp)
{
    bind("a", Keyboard::Numpad9, /*withRelease=*/false);

    registry.keyDown(key(Keyboard::Numpad9));
    registry.keyUp(key(Keyboard::Numpad9));
    registry.keyDown(key(Keyboard::Numpad9));
    EXPECT_EQ(take(), (Events{"press a", "press a"}));
}

TEST_F(KeyBindRegistry, ReleaseAllReleasesOnlyHeldBindsOnce)
{
    bind("a", Keyboard::Numpad4);
    bind("b", Keyboard::Numpad5);
    bind("c", Keyboard::Numpad6);
    registry.keyDown(key(Keyboard::Numpad5));
    registry.keyDown(key(Keyboard::Numpad4));
    take();

    registry.releaseAll();
    EXPECT_EQ(take(), (Events{"release a", "release b"}));
    registry.releaseAll();
    registry.keyUp(key(Keyboard::Numpad4)); // the real up, after focus came back
    EXPECT_TRUE(take().empty());
}

TEST_F(KeyBindRegistry, NullKeysNeverFire)
{
    bind("a", Keyboard::A)->key = nullptr;
    registry.keyDown(nullptr);
    registry.keyUp(nullptr);
    registry.keyDown(key(Keyboard::A));
    EXPECT_TRUE(take().empty());
}

struct Adder {
    KeyBinds* registry = nullptr;
    int presses = 0;
};

void countPress(void* user)
{
    ++static_cast<Adder*>(user)->presses;
}

void addManyBinds(void* user)
{
    auto* adder = static_cast<Adder*>(user);
    ++adder->presses;
    for (int i = 0; i < 64; ++i) { // enough to move the bind list in memory
        auto more = std::make_unique<KeyBind>();
        more->key = GetBindableKey(Keyboard::Q);
        more->pressAction = {&countPress, adder};
        adder->registry->add(std::move(more));
    }
}

TEST(KeyBindsDispatch, AnActionMayAddBindsWhileItsKeyIsDispatched)
{
    KeyBinds registry;
    Adder adder{&registry};
    for (int i = 0; i < 2; ++i) {
        auto first = std::make_unique<KeyBind>();
        first->key = GetBindableKey(Keyboard::Q);
        first->pressAction = {i == 0 ? &addManyBinds : &countPress, &adder};
        registry.add(std::move(first));
    }

    registry.keyDown(GetBindableKey(Keyboard::Q));
    EXPECT_EQ(adder.presses, 2); // the new binds wait for the next press
    EXPECT_EQ(registry.binds().size(), 66u);
}

} // namespace
