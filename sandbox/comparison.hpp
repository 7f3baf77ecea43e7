#pragma once
// Two runs of one scenario set side by side, frame by frame: where their camera angles
// differ, by how much, and the table of both.

#include "sandbox/sample.hpp"
#include "sandbox/svg_plot.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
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
    std::size_t firstFrames = 0; ///< played by the first run
    std::size_t secondFrames = 0;
    /// The index of the first frame whose yaw or pitch differ by more than the tolerance, and
    /// that frame in both runs.
    std::optional<std::size_t> firstDiffering;
    Sample differingFirst{};
    Sample differingSecond{};
    std::size_t differingFrames = 0;
    /// When they differ beyond the tolerance (unless RunComparer handed them on).
    std::vector<PlotSpan> differing;
    /// Both runs played the same frames and no angle differs by more than the tolerance.
    bool agree = true;
};

/// How far two angles lie apart: 0 for the same value (two NaNs included), infinite when only
/// one is not a number or they are opposite infinities.
[[nodiscard]] double angleDifference(float a, float b);

/// Two runs compared a frame at a time, as the second plays, so that neither run's frames need
/// be kept.
class RunComparer {
public:
    /// `tolerance` in radians; a difference up to it agrees. `span`, when given, takes each
    /// stretch that differs as it ends, instead of the result's `differing`.
    explicit RunComparer(double tolerance, std::function<void(const PlotSpan&)> span = {});

    /// The same frame of both runs.
    void frame(const Sample& first, const Sample& second);
    /// After the last frame: the comparison, each run having played so many frames.
    [[nodiscard]] RunComparison finish(std::size_t firstFrames, std::size_t secondFrames);

private:
    void endSpan(double end);

    double tolerance_;
    std::function<void(const PlotSpan&)> span_;
    RunComparison result_;
    std::optional<double> spanBegin_;
    double lastTime_ = 0.0;
};

/// `tolerance` in radians; a difference up to it agrees.
[[nodiscard]] RunComparison compareRuns(const std::vector<Sample>& first,
                                        const std::vector<Sample>& second, double tolerance);

/// The comparison table's header line and one frame's row, for a table written as it goes.
inline constexpr std::string_view comparisonCsvHeader =
    "frame,time,a_yaw,a_pitch,b_yaw,b_pitch,yaw_difference,pitch_difference,blocked\n";
void appendComparisonRow(fmt::memory_buffer& rows, const Sample& a, const Sample& b);

/// "frame,time,a_yaw,a_pitch,b_yaw,b_pitch,yaw_difference,pitch_difference,blocked": one row a
/// frame that both played.
void writeComparisonCsv(std::ostream& out, const std::vector<Sample>& first,
                        const std::vector<Sample>& second);

/// The report's lines: the largest differences with their frame and time, the first frame
/// that differs, and whether the runs agree within `tolerance`.
[[nodiscard]] std::string comparisonReport(const RunComparison& comparison, double tolerance);

} // namespace sandbox
