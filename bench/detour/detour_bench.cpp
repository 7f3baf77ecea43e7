// The price of a detour: a call through the patched target, its relay, the detour and the
// trampoline next to a bare call of the same function; the price of one enable/disable pair
// and of a whole lifecycle while other threads run and must be held; create and enable with
// thousands of detours live; and thousands of create/destroy cycles with a call in the
// replaced bytes, with the mappings and the memory they leave.
//
// The holds and the reads of the memory map are counted through the detour's fault seam,
// which every such call asks; the seam refuses nothing here.

#include "zent/detour.hpp"

#include "host/detour/fault_seam.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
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

// ---- counted through the seam --------------------------------------------------------------

std::atomic<long> gHolds{0};
std::atomic<long> gMapReads{0};

bool countSeamCalls(zent::host::os::Call call)
{
    if (call == zent::host::os::Call::HoldThreads)
        gHolds.fetch_add(1, std::memory_order_relaxed);
    else if (call == zent::host::os::Call::ReadMaps)
        gMapReads.fetch_add(1, std::memory_order_relaxed);
    return false;
}

struct SeamCounts {
    SeamCounts()
    {
        gHolds = 0;
        gMapReads = 0;
        zent::host::os::setFaultFilter(&countSeamCalls);
    }
    ~SeamCounts() { zent::host::os::setFaultFilter(nullptr); }
};

std::size_t mappingCount()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);)
        ++lines;
    return lines;
}

std::size_t residentKibibytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

/// Many small functions in one mapping, 256 bytes apart: the same `code` in each.
class GeneratedFunctions {
public:
    GeneratedFunctions(std::size_t count, const std::uint8_t* code, std::size_t size)
        : bytes_((count * spacing + 4095) / 4096 * 4096)
    {
        void* pages =
            mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            std::perror("mmap");
            std::abort();
        }
        base_ = static_cast<std::uint8_t*>(pages);
        std::memset(base_, 0xCC, bytes_);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(base_ + i * spacing, code, size);
    }
    ~GeneratedFunctions() { munmap(base_, bytes_); }
    GeneratedFunctions(const GeneratedFunctions&) = delete;
    GeneratedFunctions& operator=(const GeneratedFunctions&) = delete;
    [[nodiscard]] std::uint8_t* at(std::size_t i) const { return base_ + i * spacing; }
    void seal() const { mprotect(base_, bytes_, PROT_READ | PROT_EXEC); }

    // Further apart than the 128 bytes a creation looks back for jumps into its patch.
    static constexpr std::size_t spacing = 256;

private:
    std::uint8_t* base_ = nullptr;
    std::size_t bytes_ = 0;
};

bool lifecycle(void* target)
{
    zent::Detour detour(target, reinterpret_cast<void*>(&passThrough));
    return detour.create() == zent::Status::Ok && detour.enable() == zent::Status::Ok &&
           detour.disable() == zent::Status::Ok;
}

double microsecondsPerLifecycle(void* target, int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (!lifecycle(target))
            return -1;
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / count;
}

// Create, enable, disable and destroy of one detour while state.range(0) other threads spin,
// against the same with as many threads that sleep in the kernel, measured in the same run:
// a hold of busy threads waits for the scheduler to run each of them.
void BM_LifecycleBusyOverIdle(benchmark::State& state)
{
    GeneratedFunction code;
    const auto threads = static_cast<int>(state.range(0));
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int i = 0; i < threads; ++i)
        others.emplace_back([&] {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    constexpr int rounds = 20;
    const double idle = microsecondsPerLifecycle(code.address(), rounds);
    stop = true;
    for (std::thread& thread : others)
        thread.join();
    others.clear();
    stop = false;
    for (int i = 0; i < threads; ++i)
        others.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    double busy = 0;
    long holds = 0;
    {
        const SeamCounts counts;
        for (auto _ : state) {
            busy = microsecondsPerLifecycle(code.address(), rounds);
            if (busy < 0) {
                state.SkipWithError("a detour operation was refused");
                break;
            }
        }
        holds = gHolds.load();
    }
    stop = true;
    for (std::thread& thread : others)
        thread.join();
    state.counters["idle_us"] = idle;
    state.counters["busy_us"] = busy;
    state.counters["busy_over_idle"] = busy / idle;
    state.counters["holds_per_lifecycle"] =
        static_cast<double>(holds) / static_cast<double>(rounds * state.iterations());
}
BENCHMARK(BM_LifecycleBusyOverIdle)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond);

// Create and enable of one more detour, then its destruction, while state.range(0) detours of
// other functions are live.
void BM_CreateEnableWithLive(benchmark::State& state)
{
    const auto live = static_cast<std::size_t>(state.range(0));
    const GeneratedFunctions functions(live + 1, functionCode, sizeof functionCode);
    functions.seal();
    std::vector<std::unique_ptr<zent::Detour>> detours;
    for (std::size_t i = 0; i < live; ++i) {
        detours.push_back(
            std::make_unique<zent::Detour>(functions.at(i), reinterpret_cast<void*>(&passThrough)));
        if (detours.back()->create() != zent::Status::Ok ||
            detours.back()->enable() != zent::Status::Ok) {
            state.SkipWithError("a live detour was refused");
            return;
        }
    }
    const std::size_t mappings = mappingCount();
    long reads = 0;
    {
        const SeamCounts counts;
        for (auto _ : state) {
            zent::Detour detour(functions.at(live), reinterpret_cast<void*>(&passThrough));
            if (detour.create() != zent::Status::Ok || detour.enable() != zent::Status::Ok) {
                state.SkipWithError("refused");
                break;
            }
            state.PauseTiming();
            if (detour.disable() != zent::Status::Ok)
                state.SkipWithError("disable refused");
            state.ResumeTiming();
        }
        reads = gMapReads.load();
    }
    state.counters["mappings"] = static_cast<double>(mappings);
    state.counters["map_reads_per_op"] =
        static_cast<double>(reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CreateEnableWithLive)
    ->Arg(0)
    ->Arg(500)
    ->Arg(4000)
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

// sub rsp, 0x28; call helper; add rsp, 0x28; ret, with helper (lea eax, [rdi+1]; ret) right
// after it: the replaced bytes hold a call.
constexpr std::uint8_t callingCode[] = {0x48, 0x83, 0xEC, 0x28, 0xE8, 0x05, 0x00, 0x00, 0x00,
                                        0x48, 0x83, 0xC4, 0x28, 0xC3, 0x8D, 0x47, 0x01, 0xC3};

// state.range(0) cycles of create, enable, a call through the detour, disable and destroy, on
// a target whose replaced bytes hold a call: the time a cycle takes, and the mappings and the
// memory the process holds afterwards.
void BM_CyclesWithACallInTheTarget(benchmark::State& state)
{
    const GeneratedFunctions function(1, callingCode, sizeof callingCode);
    function.seal();
    const auto cycles = static_cast<int>(state.range(0));
    const std::size_t mappingsBefore = mappingCount();
    const std::size_t residentBefore = residentKibibytes();
    double perCycle = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < cycles; ++i) {
            zent::Detour detour(function.at(0), reinterpret_cast<void*>(&passThrough));
            if (detour.create() != zent::Status::Ok || detour.enable() != zent::Status::Ok) {
                state.SkipWithError("refused");
                return;
            }
            gTrampoline = reinterpret_cast<Function>(detour.trampoline);
            benchmark::DoNotOptimize(reinterpret_cast<Function>(function.at(0))(i));
            if (detour.disable() != zent::Status::Ok) {
                state.SkipWithError("disable refused");
                return;
            }
        }
        const std::chrono::duration<double, std::micro> spent =
            std::chrono::steady_clock::now() - start;
        perCycle = spent.count() / cycles;
    }
    state.counters["us_per_cycle"] = perCycle;
    state.counters["mappings_added"] =
        static_cast<double>(mappingCount()) - static_cast<double>(mappingsBefore);
    state.counters["rss_added_kib"] =
        static_cast<double>(residentKibibytes()) - static_cast<double>(residentBefore);
}
BENCHMARK(BM_CyclesWithACallInTheTarget)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
