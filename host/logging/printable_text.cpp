#include "host/logging/printable_text.hpp"

#include <fmt/format.h>

namespace zent::host {

std::string printableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '\\')
            out += fmt::format("\\x{:02X}", byte);
        else
            out += c;
    }
    return out;
}

} // namespace zent::host
