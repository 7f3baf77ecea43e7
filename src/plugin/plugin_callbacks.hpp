#pragma once

#include "zent/events.hpp"

namespace orvida {

// Callbacks the plug-in hands the host; each gets the plug-in object (Orvida) as `plugin`.

/// Frame callback: copies the event's blocked flag into the plug-in and advances a turn.
void onFrame(void* plugin, const zent::FrameEvent& event);

/// Change callback of the look-position fields: shows the edited direction (settings units)
/// on the camera at once, without a turn. Does nothing while the plug-in is blocked.
void previewLookPosition(void* plugin, float value);

/// Change callback of the vertical angle field (radians). Does nothing while blocked.
void previewVerticalAngle(void* plugin, float value);

} // namespace orvida
