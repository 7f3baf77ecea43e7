#pragma once
// The game's frames on a thread of their own, as a game runs them beside the window's
// rendering: free-running at the pace each frame asks for, or, for a counted run, one frame of
// a fixed step each time the window asks, so that a screenshot shows the same every time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace sandbox {

class GameLoop {
public:
    /// Runs one game frame. `measured` is the time since the previous frame (in lockstep, the
    /// step asked for); returns how long, in seconds, until the next frame is due.
    using Frame = std::function<double(double measured)>;

    GameLoop(Frame frame, bool lockstep);
    ~GameLoop();
    GameLoop(const GameLoop&) = delete;
    GameLoop& operator=(const GameLoop&) = delete;

    /// Lockstep only: has the game thread run one frame of `elapsed` and waits for it.
    void stepOnce(double elapsed);

private:
    void run();
    void runFreely(std::unique_lock<std::mutex>& state);

    Frame frame_;
    const bool lockstep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::uint64_t wanted_ = 0;
    std::uint64_t done_ = 0;
    double elapsed_ = 0.0;
    std::thread thread_;
};

} // namespace sandbox
