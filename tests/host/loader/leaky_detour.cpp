// A small library that a test plug-in depends on, holding the plug-in's detour function: it
// is loaded with the plug-in and, unless someone else holds it, unloaded with it.

#include "game/standin_game.hpp"

#include <atomic>
#include <cstdint>

#if defined(_WIN32)
#define LEAKY_API extern "C" __declspec(dllexport)
#else
#define LEAKY_API extern "C" __attribute__((visibility("default")))
#endif

namespace {
std::atomic<standin::CameraFunction> original{nullptr};
std::atomic<std::uint64_t> calls{0};
} // namespace

LEAKY_API std::uint64_t STANDIN_GAME_CALL leakyCameraDetour(standin::GameObject* object)
{
    calls.fetch_add(1);
    return original.load()(object);
}

LEAKY_API void leakySetOriginal(void* trampoline)
{
    original.store(reinterpret_cast<standin::CameraFunction>(trampoline));
}

LEAKY_API std::uint64_t leakyDetourCalls()
{
    return calls.load();
}
