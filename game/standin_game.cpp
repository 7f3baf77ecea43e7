#include "game/standin_game.hpp"

#include "game/camera_code.hpp"

#include <array>

namespace standin {

namespace {

// The game's own yaw of each look direction, indexed by LookDirection.
constexpr std::array<float, 6> lookYaws = {
    0.0f, -0.698132f, 0.349066f, -1.22173f, 1.22173f, -0.349066f,
};

} // namespace

float gameYaw(LookDirection direction)
{
    const auto index = static_cast<int>(direction);
    if (index < 0 || index >= static_cast<int>(lookYaws.size()))
        return 0.0f;
    return lookYaws[static_cast<std::size_t>(index)];
}

CameraFunction cameraFunction()
{
    return &standin_camera_function;
}

CodeRange cameraCode()
{
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&standin_camera_code_begin);
    const auto* end = reinterpret_cast<const std::uint8_t*>(&standin_camera_code_end);
    return {begin, static_cast<std::size_t>(end - begin)};
}

Game::Game() = default;

void Game::requestLook(LookDirection direction, float pitch)
{
    object_.lookRequest.yaw = gameYaw(direction);
    object_.lookRequest.pitch = pitch;
    object_.lookRequest.pending = 1;
}

void Game::setCamera(float yaw, float pitch)
{
    object_.camera = {yaw, pitch};
}

std::uint64_t Game::step()
{
    // Through the exported pointer, so that a diversion written into the function's first
    // bytes is what runs.
    const CameraFunction update = cameraFunction();
    const std::uint64_t result = update(&object_);
    if (standin_apply_look_request(&object_) != 0)
        ++snaps_;
    return result;
}

} // namespace standin
