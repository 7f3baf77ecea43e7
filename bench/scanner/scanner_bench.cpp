// The scanner's throughput on real x86-64 code (the executable segments of every module this
// program has loaded, repeated) and on random bytes, each next to one memchr pass over the same
// buffer for a byte that does not occur in it. One byte value is taken out of each buffer (its
// occurrences become the next value) so that memchr has to read all of it; it is the buffer's
// rarest value, which changes a few bytes of code in a million. The buffers come in three
// sizes: 256 MiB, where memory bandwidth bounds both, 8 MiB, which stays in the L3 cache, and
// 256 KiB, which stays in the L2 cache and shows the scanner's own work per byte.
//
// At the end it prints every scanner figure as a ratio to the memchr pass over the same buffer
// in this same run (1 means memory speed), from the medians of the repetitions.
#include "host/pattern/byte_matcher.hpp"
#include "host/pattern/pattern_text.hpp"
#include "zent/pattern.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <link.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t bufferSize = std::size_t{256} << 20;
constexpr std::size_t l3Size = std::size_t{8} << 20;
constexpr std::size_t cachedSize = std::size_t{256} << 10;

// The plug-in's two patterns, and three that test the anchor choice: a long function entry
// whose rarest bytes come in correlated pairs (41 57, 41 56), a short one of common bytes whose
// rarest byte still occurs every few hundred bytes, and a two-byte instruction.
constexpr const char* functionPattern = "48 83 ? ?  48 8B ?  45 32 ?  48 8B ? ? ? ? ?  48 ? ?  74";
constexpr const char* dataPattern =
    "F3 0F 10 ? ? ? 00 00  F3 0F 10 ? ? ? 00 00  83 F8 01  75 ?  F3 0F 11 ? ? ? 00 00  "
    "F3 0F 11 ? ? ? 00 00  89 9F ? ? 00 00  E9 ? ? 00 00";
constexpr const char* entryPattern =
    "41 57  41 56  41 55  41 54  55  53  48 81 EC ? ? 00 00  64 48 8B 04 25 28 00 00 00  "
    "48 89 84 24 ? ? 00 00  31 C0  48 8B ? ?";
constexpr const char* callTestPattern = "E8 ? ? ? ?  84 C0  0F 84 ? ? ? ?";
constexpr const char* trapPattern = "0F 0B";

struct Buffer {
    std::vector<std::uint8_t> bytes;
    std::uint8_t absent = 0;
};

// Takes the rarest byte value out of the buffer, so a memchr for it reads every byte.
void removeRarestByte(Buffer& buffer)
{
    std::array<std::size_t, 256> counts{};
    for (auto byte : buffer.bytes)
        ++counts[byte];
    std::size_t rarest = 0;
    for (std::size_t v = 1; v < 256; ++v)
        if (counts[v] < counts[rarest])
            rarest = v;
    buffer.absent = static_cast<std::uint8_t>(rarest);
    for (auto& byte : buffer.bytes)
        if (byte == buffer.absent)
            byte = static_cast<std::uint8_t>(buffer.absent + 1);
}

int collectCode(dl_phdr_info* info, std::size_t, void* user)
{
    auto& code = *static_cast<std::vector<std::uint8_t>*>(user);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0)
            continue;
        const auto* begin = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr);
        code.insert(code.end(), begin, begin + header.p_memsz);
    }
    return 0;
}

const Buffer& realCode()
{
    static const Buffer buffer = [] {
        std::vector<std::uint8_t> code;
        dl_iterate_phdr(collectCode, &code);
        Buffer b;
        b.bytes.reserve(bufferSize);
        while (b.bytes.size() < bufferSize) {
            const std::size_t take = std::min(code.size(), bufferSize - b.bytes.size());
            b.bytes.insert(b.bytes.end(), code.begin(),
                           code.begin() + static_cast<std::ptrdiff_t>(take));
        }
        removeRarestByte(b);
        return b;
    }();
    return buffer;
}

const Buffer& randomBytes()
{
    static const Buffer buffer = [] {
        Buffer b;
        b.bytes.resize(bufferSize);
        std::mt19937_64 random(12345);
        for (std::size_t i = 0; i < bufferSize; i += 8) {
            const std::uint64_t word = random();
            std::memcpy(b.bytes.data() + i, &word, 8);
        }
        removeRarestByte(b);
        return b;
    }();
    return buffer;
}

// The first `size` bytes of a large buffer, with their own rarest byte taken out.
Buffer firstPart(const Buffer& large, std::size_t size)
{
    Buffer b;
    b.bytes.assign(large.bytes.begin(), large.bytes.begin() + static_cast<std::ptrdiff_t>(size));
    removeRarestByte(b);
    return b;
}

const Buffer& l3RealCode()
{
    static const Buffer buffer = firstPart(realCode(), l3Size);
    return buffer;
}

const Buffer& cachedRealCode()
{
    static const Buffer buffer = firstPart(realCode(), cachedSize);
    return buffer;
}

const Buffer& cachedRandomBytes()
{
    static const Buffer buffer = firstPart(randomBytes(), cachedSize);
    return buffer;
}

using BufferSource = const Buffer& (*)();

void memchrPass(benchmark::State& state, BufferSource source)
{
    const Buffer& buffer = source();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            std::memchr(buffer.bytes.data(), buffer.absent, buffer.bytes.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.bytes.size()));
}

// The whole path a plug-in takes: parse the text, then count every match in the range.
void patternSize(benchmark::State& state, BufferSource source, const char* text)
{
    const Buffer& buffer = source();
    std::size_t matches = 0;
    for (auto _ : state) {
        zent::pattern found(buffer.bytes.data(), buffer.bytes.size(), text);
        matches = found.size();
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.bytes.size()));
}

// One inner loop chosen by hand, so the baseline SSE2 loop is measured on an AVX2 machine too.
void kernelPass(benchmark::State& state, BufferSource source, const char* text,
                zent::host::ScanKernel kernel)
{
    if (kernel == zent::host::ScanKernel::Avx2 && !zent::host::cpuHasAvx2()) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }
    const Buffer& buffer = source();
    auto parsed = zent::host::parsePatternText(text);
    const zent::host::ByteMatcher matcher(parsed.bytes, parsed.mask);
    const auto* data = buffer.bytes.data();
    const std::size_t size = buffer.bytes.size();
    for (auto _ : state) {
        std::size_t matches = 0;
        for (auto at = matcher.find(data, size, 0, kernel); at != zent::host::ByteMatcher::npos;
             at = matcher.find(data, size, at + 1, kernel))
            ++matches;
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// What a pattern costs before the scan: reading the text, choosing anchors and the search
// state, over a range too short to hold a match.
void patternSetUp(benchmark::State& state, const char* text)
{
    const std::array<std::uint8_t, 64> filler{};
    for (auto _ : state) {
        zent::pattern found(filler.data(), filler.size(), text);
        benchmark::DoNotOptimize(found.empty());
    }
}

using zent::host::ScanKernel;

// Where each scanner figure stands in the ratio table, by benchmark name.
struct Figure {
    std::string buffer;
    std::string pattern;
    std::string column;
};

std::map<std::string, Figure>& figures()
{
    static std::map<std::string, Figure> all;
    return all;
}

std::vector<std::string>& bufferOrder()
{
    static std::vector<std::string> names;
    return names;
}

const std::vector<std::string> columns = {"interface", "sse2", "avx2"};

// The console output as usual, then the table of ratios to memchr over the same buffer.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            // A median, once there is one, wins over the single repetitions.
            if (!median && medians_.count(name) != 0)
                continue;
            seconds_[name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (median)
                medians_.insert(name);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nscanner / memchr over the same buffer in this run (%s; higher is faster)\n",
                    medians_.empty() ? "one repetition" : "medians");
        std::printf("%-16s %-10s", "buffer", "pattern");
        for (const auto& column : columns)
            std::printf(" %9s", column.c_str());
        std::printf("\n");
        for (const auto& buffer : bufferOrder()) {
            const auto memchrTime = seconds_.find("memchrPass/" + buffer);
            if (memchrTime == seconds_.end())
                continue;
            std::map<std::string, std::map<std::string, double>> rows;
            std::vector<std::string> patternOrder;
            for (const auto& [name, figure] : figures()) {
                const auto time = seconds_.find(name);
                if (figure.buffer != buffer || time == seconds_.end())
                    continue;
                if (rows.count(figure.pattern) == 0)
                    patternOrder.push_back(figure.pattern);
                rows[figure.pattern][figure.column] = memchrTime->second / time->second;
            }
            std::sort(patternOrder.begin(), patternOrder.end());
            for (const auto& pattern : patternOrder) {
                std::printf("%-16s %-10s", buffer.c_str(), pattern.c_str());
                for (const auto& column : columns) {
                    const auto ratio = rows[pattern].find(column);
                    if (ratio == rows[pattern].end())
                        std::printf(" %9s", "-");
                    else
                        std::printf(" %9.2f", ratio->second);
                }
                std::printf("\n");
            }
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> seconds_;
    std::set<std::string> medians_;
};

// Every pass on every buffer: memchr, the whole pattern path and each inner loop, for every
// pattern; the 8 MiB buffer only through the interface.
const bool registered = [] {
    const struct {
        const char* name;
        BufferSource source;
        benchmark::TimeUnit unit;
        bool kernels;
    } buffers[] = {
        {"real_code", realCode, benchmark::kMillisecond, true},
        {"random", randomBytes, benchmark::kMillisecond, true},
        {"real_code_8m", l3RealCode, benchmark::kMicrosecond, false},
        {"real_code_256k", cachedRealCode, benchmark::kMicrosecond, true},
        {"random_256k", cachedRandomBytes, benchmark::kMicrosecond, true},
    };
    const struct {
        const char* name;
        const char* text;
    } patterns[] = {{"function", functionPattern},
                    {"data", dataPattern},
                    {"entry", entryPattern},
                    {"call_test", callTestPattern},
                    {"trap", trapPattern}};
    const struct {
        const char* name;
        ScanKernel kernel;
    } kernels[] = {{"sse2", ScanKernel::Sse2}, {"avx2", ScanKernel::Avx2}};

    for (const auto& p : patterns)
        benchmark::RegisterBenchmark(("patternSetUp/" + std::string(p.name)).c_str(), patternSetUp,
                                     p.text);
    for (const auto& buffer : buffers) {
        const std::string suffix = buffer.name;
        bufferOrder().push_back(suffix);
        benchmark::RegisterBenchmark(("memchrPass/" + suffix).c_str(), memchrPass, buffer.source)
            ->Unit(buffer.unit);
        for (const auto& p : patterns) {
            const std::string what = std::string(p.name) + "_" + suffix;
            const std::string interface = "patternSize/" + what;
            benchmark::RegisterBenchmark(interface.c_str(), patternSize, buffer.source, p.text)
                ->Unit(buffer.unit);
            figures()[interface] = {suffix, p.name, "interface"};
            if (!buffer.kernels)
                continue;
            for (const auto& k : kernels) {
                const std::string name = "kernelPass/" + std::string(k.name) + "_" + what;
                benchmark::RegisterBenchmark(name.c_str(), kernelPass, buffer.source, p.text,
                                             k.kernel)
                    ->Unit(buffer.unit);
                figures()[name] = {suffix, p.name, k.name};
            }
        }
    }
    return true;
}();

// Five repetitions and their aggregates only, unless the command line says otherwise.
bool hasFlag(int argc, char** argv, std::string_view flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).substr(0, flag.size()) == flag)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=0.2";
    if (!hasFlag(argc, argv, "--benchmark_repetitions")) {
        args.push_back(repetitions.data());
        if (!hasFlag(argc, argv, "--benchmark_report_aggregates_only"))
            args.push_back(aggregatesOnly.data());
    }
    if (!hasFlag(argc, argv, "--benchmark_min_time"))
        args.push_back(minTime.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
