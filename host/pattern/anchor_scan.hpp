#pragma once
// The vector loops of ByteMatcher. Two ways to find candidates:
// - the gate loop reads the range once with aligned loads and compares one rare byte of the
//   pattern (the gate) at 32 or 16 start offsets a vector; only a block where the gate agrees
//   somewhere is looked at again for the second anchor. It costs no more per byte than memchr
//   while the gate byte is rare, and a look-again each time it occurs.
// - the pair loop compares both anchors for every vector, two loads per vector, and suits a
//   pattern whose rarest byte still occurs often.
// Either hands every start where both anchors agree to the full check, which is inline here
// so that the loops need no call.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zent::host::detail {

/// The whole pattern as the full check reads it: 64-bit words of the bytes (zero under the
/// wildcards) and of the mask, then the last, partial word through a load that ends with the
/// pattern, so nothing past it is read; a pattern shorter than a word byte by byte.
struct PatternCheck {
    const std::uint8_t* bytes = nullptr;
    const std::uint8_t* mask = nullptr;
    std::size_t length = 0;
};

inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

/// True when the pattern matches at `p` (which must have `check.length` readable bytes).
inline bool matchesAt(const PatternCheck& check, const std::uint8_t* p)
{
    const std::size_t n = check.length;
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (((p[i] ^ check.bytes[i]) & check.mask[i]) != 0)
                return false;
        return true;
    }
    const auto differs = [&](std::size_t at) {
        return ((load64(p + at) ^ load64(check.bytes + at)) & load64(check.mask + at)) != 0;
    };
    for (std::size_t at = 0; at + 8 <= n; at += 8)
        if (differs(at))
            return false;
    return n % 8 == 0 || !differs(n - 8);
}

struct AnchorScan {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t last; ///< the last offset a match may start at (size - pattern length)
    /// The gate anchor and the second one, offsets in the pattern; the second may lie before
    /// the gate. Equal when the pattern has one fixed byte.
    std::size_t gate, other;
    std::uint8_t gateValue, otherValue;
    bool useGate; ///< the gate loop, else the pair loop
    PatternCheck check;
};

/// Candidates are the set bits of `bits`, bit k standing for start offset base + k; true when
/// the search is over, with `found` the match or npos (a candidate past the last start ends
/// it too, as every later one lies further).
inline bool checkCandidates(const AnchorScan& scan, std::size_t base, std::uint64_t bits,
                            std::size_t& found)
{
    while (bits != 0) {
        const std::size_t start = base + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (start > scan.last) {
            found = static_cast<std::size_t>(-1);
            return true;
        }
        if (matchesAt(scan.check, scan.data + start)) {
            found = start;
            return true;
        }
        bits &= bits - 1;
    }
    return false;
}

/// Starts in [s, last] checked one by one: the few offsets too near an end for a vector.
inline std::size_t scanEach(const AnchorScan& scan, std::size_t s, std::size_t last)
{
    for (; s <= last; ++s)
        if (scan.data[s + scan.gate] == scan.gateValue &&
            scan.data[s + scan.other] == scan.otherValue && matchesAt(scan.check, scan.data + s))
            return s;
    return static_cast<std::size_t>(-1);
}

/// How many starts from `s` a gate loop on `width`-byte aligned loads, `step` starts a step,
/// leaves to an unaligned first vector: those before the first aligned gate address (fewer
/// than `width`); npos when no whole step follows them.
inline std::size_t gateHead(const AnchorScan& scan, std::size_t width, std::size_t step,
                            std::size_t s)
{
    const auto gateAddress = reinterpret_cast<std::uintptr_t>(scan.data + s + scan.gate);
    const std::size_t head = (width - gateAddress % width) % width;
    return scan.last - s < head + step ? static_cast<std::size_t>(-1) : head;
}

/// The first match at an offset in [from, last], or npos. Every load stays inside
/// [data, data + size).
std::size_t scanSse2(const AnchorScan& scan, std::size_t from);
/// The same with 32-byte vectors; only call it when the CPU has AVX2.
std::size_t scanAvx2(const AnchorScan& scan, std::size_t from);

} // namespace zent::host::detail
