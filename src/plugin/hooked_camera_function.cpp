// The hook bound to the rotator: the one place that knows both instantiates the hooked
// function's body for the rotator's handler, so that its idle steps inline into every call
// of the game's camera function.

#include "camera/camera_rotator.hpp"
#include "hook/camera_hook.hpp"
#include "hook/request_dispatch.hpp"

namespace orvida {

std::uint64_t ZENT_GAME_CALL hookedCameraFunction(void* gameObject)
{
    return runHookedCameraFunction<CameraRotator>(gameObject);
}

} // namespace orvida
