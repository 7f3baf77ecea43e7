#pragma once
// A three-part version number, plain data used by the framework and plug-ins alike.

#include <cstdint>

namespace zent {

/// A three-part version number: the host interface's and a plug-in's own.
struct Version {
    std::uint8_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;
};

} // namespace zent
