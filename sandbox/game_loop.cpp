#include "sandbox/game_loop.hpp"

#include <algorithm>
#include <utility>

namespace sandbox {

namespace {

// However fast a frame asks to be followed, the thread still sleeps between frames; and a
// window that was dragged or stopped in a debugger does not make one frame step a second.
constexpr double shortestPeriod = 0.0005;
constexpr double longestMeasured = 0.1;

} // namespace

GameLoop::GameLoop(Frame frame, bool lockstep)
    : frame_(std::move(frame)), lockstep_(lockstep), thread_([this] { run(); })
{
}

GameLoop::~GameLoop()
{
    {
        const std::scoped_lock state(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void GameLoop::stepOnce(double elapsed)
{
    std::unique_lock state(mutex_);
    elapsed_ = elapsed;
    ++wanted_;
    wake_.notify_all();
    wake_.wait(state, [&] { return done_ == wanted_; });
}

void GameLoop::run()
{
    std::unique_lock state(mutex_);
    if (!lockstep_) {
        runFreely(state);
        return;
    }
    while (true) {
        wake_.wait(state, [&] { return stop_ || done_ < wanted_; });
        if (stop_)
            return;
        frame_(elapsed_);
        ++done_;
        wake_.notify_all();
    }
}

void GameLoop::runFreely(std::unique_lock<std::mutex>& state)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    auto last = Clock::now();
    auto next = last + seconds(1.0 / 60.0);
    while (!wake_.wait_until(state, next, [&] { return stop_; })) {
        const auto now = Clock::now();
        const double measured =
            std::clamp(std::chrono::duration<double>(now - last).count(), 1e-4, longestMeasured);
        last = now;
        const double period = std::max(frame_(measured), shortestPeriod);
        next = std::max(next + seconds(period), now);
    }
}

} // namespace sandbox
