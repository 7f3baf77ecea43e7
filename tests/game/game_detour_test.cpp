// The host's detour on the stand-in game's real camera function: the game keeps its result,
// the replacement sees every call, and removing the detour gives the game its bytes back.

#include "game/standin_game.hpp"
#include "zent/detour.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using standin::Game;
using standin::GameObject;
using standin::LookDirection;

standin::CameraFunction trampoline = nullptr;
std::vector<std::pair<GameObject*, std::uint64_t>> seen;
bool consumeRequests = false;

// Stands where a plug-in's replacement stands: the game's own code first, then a look at
// what it left.
__attribute__((ms_abi)) std::uint64_t replacement(GameObject* object)
{
    const std::uint64_t result = trampoline(object);
    seen.emplace_back(object, result);
    if (consumeRequests && object != nullptr)
        object->lookRequest.pending = 0;
    return result;
}

class GameDetour : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen.clear();
        consumeRequests = false;
        target = reinterpret_cast<void*>(standin::cameraFunction());
        std::memcpy(original.data(), target, original.size());
    }
    void TearDown() override { trampoline = nullptr; }

    // The diversion, made and enabled; the trampoline is published before the jump is written.
    [[nodiscard]] bool divert(zent::Detour& detour)
    {
        if (detour.create() != zent::Status::Ok)
            return false;
        trampoline = reinterpret_cast<standin::CameraFunction>(detour.trampoline);
        return detour.enable() == zent::Status::Ok;
    }

    void* target = nullptr;
    std::array<std::uint8_t, 32> original{};
};

TEST_F(GameDetour, ReplacementCallingTheTrampolineKeepsTheResultAndSeesEveryCall)
{
    {
        zent::Detour detour(target, reinterpret_cast<void*>(&replacement));
        ASSERT_TRUE(divert(detour));

        Game game;
        game.requestLook(LookDirection::Left, 0.25f);
        EXPECT_EQ(game.step(), 1u);
        EXPECT_EQ(game.step(), 2u);
        EXPECT_EQ(standin::cameraFunction()(&game.object()), 3u);
        EXPECT_EQ(standin::cameraFunction()(nullptr), 0u);

        // Nobody consumed the request, so the game snapped as it would unhooked.
        EXPECT_EQ(game.camera().yaw, standin::gameYaw(LookDirection::Left));
        EXPECT_EQ(game.camera().pitch, 0.25f);
        EXPECT_EQ(game.snaps(), 1u);

        const std::vector<std::pair<GameObject*, std::uint64_t>> expected = {
            {&game.object(), 1u}, {&game.object(), 2u}, {&game.object(), 3u}, {nullptr, 0u}};
        EXPECT_EQ(seen, expected);
    }

    EXPECT_EQ(std::memcmp(target, original.data(), original.size()), 0);
    Game game;
    EXPECT_EQ(game.step(), 1u);
    EXPECT_EQ(seen.size(), 4u) << "the replacement still runs after the detour is gone";
}

TEST_F(GameDetour, RequestConsumedInTheReplacementIsNotSnapped)
{
    zent::Detour detour(target, reinterpret_cast<void*>(&replacement));
    ASSERT_TRUE(divert(detour));
    consumeRequests = true;

    Game game;
    game.setCamera(0.5f, -0.25f);
    game.requestLook(LookDirection::Right, 0.3f);
    EXPECT_EQ(game.step(), 1u);
    EXPECT_EQ(game.camera().yaw, 0.5f);
    EXPECT_EQ(game.camera().pitch, -0.25f);
    EXPECT_EQ(game.object().lookRequest.pending, 0);
    EXPECT_EQ(game.snaps(), 0u);
}

} // namespace
