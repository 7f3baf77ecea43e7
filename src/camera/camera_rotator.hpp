#pragma once

#include "camera/angles.hpp"
#include "camera/look_position.hpp"
#include "camera/rotation_style.hpp"
#include "camera/rotator_settings.hpp"

#include <array>
#include <cstdint>

struct CameraRequest;

/// Turns the game's camera smoothly where the game would make it jump. It acts only when
/// called: by the hooked camera function, the look keys, the settings and the frame events.
/// It takes no lock; its callers must not overlap.
class CameraRotator {
public:
    using Easing = float (*)(float);

    /// Registers this rotator as the hooked function's request handler.
    explicit CameraRotator(bool* blockedFlag);
    /// Withdraws the registration when it is still this rotator's, so the hooked function
    /// never reaches a destroyed rotator.
    ~CameraRotator();
    CameraRotator(const CameraRotator&) = delete;
    CameraRotator& operator=(const CameraRotator&) = delete;

    void applySettings(const RotatorSettings& settings);
    void rotateTo(AnglePair target);
    void update(float elapsed);
    void onCameraRequest(const CameraRequest& request);
    void onLookKeyPressed(LookPosition position);
    void onLookKeyReleased(LookPosition position);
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
    std::array<float, lookPositionCount> positionAngles;
    bool experimental = false;
    bool autoCenter = false;
    float verticalAngle = 0.0f;
    std::int32_t lastPressed = Forward;
};
