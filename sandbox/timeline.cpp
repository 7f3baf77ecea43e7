/*
 * Keeps time as a base plus counted frames, which setFps folds into the base.
 */
#include "sandbox/timeline.hpp"

#include <cassert>

namespace sandbox {

Timeline::Timeline(double fps) : fps_(fps)
{
    assert(fps > 0.0 && "a frame rate is positive");
}

double Timeline::time() const
{
    return base_ + static_cast<double>(sinceChange_) / fps_;
}

void Timeline::setFps(double fps)
{
    assert(fps > 0.0 && "a frame rate is positive");
    // Must come first, since time() still needs the old count and rate.
    base_ = time();
    sinceChange_ = 0;
    fps_ = fps;
}

void Timeline::advance()
{
    ++sinceChange_;
    ++frame_;
}

} // namespace sandbox
