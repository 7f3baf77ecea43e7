#pragma once

#include "hook/game_layout.hpp"

namespace orvida {

/// What the hooked camera function hands the request handler on each call: pointers into the
/// game object, valid only for the duration of the call.
struct CameraRequest {
    LookRequest* request; ///< the game's look-request block
    AnglePair* angles;    ///< the game's camera angle pair
};

} // namespace orvida
