#pragma once
// The plot of a run: yaw and pitch over time with the plug-in, the same scenario played by the
// game alone drawn dashed beside it, and the scenario's events marked where they were played.

#include "sandbox/sample.hpp"
#include "sandbox/scenario.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sandbox {

struct PlotMarker {
    enum class Kind { Look, Key, Setting, Camera, Rate };
    double time = 0.0;
    Kind kind = Kind::Look;
    std::string label;
};

/// A stretch of time during which frame events carried `blocked`.
struct PlotSpan {
    double begin = 0.0;
    double end = 0.0;
};

struct PlotInput {
    std::string name;               ///< the scenario's, at the head of the title
    double fps = 60.0;              ///< the rate the run starts at
    std::vector<double> laterRates; ///< the rates it changes to, in order; named in the title
    std::vector<Sample> withPlugin;
    std::vector<Sample> gameAlone; ///< empty: not drawn
    std::vector<PlotMarker> markers;
    std::vector<PlotSpan> blocked;
    /// The legend's names of the solid and the dashed line (two compared runs, for one).
    std::string solidName = "with zent-orvida";
    std::string dashedName = "game alone";
    /// Where two compared runs differ: shaded in both panels.
    std::vector<PlotSpan> differing;
};

/// The markers, rate changes and blocked spans of a recorded run of `scenario`.
void addEvents(PlotInput& plot, const Scenario& scenario, const Recording& recording);

/// Nice tick values covering [low, high]: steps of 1, 2 or 5 times a power of ten, about
/// `count` of them.
[[nodiscard]] std::vector<double> niceTicks(double low, double high, int count);

/// A tick's label: `value` with as many decimals as ticks `step` apart need.
[[nodiscard]] std::string tickText(double value, double step);

/// "NAME: camera angles at 60, 30 and 144 frames per second": every rate the run played at.
[[nodiscard]] std::string plotTitle(const PlotInput& plot);

/// A self-contained SVG document. Each line is drawn at the plot's own resolution (per pixel
/// column, the first, lowest, highest and last value), so its size does not grow with the
/// number of frames; nor does it grow with the events, whose marks are drawn once a column.
[[nodiscard]] std::string renderSvg(const PlotInput& plot);

/// The same plot built while a run plays: each line is thinned to the plot's columns as its
/// samples come and the events' marks and labels are merged as they are added, so that what it
/// holds is bounded by the picture's width, not by the frames or the events. `lastTime` is the
/// time of the run's last frame, which the time axis ends at. Given the samples, markers and
/// spans of a PlotInput, it draws the same document as renderSvg.
class PlotRecorder {
public:
    enum class Series { WithPlugin, GameAlone };

    PlotRecorder(std::string name, double fps, double lastTime);
    ~PlotRecorder();
    PlotRecorder(const PlotRecorder&) = delete;
    PlotRecorder& operator=(const PlotRecorder&) = delete;

    void addSample(Series series, const Sample& sample);
    void addMarker(const PlotMarker& marker);
    /// A stretch of blocked frames; spans come in time order.
    void addBlocked(const PlotSpan& span);
    void addLaterRate(double fps);
    /// The legend's names of the solid and the dashed line, as PlotInput's.
    void nameLines(std::string solid, std::string dashed);
    /// A stretch where two compared runs differ; spans come in time order.
    void addDiffering(const PlotSpan& span);
    /// The markers, rate changes and blocked spans of an event of `scenario` as it is played.
    void addEvent(const Scenario& scenario, const PlayedEvent& played);

    [[nodiscard]] std::string render() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace sandbox
