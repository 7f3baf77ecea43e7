#pragma once
// Two runs of one scenario set side by side, frame by frame: where their camera angles
// differ, by how much, and the table of both.

#include "sandbox/sample.hpp"
#include "sandbox/svg_plot.hpp"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sandbox {

/// The largest difference of one angle, and the first frame where it is largest.
struct LargestDifference {
    double radians = 0.0; ///< infinite where one run's angle is not a number and the other's is
    std::size_t frame = 0;
    double time = 0.0;
};

struct RunComparison {
    std::size_t frames = 0; ///< compared: those both runs played
    LargestDifference yaw;
    LargestDifference pitch;
    /// The index of the first frame whose yaw or pitch differ by more than the tolerance.
    std::optional<std::size_t> firstDiffering;
    std::size_t differingFrames = 0;
    std::vector<PlotSpan> differing; ///< when they differ beyond the tolerance
    /// Both runs played the same frames and no angle differs by more than the tolerance.
    bool agree = true;
};

/// How far two angles lie apart: 0 for the same value (two NaNs included), infinite when only
/// one is not a number or they are opposite infinities.
[[nodiscard]] double angleDifference(float a, float b);

/// `tolerance` in radians; a difference up to it agrees.
[[nodiscard]] RunComparison compareRuns(const std::vector<Sample>& first,
                                        const std::vector<Sample>& second, double tolerance);

/// "frame,time,a_yaw,a_pitch,b_yaw,b_pitch,yaw_difference,pitch_difference,blocked": one row a
/// frame that both played.
void writeComparisonCsv(std::ostream& out, const std::vector<Sample>& first,
                        const std::vector<Sample>& second);

/// The report's lines: the largest differences with their frame and time, the first frame
/// that differs, and whether the runs agree within `tolerance`.
[[nodiscard]] std::string comparisonReport(const RunComparison& comparison,
                                           const std::vector<Sample>& first,
                                           const std::vector<Sample>& second, double tolerance);

} // namespace sandbox
