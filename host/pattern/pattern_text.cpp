#include "host/pattern/pattern_text.hpp"

#include "host/logging/log_book.hpp"

#include <fmt/format.h>

namespace zent::host {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] != ' ')
            ++pos;
        const std::string_view token = text.substr(start, pos - start);
        ++tokenNumber;
        if (token == "?") {
            result.bytes.push_back(0);
            result.mask.push_back(0);
        } else if (token.size() == 2 && hexValue(token[0]) >= 0 && hexValue(token[1]) >= 0) {
            result.bytes.push_back(
                static_cast<std::uint8_t>(hexValue(token[0]) * 16 + hexValue(token[1])));
            result.mask.push_back(0xFF);
        } else {
            result.error =
                fmt::format("Malformed pattern token \"{}\" (token {}, column {}) in \"{}\"",
                            printableText(token), tokenNumber, start + 1, printableText(text));
            result.bytes.clear();
            result.mask.clear();
            return result;
        }
    }
    if (tokenNumber == 0)
        result.error = fmt::format("Pattern \"{}\" has no tokens", printableText(text));
    return result;
}

} // namespace zent::host
