#include "sandbox/comparison.hpp"

#include "sandbox/scenario.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace sandbox {

double angleDifference(float a, float b)
{
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return 0.0;
    const double difference = std::fabs(static_cast<double>(a) - static_cast<double>(b));
    return std::isnan(difference) ? std::numeric_limits<double>::infinity() : difference;
}

RunComparison compareRuns(const std::vector<Sample>& first, const std::vector<Sample>& second,
                          double tolerance)
{
    RunComparison result;
    result.frames = std::min(first.size(), second.size());
    result.agree = first.size() == second.size();
    bool inSpan = false;
    double spanBegin = 0.0;
    for (std::size_t i = 0; i < result.frames; ++i) {
        const Sample& a = first[i];
        const Sample& b = second[i];
        const double yaw = angleDifference(a.yaw, b.yaw);
        const double pitch = angleDifference(a.pitch, b.pitch);
        for (auto [difference, largest] : {std::pair{yaw, &result.yaw}, {pitch, &result.pitch}}) {
            if (difference > largest->radians)
                *largest = {difference, a.frame, a.time};
        }
        const bool differs = yaw > tolerance || pitch > tolerance;
        if (differs) {
            ++result.differingFrames;
            if (!result.firstDiffering)
                result.firstDiffering = i;
            if (!inSpan)
                spanBegin = a.time;
            inSpan = true;
        } else if (inSpan) {
            // The camera holds its angle until the next frame: the span ends where this one is.
            result.differing.push_back({spanBegin, a.time});
            inSpan = false;
        }
    }
    if (inSpan)
        result.differing.push_back({spanBegin, first[result.frames - 1].time});
    result.agree = result.agree && result.differingFrames == 0;
    return result;
}

void writeComparisonCsv(std::ostream& out, const std::vector<Sample>& first,
                        const std::vector<Sample>& second)
{
    out << "frame,time,a_yaw,a_pitch,b_yaw,b_pitch,yaw_difference,pitch_difference,blocked\n";
    fmt::memory_buffer rows;
    const std::size_t frames = std::min(first.size(), second.size());
    for (std::size_t i = 0; i < frames; ++i) {
        const Sample& a = first[i];
        const Sample& b = second[i];
        fmt::format_to(
            std::back_inserter(rows), "{},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{}\n",
            a.frame, a.time, static_cast<double>(a.yaw), static_cast<double>(a.pitch),
            static_cast<double>(b.yaw), static_cast<double>(b.pitch), angleDifference(a.yaw, b.yaw),
            angleDifference(a.pitch, b.pitch), a.blocked ? 1 : 0);
        if (rows.size() > 1 << 16) {
            out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
            rows.clear();
        }
    }
    out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

std::string comparisonReport(const RunComparison& comparison, const std::vector<Sample>& first,
                             const std::vector<Sample>& second, double tolerance)
{
    std::string report;
    if (first.size() != second.size()) {
        report += fmt::format("the first run played {} frames, the second {}; the first {} are "
                              "compared\n",
                              first.size(), second.size(), comparison.frames);
    } else {
        report += fmt::format("compared {} frames\n", comparison.frames);
    }
    for (auto [name, largest] :
         {std::pair{"yaw", &comparison.yaw}, std::pair{"pitch", &comparison.pitch}}) {
        if (largest->radians == 0.0)
            report += fmt::format("{}: the same in every frame\n", name);
        else
            report += fmt::format("{}: largest difference {} at frame {}, {:.9g} s\n", name,
                                  angleText(largest->radians), largest->frame, largest->time);
    }
    if (comparison.firstDiffering) {
        const Sample& a = first[*comparison.firstDiffering];
        const Sample& b = second[*comparison.firstDiffering];
        report += fmt::format("first frame that differs: {} at {:.9g} s (yaw {} against {}, "
                              "pitch {} against {})\n",
                              a.frame, a.time, angleText(a.yaw), angleText(b.yaw),
                              angleText(a.pitch), angleText(b.pitch));
    }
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
