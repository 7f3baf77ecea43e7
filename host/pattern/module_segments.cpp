/*
 * Orders memory ranges by address and merges neighbours, so a pattern lying across two touching
 * segments can be found within one range.
 */
#include "host/pattern/module_segments.hpp"

#include <algorithm>

namespace zent::host {

std::vector<MemoryRange> sortedAndJoined(std::vector<MemoryRange> segments)
{
    std::sort(segments.begin(), segments.end(),
              [](const MemoryRange& a, const MemoryRange& b) { return a.begin < b.begin; });
    std::vector<MemoryRange> joined;
    // Only an exact touch joins; a gap or an overlap stays two ranges.
    for (const auto& segment : segments)
        if (!joined.empty() && joined.back().begin + joined.back().size == segment.begin)
            joined.back().size += segment.size;
        else
            joined.push_back(segment);
    return joined;
}

} // namespace zent::host
