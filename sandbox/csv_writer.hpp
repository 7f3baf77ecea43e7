#pragma once
// The per-frame table of a run: "frame,time,yaw,pitch" with the plug-in, then the same
// scenario's angles with the game alone and whether the frame's event carried `blocked`.
// Numbers are printed with nine significant digits so that every float angle reads back
// exactly.

#include "sandbox/sample.hpp"

#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

namespace sandbox {

/// `gameAlone` has a sample for every frame of `withPlugin` (the same scenario, played the
/// same way). `progress`, when given, hears the rows written so far every few thousand rows.
void writeCsv(std::ostream& out, const std::vector<Sample>& withPlugin,
              const std::vector<Sample>& gameAlone,
              const std::function<void(std::size_t)>& progress = {});

} // namespace sandbox
