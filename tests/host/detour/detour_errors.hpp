#pragma once
// The detour's own lines in the host's log, as the detour tests read them back.

#include "host/logging/log_book.hpp"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace detour_test {

/// The host's level 2 lines from the detour.
inline std::vector<std::string> detourErrors()
{
    std::vector<std::string> lines;
    for (const auto& entry : zent::host::logBook().entries())
        if (entry.level == zent::Logger::Error && entry.source == "zent-core" &&
            entry.text.starts_with("Detour of "))
            lines.push_back(entry.text);
    return lines;
}

/// An address as the detour's lines print it.
inline std::string hexAddress(const void* at)
{
    std::ostringstream text;
    text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(at);
    return text.str();
}

} // namespace detour_test
