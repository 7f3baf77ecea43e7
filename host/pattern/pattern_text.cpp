/*
 * Turns text such as "48 8B ? 05" into parallel value and mask vectors, which ByteMatcher takes
 * over. A single pass goes from token to token, with digit values read from a table built at
 * compile time. The first bad token ends it with an error and empty vectors, and text without
 * tokens is an error too.
 */
#include "host/pattern/pattern_text.hpp"

#include "host/logging/log_book.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace zent::host {

namespace {

// The value of each hexadecimal digit, -1 for every other character.
constexpr std::array<std::int8_t, 256> hexDigits = [] {
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (int i = 0; i < 10; ++i)
        digits['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        digits['a' + i] = static_cast<std::int8_t>(10 + i);
        digits['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return digits;
}();

int hexValue(char c)
{
    // A plain char may be negative and would index before the table.
    return hexDigits[static_cast<unsigned char>(c)];
}

} // namespace

PatternText parsePatternText(std::string_view text)
{
    PatternText result;
    // A token takes at least two characters with its space, so this is the one allocation.
    result.bytes.reserve(text.size() / 2 + 1);
    result.mask.reserve(text.size() / 2 + 1);
    std::size_t tokenNumber = 0;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    // A token ends at a space or at the end of the text.
    const auto endsAt = [&](std::size_t i) { return i >= n || text[i] == ' '; };
    for (;;) {
        while (pos < n && text[pos] == ' ')
            ++pos;
        if (pos == n)
            break;
        ++tokenNumber;
        if (text[pos] == '?' && endsAt(pos + 1)) {
            result.bytes.push_back(0);
            result.mask.push_back(0);
            pos += 1;
            continue;
        }
        if (pos + 1 < n && endsAt(pos + 2)) {
            const int high = hexValue(text[pos]);
            const int low = hexValue(text[pos + 1]);
            // Since -1 has all bits set, one bad digit makes the OR negative: "4G" gives 4 | -1 =
            // -1, while "8B" gives 8 * 16 + 11 = 139.
            if ((high | low) >= 0) {
                result.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
                result.mask.push_back(0xFF);
                pos += 2;
                continue;
            }
        }
        std::size_t end = pos;
        while (!endsAt(end))
            ++end;
        // Columns count from 1: in "48 8G" the bad token is token 2, column 4.
        result.error = fmt::format("Malformed pattern token \"{}\" (token {}, column {}) in \"{}\"",
                                   printableText(text.substr(pos, end - pos)), tokenNumber, pos + 1,
                                   printableText(text));
        // Drops the tokens already read, so no caller gets half a pattern.
        result.bytes.clear();
        result.mask.clear();
        return result;
    }
    if (tokenNumber == 0)
        result.error = fmt::format("Pattern \"{}\" has no tokens", printableText(text));
    return result;
}

} // namespace zent::host
