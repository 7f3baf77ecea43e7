#pragma once
// The stand-in game: a game object whose camera code is real x86-64 machine code. It knows
// nothing of the host or of plug-ins; it does not know that it is hooked.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define STANDIN_GAME_API __declspec(dllexport)
#define STANDIN_GAME_CALL
#else
#define STANDIN_GAME_API __attribute__((visibility("default")))
/// The game's calling convention is the Windows x64 one.
#define STANDIN_GAME_CALL __attribute__((ms_abi))
#endif

namespace standin {

struct LookRequestBlock {
    std::int32_t pending; ///< 1 while a request waits
    float yaw;
    float pitch;
};

struct CameraAngles {
    float yaw;
    float pitch;
};

/// The game object the camera function receives; the camera code reaches the request block
/// and the angle pair at these fixed offsets.
struct GameObject {
    std::uint8_t unrelated[0x144];
    LookRequestBlock lookRequest; // 0x144
    CameraAngles camera;          // 0x150
    std::uint64_t cameraCalls;    // counted by the camera function, which returns it
};
static_assert(offsetof(GameObject, lookRequest) == 0x144);
static_assert(offsetof(GameObject, camera) == 0x150);
static_assert(offsetof(GameObject, cameraCalls) == 0x158); // the camera code counts here

enum class LookDirection : int { Forward, UpRight, UpLeft, Right, Left, UpMiddle };

/// The game's own horizontal angle for a direction, in radians.
STANDIN_GAME_API float gameYaw(LookDirection direction);

/// The function a hook diverts: the game's per-frame camera update.
using CameraFunction = std::uint64_t(STANDIN_GAME_CALL*)(GameObject*);
STANDIN_GAME_API CameraFunction cameraFunction();

/// The game module's file name, as the dynamic loader knows it.
STANDIN_GAME_API const char* moduleName();

/// Where the game's hand-written camera code lies in memory (the camera function and the
/// look-request code), for searches confined to it.
struct CodeRange {
    const void* begin;
    std::size_t size;
};
STANDIN_GAME_API CodeRange cameraCode();

class STANDIN_GAME_API Game {
public:
    Game();
    /// Posts a look request, as the game's input does.
    void requestLook(LookDirection direction, float pitch = 0.0f);
    /// Sets the camera's angles directly, as mouse look does.
    void setCamera(float yaw, float pitch);
    /// One game frame: the camera function, then the code that snaps the camera to a request
    /// still pending. Returns the camera function's result.
    std::uint64_t step();

    [[nodiscard]] GameObject& object() { return object_; }
    [[nodiscard]] CameraAngles camera() const { return object_.camera; }
    /// How many frames the game's own code snapped the camera to a request.
    [[nodiscard]] std::uint64_t snaps() const { return snaps_; }

private:
    GameObject object_{};
    std::uint64_t snaps_ = 0;
};

} // namespace standin
