// The cost the hook adds to every call of the game's camera function while no look request
// is pending: the diverted function (trampoline, request handler, rotator) next to the bare
// game function, on the stand-in game's real code.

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

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per call of the camera function as it stands, best of a few rounds.
double nanosecondsPerCall(standin::GameObject& object)
{
    const standin::CameraFunction camera = standin::cameraFunction();
    constexpr int calls = 1 << 20;
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto begin = Clock::now();
        for (int i = 0; i < calls; ++i)
            benchmark::DoNotOptimize(camera(&object));
        const std::chrono::duration<double, std::nano> spent = Clock::now() - begin;
        best = std::min(best, spent.count() / calls);
    }
    return best;
}

void BM_BareGameFunction(benchmark::State& state)
{
    standin::Game game;
    const standin::CameraFunction camera = standin::cameraFunction();
    for (auto _ : state)
        benchmark::DoNotOptimize(camera(&game.object()));
}
BENCHMARK(BM_BareGameFunction);

void BM_DivertedCameraFunction(benchmark::State& state)
{
    zent::host::logBook().setSink({});
    zent::host::NamedLogger pluginLog("zent-orvida");
    logger = &pluginLog;
    standin::Game game;
    const double bare = nanosecondsPerCall(game.object());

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
    const standin::CameraFunction camera = standin::cameraFunction();
    camera(&game.object()); // the rotator learns the camera; from now on nothing is pending

    const auto begin = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(camera(&game.object()));
    const std::chrono::duration<double, std::nano> spent = Clock::now() - begin;

    const double diverted = spent.count() / static_cast<double>(state.iterations());
    state.counters["bare_ns"] = bare;
    state.counters["ratio"] = diverted / bare;
    cameraDetour.reset();
    logger = nullptr;
}
BENCHMARK(BM_DivertedCameraFunction);

} // namespace

BENCHMARK_MAIN();
