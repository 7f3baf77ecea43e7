#pragma once
// The vector loops of ByteMatcher: compare two anchor bytes of the pattern at many start
// offsets at once and hand every place where both agree to the full check.

#include "host/pattern/byte_matcher.hpp"

#include <cstddef>
#include <cstdint>

namespace zent::host::detail {

struct AnchorScan {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t last;             ///< the last offset a match may start at (size - pattern length)
    std::size_t offset0, offset1; ///< anchor offsets in the pattern, offset0 <= offset1
    std::uint8_t value0, value1;
    const ByteMatcher* matcher;
};

/// The first match at an offset in [from, last], or ByteMatcher::npos. Every load stays
/// inside [data, data + size).
std::size_t scanSse2(const AnchorScan& scan, std::size_t from);
/// The same with 32-byte vectors; only call it when cpuHasAvx2().
std::size_t scanAvx2(const AnchorScan& scan, std::size_t from);

} // namespace zent::host::detail
