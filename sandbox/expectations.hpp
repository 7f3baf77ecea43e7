#pragma once
// Checks a scenario's `expect` statements against a run, frame by frame as it plays.

#include "sandbox/sample.hpp"
#include "sandbox/scenario.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace sandbox {

class ExpectationCheck {
public:
    /// `startYaw` and `startPitch` are the camera's angles before the first frame, for a
    /// `turning` or `still` due at it.
    ExpectationCheck(const Scenario& scenario, float startYaw, float startPitch);

    /// Checks every expectation that falls on the frame `sample` was taken after.
    void frame(const Sample& sample);
    /// Ends the run: an expectation that no frame reached fails. Returns every failure, in
    /// line order: "FILE:LINE: expected ..., got ...".
    [[nodiscard]] std::vector<std::string> finish();

    [[nodiscard]] std::size_t held() const { return held_; }

private:
    void fail(const Expectation& expected, const std::string& got);

    const Scenario& scenario_;
    float lastYaw_;
    float lastPitch_;
    std::size_t next_ = 0;
    std::size_t held_ = 0;
    double lastTime_ = 0.0;
    bool played_ = false;
    std::vector<ScenarioError> failures_;
};

} // namespace sandbox
