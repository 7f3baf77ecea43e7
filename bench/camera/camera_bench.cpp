// The cost the hook adds to every call of the game's camera function while no look request
// is pending, on the stand-in game's real code. Three calls are timed the same way, in
// interleaved rounds, best round of each: the bare game function; the floor that the host's
// detour sets, a hook that only calls the trampoline; and the diverted function with nothing
// pending (trampoline, in-flight count, request handler, the rotator's idle steps). The goal
// is the idle call within 1.3 times the floor; both ratios are printed.
//
// What it measured, and on which machines: docs/benchmarks.md.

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

// Many short rounds: on a shared machine, the best of them is the more likely to have run
// undisturbed.
constexpr int rounds = 60;
constexpr int callsPerRound = 1 << 18;
constexpr double floorGoal = 1.3;

standin::CameraFunction floorTrampoline = nullptr;

// The least a hook can do: run the game's own function and return its result.
[[gnu::noinline, gnu::aligned(64)]] std::uint64_t STANDIN_GAME_CALL
callTrampolineOnly(standin::GameObject* object)
{
    return floorTrampoline(object);
}

// One loop, at a fixed alignment, times all three calls: the same call site for each, and no
// shift of the code around it (a change to the plug-in library moves the benchmark's code by
// a few bytes) moves the loop against the processor's fetch blocks.
[[gnu::noinline, gnu::aligned(64)]] double nanosecondsPerCall(standin::GameObject& object)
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
