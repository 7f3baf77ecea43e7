/*
 * Pins down the look angles, the matching of a yaw to a look position, and the conversion between
 * settings and radians. The angle table is fixed bit for bit first, since the matching and
 * round-trip tests build on it. The last test chains all three: angle to setting, back to radians,
 * then to the position it started from.
 */
#include "camera/look_position.hpp"

#include "tests/support/bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvida;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(GameLookAngles, AreTheGamesOwnFloats)
{
    const std::uint32_t expected[] = {0x00000000, 0xBF32B8C7, 0x3EB2B8C7,
                                      0xBF9C61A6, 0x3F9C61A6, 0xBEB2B8C7};
    // Comparing bits makes a single ulp, or a negative zero, count as a difference, which
    // comparing values would partly hide.
    for (int p = 0; p < lookPositionCount; ++p) {
        EXPECT_EQ(bitsOf(gameLookAngles[static_cast<std::size_t>(p)]), expected[p]) << p;
        EXPECT_EQ(bitsOf(defaultLookAngle(p)), expected[p]) << p;
    }
    // An index outside the table gives 0, the same angle as Forward, on both sides of the range.
    for (int outside : {6, 100, -1})
        EXPECT_EQ(bitsOf(defaultLookAngle(outside)), 0u) << outside;
}

TEST(FindLookPosition, RecognisesTheGamesAnglesWithinTolerance)
{
    const struct {
        float yaw;
        LookPosition expected;
    } cases[] = {
        {0.3485f, UpLeft},    {0.3480f, Forward}, {1.2217f, Left}, {-1.2217f, Right},
        {3.0f, Forward},      {-0.5f, Forward},   {nan, Forward},  {-0.698f, UpRight},
        {-0.3485f, UpMiddle}, {1.2227f, Left},
    };
    // Up Left is at about 0.34907: 0.3485 is 0.0006 away and matches, 0.3480 is 0.0011 away and
    // falls back to Forward. NaN is close to no angle, so it gives Forward too.
    for (const auto& c : cases)
        EXPECT_EQ(findLookPosition(c.yaw), c.expected) << c.yaw;
}

TEST(FindLookPosition, ToleranceEndsAtTheLastFloatWithinOneThousandthOfAnAngle)
{
    // On each side of an angle, the last float closer than 0.001 matches and the next float
    // out does not. Whether a yaw exactly 0.001 away would match cannot be seen: no float lies
    // exactly 0.001 from a non-zero angle, and at Forward's 0 a miss gives Forward as well.
    const struct {
        float yaw;
        LookPosition expected;
    } cases[] = {
        {1.22272992f, Left},       {1.22273004f, Forward},   {1.22073007f, Left},
        {1.22072995f, Forward},    {0.350065976f, UpLeft},   {0.350066006f, Forward},
        {-0.350065976f, UpMiddle}, {-0.350066006f, Forward},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findLookPosition(c.yaw), c.expected) << c.yaw;
}

TEST(SettingUnit, ConvertsWithTheTwoSideScales)
{
    const struct {
        float setting;
        std::uint32_t radians;
    } toRadians[] = {
        {1.0f, 0xC012D0E5}, {-1.0f, 0x4039DB23}, {0.0f, 0}, {-0.0f, 0}, {nan, 0},
    };
    // The sign flips: setting 1 is -2.294 rad and -1 is 2.904 rad. Both zeros and NaN must come
    // out as positive zero, so a plain product with a negative scale would fail for 0.
    for (const auto& c : toRadians)
        EXPECT_EQ(bitsOf(settingToRadians(c.setting)), c.radians) << c.setting;
    EXPECT_FLOAT_EQ(settingToRadians(0.5f), -1.147f);
    EXPECT_FLOAT_EQ(settingToRadians(-0.5f), 1.452f);

    EXPECT_EQ(bitsOf(radiansToSetting(0.0f)), 0u);
    EXPECT_EQ(bitsOf(radiansToSetting(nan)), 0u);
    EXPECT_EQ(radiansToSetting(-2.294f), 1.0f);
    EXPECT_EQ(radiansToSetting(2.904f), -1.0f);
}

TEST(SettingUnit, RoundTripOfTheGamesAnglesLosesAtMostOneUlpTowardsZero)
{
    const std::uint32_t back[] = {0x00000000, 0xBF32B8C6, 0x3EB2B8C7,
                                  0xBF9C61A6, 0x3F9C61A6, 0xBEB2B8C6};
    const float defaults[] = {0.0f,       0.30432954f, -0.12020179f,
                              0.5325763f, -0.4207059f, 0.15216477f};
    for (int p = 0; p < lookPositionCount; ++p) {
        const float setting = radiansToSetting(defaultLookAngle(p));
        EXPECT_EQ(setting, defaults[p]) << p;
        // Up Right's -0.698132 becomes 0.30432954 and returns one ulp nearer zero (...C6 for
        // ...C7), as Up Middle does; the other four return unchanged.
        EXPECT_EQ(bitsOf(settingToRadians(setting)), back[p]) << p;
        // That ulp is far below the 0.001 tolerance, so a stored default still names its own
        // position.
        EXPECT_EQ(findLookPosition(settingToRadians(setting)), static_cast<LookPosition>(p));
    }
}

} // namespace
