/*
 * Writes the per-frame table of a run: CsvWriter sends the header at once and gathers rows in
 * memory until flush hands them on, and writeCsv drives it over two finished runs.
 */
#include "sandbox/csv_writer.hpp"

#include <cassert>

namespace sandbox {

CsvWriter::CsvWriter(std::ostream& out) : out_(out)
{
    out_ << "frame,time,yaw,pitch,alone_yaw,alone_pitch,blocked\n";
}

void CsvWriter::flush()
{
    out_.write(rows_.data(), static_cast<std::streamsize>(rows_.size()));
    rows_.clear();
}

void writeCsv(std::ostream& out, const std::vector<Sample>& withPlugin,
              const std::vector<Sample>& gameAlone,
              const std::function<void(std::size_t)>& progress)
{
    assert(withPlugin.size() == gameAlone.size() && "both runs play the same frames");
    CsvWriter writer(out);
    constexpr std::size_t progressRows = 4096;
    for (std::size_t i = 0; i < withPlugin.size(); ++i) {
        writer.row(withPlugin[i], gameAlone[i]);
        // For 10000 rows this reports 4096 and 8192, with no call for the remainder.
        if (progress && (i + 1) % progressRows == 0)
            progress(i + 1);
    }
}

} // namespace sandbox
