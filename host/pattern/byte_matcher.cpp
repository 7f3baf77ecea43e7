#include "host/pattern/byte_matcher.hpp"

#include "host/pattern/anchor_scan.hpp"

#include <array>
#include <cassert>
#include <cstring>

namespace zent::host {

namespace {

// 16 × -log2 of each byte value's share of the executable segments of about 1200 x86-64
// programs and shared libraries of a Debian system (950 MB of code). 0x00, 0x48, 0xFF, 0x89,
// 0x8B and 0x0F are the commonest; 0xCC is raised from 112 to 90 because MSVC pads between
// functions with it, and the game is built with MSVC.
constexpr std::array<std::uint8_t, 256> rarity = {
    40,  93,  111, 118, 113, 118, 129, 133, 102, 142, 146, 150, 141, 142, 120, 87,  // 0_
    108, 138, 155, 156, 144, 144, 159, 160, 121, 163, 164, 157, 151, 157, 160, 121, // 1_
    117, 159, 165, 164, 82,  145, 171, 167, 124, 142, 168, 163, 154, 161, 142, 160, // 2_
    128, 118, 155, 158, 147, 146, 162, 165, 133, 125, 157, 144, 149, 143, 170, 163, // 3_
    119, 102, 131, 141, 103, 120, 153, 148, 63,  106, 161, 159, 97,  128, 153, 161, // 4_
    129, 167, 158, 136, 131, 138, 149, 153, 142, 169, 164, 145, 135, 135, 155, 131, // 5_
    143, 138, 145, 141, 136, 131, 112, 154, 140, 140, 170, 163, 133, 146, 139, 133, // 6_
    132, 169, 134, 136, 108, 123, 147, 155, 141, 158, 168, 160, 135, 153, 156, 153, // 7_
    128, 143, 166, 103, 107, 110, 157, 163, 142, 78,  172, 84,  143, 100, 161, 164, // 8_
    132, 178, 175, 174, 146, 165, 179, 178, 155, 177, 181, 178, 155, 177, 180, 180, // 9_
    152, 170, 180, 177, 168, 177, 181, 181, 154, 177, 173, 177, 165, 179, 181, 173, // A_
    152, 173, 179, 175, 154, 170, 147, 160, 142, 154, 148, 161, 145, 162, 147, 151, // B_
    113, 126, 145, 125, 133, 140, 138, 121, 142, 145, 160, 167, 90,  168, 165, 166, // C_
    140, 152, 144, 160, 166, 167, 161, 166, 144, 158, 162, 149, 170, 167, 157, 141, // D_
    137, 154, 154, 163, 157, 154, 157, 150, 98,  122, 156, 130, 146, 152, 152, 141, // E_
    136, 160, 150, 147, 164, 155, 136, 143, 130, 148, 146, 145, 143, 131, 117, 77,  // F_
};

// Nearby bytes come together (F3 0F, 45 32, the pushes 41 57 41 56 of a function entry, the
// test-and-branch 85 C0 0F 84): a pair of them is less rare than their rarities add up to, so
// the second anchor is scored down the nearer it lies to the gate.
int nearnessPenalty(std::size_t distance)
{
    if (distance <= 1)
        return 24;
    if (distance <= 3)
        return 20;
    if (distance <= 7)
        return 8;
    return 0;
}

// The gate loop pays a mispredicted branch and a second look for each block in which the gate
// byte occurs, the pair loop a second load of every vector, which hits L1. Measured here:
// - in the L2 cache the gate loop is the faster one down to a byte that occurs once in about
//   80 bytes of code (with C0, one in 130: 0.6 to 0.9 of memchr where the pair loop gives 0.5);
// - in L3 (8 MiB) it still is for a byte rarer than about one in 400 (0.9 to 1.0 of memchr, the
//   pair loop 0.75 with a common gate byte);
// - streaming from memory (256 MiB on a loaded machine) the pair loop is faster whatever the
//   gate byte (10-11 ms against 13-16 ms): the stalls of each mispredicted branch cost more
//   than the second loads.
constexpr std::uint8_t gateRarityInL2 = 100;
constexpr std::uint8_t gateRarityInL3 = 140;
constexpr std::size_t l2Range = std::size_t{1} << 20;
constexpr std::size_t l3Range = std::size_t{16} << 20;

} // namespace

bool cpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

std::uint8_t codeByteRarity(std::uint8_t value)
{
    return rarity[value];
}

ByteMatcher::ByteMatcher(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> mask)
    : bytes_(std::move(bytes)), mask_(std::move(mask))
{
    assert(!bytes_.empty() && bytes_.size() == mask_.size() && "pattern bytes and mask");
    for (std::size_t i = 0; i < bytes_.size(); ++i)
        bytes_[i] &= mask_[i];
    chooseAnchors();
}

void ByteMatcher::chooseAnchors()
{
    // The gate is the rarest fixed byte (the first of equals); the second anchor the one that
    // adds most to it once its nearness is counted.
    hasFixed_ = false;
    for (std::size_t i = 0; i < mask_.size(); ++i) {
        if (mask_[i] == 0)
            continue;
        if (!hasFixed_ || rarity[bytes_[i]] > rarity[bytes_[gate_]])
            gate_ = i;
        hasFixed_ = true;
    }
    if (!hasFixed_)
        return;
    other_ = gate_;
    int best = -1000;
    for (std::size_t i = 0; i < mask_.size(); ++i) {
        if (mask_[i] == 0 || i == gate_)
            continue;
        const int score = rarity[bytes_[i]] - nearnessPenalty(i > gate_ ? i - gate_ : gate_ - i);
        if (score > best) {
            best = score;
            other_ = i;
        }
    }
}

bool ByteMatcher::gates(std::size_t rangeSize) const
{
    const std::uint8_t gate = rarity[bytes_[gate_]];
    if (rangeSize <= l2Range)
        return gate >= gateRarityInL2;
    return rangeSize <= l3Range && gate >= gateRarityInL3;
}

detail::PatternCheck ByteMatcher::check() const
{
    return {bytes_.data(), mask_.data(), bytes_.size()};
}

bool ByteMatcher::matchesAt(const std::uint8_t* p) const
{
    return detail::matchesAt(check(), p);
}

std::size_t ByteMatcher::findScalar(const std::uint8_t* data, std::size_t size,
                                    std::size_t from) const
{
    const std::size_t last = size - bytes_.size();
    const std::uint8_t value = bytes_[gate_];
    for (std::size_t s = from; s <= last; ++s) {
        const void* hit = std::memchr(data + s + gate_, value, last - s + 1);
        if (hit == nullptr)
            return npos;
        s = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) - gate_;
        if (matchesAt(data + s))
            return s;
    }
    return npos;
}

std::size_t ByteMatcher::find(const std::uint8_t* data, std::size_t size, std::size_t from,
                              ScanKernel kernel) const
{
    if (data == nullptr || size < bytes_.size() || from > size - bytes_.size())
        return npos;
    if (!hasFixed_)
        return from;
    if (kernel == ScanKernel::Auto)
        kernel = cpuHasAvx2() ? ScanKernel::Avx2 : ScanKernel::Sse2;
    if (kernel == ScanKernel::Avx2 && !cpuHasAvx2())
        kernel = ScanKernel::Sse2;
    if (kernel == ScanKernel::Scalar)
        return findScalar(data, size, from);
    const detail::AnchorScan scan{data,   size,          size - bytes_.size(), gate_,
                                  other_, bytes_[gate_], bytes_[other_],       gates(size - from),
                                  check()};
    return kernel == ScanKernel::Avx2 ? detail::scanAvx2(scan, from) : detail::scanSse2(scan, from);
}

} // namespace zent::host
