/*
 * Checks a scenario's expectations against the frames as they are played. Each frame judges the
 * expectations whose time it has reached, using the angles of the frame before to tell turning
 * from still, and next_ moves past them so that each is judged once. finish, called after the last
 * frame, fails those never reached and returns the failures as messages.
 */
#include "sandbox/expectations.hpp"

#include "sandbox/outside_text.hpp"
#include "sandbox/timeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace sandbox {

ExpectationCheck::ExpectationCheck(const Scenario& scenario, float startYaw, float startPitch)
    : scenario_(scenario), lastYaw_(startYaw), lastPitch_(startPitch)
{
}

void ExpectationCheck::frame(const Sample& sample)
{
    // The loop below stops at the first expectation not yet due, so the list has to be in order of
    // time; one frame can settle several.
    const auto& expectations = scenario_.expectations;
    // The frame an expectation falls on is the one its time reaches, as for an event.
    for (; next_ < expectations.size() &&
           expectations[next_].time <= sample.time + Timeline::tolerance;
         ++next_) {
        const Expectation& expected = expectations[next_];
        // An exact comparison with the previous frame, or with the start angles on the first one;
        // a NaN angle always counts as moved.
        const bool moved = sample.yaw != lastYaw_ || sample.pitch != lastPitch_;
        using Kind = Expectation::Kind;
        switch (expected.kind) {
        case Kind::Yaw:
        case Kind::Pitch: {
            const double got =
                static_cast<double>(expected.kind == Kind::Yaw ? sample.yaw : sample.pitch);
            // Written so that a NaN angle fails.
            if (std::fabs(got - expected.value) <= expected.tolerance)
                ++held_;
            else
                fail(expected, fmt::format("{} at {:.9g} s (frame {})", angleText(got), sample.time,
                                           sample.frame));
            break;
        }
        case Kind::Turning:
        case Kind::Still:
            // Still holds when nothing moved (false == false), Turning when something did (true ==
            // true).
            if (moved == (expected.kind == Kind::Turning))
                ++held_;
            else
                fail(expected, fmt::format("{} at {:.9g} s (frame {}, yaw {}, pitch {})",
                                           moved ? "turning" : "still", sample.time, sample.frame,
                                           angleText(sample.yaw), angleText(sample.pitch)));
            break;
        case Kind::Blocked:
            if (sample.blocked)
                ++held_;
            else
                fail(expected,
                     fmt::format("not blocked at {:.9g} s (frame {})", sample.time, sample.frame));
            break;
        }
    }
    // Updated after the loop, so that expectations on the same frame are all judged against the
    // same previous angles.
    lastYaw_ = sample.yaw;
    lastPitch_ = sample.pitch;
    lastTime_ = sample.time;
    played_ = true;
}

std::vector<std::string> ExpectationCheck::finish()
{
    const auto& expectations = scenario_.expectations;
    for (; next_ < expectations.size(); ++next_)
        fail(expectations[next_], played_
                                      ? fmt::format("no frame at {} s: the last was at {:.9g} s",
                                                    expectations[next_].time, lastTime_)
                                      : std::string("no frame played"));
    // Failures were gathered in order of time; this puts them in the order of the scenario's
    // lines, and those of one line stay in time order.
    std::stable_sort(failures_.begin(), failures_.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    std::vector<std::string> lines;
    for (const auto& failure : failures_)
        lines.push_back(formatError(scenario_.file, failure));
    failures_.clear();
    return lines;
}

void ExpectationCheck::fail(const Expectation& expected, const std::string& got)
{
    failures_.push_back(
        {expected.line, fmt::format("expected {}, got {}", shown(expected.text), got)});
}

} // namespace sandbox
