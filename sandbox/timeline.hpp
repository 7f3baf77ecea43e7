#pragma once
// Frame timing of a scenario: frame 0 at time 0, then one frame every 1/N seconds while the
// rate is N. Each frame's time is computed from the frames counted since the last rate change,
// never by adding intervals up, so a long run does not drift.

#include <cstddef>

namespace sandbox {

class Timeline {
public:
    /// Two times closer than this count as the same moment.
    static constexpr double tolerance = 1e-9;

    explicit Timeline(double fps);

    [[nodiscard]] std::size_t frame() const { return frame_; }
    /// The current frame's time, in seconds.
    [[nodiscard]] double time() const;
    [[nodiscard]] double fps() const { return fps_; }
    /// The elapsed time the current frame's event carries: 1/N.
    [[nodiscard]] double elapsed() const { return 1.0 / fps_; }
    /// True when `t` is not later than the current frame's time.
    [[nodiscard]] bool reached(double t) const { return t <= time() + tolerance; }
    /// True when the current frame's time is not later than `t`.
    [[nodiscard]] bool notPast(double t) const { return time() <= t + tolerance; }

    /// The rate from the current frame on: it changes this frame's elapsed time and the
    /// spacing of the frames after it, not this frame's time.
    void setFps(double fps);
    void advance();

private:
    double fps_;
    double base_ = 0.0;           ///< time of the frame where the rate last changed
    std::size_t sinceChange_ = 0; ///< frames since then
    std::size_t frame_ = 0;
};

} // namespace sandbox
