// The price of a detour: a call through the patched target, its relay, the detour and the
// trampoline next to a bare call of the same function; and the price of one enable/disable
// pair while other threads run and must be held.

#include "zent/detour.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

using Function = int (*)(int);

// mov eax, edi; add eax, 1; imul eax, eax, 3; ret
constexpr std::uint8_t functionCode[] = {0x89, 0xF8, 0x83, 0xC0, 0x01, 0x6B, 0xC0, 0x03, 0xC3};

class GeneratedFunction {
public:
    GeneratedFunction()
    {
        void* page =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            std::perror("mmap");
            std::abort();
        }
        page_ = static_cast<std::uint8_t*>(page);
        std::memcpy(page_, functionCode, sizeof functionCode);
        mprotect(page_, 4096, PROT_READ | PROT_EXEC);
    }
    ~GeneratedFunction() { munmap(page_, 4096); }
    [[nodiscard]] void* address() const { return page_; }

private:
    std::uint8_t* page_ = nullptr;
};

Function gTrampoline = nullptr;

__attribute__((noinline)) int passThrough(int x)
{
    return gTrampoline(x);
}

double nanosecondsPerCall(Function function, std::int64_t calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < calls; ++i)
        benchmark::DoNotOptimize(function(static_cast<int>(i)));
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(calls);
}

void BM_BareCall(benchmark::State& state)
{
    GeneratedFunction code;
    Function volatile function = reinterpret_cast<Function>(code.address());
    int x = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(function(++x));
}
BENCHMARK(BM_BareCall);

// A call of the hooked target: target jump, relay, detour, trampoline, jump back.
void BM_CallThroughDetour(benchmark::State& state)
{
    GeneratedFunction code;
    zent::Detour detour(code.address(), reinterpret_cast<void*>(&passThrough));
    if (detour.create() != zent::Status::Ok || detour.enable() != zent::Status::Ok) {
        state.SkipWithError("detour refused");
        return;
    }
    gTrampoline = reinterpret_cast<Function>(detour.trampoline);
    Function volatile function = reinterpret_cast<Function>(code.address());
    int x = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(function(++x));
    // Both timed here, back to back, so the ratio compares like with like.
    constexpr std::int64_t calls = 20'000'000;
    const double hooked = nanosecondsPerCall(function, calls);
    if (detour.disable() != zent::Status::Ok) {
        state.SkipWithError("disable refused");
        return;
    }
    const double bare = nanosecondsPerCall(function, calls);
    state.counters["bare_ns"] = bare;
    state.counters["hooked_ns"] = hooked;
    state.counters["ratio"] = hooked / bare;
}
BENCHMARK(BM_CallThroughDetour);

// One enable and one disable while state.range(0) other threads busy themselves.
void BM_EnableDisable(benchmark::State& state)
{
    GeneratedFunction code;
    zent::Detour detour(code.address(), reinterpret_cast<void*>(&passThrough));
    if (detour.create() != zent::Status::Ok) {
        state.SkipWithError("detour refused");
        return;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        busy.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    for (auto _ : state) {
        if (detour.enable() != zent::Status::Ok || detour.disable() != zent::Status::Ok) {
            state.SkipWithError("patching refused");
            break;
        }
    }
    stop = true;
    for (std::thread& thread : busy)
        thread.join();
}
BENCHMARK(BM_EnableDisable)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
