// SSE2 is part of the x86-64 baseline; the AVX2 loop is compiled for that extension alone
// (a target attribute, not a build flag) and only called after a run-time CPU check.
#include "host/pattern/anchor_scan.hpp"

#include <immintrin.h>

namespace zent::host::detail {

namespace {

// Starts in [s, last] checked one by one: the few offsets too near the end for a full vector.
std::size_t scanTail(const AnchorScan& scan, std::size_t s)
{
    for (; s <= scan.last; ++s)
        if (scan.data[s + scan.offset0] == scan.value0 &&
            scan.data[s + scan.offset1] == scan.value1 && scan.matcher->matchesAt(scan.data + s))
            return s;
    return ByteMatcher::npos;
}

// Candidates are the set bits of `bits`, bit k standing for start offset base + k.
bool checkCandidates(const AnchorScan& scan, std::size_t base, std::uint64_t bits,
                     std::size_t& found)
{
    while (bits != 0) {
        const std::size_t start = base + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (start > scan.last) {
            found = ByteMatcher::npos;
            return true;
        }
        if (scan.matcher->matchesAt(scan.data + start)) {
            found = start;
            return true;
        }
        bits &= bits - 1;
    }
    return false;
}

inline __m128i load16(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline std::uint64_t mask16(__m128i v)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
}

} // namespace

std::size_t scanSse2(const AnchorScan& scan, std::size_t s)
{
    const __m128i want0 = _mm_set1_epi8(static_cast<char>(scan.value0));
    const __m128i want1 = _mm_set1_epi8(static_cast<char>(scan.value1));
    const std::uint8_t* p0 = scan.data + scan.offset0;
    const std::uint8_t* p1 = scan.data + scan.offset1;
    // offset1 is the larger anchor offset, so its loads are the ones that reach furthest.
    const auto both = [&](std::size_t at) {
        return _mm_and_si128(_mm_cmpeq_epi8(load16(p0 + at), want0),
                             _mm_cmpeq_epi8(load16(p1 + at), want1));
    };
    std::size_t found = ByteMatcher::npos;
    while (s + scan.offset1 + 64 <= scan.size) {
        const __m128i e0 = both(s);
        const __m128i e1 = both(s + 16);
        const __m128i e2 = both(s + 32);
        const __m128i e3 = both(s + 48);
        const __m128i any = _mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3));
        if (_mm_movemask_epi8(any) != 0) {
            const std::uint64_t bits =
                mask16(e0) | (mask16(e1) << 16) | (mask16(e2) << 32) | (mask16(e3) << 48);
            if (checkCandidates(scan, s, bits, found))
                return found;
        }
        s += 64;
    }
    while (s + scan.offset1 + 16 <= scan.size) {
        if (checkCandidates(scan, s, mask16(both(s)), found))
            return found;
        s += 16;
    }
    return scanTail(scan, s);
}

namespace {

__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline std::uint64_t mask32(__m256i v)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

__attribute__((target("avx2"))) inline __m256i
bothAnchors32(const std::uint8_t* p0, const std::uint8_t* p1, __m256i want0, __m256i want1)
{
    return _mm256_and_si256(_mm256_cmpeq_epi8(load32(p0), want0),
                            _mm256_cmpeq_epi8(load32(p1), want1));
}

} // namespace

__attribute__((target("avx2"))) std::size_t scanAvx2(const AnchorScan& scan, std::size_t s)
{
    const __m256i want0 = _mm256_set1_epi8(static_cast<char>(scan.value0));
    const __m256i want1 = _mm256_set1_epi8(static_cast<char>(scan.value1));
    const std::uint8_t* p0 = scan.data + scan.offset0;
    const std::uint8_t* p1 = scan.data + scan.offset1;
    std::size_t found = ByteMatcher::npos;
    while (s + scan.offset1 + 128 <= scan.size) {
        const __m256i e0 = bothAnchors32(p0 + s, p1 + s, want0, want1);
        const __m256i e1 = bothAnchors32(p0 + s + 32, p1 + s + 32, want0, want1);
        const __m256i e2 = bothAnchors32(p0 + s + 64, p1 + s + 64, want0, want1);
        const __m256i e3 = bothAnchors32(p0 + s + 96, p1 + s + 96, want0, want1);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3));
        if (!_mm256_testz_si256(any, any)) {
            if (checkCandidates(scan, s, mask32(e0) | (mask32(e1) << 32), found))
                return found;
            if (checkCandidates(scan, s + 64, mask32(e2) | (mask32(e3) << 32), found))
                return found;
        }
        s += 128;
    }
    while (s + scan.offset1 + 32 <= scan.size) {
        if (checkCandidates(scan, s, mask32(bothAnchors32(p0 + s, p1 + s, want0, want1)), found))
            return found;
        s += 32;
    }
    return scanTail(scan, s);
}

} // namespace zent::host::detail
