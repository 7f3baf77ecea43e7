#pragma once
// The hooked camera function's body: the game's own function through the trampoline, then the
// call of the registered request handler, counted for withdrawals. A template over the
// handler's class, so that the hook never knows the rotator: the plug-in instantiates it for
// the rotator where it knows both, and the rotator's idle steps inline into the hooked
// function there.

#include "hook/camera_request.hpp"
#include "hook/game_call.hpp"
#include "hook/hook_state.hpp"

#include <cstdint>

namespace orvida {

/// Calls a handler other than `Handler`'s, if one is registered, with its own copy of the
/// request. Out of line, so the hooked function keeps the request in registers.
[[gnu::noinline]] void ZENT_GAME_CALL callOtherHandler(RequestHandler handler, void* instance,
                                                       LookRequest* look,
                                                       AnglePair* angles) noexcept;

/// Calls the registered handler, if any, counting the call so a withdrawal can wait for it.
/// When the registered handler is `Handler::handleRequest`, it is called directly, so that the
/// compiler inlines it into the hooked function: an indirect call costs a call and a return on
/// every game call. It is still the registered pair that runs, read once from the slots; any
/// other handler goes through callOtherHandler.
template <class Handler>
[[gnu::always_inline]] inline void ZENT_GAME_CALL
dispatchCameraRequest(const CameraRequest& request) noexcept
{
    handlerCallsInFlight.fetch_add(1);
    const RequestHandler handler = requestHandler.load();
    void* const instance = requestHandlerInstance.load();
    if (handler == &Handler::handleRequest && instance != nullptr) [[likely]]
        Handler::handleRequest(instance, &request);
    else
        callOtherHandler(handler, instance, request.request, request.angles);
    handlerCallsInFlight.fetch_sub(1);
}

/// What `hookedCameraFunction` does, for the handler class `Handler`: runs the game's own
/// function, then hands the camera request to the registered handler. Argument and result
/// pass through unchanged.
template <class Handler>
[[gnu::always_inline]] inline std::uint64_t ZENT_GAME_CALL runHookedCameraFunction(void* gameObject)
{
    using GameCameraFunction = std::uint64_t(ZENT_GAME_CALL*)(void*);
    const std::uint16_t toRequest = requestOffset;
    const std::uint16_t toAngles = anglesOffset;

    // Only an enabled detour leads here, and it is never replaced while enabled.
    const auto gameFunction = reinterpret_cast<GameCameraFunction>(cameraDetour->trampoline);
    const std::uint64_t result = gameFunction(gameObject);

    // A null object has no request block or camera to reach through.
    if (gameObject != nullptr) {
        const auto base = reinterpret_cast<std::uintptr_t>(gameObject);
        const CameraRequest request{reinterpret_cast<LookRequest*>(base + toRequest),
                                    reinterpret_cast<AnglePair*>(base + toAngles)};
        dispatchCameraRequest<Handler>(request);
    }
    return result;
}

} // namespace orvida
