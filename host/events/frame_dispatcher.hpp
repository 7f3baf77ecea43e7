#pragma once
// Stands in for the framework's per-frame event: one FrameEvent {elapsed, blocked} per frame
// to every registered callback. Other event kinds of the framework are left out.

#include "zent/events.hpp"
#include "zent/export.hpp"

#include <cstddef>
#include <vector>

namespace zent::host {

/// Owns the dispatch list that a plug-in's EventRegistry points at, and delivers frames.
class ZENT_API FrameDispatcher {
public:
    FrameDispatcher();
    // The registry holds the address of the dispatch list, so the dispatcher stays put.
    FrameDispatcher(const FrameDispatcher&) = delete;
    FrameDispatcher& operator=(const FrameDispatcher&) = delete;

    /// Handed to a plug-in's initEvents. Its `frameCallbacks` points at the dispatch list.
    [[nodiscard]] EventRegistry& registry() { return registry_; }

    /// Calls every entry of the dispatch list once, in order, with its user pointer.
    void dispatch(const FrameEvent& event);

    [[nodiscard]] const std::vector<EventCallback>& callbacks() const { return callbacks_; }

private:
    std::vector<EventCallback> callbacks_;
    EventRegistry registry_;
};

} // namespace zent::host
