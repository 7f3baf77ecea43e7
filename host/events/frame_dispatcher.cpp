#include "host/events/frame_dispatcher.hpp"

namespace zent::host {

FrameDispatcher::FrameDispatcher()
{
    registry_.frameCallbacks = &callbacks_;
}

void FrameDispatcher::dispatch(const FrameEvent& event)
{
    // Frames go through the list `frameCallbacks` points at, never through
    // `legacyFrameCallbacks`: a plug-in that appends the same entry to both lists is called
    // once per frame, not twice.
    //
    // Indexed with the count taken up front: a callback that registers another must not
    // invalidate this loop, and the new entry starts with the next frame. One that removes
    // entries shortens the list: the size is asked again, so no slot past its end is read.
    const std::size_t count = callbacks_.size();
    for (std::size_t i = 0; i < count && i < callbacks_.size(); ++i) {
        const EventCallback entry = callbacks_[i];
        if (entry.function != nullptr)
            entry.function(entry.userData, event);
    }
}

} // namespace zent::host
