// The host's scanner finds the stand-in game's two code sequences where the reference
// matcher does: once each, at the camera function and at the look-request code.

#include "game/standin_game.hpp"
#include "host/pattern/scan_scope.hpp"
#include "zent/pattern.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

class GameScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = zent::host::gameModule();
        zent::host::setGameModule(standin::moduleName());
    }
    void TearDown() override { zent::host::setGameModule(previous); }
    std::string previous;
};

TEST_F(GameScan, HostScannerFindsEachSequenceOnceInTheGameModule)
{
    zent::pattern function("48 83 ? ?  48 8B ?  45 32 ?  48 8B ? ? ? ? ?  48 ? ?  74");
    zent::pattern data("F3 0F 10 ? ? ? 00 00  F3 0F 10 ? ? ? 00 00  83 F8 01  75 ?  "
                       "F3 0F 11 ? ? ? 00 00  F3 0F 11 ? ? ? 00 00  89 9F ? ? 00 00  "
                       "E9 ? ? 00 00");
    ASSERT_FALSE(function.empty());
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(function.size(), 1u);
    EXPECT_EQ(data.size(), 1u);
    EXPECT_EQ(function.get(0).address, reinterpret_cast<void*>(standin::cameraFunction()));

    std::uint16_t requestAngle = 0;
    std::uint16_t cameraAngle = 0;
    std::memcpy(&requestAngle, data.get(0).get<std::uint8_t>(4), sizeof requestAngle);
    std::memcpy(&cameraAngle, data.get(0).get<std::uint8_t>(25), sizeof cameraAngle);
    EXPECT_EQ(requestAngle, 0x148u);
    EXPECT_EQ(cameraAngle, 0x150u);
}

} // namespace
