#pragma once
// A line on standard error that tells how far a long run has come, redrawn in place. Shown
// only on a terminal and only once the run has taken more than a second.

#include <chrono>
#include <cstddef>
#include <string>

namespace sandbox {

/// "playing: 1200 of 4000 frames (30%), 600 frames a second, about 5 s left": `done` of
/// `total` after `seconds` of the stage (the rate once there is one).
[[nodiscard]] std::string progressText(const std::string& what, std::size_t done, std::size_t total,
                                       double seconds);

class ProgressLine {
public:
    /// Shows nothing until started.
    ProgressLine() = default;
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    /// The run starts now; `terminal` says whether standard error is a terminal.
    void start(bool terminal);
    /// The run's next stage ("playing", "writing out/a.csv") counts `total` frames.
    void stage(std::string what, std::size_t total);
    /// `done` frames of the stage's total are through.
    void show(std::size_t done);
    /// Removes the line, so that a message can take its place.
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    bool terminal_ = false;
    std::string what_;
    std::size_t total_ = 0;
    Clock::time_point start_;
    Clock::time_point stageStart_;
    Clock::time_point lastDrawn_;
    bool drawn_ = false;
};

} // namespace sandbox
