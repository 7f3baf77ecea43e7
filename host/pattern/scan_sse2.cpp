// The 16-byte loops: SSE2 is part of the x86-64 baseline, so they run on every CPU.
#include "host/pattern/anchor_scan.hpp"

#include <immintrin.h>

namespace zent::host::detail {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

inline __m128i loadu(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i loada(const std::uint8_t* p)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

inline std::uint64_t mask16(__m128i v)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
}

inline __m128i equal(const std::uint8_t* p, __m128i want)
{
    return _mm_cmpeq_epi8(loadu(p), want);
}

inline std::uint64_t join(__m128i e0, __m128i e1, __m128i e2, __m128i e3)
{
    return mask16(e0) | (mask16(e1) << 16) | (mask16(e2) << 32) | (mask16(e3) << 48);
}

// Both anchors compared for the 16 starts from `at`.
inline __m128i anchors(const AnchorScan& scan, std::size_t at, __m128i wantGate, __m128i wantOther)
{
    return _mm_and_si128(equal(scan.data + at + scan.gate, wantGate),
                         equal(scan.data + at + scan.other, wantOther));
}

// Both anchors at every start, 64 starts a step while the further anchor's loads fit.
std::size_t pairLoop(const AnchorScan& scan, std::size_t s)
{
    const std::size_t size = scan.size;
    const std::size_t reach = scan.gate > scan.other ? scan.gate : scan.other;
    const __m128i wantGate = _mm_set1_epi8(static_cast<char>(scan.gateValue));
    const __m128i wantOther = _mm_set1_epi8(static_cast<char>(scan.otherValue));
    const auto both = [&](std::size_t at) { return anchors(scan, at, wantGate, wantOther); };
    std::size_t found = npos;
    while (s + reach + 64 <= size) {
        const __m128i e0 = both(s);
        const __m128i e1 = both(s + 16);
        const __m128i e2 = both(s + 32);
        const __m128i e3 = both(s + 48);
        const __m128i any = _mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3));
        if (_mm_movemask_epi8(any) != 0 && checkCandidates(scan, s, join(e0, e1, e2, e3), found))
            return found;
        s += 64;
    }
    while (s + reach + 16 <= size) {
        if (checkCandidates(scan, s, mask16(both(s)), found))
            return found;
        s += 16;
    }
    return scanEach(scan, s, scan.last);
}

// The gate byte alone, with aligned loads of 64 bytes a step; a step where it agrees is
// looked at again for the second anchor. Starts before the first aligned gate address take one
// unaligned vector of both anchors, those after the last whole step the pair loop.
std::size_t gateLoop(const AnchorScan& scan, std::size_t s)
{
    constexpr std::size_t step = 64;
    const std::size_t head = gateHead(scan, 16, step, s);
    if (head == npos)
        return pairLoop(scan, s);
    const __m128i wantGate = _mm_set1_epi8(static_cast<char>(scan.gateValue));
    const __m128i wantOther = _mm_set1_epi8(static_cast<char>(scan.otherValue));
    std::size_t found = npos;
    const std::uint64_t headBits = (std::uint64_t{1} << head) - 1;
    if (head > 0 &&
        checkCandidates(scan, s, mask16(anchors(scan, s, wantGate, wantOther)) & headBits, found))
        return found;
    s += head;
    const std::size_t steps = (scan.last - s + 1) / step;
    // q is the gate byte of start s; o the second anchor of the same start.
    const std::uint8_t* q = scan.data + s + scan.gate;
    const std::uint8_t* o = scan.data + s + scan.other;
    for (std::size_t n = 0; n < steps; ++n, q += step, o += step) {
        const __m128i g0 = _mm_cmpeq_epi8(loada(q), wantGate);
        const __m128i g1 = _mm_cmpeq_epi8(loada(q + 16), wantGate);
        const __m128i g2 = _mm_cmpeq_epi8(loada(q + 32), wantGate);
        const __m128i g3 = _mm_cmpeq_epi8(loada(q + 48), wantGate);
        const __m128i any = _mm_or_si128(_mm_or_si128(g0, g1), _mm_or_si128(g2, g3));
        if (__builtin_expect(_mm_movemask_epi8(any) != 0, 0)) {
            const __m128i e0 = _mm_and_si128(g0, equal(o, wantOther));
            const __m128i e1 = _mm_and_si128(g1, equal(o + 16, wantOther));
            const __m128i e2 = _mm_and_si128(g2, equal(o + 32, wantOther));
            const __m128i e3 = _mm_and_si128(g3, equal(o + 48, wantOther));
            const __m128i both = _mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3));
            if (_mm_movemask_epi8(both) != 0 &&
                checkCandidates(scan, s + n * step, join(e0, e1, e2, e3), found))
                return found;
        }
    }
    return pairLoop(scan, s + steps * step);
}

} // namespace

std::size_t scanSse2(const AnchorScan& scan, std::size_t from)
{
    return scan.useGate ? gateLoop(scan, from) : pairLoop(scan, from);
}

} // namespace zent::host::detail
