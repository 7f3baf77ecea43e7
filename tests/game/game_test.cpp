// The stand-in game's frame, driven without a hook: a look request snaps the camera in the
// frame after it is posted, exactly as the game's own code does.

#include "game/standin_game.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>

namespace {

using standin::Game;
using standin::LookDirection;

TEST(GameYaw, IsTheGamesOwnFloatForEachDirection)
{
    struct Case {
        LookDirection direction;
        std::uint32_t bits;
    };
    constexpr Case cases[] = {
        {LookDirection::Forward, 0x00000000u}, {LookDirection::UpRight, 0xBF32B8C7u},
        {LookDirection::UpLeft, 0x3EB2B8C7u},  {LookDirection::Right, 0xBF9C61A6u},
        {LookDirection::Left, 0x3F9C61A6u},    {LookDirection::UpMiddle, 0xBEB2B8C7u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(standin::gameYaw(c.direction)), c.bits)
            << "direction " << static_cast<int>(c.direction);
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(standin::gameYaw(static_cast<LookDirection>(6))), 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(standin::gameYaw(static_cast<LookDirection>(-1))), 0u);
}

TEST(GameFrame, PostedRequestSnapsTheCameraInOneFrameAndClearsPending)
{
    for (int d = 0; d < 6; ++d) {
        const auto direction = static_cast<LookDirection>(d);
        Game game;
        game.setCamera(0.5f, -0.25f);
        game.requestLook(direction, 0.125f);

        const auto& request = game.object().lookRequest;
        ASSERT_EQ(request.pending, 1);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(request.yaw),
                  std::bit_cast<std::uint32_t>(standin::gameYaw(direction)));
        EXPECT_EQ(request.pitch, 0.125f);

        game.step();
        EXPECT_EQ(std::bit_cast<std::uint32_t>(game.camera().yaw),
                  std::bit_cast<std::uint32_t>(standin::gameYaw(direction)))
            << "direction " << d;
        EXPECT_EQ(game.camera().pitch, 0.125f);
        EXPECT_EQ(request.pending, 0);
        EXPECT_EQ(game.snaps(), 1u);

        // Nothing is pending any more: mouse look after the snap stays where it is put.
        game.setCamera(-0.75f, 0.5f);
        game.step();
        EXPECT_EQ(game.camera().yaw, -0.75f);
        EXPECT_EQ(game.camera().pitch, 0.5f);
        EXPECT_EQ(game.snaps(), 1u);
    }
}

TEST(GameFrame, OnlyPendingExactlyOneSnaps)
{
    for (const std::int32_t pending : {2, 0, -1, INT_MIN, INT_MAX, 0x101}) {
        Game game;
        game.setCamera(0.5f, -0.25f);
        game.object().lookRequest = {pending, 1.22173f, 0.3f};

        game.step();
        EXPECT_EQ(game.camera().yaw, 0.5f) << "pending " << pending;
        EXPECT_EQ(game.camera().pitch, -0.25f) << "pending " << pending;
        EXPECT_EQ(game.object().lookRequest.pending, pending);
        EXPECT_EQ(game.snaps(), 0u);
    }
}

TEST(GameFrame, LeavesTheRestOfTheObjectAlone)
{
    Game game;
    for (std::size_t i = 0; i < sizeof game.object().unrelated; ++i)
        game.object().unrelated[i] = static_cast<std::uint8_t>(i * 7 + 1);
    game.requestLook(LookDirection::Right);
    game.step();
    game.step();
    for (std::size_t i = 0; i < sizeof game.object().unrelated; ++i)
        ASSERT_EQ(game.object().unrelated[i], static_cast<std::uint8_t>(i * 7 + 1)) << i;
}

TEST(CameraFunction, ReturnsTheObjectsCallCount)
{
    Game game;
    EXPECT_EQ(game.step(), 1u);
    EXPECT_EQ(game.step(), 2u);

    const standin::CameraFunction camera = standin::cameraFunction();
    EXPECT_EQ(camera(&game.object()), 3u);
    EXPECT_EQ(game.object().cameraCalls, 3u);
    EXPECT_EQ(game.step(), 4u);

    game.object().cameraCalls = 0xFFFF'FFFF'FFFF'FFFEu;
    EXPECT_EQ(camera(&game.object()), 0xFFFF'FFFF'FFFF'FFFFu);
    EXPECT_EQ(camera(nullptr), 0u);
}

} // namespace
