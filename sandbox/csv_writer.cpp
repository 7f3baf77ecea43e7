#include "sandbox/csv_writer.hpp"

#include <fmt/format.h>

namespace sandbox {

void writeCsv(std::ostream& out, const std::vector<Sample>& samples)
{
    out << "frame,time,yaw,pitch\n";
    for (const Sample& sample : samples) {
        out << fmt::format("{},{:.9g},{:.9g},{:.9g}\n", sample.frame, sample.time,
                           static_cast<double>(sample.yaw), static_cast<double>(sample.pitch));
    }
}

} // namespace sandbox
