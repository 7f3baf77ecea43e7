#pragma once
// What a scenario run records: the camera after every frame, and when each event was played.

#include <cstddef>
#include <vector>

namespace sandbox {

/// The angles the game holds after one frame.
struct Sample {
    std::size_t frame = 0;
    double time = 0.0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    bool blocked = false; ///< the frame's event carried `blocked`
};

/// An event of the scenario (its index in Scenario::events) and the time of the frame that
/// played it.
struct PlayedEvent {
    std::size_t index = 0;
    double time = 0.0;
};

struct Recording {
    std::vector<Sample> samples;
    std::vector<PlayedEvent> played;
};

} // namespace sandbox
