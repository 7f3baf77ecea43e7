#pragma once
// The one step of the hooked camera function after the game's own code: the call of the
// registered request handler, counted for withdrawals. Kept apart from the process-wide
// variables because it knows the rotator, whose idle steps it inlines.

#include "camera/camera_rotator.hpp"
#include "hook/hook_state.hpp"

namespace orvida {

/// Calls a handler other than a rotator's, if one is registered, with its own copy of the
/// request. Out of line, so the hooked function keeps the request in registers.
[[gnu::noinline]] void ZENT_GAME_CALL callOtherHandler(RequestHandler handler, void* instance,
                                                       LookRequest* look,
                                                       AnglePair* angles) noexcept;

/// Calls the registered handler, if any, counting the call so a withdrawal can wait for it.
/// The plug-in registers only rotators: when the registered handler is the rotator's, it is
/// called directly, so that the compiler inlines its idle steps into the hooked function. It
/// is still the registered pair that runs, read once from the slots; any other handler goes
/// through callOtherHandler. An indirect call costs a call and a return on every game call
/// (bench/camera: an idle call of 8.7 ns through it, 7.4 ns with the direct call).
inline void ZENT_GAME_CALL dispatchCameraRequest(const CameraRequest& request) noexcept
{
    handlerCallsInFlight.fetch_add(1);
    const RequestHandler handler = requestHandler.load();
    void* const instance = requestHandlerInstance.load();
    if (handler == &CameraRotator::handleRequest && instance != nullptr) [[likely]]
        CameraRotator::handleRequest(instance, &request);
    else
        callOtherHandler(handler, instance, request.request, request.angles);
    handlerCallsInFlight.fetch_sub(1);
}

} // namespace orvida
