#pragma once
// The frame event and the callback lists a plug-in registers in from initEvents. The plug-in
// fills the lists; the framework (here host/events) calls them each frame.

#include <vector>

namespace zent {

struct FrameEvent {
    double elapsed = 0.0; ///< seconds since the previous frame
    bool blocked = false; ///< the game is paused or a menu has the input
};

/// A plain function with the user pointer it gets back as its first argument.
struct EventCallback {
    void (*function)(void* userData, const FrameEvent& event) = nullptr;
    void* userData = nullptr;
};

/// The frame callback lists a plug-in's initEvents appends to.
///
/// The host delivers each frame through `frameCallbacks` only: it points at the host's
/// dispatch list. `legacyFrameCallbacks` is kept for plug-ins written against older hosts,
/// which registered there; this host never calls it, so a callback placed in both lists
/// still runs exactly once per frame.
struct EventRegistry {
    std::vector<EventCallback>* frameCallbacks = nullptr;
    std::vector<EventCallback> legacyFrameCallbacks;
};

} // namespace zent
