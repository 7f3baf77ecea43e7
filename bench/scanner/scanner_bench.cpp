// The scanner's throughput on real x86-64 code (the executable segments of every module this
// program has loaded, repeated) and on random bytes, each next to one memchr pass over the same
// buffer for a byte that does not occur in it. One byte value is taken out of each buffer (its
// occurrences become the next value) so that memchr has to read all of it; it is the buffer's
// rarest value, which changes a few bytes of code in a million. Each buffer comes in two sizes:
// 256 MiB, where memory bandwidth bounds both, and 256 KiB, which stays in the L2 cache and
// shows the scanner's own work per byte.
#include "host/pattern/byte_matcher.hpp"
#include "host/pattern/pattern_text.hpp"
#include "zent/pattern.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <link.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t bufferSize = std::size_t{256} << 20;
constexpr std::size_t cachedSize = std::size_t{256} << 10;

constexpr const char* functionPattern = "48 83 ? ?  48 8B ?  45 32 ?  48 8B ? ? ? ? ?  48 ? ?  74";
constexpr const char* dataPattern =
    "F3 0F 10 ? ? ? 00 00  F3 0F 10 ? ? ? 00 00  83 F8 01  75 ?  F3 0F 11 ? ? ? 00 00  "
    "F3 0F 11 ? ? ? 00 00  89 9F ? ? 00 00  E9 ? ? 00 00";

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

// The first 256 KiB of a large buffer, with its own rarest byte taken out.
Buffer cachedPart(const Buffer& large)
{
    Buffer b;
    b.bytes.assign(large.bytes.begin(),
                   large.bytes.begin() + static_cast<std::ptrdiff_t>(cachedSize));
    removeRarestByte(b);
    return b;
}

const Buffer& cachedRealCode()
{
    static const Buffer buffer = cachedPart(realCode());
    return buffer;
}

const Buffer& cachedRandomBytes()
{
    static const Buffer buffer = cachedPart(randomBytes());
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

using zent::host::ScanKernel;

// Every pass on every buffer: memchr, the whole pattern path and each inner loop, for both
// patterns.
const bool registered = [] {
    const struct {
        const char* name;
        BufferSource source;
        benchmark::TimeUnit unit;
    } buffers[] = {
        {"real_code", realCode, benchmark::kMillisecond},
        {"random", randomBytes, benchmark::kMillisecond},
        {"real_code_256k", cachedRealCode, benchmark::kMicrosecond},
        {"random_256k", cachedRandomBytes, benchmark::kMicrosecond},
    };
    const struct {
        const char* name;
        const char* text;
    } patterns[] = {{"function", functionPattern}, {"data", dataPattern}};
    const struct {
        const char* name;
        ScanKernel kernel;
    } kernels[] = {{"sse2", ScanKernel::Sse2}, {"avx2", ScanKernel::Avx2}};

    for (const auto& buffer : buffers) {
        const std::string suffix = buffer.name;
        benchmark::RegisterBenchmark(("memchrPass/" + suffix).c_str(), memchrPass, buffer.source)
            ->Unit(buffer.unit);
        for (const auto& p : patterns) {
            const std::string what = std::string(p.name) + "_" + suffix;
            benchmark::RegisterBenchmark(("patternSize/" + what).c_str(), patternSize,
                                         buffer.source, p.text)
                ->Unit(buffer.unit);
            for (const auto& k : kernels)
                benchmark::RegisterBenchmark(
                    ("kernelPass/" + std::string(k.name) + "_" + what).c_str(), kernelPass,
                    buffer.source, p.text, k.kernel)
                    ->Unit(buffer.unit);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
