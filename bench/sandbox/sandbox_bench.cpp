// The sandbox at scale. The table's rows as `run` writes them, next to the best-known way of
// writing the same bytes (fmt::appender with a compiled format, straight into a buffer) and
// the way rows were written before (a runtime format through std::back_inserter), interleaved
// rounds, best round of each; the goal is within 1.3 times the best-known way. Then the
// program itself: its peak resident memory playing 10^5, 10^6 and 10^7 frames without output
// (the goal: independent of the frames, at most 64 MiB), the time of a run that writes the
// table next to one that writes nothing, and a scenario of many events plotted (the goal:
// an SVG under 1 MB, at most 1 GiB of memory).
//
// Measured on the shared development machine, pinned to one core, medians of 5 runs: a row
// 1.00 times the best-known way (1.06 with the row's code out of line; before: 1.62, a runtime
// format through back_inserter, about 460 against 280 ns a row); peak memory 6.9, 7.0 and 7.1 MiB
// at 10^5, 10^6 and 10^7 frames (before: 10, 37 and 312 MiB, 32 bytes a frame kept); 10^7 events
// with --svg: a 465 kB SVG (before: 3.1 GB) and 1.4 GiB peak, nearly all of it the parsed scenario
// and its text, which a run without output holds as well. A scenario now holds at most 10^5
// events and expectations: at that, with --svg, a 464 kB SVG and 20.5 MiB peak (one run).
// `compare` of 10^7 frames with --csv and --svg: 7.9 MiB peak (before: 618 MiB, both runs kept).

#include "sandbox/csv_writer.hpp"
#include "sandbox/scenario.hpp"

#include <benchmark/benchmark.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// A stream that takes every byte and keeps none, so that the rows' cost is measured alone.
class Discard : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

std::vector<sandbox::Sample> turningSamples(std::size_t count)
{
    std::vector<sandbox::Sample> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double time = static_cast<double>(i) / 144.0;
        samples[i] = {i, time, static_cast<float>(std::sin(time)),
                      static_cast<float>(0.2 * std::cos(3.0 * time)), i % 7 == 0};
    }
    return samples;
}

constexpr std::size_t rowsPerRound = 1 << 16;
constexpr int rounds = 40;

template <typename Write> double nanosecondsPerRow(Write write)
{
    const auto begin = Clock::now();
    write();
    const std::chrono::duration<double, std::nano> spent = Clock::now() - begin;
    return spent.count() / rowsPerRound;
}

void BM_CsvRowsNextToTheBestKnownWay(benchmark::State& state)
{
    const auto withPlugin = turningSamples(rowsPerRound);
    const auto alone = turningSamples(rowsPerRound);
    Discard discard;
    std::ostream out(&discard);
    const auto flushAt = [&](fmt::memory_buffer& rows) {
        if (rows.size() > 1 << 16) {
            out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
            rows.clear();
        }
    };
    const auto ours = [&] {
        sandbox::CsvWriter writer(out);
        for (std::size_t i = 0; i < rowsPerRound; ++i)
            writer.row(withPlugin[i], alone[i]);
    };
    const auto best = [&] {
        fmt::memory_buffer rows;
        for (std::size_t i = 0; i < rowsPerRound; ++i) {
            const auto& a = withPlugin[i];
            const auto& b = alone[i];
            fmt::format_to(
                fmt::appender(rows), FMT_COMPILE("{},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{}\n"),
                a.frame, a.time, static_cast<double>(a.yaw), static_cast<double>(a.pitch),
                static_cast<double>(b.yaw), static_cast<double>(b.pitch), a.blocked ? 1 : 0);
            flushAt(rows);
        }
        out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
    };
    const auto before = [&] {
        fmt::memory_buffer rows;
        for (std::size_t i = 0; i < rowsPerRound; ++i) {
            const auto& a = withPlugin[i];
            const auto& b = alone[i];
            fmt::format_to(std::back_inserter(rows), "{},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{}\n",
                           a.frame, a.time, static_cast<double>(a.yaw),
                           static_cast<double>(a.pitch), static_cast<double>(b.yaw),
                           static_cast<double>(b.pitch), a.blocked ? 1 : 0);
            flushAt(rows);
        }
        out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
    };
    constexpr double none = std::numeric_limits<double>::infinity();
    double oursNs = none;
    double bestNs = none;
    double beforeNs = none;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            oursNs = std::min(oursNs, nanosecondsPerRow(ours));
            bestNs = std::min(bestNs, nanosecondsPerRow(best));
            beforeNs = std::min(beforeNs, nanosecondsPerRow(before));
        }
    }
    state.counters["row_ns"] = oursNs;
    state.counters["best_known_ns"] = bestNs;
    state.counters["row_per_best"] = oursNs / bestNs;
    std::printf("CSV row %.0f ns, best-known way %.0f ns, as before %.0f ns (best of %d rounds of "
                "%zu rows)\nrow/best %.2f (goal: at most 1.3), before/best %.2f\n",
                oursNs, bestNs, beforeNs, rounds, rowsPerRound, oursNs / bestNs, beforeNs / bestNs);
}
BENCHMARK(BM_CsvRowsNextToTheBestKnownWay)->Iterations(1)->Unit(benchmark::kMillisecond);

std::filesystem::path programPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvida-sandbox";
}

struct ChildRun {
    int status = -1;
    double peakMiB = 0.0;
    double seconds = 0.0;
};

/// Runs the sandbox program with `arguments`, its outputs dropped; its exit status, its peak
/// resident memory and its wall time.
ChildRun runProgram(const std::vector<std::string>& arguments)
{
    const std::string program = programPath().string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout); // else the child's copy of the buffer is printed twice
    const auto begin = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
    }
    const std::chrono::duration<double> spent = Clock::now() - begin;
    run.seconds = spent.count();
    return run;
}

/// A folder for the benchmark's scenarios and outputs, removed at the end.
struct Scratch {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / fmt::format("sandbox-bench-{}", getpid());
    Scratch() { std::filesystem::create_directories(path); }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

/// A scenario of `frames` frames at 1000 frames per second with a few turns.
std::filesystem::path framesScenario(const Scratch& scratch, std::size_t frames)
{
    const auto file = scratch.path / fmt::format("frames-{}.scenario", frames);
    std::ofstream(file) << fmt::format("fps 1000\nat 1 look left\nat 2 look right\nat 3 set "
                                       "animation_speed 0.3\nat 4 look up_middle\nend {:.3f}\n",
                                       static_cast<double>(frames - 1) / 1000.0);
    return file;
}

void BM_SandboxPeakMemoryByFrames(benchmark::State& state)
{
    if (!std::filesystem::exists(programPath())) {
        state.SkipWithError("the sandbox program is not beside the benchmark");
        return;
    }
    Scratch scratch;
    for (auto _ : state) {
        for (const std::size_t frames : {100'000u, 1'000'000u, 10'000'000u}) {
            const auto run = runProgram({"run", framesScenario(scratch, frames).string()});
            std::printf("run of %zu frames, no output: %.1f MiB peak, %.2f s (exit %d)\n", frames,
                        run.peakMiB, run.seconds, run.status);
            state.counters[fmt::format("peak_MiB_{}", frames)] = run.peakMiB;
        }
        // The table's cost in a whole run, against the same run writing nothing.
        const auto scenario = framesScenario(scratch, 1'000'000);
        const auto bare = runProgram({"run", scenario.string()});
        const auto csv = (scratch.path / "out.csv").string();
        const auto table = runProgram({"run", scenario.string(), "--csv", csv});
        std::printf("run of 10^6 frames with --csv: %.2f s, %.1f MiB peak; without output "
                    "%.2f s: csv/none %.2f (exit %d)\n",
                    table.seconds, table.peakMiB, bare.seconds, table.seconds / bare.seconds,
                    table.status);
        state.counters["csv_run_per_bare_run"] = table.seconds / bare.seconds;
        // Two runs compared, tabled and plotted: neither run's frames are kept.
        const auto compared = runProgram({"compare", framesScenario(scratch, 10'000'000).string(),
                                          "--set", "animation_speed=0.3", "--csv", csv, "--svg",
                                          (scratch.path / "out.svg").string()});
        std::printf("compare of 10^7 frames with --csv and --svg: %.1f MiB peak, %.2f s (exit "
                    "%d)\n",
                    compared.peakMiB, compared.seconds, compared.status);
        state.counters["peak_MiB_compare_10000000"] = compared.peakMiB;
    }
}
BENCHMARK(BM_SandboxPeakMemoryByFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SandboxManyEventsPlotted(benchmark::State& state)
{
    if (!std::filesystem::exists(programPath())) {
        state.SkipWithError("the sandbox program is not beside the benchmark");
        return;
    }
    Scratch scratch;
    for (auto _ : state) {
        // Up to the most statements a scenario may hold.
        for (const std::size_t events : {std::size_t{10'000}, sandbox::maxScenarioStatements}) {
            // Events a millisecond apart, a frame each: look requests, mouse look, blocked
            // stretches and key presses (no settings: each applied setting is saved to disk,
            // which would measure the disk).
            const auto file = scratch.path / "events.scenario";
            {
                std::ofstream out(file);
                fmt::memory_buffer text;
                fmt::format_to(fmt::appender(text), "fps 1000\n");
                constexpr const char* actions[] = {"look left", "key down look_left",
                                                   "block on",  "camera 0.1 0",
                                                   "block off", "key up look_left"};
                for (std::size_t i = 0; i < events; ++i) {
                    fmt::format_to(fmt::appender(text), "at {}.{:03} {}\n", i / 1000, i % 1000,
                                   actions[i % 6]);
                    if (text.size() > 1 << 20) {
                        out.write(text.data(), static_cast<std::streamsize>(text.size()));
                        text.clear();
                    }
                }
                fmt::format_to(fmt::appender(text), "end {}.{:03}\n", (events - 1) / 1000,
                               (events - 1) % 1000);
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
            }
            const auto svg = scratch.path / "events.svg";
            const auto run = runProgram({"run", file.string(), "--svg", svg.string()});
            std::error_code error;
            const auto size = std::filesystem::file_size(svg, error);
            std::printf("%zu events with --svg: %.1f MiB peak, %.2f s, SVG %s (exit %d%s)\n",
                        events, run.peakMiB, run.seconds,
                        error ? "not written" : fmt::format("{} bytes", size).c_str(), run.status,
                        run.status == 2 ? ": the scenario was refused" : "");
            state.counters[fmt::format("peak_MiB_{}_events", events)] = run.peakMiB;
            std::filesystem::remove(svg, error);
        }
    }
}
BENCHMARK(BM_SandboxManyEventsPlotted)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
