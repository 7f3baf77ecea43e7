#pragma once
// What `run` keeps of its two plays of a scenario (with the plug-in, then with the game alone)
// for the outputs asked for, and no more: the table is written as the second play goes, the
// plot thinned as both go, so that memory does not grow with the frames or the events.

#include "sandbox/player.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/svg_plot.hpp"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace sandbox {

class RunOutputs {
public:
    /// `csv`, when given, takes the table; `svg` asks for the plot, titled `plotName`. Both
    /// plays must be of `scenario` at `fps`.
    RunOutputs(const Scenario& scenario, double fps, std::ostream* csv, bool svg,
               std::string plotName);
    ~RunOutputs();
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    /// Before the first play: `each` hears every frame of both plays, as the second plays it
    /// (what `compare` compares and tables; its second run is the second play).
    void onBothPlays(std::function<void(const Sample& first, const Sample& second)> each);
    /// The plot being recorded, when one was asked for.
    [[nodiscard]] PlotRecorder* plot();

    /// The observers of the two plays, in this order: `base`, which keeps its own callbacks
    /// (warnings, progress, checks of each frame), with what the outputs take of each frame,
    /// recording nothing in the result.
    [[nodiscard]] PlayObserver withPlugin(PlayObserver base);
    [[nodiscard]] PlayObserver gameAlone(PlayObserver base);

    /// After both plays: hands the rest of the table to its stream; empty when the table was
    /// written in full, else the reason.
    [[nodiscard]] std::string finish();
    /// After both plays: the plot's document (empty when none was asked for).
    [[nodiscard]] std::string svg() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace sandbox
