#pragma once
// The frames of a scenario as every run steps through them: each frame first takes the events
// that are due, in file order, then plays. A rate event sets the rate from its own frame on.
// Counting a scenario's frames (and so finding its last frame's time) and playing it step
// through this one loop, so that they can never disagree on a frame.

#include "sandbox/scenario.hpp"
#include "sandbox/timeline.hpp"

#include <cstddef>
#include <variant>

namespace sandbox {

class FrameStepper {
public:
    /// `scenario` must outlive the stepper.
    FrameStepper(const Scenario& scenario, double fps) : scenario_(scenario), timeline_(fps) {}

    /// True once the current frame lies past the scenario's end.
    [[nodiscard]] bool finished() const { return !timeline_.notPast(scenario_.end); }
    [[nodiscard]] const Timeline& timeline() const { return timeline_; }
    /// The events from this index on are not taken yet.
    [[nodiscard]] std::size_t eventsTaken() const { return next_; }

    /// Takes the events due in the current frame: sets the rate of a rate event, then hands
    /// each event, with its index, to `take`, which returns false to stop at that event (it
    /// stays untaken). Returns false when `take` stopped.
    template <class Take> bool takeDueEvents(Take&& take)
    {
        const auto& events = scenario_.events;
        for (; next_ < events.size() && timeline_.reached(events[next_].time); ++next_) {
            if (const auto* rate = std::get_if<RateEvent>(&events[next_].action))
                timeline_.setFps(rate->fps);
            if (!take(next_, events[next_]))
                return false;
        }
        return true;
    }

    /// Moves on to the next frame.
    void advance() { timeline_.advance(); }

private:
    const Scenario& scenario_;
    Timeline timeline_;
    std::size_t next_ = 0;
};

/// The frames a scenario plays, counted the way the player steps through them.
struct FrameCount {
    std::size_t frames = 0;
    std::size_t eventsPlayed = 0; ///< the events from this index on are never reached
    double lastFrame = 0.0;       ///< the time of the last frame played
    double nextFrame = 0.0;       ///< the time the frame after it would have
};

/// Counts the frames `scenario` plays at `fps`, stopping early once they pass `limit`.
inline FrameCount countFrames(const Scenario& scenario, double fps, std::size_t limit)
{
    FrameStepper stepper(scenario, fps);
    FrameCount count;
    while (!stepper.finished() && count.frames <= limit) {
        (void)stepper.takeDueEvents([](std::size_t, const Event&) { return true; });
        count.lastFrame = stepper.timeline().time();
        ++count.frames;
        stepper.advance();
    }
    count.eventsPlayed = stepper.eventsTaken();
    count.nextFrame = stepper.timeline().time();
    return count;
}

} // namespace sandbox
