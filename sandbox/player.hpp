#pragma once
// Plays a scenario frame by frame against the stand-in game, with the plug-in loaded into the
// development host or, for comparison, with the game alone.

#include "sandbox/sample.hpp"
#include "sandbox/scenario.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace standin {
class Game;
}
namespace zent::host {
class LoadedPlugin;
}

namespace sandbox {

struct PlayResult {
    /// Every sample and played event, unless the observer took them instead (`record` false).
    Recording recording;
    std::size_t frames = 0; ///< played
    /// The camera after the last frame played, when one was.
    std::optional<Sample> last;
    /// Set when an event could not be played ("FILE:LINE: message"); the run stops there.
    std::optional<std::string> error;
};

/// What a run tells while it plays.
struct PlayObserver {
    /// An event that played but not wholly ("FILE:LINE: warning: ..."), such as a setting
    /// that applied but could not be saved.
    std::function<void(const std::string&)> warning;
    /// The frames played so far, every few thousand frames.
    std::function<void(std::size_t)> progress;
    /// Each frame's sample, once the frame has played (where a scenario's expectations are
    /// checked), and each played event, as they come.
    std::function<void(const Sample&)> sample;
    std::function<void(const PlayedEvent&)> played;
    /// False: `play` keeps no samples nor events in its result, so that a run's memory does
    /// not grow with its frames; what the outputs need goes to `sample` and `played`.
    bool record = true;
};

/// A scenario played one frame at a time, for a window that shows each frame as it comes.
class ScenarioPlayback {
public:
    /// `plugin` may be null, as for `play`. The three must outlive the playback.
    ScenarioPlayback(const Scenario& scenario, double fps, standin::Game& game,
                     zent::host::LoadedPlugin* plugin, PlayObserver observer = {});
    ~ScenarioPlayback();
    ScenarioPlayback(const ScenarioPlayback&) = delete;
    ScenarioPlayback& operator=(const ScenarioPlayback&) = delete;

    /// True once the last frame is played, or an event could not be.
    [[nodiscard]] bool finished() const;
    /// The next frame's time and the elapsed time its frame event carries, in seconds.
    [[nodiscard]] double time() const;
    [[nodiscard]] double elapsed() const;
    /// True while the scenario's `block on` holds, from the frame that played it.
    [[nodiscard]] bool scenarioBlocks() const;
    /// The camera after the last frame played, once one was.
    [[nodiscard]] std::optional<Sample> last() const;

    /// Plays the next frame: its due events, the game's step, the host's frame event (blocked
    /// when the scenario blocks it or `alsoBlocked`), then appends what was played and the
    /// camera's sample to `recording` (when the observer's `record` is set; they go to its
    /// `sample` and `played` in any case). False when an event could not be played: `error` is
    /// set ("FILE:LINE: message") and the playback is finished.
    bool playFrame(Recording& recording, std::string& error, bool alsoBlocked = false);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Plays every frame of `scenario` at `fps` frames per second (until a rate event changes it).
/// Each frame: the events that are due, in file order; the game's step; the host's frame event
/// (only with a plug-in); one sample of the camera. `plugin` may be null: then key and `set`
/// events have nothing to reach and are skipped.
[[nodiscard]] PlayResult play(const Scenario& scenario, double fps, standin::Game& game,
                              zent::host::LoadedPlugin* plugin, const PlayObserver& observer = {});

/// The time of the last frame that `play` plays of `scenario` at `fps` (until a rate event
/// changes it), found without playing: what a plot's time axis must reach before the run.
[[nodiscard]] double lastFrameTime(const Scenario& scenario, double fps);

} // namespace sandbox
