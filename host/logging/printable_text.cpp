#include "host/logging/printable_text.hpp"

#include <fmt/format.h>

namespace zent::host {

std::string printableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // A backslash is written as itself, so that a Windows path reads as one, except where
        // it would read as the start of an escape: a typed "\x0A" cannot pass for a newline.
        const bool startsEscape = c == '\\' && i + 1 < text.size() && text[i + 1] == 'x';
        if (byte < 0x20 || byte >= 0x7F || startsEscape)
            out += fmt::format("\\x{:02X}", byte);
        else
            out += c;
    }
    return out;
}

} // namespace zent::host
