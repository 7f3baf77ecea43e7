#pragma once
// The window's plot of the camera's last seconds: scaled to the values it shows, with a time
// axis, drawn with Dear ImGui's draw list.

#include <deque>

namespace sandbox {

struct HistorySample {
    double time = 0.0; ///< seconds since the game's first frame
    float yaw = 0.0f;
    float pitch = 0.0f;
    bool blocked = false; ///< the frame's event carried `blocked`
};

/// The samples of the last `seconds`, oldest first.
class History {
public:
    explicit History(double seconds) : seconds_(seconds) {}
    void push(const HistorySample& sample);
    [[nodiscard]] const std::deque<HistorySample>& samples() const { return samples_; }
    [[nodiscard]] double seconds() const { return seconds_; }

private:
    double seconds_;
    std::deque<HistorySample> samples_;
};

/// The colours of the plot's ground and of the band over blocked frames, packed as Dear ImGui
/// packs them (IM_COL32).
inline constexpr unsigned historyGroundColour = 0xFF181210u;
inline constexpr unsigned historyBlockedColour = 0x502827D6u;

/// Draws one angle of `history` into the current ImGui window at the cursor, the window's
/// width and `height` pixels high. `caption` heads the plot. Blocked frames stand in a band.
void drawHistoryPlot(const char* caption, const History& history, float HistorySample::*angle,
                     unsigned colour, float height);

} // namespace sandbox
