#include "sandbox/history_plot.hpp"

#include "sandbox/svg_plot.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace sandbox {

namespace {

constexpr float axisWidth = 56.0f;  // the value labels, left of the plot
constexpr float timeHeight = 18.0f; // the time labels, below it
constexpr float tickLength = 3.0f;
constexpr double smallestSpan = 0.01; // rad: a still camera does not fill the plot with noise

} // namespace

void History::push(const HistorySample& sample)
{
    samples_.push_back(sample);
    while (!samples_.empty() && samples_.front().time < sample.time - seconds_)
        samples_.pop_front();
}

void drawHistoryPlot(const char* caption, const History& history, float HistorySample::*angle,
                     unsigned colour, float height)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, axisWidth + 40.0f);
    const ImVec2 low{origin.x + axisWidth, origin.y + height - timeHeight};
    // The caption stands in a row of its own above the plot, clear of the line.
    const float captionHeight = ImGui::GetTextLineHeight() + 2.0f;
    const ImVec2 high{origin.x + width - 8.0f, origin.y + captionHeight};
    const auto& samples = history.samples();

    double least = 0.0;
    double most = 0.0;
    bool any = false;
    for (const HistorySample& sample : samples) {
        const double value = sample.*angle;
        if (!std::isfinite(value))
            continue;
        least = any ? std::min(least, value) : value;
        most = any ? std::max(most, value) : value;
        any = true;
    }
    const double span = std::max(most - least, smallestSpan);
    const double middle = (least + most) / 2.0;
    const double bottomValue = middle - span * 0.6;
    const double topValue = middle + span * 0.6;
    const double now = samples.empty() ? 0.0 : samples.back().time;
    const double start = std::max(0.0, now - history.seconds());
    const double end = start + history.seconds();
    const auto x = [&](double time) {
        return low.x + static_cast<float>((time - start) / (end - start)) * (high.x - low.x);
    };
    const auto y = [&](double value) {
        return low.y - static_cast<float>((value - bottomValue) / (topValue - bottomValue)) *
                           (low.y - high.y);
    };

    const ImU32 grid = IM_COL32(70, 74, 84, 255);
    const ImU32 label = IM_COL32(170, 174, 184, 255);
    char text[32];
    draw->AddRectFilled({low.x, high.y}, {high.x, low.y}, historyGroundColour);
    // Blocked frames, as a band from each stretch's first frame to the frame after its last
    // (or to the newest frame).
    bool inBand = false;
    double bandStart = 0.0;
    const auto band = [&](double until) {
        draw->AddRectFilled({std::max(x(bandStart), low.x), high.y},
                            {std::min(x(until), high.x), low.y}, historyBlockedColour);
        inBand = false;
    };
    for (const HistorySample& sample : samples) {
        if (sample.blocked && !inBand) {
            inBand = true;
            bandStart = sample.time;
        } else if (!sample.blocked && inBand) {
            band(sample.time);
        }
    }
    if (inBand)
        band(now);
    const auto valueTicks = niceTicks(bottomValue, topValue, 4);
    const double valueStep = valueTicks.size() > 1 ? valueTicks[1] - valueTicks[0] : 0.01;
    for (const double tick : valueTicks) {
        const float py = y(tick);
        draw->AddLine({low.x, py}, {high.x, py}, grid);
        const std::string tickLabel = tickText(tick, valueStep);
        const ImVec2 size = ImGui::CalcTextSize(tickLabel.c_str());
        draw->AddText({low.x - size.x - 6.0f, py - size.y / 2.0f}, label, tickLabel.c_str());
    }
    const auto timeTicks = niceTicks(start, end, 8);
    const double timeStep = timeTicks.size() > 1 ? timeTicks[1] - timeTicks[0] : 1.0;
    for (const double tick : timeTicks) {
        const float px = x(tick);
        draw->AddLine({px, low.y}, {px, low.y + tickLength}, label);
        // The number stands under its tick, the unit after it; the row starts below the tick
        // with room to spare, so that neither reads as part of the other.
        const std::string number = tickText(tick, timeStep);
        const std::string tickLabel = number + " s";
        const float numberWidth = ImGui::CalcTextSize(number.c_str()).x;
        const float labelWidth = ImGui::CalcTextSize(tickLabel.c_str()).x;
        draw->AddText(
            {std::min(px - numberWidth / 2.0f, high.x - labelWidth), low.y + tickLength + 1.0f},
            label, tickLabel.c_str());
    }
    draw->AddRect({low.x, high.y}, {high.x, low.y}, grid);

    // The line, broken where an angle is not a number.
    draw->PushClipRect({low.x, high.y}, {high.x, low.y}, true);
    std::vector<ImVec2> points;
    const auto flush = [&] {
        if (points.size() > 1)
            draw->AddPolyline(points.data(), static_cast<int>(points.size()), colour, 0, 1.8f);
        points.clear();
    };
    for (const HistorySample& sample : samples) {
        const double value = sample.*angle;
        if (std::isfinite(value))
            points.push_back({x(sample.time), y(value)});
        else
            flush();
    }
    flush();
    draw->PopClipRect();

    if (!samples.empty()) {
        const double value = samples.back().*angle;
        std::snprintf(text, sizeof text, " %+.4f rad", value);
        draw->AddText({low.x, origin.y}, IM_COL32(225, 228, 235, 255), caption);
        draw->AddText({low.x + ImGui::CalcTextSize(caption).x, origin.y}, colour, text);
    }
    ImGui::Dummy({width, height});
}

} // namespace sandbox
