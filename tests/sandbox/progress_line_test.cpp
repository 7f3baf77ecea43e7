// The progress line's text: how far, how fast, and how long is left.

#include "sandbox/progress_line.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, TellsTheRateAndTheTimeLeftOnceThereIsARate)
{
    // First case: 1200 frames in 2 s is 600 a second, and the remaining 2800 take 4.67 s, shown as
    // 5. No frames or no elapsed time gives no rate, and a total of 0 must show 0% and not divide
    // by it.
    const struct {
        std::size_t done, total;
        double seconds;
        const char* text;
    } cases[] = {
        {1200, 4000, 2.0,
         "playing: 1200 of 4000 frames (30%), 600 frames a second, about 5 s left"},
        {0, 4000, 2.0, "playing: 0 of 4000 frames (0%)"},
        {10, 4000, 0.0, "playing: 10 of 4000 frames (0%)"},
        {4000, 4000, 8.0,
         "playing: 4000 of 4000 frames (100%), 500 frames a second, about 0 s left"},
        {5, 0, 1.0, "playing: 5 of 0 frames (0%), 5 frames a second, about 0 s left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sandbox::progressText("playing", c.done, c.total, c.seconds), c.text);
}

} // namespace
