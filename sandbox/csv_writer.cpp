#include "sandbox/csv_writer.hpp"

#include <fmt/format.h>

#include <cassert>
#include <iterator>

namespace sandbox {

void writeCsv(std::ostream& out, const std::vector<Sample>& withPlugin,
              const std::vector<Sample>& gameAlone,
              const std::function<void(std::size_t)>& progress)
{
    assert(withPlugin.size() == gameAlone.size() && "both runs play the same frames");
    out << "frame,time,yaw,pitch,alone_yaw,alone_pitch,blocked\n";
    fmt::memory_buffer rows;
    for (std::size_t i = 0; i < withPlugin.size(); ++i) {
        const Sample& sample = withPlugin[i];
        const Sample& alone = gameAlone[i];
        fmt::format_to(std::back_inserter(rows), "{},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{}\n",
                       sample.frame, sample.time, static_cast<double>(sample.yaw),
                       static_cast<double>(sample.pitch), static_cast<double>(alone.yaw),
                       static_cast<double>(alone.pitch), sample.blocked ? 1 : 0);
        if (rows.size() > 1 << 16) {
            out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
            rows.clear();
            if (progress)
                progress(i + 1);
        }
    }
    out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

} // namespace sandbox
