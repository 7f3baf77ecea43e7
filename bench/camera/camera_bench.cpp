// The cost the hook adds to every call of the game's camera function while no look request
// is pending, on the stand-in game's real code. Three calls are timed the same way, in
// interleaved rounds, best round of each: the bare game function; the floor that the host's
// detour sets, a hook that only calls the trampoline; and the diverted function with nothing
// pending (trampoline, in-flight count, request handler, the rotator's idle steps). The goal
// is the idle call within 1.3 times the floor; both ratios are printed.
//
// Measured on the shared development machine (AMD EPYC, under load from other builds): bare
// 2.8 to 3.6 ns, floor 5.9 to 7.6 ns (2.1 times bare), idle 9.2 to 12.0 ns, that is idle/bare
// 3.1 to 3.3 and idle/floor 1.48 to 1.58. Before the idle path kept the game's calling
// convention and the dispatch was inlined: idle 11.3 ns, 4.0 times bare, 1.9 times the floor.
// The in-flight count's two locked operations are not visible in these figures: taking them
// out moved the idle call by less than 0.1 ns.

#include "camera/camera_rotator.hpp"
#include "hook/camera_hook.hpp"
#include "hook/hook_state.hpp"

#include "game/standin_game.hpp"
#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

using namespace orvida;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 15;
constexpr int callsPerRound = 1 << 20;
constexpr double floorGoal = 1.3;

standin::CameraFunction floorTrampoline = nullptr;

// The least a hook can do: run the game's own function and return its result.
[[gnu::noinline]] std::uint64_t STANDIN_GAME_CALL callTrampolineOnly(standin::GameObject* object)
{
    return floorTrampoline(object);
}

double nanosecondsPerCall(standin::GameObject& object)
{
    // Through the exported pointer, as the game calls it, so a diversion is what runs.
    const standin::CameraFunction camera = standin::cameraFunction();
    const auto begin = Clock::now();
    for (int i = 0; i < callsPerRound; ++i)
        benchmark::DoNotOptimize(camera(&object));
    const std::chrono::duration<double, std::nano> spent = Clock::now() - begin;
    return spent.count() / callsPerRound;
}

void BM_IdleCallNextToBareAndDetourFloor(benchmark::State& state)
{
    zent::host::logBook().setSink({});
    zent::host::NamedLogger pluginLog("zent-orvida");
    logger = &pluginLog;
    standin::Game game;
    const standin::CodeRange code = standin::cameraCode();
    bool installed = false;
    {
        zent::host::ScopedScanRange scope(code.begin, code.size);
        installed = installCameraHook();
    }
    if (!installed) {
        state.SkipWithError("the camera hook could not be installed");
        logger = nullptr;
        return;
    }
    bool blocked = false;
    CameraRotator rotator(&blocked);
    standin::cameraFunction()(&game.object()); // the rotator learns the camera; nothing pending

    // The floor's detour is built on the same function while the plug-in's is out of the way;
    // from then on at most one of the two is enabled at a time.
    zent::Detour floor(cameraDetour->target, reinterpret_cast<void*>(&callTrampolineOnly));
    if (cameraDetour->disable() != zent::Status::Ok || floor.create() != zent::Status::Ok) {
        state.SkipWithError("the floor's detour could not be built");
        cameraDetour.reset();
        logger = nullptr;
        return;
    }
    floorTrampoline = reinterpret_cast<standin::CameraFunction>(floor.trampoline);

    constexpr double none = std::numeric_limits<double>::infinity();
    double bare = none;
    double floorCall = none;
    double idle = none;
    bool patched = true;
    for (auto _ : state) {
        for (int round = 0; round < rounds && patched; ++round) {
            bare = std::min(bare, nanosecondsPerCall(game.object()));
            patched = floor.enable() == zent::Status::Ok;
            floorCall = std::min(floorCall, nanosecondsPerCall(game.object()));
            patched = patched && floor.disable() == zent::Status::Ok &&
                      cameraDetour->enable() == zent::Status::Ok;
            idle = std::min(idle, nanosecondsPerCall(game.object()));
            patched = patched && cameraDetour->disable() == zent::Status::Ok;
        }
    }
    if (!patched) {
        state.SkipWithError("enabling or disabling a detour failed");
    } else {
        state.counters["bare_ns"] = bare;
        state.counters["floor_ns"] = floorCall;
        state.counters["idle_ns"] = idle;
        state.counters["idle_per_bare"] = idle / bare;
        state.counters["idle_per_floor"] = idle / floorCall;
        std::printf("idle diverted call %.2f ns, bare call %.2f ns, detour floor %.2f ns "
                    "(best of %d rounds of %d calls each)\n"
                    "idle/bare %.2f, idle/floor %.2f (goal: at most %.1f), floor/bare %.2f\n",
                    idle, bare, floorCall, rounds, callsPerRound, idle / bare, idle / floorCall,
                    floorGoal, floorCall / bare);
    }
    cameraDetour.reset();
    logger = nullptr;
}
BENCHMARK(BM_IdleCallNextToBareAndDetourFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
