/*
 * Redraws one status line in place on standard error, returning to its start and erasing what is
 * left of the old text. The age of the run decides when the line first appears, while the rate
 * comes from the age of the current stage.
 */
#include "sandbox/progress_line.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace sandbox {

namespace {

constexpr auto quietFor = std::chrono::seconds(1);
constexpr auto redrawEvery = std::chrono::milliseconds(100);

} // namespace

void ProgressLine::start(bool terminal)
{
    terminal_ = terminal;
    start_ = Clock::now();
}

void ProgressLine::stage(std::string what, std::size_t total)
{
    what_ = std::move(what);
    total_ = total;
    stageStart_ = Clock::now();
}

std::string progressText(const std::string& what, std::size_t done, std::size_t total,
                         double seconds)
{
    const double percent =
        total == 0 ? 0.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
    std::string text = fmt::format("{}: {} of {} frames ({:.0f}%)", what, done, total, percent);
    // No finished frame or no elapsed time means no rate; past this check the rate is above zero
    // and can be divided by.
    if (done == 0 || !(seconds > 0.0))
        return text;
    const double rate = static_cast<double>(done) / seconds;
    // The sizes are unsigned, so a `done` beyond `total` would wrap around. With 1200 of 4000
    // after 2 s, 2800 / 600 gives about 5 s.
    const double left = static_cast<double>(total > done ? total - done : 0) / rate;
    return text + fmt::format(", {:.0f} frames a second, about {:.0f} s left", rate, left);
}

void ProgressLine::show(std::size_t done)
{
    if (!terminal_ || total_ == 0)
        return;
    const auto now = Clock::now();
    // The quiet second counts from start(), so a later stage of a long run may draw at its first
    // frame.
    if (now - start_ < quietFor || (drawn_ && now - lastDrawn_ < redrawEvery))
        return;
    lastDrawn_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - stageStart_).count();
    fmt::print(stderr, "\rorvida-sandbox: {}\x1b[K", progressText(what_, done, total_, seconds));
    std::fflush(stderr);
}

void ProgressLine::clear()
{
    if (!drawn_)
        return;
    fmt::print(stderr, "\r\x1b[K");
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace sandbox
