#pragma once
// Reads the host's pattern syntax: tokens separated by one or more spaces, two hexadecimal
// digits for a byte, "?" for any byte. Nothing else is accepted (no "??", no "0x", no tabs).

#include "zent/export.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zent::host {

/// A pattern text read into bytes: `mask[i]` is 0xFF where `bytes[i]` must match, 0 for "?".
struct PatternText {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> mask;
    /// Empty when the text is well formed; otherwise the one line that reports the fault.
    std::string error;

    [[nodiscard]] bool valid() const { return error.empty(); }
};

/// Parses `text`. A fault names the first bad token, its number among the tokens and its
/// column in the text (both counted from 1); a text without tokens is a fault too.
ZENT_API PatternText parsePatternText(std::string_view text);

} // namespace zent::host
