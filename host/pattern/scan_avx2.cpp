// The 32-byte loops. Each function here is compiled for AVX2 alone (a target attribute, not a
// build flag, so the rest of the library keeps the x86-64 baseline) and only called after a
// run-time CPU check.
#include "host/pattern/anchor_scan.hpp"

#include <immintrin.h>

namespace zent::host::detail {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

#define ZENT_AVX2 __attribute__((target("avx2")))

ZENT_AVX2 inline __m256i loadu(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

ZENT_AVX2 inline __m256i loada(const std::uint8_t* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

ZENT_AVX2 inline std::uint64_t mask32(__m256i v)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

ZENT_AVX2 inline __m256i equal(const std::uint8_t* p, __m256i want)
{
    return _mm256_cmpeq_epi8(loadu(p), want);
}

// Both anchors compared for the 32 starts from `at`.
ZENT_AVX2 inline __m256i anchors(const AnchorScan& scan, std::size_t at, __m256i wantGate,
                                 __m256i wantOther)
{
    return _mm256_and_si256(equal(scan.data + at + scan.gate, wantGate),
                            equal(scan.data + at + scan.other, wantOther));
}

// Both anchors at every start, 128 starts a step while the further anchor's loads fit.
ZENT_AVX2 std::size_t pairLoop(const AnchorScan& scan, std::size_t s)
{
    const std::size_t size = scan.size;
    const std::size_t reach = scan.gate > scan.other ? scan.gate : scan.other;
    const __m256i wantGate = _mm256_set1_epi8(static_cast<char>(scan.gateValue));
    const __m256i wantOther = _mm256_set1_epi8(static_cast<char>(scan.otherValue));
    const auto both = [&](std::size_t at)
                          ZENT_AVX2 { return anchors(scan, at, wantGate, wantOther); };
    std::size_t found = npos;
    while (s + reach + 128 <= size) {
        const __m256i e0 = both(s);
        const __m256i e1 = both(s + 32);
        const __m256i e2 = both(s + 64);
        const __m256i e3 = both(s + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3));
        if (_mm256_movemask_epi8(any) != 0) {
            if (checkCandidates(scan, s, mask32(e0) | (mask32(e1) << 32), found))
                return found;
            if (checkCandidates(scan, s + 64, mask32(e2) | (mask32(e3) << 32), found))
                return found;
        }
        s += 128;
    }
    while (s + reach + 32 <= size) {
        if (checkCandidates(scan, s, mask32(both(s)), found))
            return found;
        s += 32;
    }
    return scanEach(scan, s, scan.last);
}

// The gate byte alone, with aligned loads of 128 bytes a step; a step where it agrees is
// looked at again for the second anchor. Starts before the first aligned gate address take one
// unaligned vector of both anchors, those after the last whole step the pair loop.
ZENT_AVX2 std::size_t gateLoop(const AnchorScan& scan, std::size_t s)
{
    constexpr std::size_t step = 128;
    const std::size_t head = gateHead(scan, 32, step, s);
    if (head == npos)
        return pairLoop(scan, s);
    const __m256i wantGate = _mm256_set1_epi8(static_cast<char>(scan.gateValue));
    const __m256i wantOther = _mm256_set1_epi8(static_cast<char>(scan.otherValue));
    std::size_t found = npos;
    const std::uint64_t headBits = (std::uint64_t{1} << head) - 1;
    if (head > 0 &&
        checkCandidates(scan, s, mask32(anchors(scan, s, wantGate, wantOther)) & headBits, found))
        return found;
    s += head;
    const std::size_t steps = (scan.last - s + 1) / step;
    // q is the gate byte of start s; o the second anchor of the same start.
    const std::uint8_t* q = scan.data + s + scan.gate;
    const std::uint8_t* o = scan.data + s + scan.other;
    for (std::size_t n = 0; n < steps; ++n, q += step, o += step) {
        const __m256i g0 = _mm256_cmpeq_epi8(loada(q), wantGate);
        const __m256i g1 = _mm256_cmpeq_epi8(loada(q + 32), wantGate);
        const __m256i g2 = _mm256_cmpeq_epi8(loada(q + 64), wantGate);
        const __m256i g3 = _mm256_cmpeq_epi8(loada(q + 96), wantGate);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(g0, g1), _mm256_or_si256(g2, g3));
        if (__builtin_expect(_mm256_movemask_epi8(any) != 0, 0)) {
            const __m256i e0 = _mm256_and_si256(g0, equal(o, wantOther));
            const __m256i e1 = _mm256_and_si256(g1, equal(o + 32, wantOther));
            const __m256i e2 = _mm256_and_si256(g2, equal(o + 64, wantOther));
            const __m256i e3 = _mm256_and_si256(g3, equal(o + 96, wantOther));
            const __m256i both = _mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3));
            if (_mm256_movemask_epi8(both) == 0)
                continue;
            const std::size_t base = s + n * step;
            if (checkCandidates(scan, base, mask32(e0) | (mask32(e1) << 32), found) ||
                checkCandidates(scan, base + 64, mask32(e2) | (mask32(e3) << 32), found))
                return found;
        }
    }
    return pairLoop(scan, s + steps * step);
}

#undef ZENT_AVX2

} // namespace

__attribute__((target("avx2"))) std::size_t scanAvx2(const AnchorScan& scan, std::size_t from)
{
    return scan.useGate ? gateLoop(scan, from) : pairLoop(scan, from);
}

} // namespace zent::host::detail
