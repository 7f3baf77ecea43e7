#pragma once
// The loaded modules' code as the operating system maps it.

#include "host/pattern/scan_scope.hpp"

#include <string_view>
#include <vector>

namespace zent::host {

/// The executable segments of the loaded module whose file name (last path component) is
/// `fileName`, or of the main program when it is empty; sorted by address, touching segments
/// joined. Empty when no such module is loaded.
[[nodiscard]] ZENT_API std::vector<MemoryRange> executableSegments(std::string_view fileName);

/// `segments` sorted by address, with segments that touch joined into one.
[[nodiscard]] std::vector<MemoryRange> sortedAndJoined(std::vector<MemoryRange> segments);

} // namespace zent::host
