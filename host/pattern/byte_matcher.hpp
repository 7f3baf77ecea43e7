#pragma once
// The search behind the host's pattern scanner: finds a byte pattern with wildcards in one
// memory range. It looks for the rarest fixed byte of the pattern in x86-64 code and one more
// that is rare and not tied to it, 16 or 32 positions at a time, and checks the whole pattern
// only where both agree.

#include "zent/export.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zent::host {

namespace detail {
struct PatternCheck;
}

/// Which inner loop runs; `Auto` takes the widest one the CPU has. The others exist so that
/// tests and benchmarks can run each loop on any machine that supports it.
enum class ScanKernel { Auto, Scalar, Sse2, Avx2 };

/// True when this CPU can run the AVX2 loop.
ZENT_API bool cpuHasAvx2();

/// How rare a byte value is in x86-64 machine code: higher is rarer (16 × -log2 frequency).
ZENT_API std::uint8_t codeByteRarity(std::uint8_t value);

class ZENT_API ByteMatcher {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    /// `mask[i]` is 0xFF where `bytes[i]` must match and 0 where any byte will do; the two
    /// vectors have the same, non-zero length.
    ByteMatcher(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> mask);

    /// Offset of the first match that starts at or after `from` and lies wholly inside
    /// [data, data + size), or npos. Reads no byte outside that range. A pattern of wildcards
    /// only matches at every offset.
    [[nodiscard]] std::size_t find(const std::uint8_t* data, std::size_t size, std::size_t from = 0,
                                   ScanKernel kernel = ScanKernel::Auto) const;

    [[nodiscard]] std::size_t length() const { return bytes_.size(); }
    /// Offsets of the two fixed bytes the vector loops look for, the lower first (equal when
    /// the pattern has one fixed byte; meaningless when it has none).
    [[nodiscard]] std::size_t firstAnchor() const { return gate_ < other_ ? gate_ : other_; }
    [[nodiscard]] std::size_t secondAnchor() const { return gate_ < other_ ? other_ : gate_; }
    /// The rarest of them, which the gate loop compares alone first.
    [[nodiscard]] std::size_t gateAnchor() const { return gate_; }
    /// True when a search of `rangeSize` bytes gates on that byte, false when it compares both
    /// anchors everywhere.
    [[nodiscard]] bool gates(std::size_t rangeSize) const;
    [[nodiscard]] bool hasFixedByte() const { return hasFixed_; }

    /// True when the pattern matches at `p` (which must have length() readable bytes).
    [[nodiscard]] bool matchesAt(const std::uint8_t* p) const;

private:
    void chooseAnchors();
    [[nodiscard]] detail::PatternCheck check() const;
    [[nodiscard]] std::size_t findScalar(const std::uint8_t* data, std::size_t size,
                                         std::size_t from) const;

    std::vector<std::uint8_t> bytes_; // zero under the wildcards
    std::vector<std::uint8_t> mask_;
    std::size_t gate_ = 0;
    std::size_t other_ = 0;
    bool hasFixed_ = false;
};

} // namespace zent::host
