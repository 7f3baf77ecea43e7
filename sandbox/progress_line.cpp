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
}

void ProgressLine::show(std::size_t done)
{
    if (!terminal_ || total_ == 0)
        return;
    const auto now = Clock::now();
    if (now - start_ < quietFor || (drawn_ && now - lastDrawn_ < redrawEvery))
        return;
    lastDrawn_ = now;
    drawn_ = true;
    const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total_);
    fmt::print(stderr, "\rorvida-sandbox: {}: {} of {} frames ({:.0f}%)\x1b[K", what_, done, total_,
               percent);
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
