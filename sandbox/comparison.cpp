/*
 * Measures how far the camera angles of two runs lie apart and turns the outcome into table rows
 * and report text. RunComparer takes the frames in playing order, keeping the largest differences,
 * the first differing frame and the stretch that is open; finish closes that stretch and settles
 * whether the runs agree. compareRuns feeds it two recorded runs, and the table and the comparer
 * share angleDifference, so both show the same distances.
 */
#include "sandbox/comparison.hpp"

#include "sandbox/scenario.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace sandbox {

double angleDifference(float a, float b)
{
    // The equality test also catches two infinities of the same sign, whose subtraction would give
    // NaN. Angles are not wrapped to a turn: 3.1 against -3.1 counts as 6.2.
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return 0.0;
    const double difference = std::fabs(static_cast<double>(a) - static_cast<double>(b));
    // A NaN here means that just one of the angles is NaN; infinity then exceeds any finite
    // tolerance.
    return std::isnan(difference) ? std::numeric_limits<double>::infinity() : difference;
}

RunComparer::RunComparer(double tolerance, std::function<void(const PlotSpan&)> span)
    : tolerance_(tolerance), span_(std::move(span))
{
}

void RunComparer::endSpan(double end)
{
    const PlotSpan span{*spanBegin_, end};
    spanBegin_.reset();
    if (span_)
        span_(span);
    else
        result_.differing.push_back(span);
}

void RunComparer::frame(const Sample& a, const Sample& b)
{
    const double yaw = angleDifference(a.yaw, b.yaw);
    const double pitch = angleDifference(a.pitch, b.pitch);
    // The strict test keeps the earliest of equally large differences, and an infinite one is
    // never replaced.
    for (auto [difference, largest] : {std::pair{yaw, &result_.yaw}, {pitch, &result_.pitch}})
        if (difference > largest->radians)
            *largest = {difference, a.frame, a.time};
    if (yaw > tolerance_ || pitch > tolerance_) {
        ++result_.differingFrames;
        if (!result_.firstDiffering) {
            // Taken before this frame is counted, so it is a zero-based index among the compared
            // frames, whatever number the sample carries.
            result_.firstDiffering = result_.frames;
            result_.differingFirst = a;
            result_.differingSecond = b;
        }
        // Later differing frames extend the same stretch: frames at 0, 1, 2 and 3 s with those at
        // 1 and 2 differing give one stretch from 1 to 3.
        if (!spanBegin_)
            spanBegin_ = a.time;
    } else if (spanBegin_) {
        // The camera holds its angle until the next frame: the span ends where this one is.
        endSpan(a.time);
    }
    lastTime_ = a.time;
    ++result_.frames;
}

RunComparison RunComparer::finish(std::size_t firstFrames, std::size_t secondFrames)
{
    // No later frame marks the end here, so the stretch stops at the last frame's time and has no
    // length when that frame alone differs.
    if (spanBegin_)
        endSpan(lastTime_);
    RunComparison result = std::move(result_);
    result_ = {};
    result.firstFrames = firstFrames;
    result.secondFrames = secondFrames;
    // Equal angles are not enough: runs of 600 and 598 frames disagree even if all 598 shared
    // frames match.
    result.agree = firstFrames == secondFrames && result.differingFrames == 0;
    return result;
}

RunComparison compareRuns(const std::vector<Sample>& first, const std::vector<Sample>& second,
                          double tolerance)
{
    RunComparer comparer(tolerance);
    for (std::size_t i = 0; i < std::min(first.size(), second.size()); ++i)
        comparer.frame(first[i], second[i]);
    return comparer.finish(first.size(), second.size());
}

// The frame number, time and blocked columns come from the first run alone.
void appendComparisonRow(fmt::memory_buffer& rows, const Sample& a, const Sample& b)
{
    fmt::format_to(
        std::back_inserter(rows), "{},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{}\n",
        a.frame, a.time, static_cast<double>(a.yaw), static_cast<double>(a.pitch),
        static_cast<double>(b.yaw), static_cast<double>(b.pitch), angleDifference(a.yaw, b.yaw),
        angleDifference(a.pitch, b.pitch), a.blocked ? 1 : 0);
}

void writeComparisonCsv(std::ostream& out, const std::vector<Sample>& first,
                        const std::vector<Sample>& second)
{
    out << comparisonCsvHeader;
    fmt::memory_buffer rows;
    const std::size_t frames = std::min(first.size(), second.size());
    for (std::size_t i = 0; i < frames; ++i) {
        appendComparisonRow(rows, first[i], second[i]);
        if (rows.size() > 1 << 16) {
            out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
            rows.clear();
        }
    }
    out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

std::string comparisonReport(const RunComparison& comparison, double tolerance)
{
    std::string report;
    if (comparison.firstFrames != comparison.secondFrames) {
        report += fmt::format("the first run played {} frames, the second {}; the first {} are "
                              "compared\n",
                              comparison.firstFrames, comparison.secondFrames, comparison.frames);
    } else {
        report += fmt::format("compared {} frames\n", comparison.frames);
    }
    for (auto [name, largest] :
         {std::pair{"yaw", &comparison.yaw}, std::pair{"pitch", &comparison.pitch}}) {
        // Independent of the tolerance: a difference small enough to agree is still reported with
        // its frame.
        if (largest->radians == 0.0)
            report += fmt::format("{}: the same in every frame\n", name);
        else
            report += fmt::format("{}: largest difference {} at frame {}, {:.9g} s\n", name,
                                  angleText(largest->radians), largest->frame, largest->time);
    }
    if (comparison.firstDiffering) {
        const Sample& a = comparison.differingFirst;
        const Sample& b = comparison.differingSecond;
        report += fmt::format("first frame that differs: {} at {:.9g} s (yaw {} against {}, "
                              "pitch {} against {})\n",
                              a.frame, a.time, angleText(a.yaw), angleText(b.yaw),
                              angleText(a.pitch), angleText(b.pitch));
    }
    // When the runs disagree without a differing frame, unequal frame counts are the one cause
    // left.
    if (comparison.agree)
        report += fmt::format("the runs agree within {}\n", angleText(tolerance));
    else if (comparison.differingFrames == 0)
        report += "the runs differ: they did not play the same frames\n";
    else
        report += fmt::format("the runs differ by more than {} in {} of {} frames\n",
                              angleText(tolerance), comparison.differingFrames, comparison.frames);
    return report;
}

} // namespace sandbox
