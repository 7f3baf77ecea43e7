#include "sandbox/player.hpp"

#include "sandbox/find_by_id.hpp"
#include "sandbox/frame_stepper.hpp"
#include "sandbox/outside_text.hpp"
#include "sandbox/plugin_fields.hpp"

#include "game/standin_game.hpp"
#include "host/loader/plugin_host.hpp"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <utility>
#include <variant>

namespace sandbox {

namespace {

class Run {
public:
    Run(const Scenario& scenario, standin::Game& game, zent::host::LoadedPlugin* plugin,
        const PlayObserver& observer)
        : scenario_(scenario), game_(game), plugin_(plugin), observer_(observer)
    {
    }

    /// Plays one event; false with `error` set when it cannot be played.
    bool playEvent(const Event& event, std::string& error)
    {
        error.clear();
        line_ = event.line;
        std::visit([&](const auto& action) { apply(action, error); }, event.action);
        if (error.empty())
            return true;
        error.insert(0, fmt::format("{}:{}: ", scenario_.file, event.line));
        return false;
    }

    [[nodiscard]] bool blocked() const { return blocked_; }

private:
    void apply(const LookEvent& look, std::string&)
    {
        game_.requestLook(static_cast<standin::LookDirection>(look.direction), look.pitch);
    }

    void apply(const CameraEvent& camera, std::string&)
    {
        game_.setCamera(camera.yaw, camera.pitch);
    }

    void apply(const BlockEvent& block, std::string&) { blocked_ = block.on; }

    /// The frame stepper sets the rate as it takes the event.
    void apply(const RateEvent&, std::string&) {}

    void apply(const KeyEvent& key, std::string& error)
    {
        if (plugin_ == nullptr)
            return;
        zent::KeyBinds& binds = plugin_->keyBinds();
        const zent::KeyBind* bind = findById(binds.binds(), key.bindId);
        if (bind == nullptr) {
            error = fmt::format("the plug-in has no key bind '{}'", shown(key.bindId));
            return;
        }
        if (bind->key == nullptr) {
            error = fmt::format("key bind '{}' sits on no key", shown(key.bindId));
            return;
        }
        if (key.down)
            binds.keyDown(bind->key);
        else
            binds.keyUp(bind->key);
    }

    void apply(const SetEvent& set, std::string& error)
    {
        if (plugin_ == nullptr)
            return;
        const SettingApplied applied = applySetting(*plugin_, set);
        error = applied.error;
        if (!applied.saveError.empty() && observer_.warning)
            observer_.warning(fmt::format("{}:{}: warning: the settings were not saved: {}",
                                          scenario_.file, line_, applied.saveError));
    }

    const Scenario& scenario_;
    standin::Game& game_;
    zent::host::LoadedPlugin* plugin_;
    const PlayObserver& observer_;
    int line_ = 0; ///< of the event being played
    bool blocked_ = false;
};

constexpr std::size_t progressInterval = 4096;

} // namespace

struct ScenarioPlayback::State {
    State(const Scenario& scenario_, double fps, standin::Game& game_,
          zent::host::LoadedPlugin* plugin_, PlayObserver observer_)
        : scenario(scenario_), game(game_), plugin(plugin_), observer(std::move(observer_)),
          stepper(scenario_, fps), run(scenario_, game_, plugin_, observer)
    {
    }

    const Scenario& scenario;
    standin::Game& game;
    zent::host::LoadedPlugin* plugin;
    PlayObserver observer; ///< before `run`, which keeps a reference to it
    FrameStepper stepper;
    Run run;
    bool failed = false;
    std::optional<Sample> last; ///< of the last frame played
};

ScenarioPlayback::ScenarioPlayback(const Scenario& scenario, double fps, standin::Game& game,
                                   zent::host::LoadedPlugin* plugin, PlayObserver observer)
    : state_(std::make_unique<State>(scenario, fps, game, plugin, std::move(observer)))
{
}

ScenarioPlayback::~ScenarioPlayback() = default;

bool ScenarioPlayback::finished() const
{
    return state_->failed || state_->stepper.finished();
}

double ScenarioPlayback::time() const
{
    return state_->stepper.timeline().time();
}

bool ScenarioPlayback::scenarioBlocks() const
{
    return state_->run.blocked();
}

std::optional<Sample> ScenarioPlayback::last() const
{
    return state_->last;
}

double ScenarioPlayback::elapsed() const
{
    return state_->stepper.timeline().elapsed();
}

bool ScenarioPlayback::playFrame(Recording& recording, std::string& error, bool alsoBlocked)
{
    State& s = *state_;
    std::optional<Sample>& last = s.last;
    const Timeline& timeline = s.stepper.timeline();
    const double now = timeline.time();
    const bool allPlayed = s.stepper.takeDueEvents([&](std::size_t index, const Event& event) {
        if (!s.run.playEvent(event, error))
            return false;
        const PlayedEvent played{index, now};
        if (s.observer.played)
            s.observer.played(played);
        if (s.observer.record)
            recording.played.push_back(played);
        return true;
    });
    if (!allPlayed) {
        s.failed = true;
        return false;
    }
    s.game.step();
    const bool blocked = s.run.blocked() || alsoBlocked;
    if (s.plugin != nullptr)
        s.plugin->frame(timeline.elapsed(), blocked);
    const standin::CameraAngles camera = s.game.camera();
    const Sample sample{timeline.frame(), now, camera.yaw, camera.pitch, blocked};
    if (s.observer.sample)
        s.observer.sample(sample);
    if (s.observer.record)
        recording.samples.push_back(sample);
    last = sample;
    s.stepper.advance();
    if (s.observer.progress && timeline.frame() % progressInterval == 0)
        s.observer.progress(timeline.frame());
    return true;
}

PlayResult play(const Scenario& scenario, double fps, standin::Game& game,
                zent::host::LoadedPlugin* plugin, const PlayObserver& observer)
{
    PlayResult result;
    if (observer.record)
        result.recording.samples.reserve(scenario.frames);
    ScenarioPlayback playback(scenario, fps, game, plugin, observer);
    std::string error;
    while (!playback.finished()) {
        if (!playback.playFrame(result.recording, error)) {
            result.error = error;
            break;
        }
        ++result.frames;
    }
    result.last = playback.last();
    return result;
}

double lastFrameTime(const Scenario& scenario, double fps)
{
    return countFrames(scenario, fps, std::numeric_limits<std::size_t>::max()).lastFrame;
}

} // namespace sandbox
