// The run's plot: what its title, markers, legend and labels say, and that its size depends on
// the picture, not on the number of frames.

#include "sample_words.hpp"

#include "sandbox/player.hpp"
#include "sandbox/run_outputs.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/svg_plot.hpp"

#include "game/standin_game.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

/// A plot of `text` as if every event had been played at its own time.
sandbox::PlotInput plotOf(const std::string& text, double fps)
{
    const auto parsed = sandbox::parseScenario(text, "t.scenario", sandbox::testing::sampleWords());
    EXPECT_TRUE(parsed.scenario) << (parsed.errors.empty() ? "" : parsed.errors[0].message);
    sandbox::PlotInput plot;
    plot.name = "t.scenario";
    plot.fps = fps;
    if (!parsed.scenario)
        return plot;
    sandbox::Recording recording;
    for (std::size_t i = 0; i < parsed.scenario->events.size(); ++i)
        recording.played.push_back({i, parsed.scenario->events[i].time});
    for (std::size_t frame = 0; frame * 0.1 <= parsed.scenario->end; ++frame)
        recording.samples.push_back({frame, frame * 0.1, 0.1f, 0.0f});
    plot.withPlugin = recording.samples;
    sandbox::addEvents(plot, *parsed.scenario, recording);
    return plot;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct PlotCase {
    const char* name;
    const char* scenario;
    double fps;
    const char* title;
    std::vector<std::string> shown;  ///< text elements the picture holds
    std::vector<std::string> absent; ///< and text it does not
};

void PrintTo(const PlotCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlotTable : public ::testing::TestWithParam<PlotCase> {};

TEST_P(PlotTable, TitleMarkersAndLegendFollowTheEvents)
{
    const PlotCase& c = GetParam();
    const auto plot = plotOf(c.scenario, c.fps);
    EXPECT_EQ(sandbox::plotTitle(plot), c.title);
    const std::string svg = sandbox::renderSvg(plot);
    EXPECT_NE(svg.find(">" + std::string(c.title) + "</text>"), std::string::npos) << svg;
    for (const auto& text : c.shown)
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    for (const auto& text : c.absent)
        EXPECT_EQ(svg.find(text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlotTable,
    ::testing::Values(
        PlotCase{"OneRate",
                 "at 0.5 look left\nend 2\n",
                 60,
                 "t.scenario: camera angles at 60 frames per second",
                 {">look left</text>", ">game&apos;s look request</text>"},
                 {">frame rate change</text>", ">frame events blocked</text>",
                  ">look key down / up</text>", ">setting applied</text>", ">mouse look</text>"}},
        PlotCase{"RateChangesNamedAndMarked",
                 "at 1 fps 30\nat 2 look left\nat 3 fps 144\nend 4\n",
                 60,
                 "t.scenario: camera angles at 60, 30 and 144 frames per second",
                 {">fps 30</text>", ">fps 144</text>", ">frame rate change</text>",
                  "stroke=\"#148a8a\""},
                 {">frame events blocked</text>"}},
        PlotCase{"ARateReturnedToIsNamedOnce",
                 "at 1 fps 30\nat 2 fps 60\nend 3\n",
                 60,
                 "t.scenario: camera angles at 60 and 30 frames per second",
                 {">fps 60</text>"},
                 {">game&apos;s look request</text>"}},
        PlotCase{"FractionalRateAndEveryKind",
                 "at 0.2 set animation_speed 2\nat 0.4 key down look_left\nat 0.6 camera 0.1 0\n"
                 "at 0.8 block on\nat 1 block off\nend 2\n",
                 29.97,
                 "t.scenario: camera angles at 29.97 frames per second",
                 {">look key down / up</text>", ">setting applied</text>", ">mouse look</text>",
                  ">frame events blocked</text>"},
                 {">frame rate change</text>", ">game&apos;s look request</text>"}}),
    [](const ::testing::TestParamInfo<PlotCase>& param) { return std::string(param.param.name); });

TEST(Plot, YawAxisSaysWhichWayIsLeftAndShowsDegrees)
{
    const std::string svg = sandbox::renderSvg(plotOf("at 0.5 look left\nend 2\n", 60));
    EXPECT_NE(svg.find(">yaw (rad), + is to the left</text>"), std::string::npos);
    // The samples hold 0.1 rad: the range is -0.062 to 0.162 rad, -3.5 to 9.3 degrees.
    for (const char* tick : {">-2\u00b0</text>", ">0\u00b0</text>", ">8\u00b0</text>"})
        EXPECT_NE(svg.find(tick), std::string::npos) << tick;
}

/// The x of each event label whose text holds `label` among its " / "-separated parts.
std::vector<double> labelPositions(const std::string& svg, const std::string& label)
{
    std::vector<double> positions;
    const std::string head = "<text transform=\"translate(";
    for (auto at = svg.find(head); at != std::string::npos; at = svg.find(head, at + 1)) {
        const auto tagEnd = svg.find('>', at);
        const std::string tag = svg.substr(at, tagEnd - at);
        if (tag.find("rotate(-90)\" fill=") == std::string::npos)
            continue; // an axis title, not an event label
        const std::string shown = svg.substr(tagEnd + 1, svg.find('<', tagEnd) - tagEnd - 1);
        const std::string padded = " " + shown + " ";
        if (padded.find(" " + label + " ") != std::string::npos)
            positions.push_back(std::stod(tag.substr(head.size())));
    }
    return positions;
}

TEST(Plot, LabelsStayBesideTheirEventsWhenEventsCrowd)
{
    // 40 events one second apart on a 100 s run: 7.2 pixels apart, closer than a label's width.
    sandbox::PlotInput plot;
    plot.name = "crowd";
    for (int t = 0; t <= 100; ++t)
        plot.withPlugin.push_back({static_cast<std::size_t>(t), static_cast<double>(t), 0, 0});
    for (int t = 0; t < 40; ++t)
        plot.markers.push_back(
            {static_cast<double>(t), sandbox::PlotMarker::Kind::Look, "e" + std::to_string(t)});
    const std::string svg = sandbox::renderSvg(plot);
    for (int t = 0; t < 40; ++t) {
        const auto at = labelPositions(svg, "e" + std::to_string(t));
        ASSERT_EQ(at.size(), 1u) << "e" << t;
        const double eventX = 80.0 + 720.0 * t / 100.0;
        EXPECT_NEAR(at[0], eventX, 20.0) << "e" << t;
    }
}

TEST(Plot, LabelsOfEventsAtTheSameTimeReadInFileOrder)
{
    // Events at the same moment, wherever in a label's slot that moment falls: left to right
    // (or, sharing a slot, first to last) as the file has them.
    for (const double time : {10.0, 10.4, 10.9, 50.0}) {
        sandbox::PlotInput plot;
        plot.name = "same time";
        for (int t = 0; t <= 100; ++t)
            plot.withPlugin.push_back({static_cast<std::size_t>(t), static_cast<double>(t), 0, 0});
        const std::vector<std::string> labels{"first", "second", "third", "fourth"};
        for (const auto& label : labels)
            plot.markers.push_back({time, sandbox::PlotMarker::Kind::Setting, label});
        const std::string svg = sandbox::renderSvg(plot);
        double previousX = -1.0;
        for (const auto& label : labels) {
            const auto at = labelPositions(svg, label);
            ASSERT_EQ(at.size(), 1u) << label;
            EXPECT_GE(at[0], previousX) << label << " at " << time << " s";
            previousX = at[0];
        }
    }
}

TEST(Plot, ThePlotARunWritesAsItPlaysIsThePlotOfItsWholeRecording)
{
    // Rate changes (the time axis must end where the last frame falls), a blocked stretch
    // still open at the end, and events of every kind, played by the stand-in game alone.
    const auto parsed = sandbox::parseScenario(
        "fps 30\nat 0.5 look left\nat 1 fps 144\nat 1.2 camera 0.3 -0.1\nat 1.5 block on\n"
        "at 1.5 set animation_speed 0.2\nat 2 look right\nat 2.3 fps 7\nend 3.33\n",
        "t.scenario", sandbox::testing::sampleWords());
    ASSERT_TRUE(parsed.scenario);
    const sandbox::Scenario& scenario = *parsed.scenario;

    sandbox::RunOutputs outputs(scenario, 30, nullptr, true, "t.scenario");
    standin::Game streamed;
    const auto withPlugin = sandbox::play(scenario, 30, streamed, nullptr, outputs.withPlugin({}));
    EXPECT_TRUE(withPlugin.recording.samples.empty()); // nothing kept for an output
    standin::Game streamedAlone;
    (void)sandbox::play(scenario, 30, streamedAlone, nullptr, outputs.gameAlone({}));
    EXPECT_EQ(outputs.finish(), "");

    standin::Game recorded;
    const auto whole = sandbox::play(scenario, 30, recorded, nullptr);
    ASSERT_EQ(whole.recording.samples.size(), withPlugin.frames);
    sandbox::PlotInput plot;
    plot.name = "t.scenario";
    plot.fps = 30;
    sandbox::addEvents(plot, scenario, whole.recording);
    plot.withPlugin = whole.recording.samples;
    plot.gameAlone = whole.recording.samples;
    EXPECT_EQ(outputs.svg(), sandbox::renderSvg(plot));
}

TEST(Plot, SizeDoesNotGrowWithTheFrameCount)
{
    // Ten million frames of a run at 800 000 frames per second with the plug-in, and every tenth
    // of them alone (a million, still far more than the plot's columns, in a tenth the memory).
    constexpr std::size_t frames = 10'000'000;
    sandbox::PlotInput plot;
    plot.name = "long";
    plot.fps = 800'000;
    plot.withPlugin.reserve(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double time = static_cast<double>(frame) / 800'000.0;
        plot.withPlugin.push_back({frame, time, static_cast<float>(std::sin(time)),
                                   static_cast<float>(0.1 * std::cos(40.0 * time))});
    }
    plot.gameAlone.reserve(frames / 10);
    for (std::size_t frame = 0; frame < frames; frame += 10)
        plot.gameAlone.push_back(plot.withPlugin[frame]);
    // One frame's spike is kept: the envelope of each column is drawn, not a sample of it.
    plot.withPlugin[frames / 2].yaw = 3.0f;
    const std::string svg = sandbox::renderSvg(plot);
    EXPECT_LT(svg.size(), 1'000'000u);
    EXPECT_EQ(occurrences(svg, "<polyline class=\"with-plugin\""), 2u);
    EXPECT_EQ(occurrences(svg, "<polyline class=\"game-alone\""), 2u);
    // The spike is drawn: the yaw panel's range is -1.24 to 3.24 (0.56 of the span either side
    // of its middle), so 3.0 lies at y = 240 + 250 * 0.24 / 4.48 = 253.4.
    EXPECT_NE(svg.find(",253."), std::string::npos);
}

TEST(Plot, SizeDoesNotGrowWithTheEventCount)
{
    // Events of every kind a few milliseconds apart, and blocked stretches between them: many
    // to each pixel column. Their lines, connectors, labels and bands stay as few as the
    // columns.
    sandbox::PlotInput plot;
    plot.name = "events";
    for (std::size_t frame = 0; frame <= 1000; ++frame)
        plot.withPlugin.push_back({frame, frame / 10.0, 0.1f, 0.0f});
    constexpr int events = 200'000;
    for (int i = 0; i < events; ++i) {
        const double time = 100.0 * i / events;
        plot.markers.push_back({time, static_cast<sandbox::PlotMarker::Kind>(i % 5),
                                "look up_middle pitch 0." + std::to_string(i)});
        if (i % 2 == 0)
            plot.blocked.push_back({time, time + 0.0001});
    }
    const std::string svg = sandbox::renderSvg(plot);
    EXPECT_LT(svg.size(), 1'000'000u);
    // Every label is still counted: the slots' "+N" add up to the events not named.
    std::size_t named = 0;
    std::size_t more = 0;
    for (auto at = svg.find("rotate(-90)\" fill="); at != std::string::npos;
         at = svg.find("rotate(-90)\" fill=", at + 1)) {
        const auto text =
            svg.substr(svg.find('>', at) + 1, svg.find('<', at) - svg.find('>', at) - 1);
        named += 1 + occurrences(text, " / ");
        if (const auto plus = text.rfind(" +"); plus != std::string::npos)
            more += std::stoul(text.substr(plus + 2));
    }
    EXPECT_EQ(named + more, static_cast<std::size_t>(events));

    // Settings whose values are long texts, each label in a slot of its own: cut short.
    sandbox::PlotInput longLabels;
    longLabels.name = "long labels";
    longLabels.withPlugin = plot.withPlugin;
    for (int t = 0; t < 100; t += 2)
        longLabels.markers.push_back({static_cast<double>(t), sandbox::PlotMarker::Kind::Setting,
                                      "set raw \"" + std::string(100'000, 'x') + "\""});
    const std::string cut = sandbox::renderSvg(longLabels);
    EXPECT_LT(cut.size(), 1'000'000u);
    EXPECT_NE(cut.find(">set raw &quot;xxxx"), std::string::npos);
}

/// The points of the first polyline of `lineClass` ("with-plugin" or "game-alone").
std::vector<std::pair<double, double>> linePointsOf(const std::string& svg,
                                                    const std::string& lineClass)
{
    std::vector<std::pair<double, double>> points;
    const auto start = svg.find("<polyline class=\"" + lineClass + "\"");
    if (start == std::string::npos)
        return points;
    const auto begin = svg.find("points=\"", start) + 8;
    std::istringstream list(svg.substr(begin, svg.find('"', begin) - begin));
    double x = 0.0;
    double y = 0.0;
    char comma = 0;
    while (list >> x >> comma >> y)
        points.emplace_back(x, y);
    return points;
}

TEST(Plot, TheCameraHoldsItsAngleBetweenFrames)
{
    // At 5 frames per second the game jumps at the frame of 1.0 s and the plug-in's turn
    // starts there: neither line moves before x = 80 + 720 * 1.0 / 2.0 = 440.
    sandbox::PlotInput plot;
    plot.name = "steps";
    plot.fps = 5;
    for (std::size_t frame = 0; frame <= 10; ++frame) {
        const double time = frame / 5.0;
        plot.gameAlone.push_back({frame, time, time >= 1.0 ? 1.0f : 0.0f, 0.0f});
        plot.withPlugin.push_back(
            {frame, time, time >= 1.0 ? static_cast<float>(time - 0.8) : 0.0f, 0.0f});
    }
    const std::string svg = sandbox::renderSvg(plot);
    for (const char* line : {"with-plugin", "game-alone"}) {
        const auto points = linePointsOf(svg, line);
        ASSERT_FALSE(points.empty()) << line;
        const double still = points.front().second;
        bool reached = false;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto [x, y] = points[i];
            if (x < 440.0 - 0.01) {
                EXPECT_NEAR(y, still, 0.01) << line << " moves at x = " << x;
            }
            reached = reached || (std::fabs(x - 440.0) < 0.01 && std::fabs(y - still) < 0.01);
            // Between frames the line is flat, then upright: no slope.
            if (i > 0) {
                const auto [px, py] = points[i - 1];
                EXPECT_TRUE(std::fabs(x - px) < 0.01 || std::fabs(y - py) < 0.01)
                    << line << " slopes from " << px << "," << py << " to " << x << "," << y;
            }
        }
        EXPECT_TRUE(reached) << line << " holds its angle up to the frame of the request";
    }
}

TEST(Plot, AShortRunKeepsEverySample)
{
    sandbox::PlotInput plot;
    plot.name = "short";
    for (std::size_t frame = 0; frame < 50; ++frame)
        plot.withPlugin.push_back(
            {frame, frame / 10.0, static_cast<float>(frame % 7) / 10.0f, 0.0f});
    const auto points = linePointsOf(sandbox::renderSvg(plot), "with-plugin");
    // Each sample is a corner of the line (x = 80 + 720 * t / 4.9), and between two samples
    // of different values the line steps.
    std::size_t corners = 0;
    for (std::size_t frame = 0; frame < 50; ++frame) {
        const double x = 80.0 + 720.0 * (frame / 10.0) / 4.9;
        corners += static_cast<std::size_t>(
            std::count_if(points.begin(), points.end(),
                          [&](const auto& p) { return std::fabs(p.first - x) < 0.01; }));
    }
    EXPECT_EQ(points.size(), 50u + 49u);
    EXPECT_EQ(corners, points.size());
}

} // namespace
