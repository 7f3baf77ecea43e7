#pragma once

#include "camera/easing.hpp"
#include "camera/look_position.hpp"
#include "camera/rotation_style.hpp"
#include "camera/rotator_settings.hpp"
#include "hook/camera_request.hpp"
#include "hook/game_call.hpp"
#include "hook/game_layout.hpp"

#include <array>
#include <cstdint>

namespace orvida {

/// Turns the game's camera smoothly where the game would make it jump. It acts only when
/// called: by the hooked camera function, the look keys, the settings and the frame events.
/// It takes no lock; its callers must not overlap.
class CameraRotator {
public:
    /// Registers this rotator as the hooked function's request handler.
    explicit CameraRotator(bool* blockedFlag);
    /// Withdraws the registration when it is still this rotator's, so the hooked function
    /// never reaches a destroyed rotator.
    ~CameraRotator();
    CameraRotator(const CameraRotator&) = delete;
    CameraRotator& operator=(const CameraRotator&) = delete;

    /// Takes the user's settings; a running turn keeps its curve and speed.
    void applySettings(const RotatorSettings& settings);
    /// Starts a turn from where the camera is towards `target` and logs it. A turn whose
    /// speed is not a positive finite number ends at once at its target.
    void rotateTo(AnglePair target);
    /// Advances a running turn by `elapsed` time and writes the camera's angles.
    void update(float elapsed);
    /// Called on every run of the hooked camera function: remembers the camera and takes a
    /// pending look request of the game. In the game's calling convention, as the hooked
    /// function is, so that a call with nothing pending costs no register saves; inline, so
    /// that its idle steps become part of the hooked function.
    void ZENT_GAME_CALL onCameraRequest(const CameraRequest& request);
    /// The request handler a rotator registers, with itself as `instance`.
    static void ZENT_GAME_CALL handleRequest(void* instance, const CameraRequest* request)
    {
        static_cast<CameraRotator*>(instance)->onCameraRequest(*request);
    }
    /// The plug-in's own look keys; they act only with the experimental features on.
    /// Positions outside 0 to 5 are ignored.
    void onLookKeyPressed(LookPosition position);
    void onLookKeyReleased(LookPosition position);
    /// Write one camera angle at once, without a turn.
    void setYaw(float angle);
    void setPitch(float angle);

    Easing easing;
    AnglePair* cameraAngles = nullptr;
    RotationStyle style = EaseInOut;
    bool centerVertically = true;
    float speed = 0.0f;
    float animationSpeed = 0.75f;
    bool animating = false;
    float progress = 0.0f;
    AnglePair start;
    AnglePair target;
    AnglePair delta;
    float speedFactor = 10.0f;
    bool* blockedFlag;
    /// Radians per LookPosition; the game's own angles until the first settings arrive, so
    /// an early request turns where the game would.
    std::array<float, lookPositionCount> positionAngles;
    bool experimental = false;
    bool autoCenter = false;
    float verticalAngle = 0.0f;
    std::int32_t lastPressed = Forward;

private:
    // Writes the camera's angles for the current progress.
    void writeProgress();
    // The rest of onCameraRequest once a request is pending: rare, and out of the idle path.
    [[gnu::cold, gnu::noinline]] void ZENT_GAME_CALL takeLookRequest(LookRequest& look);
};

inline void ZENT_GAME_CALL CameraRotator::onCameraRequest(const CameraRequest& request)
{
    if (*blockedFlag) [[unlikely]]
        return;
    cameraAngles = request.angles;
    if (request.request->pending > 0) [[unlikely]]
        takeLookRequest(*request.request);
}

} // namespace orvida
