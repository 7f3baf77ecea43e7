#pragma once
// The per-frame table of a run: "frame,time,yaw,pitch", numbers printed with nine significant
// digits so that every float angle reads back exactly.

#include "sandbox/sample.hpp"

#include <ostream>
#include <vector>

namespace sandbox {

void writeCsv(std::ostream& out, const std::vector<Sample>& samples);

} // namespace sandbox
