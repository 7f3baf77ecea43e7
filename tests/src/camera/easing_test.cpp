/*
 * Checks three easing curves against exact values, and the lookup from a rotation style to its
 * curve.
 */
#include "camera/easing.hpp"

#include <gtest/gtest.h>

using namespace orvida;

namespace {

TEST(Easing, CurvesGiveTheirValuesExactly)
{
    const struct {
        Easing curve;
        const char* name;
        float values[5]; // at 0, 0.25, 0.5, 0.75, 1
    } curves[] = {
        {&easeLinear, "linear", {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
        {&easeInOutQuad, "ease-in-out", {0.0f, 0.125f, 0.5f, 0.875f, 1.0f}},
        {&easeOutQuad, "ease-out", {0.0f, 0.4375f, 0.75f, 0.9375f, 1.0f}},
    };
    const float at[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    // EXPECT_EQ leaves no rounding slack. These inputs and results are exact in binary: ease-out
    // at 0.25 is 1 - 0.75² = 0.4375.
    for (const auto& c : curves)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(c.curve(at[i]), c.values[i]) << c.name << " at " << at[i];
    // Ease-in-out changes formula at 0.5: 2t² below it, 4t - 2t² - 1 from it on, as the
    // single-precision steps round them (at 0.4 and 0.6, one ulp above 0.32 and 0.68).
    const struct {
        float at;
        float value;
    } halves[] = {{0.4f, 0.320000023f}, {0.49999997f, 0.49999994f}, {0.6f, 0.680000067f}};
    // 0.49999997 is the last float below 0.5, so it still takes the first formula.
    for (const auto& h : halves)
        EXPECT_EQ(easeInOutQuad(h.at), h.value) << "ease-in-out at " << h.at;
}

TEST(Easing, EachStyleHasItsCurveAndOthersNone)
{
    EXPECT_EQ(easingOf(Linear), &easeLinear);
    EXPECT_EQ(easingOf(EaseInOut), &easeInOutQuad);
    EXPECT_EQ(easingOf(EaseOut), &easeOutQuad);
    // 3 and -1 match none of the three styles; the lookup answers null for them, not a fallback
    // curve.
    EXPECT_EQ(easingOf(static_cast<RotationStyle>(3)), nullptr);
    EXPECT_EQ(easingOf(static_cast<RotationStyle>(-1)), nullptr);
}

} // namespace
