#include "sandbox/csv_writer.hpp"

#include <fmt/compile.h>

#include <cassert>

namespace sandbox {

namespace {

/// Rows gather to about this many bytes before they go to the stream.
constexpr std::size_t bufferedBytes = 1 << 16;

} // namespace

CsvWriter::CsvWriter(std::ostream& out) : out_(out)
{
    out_ << "frame,time,yaw,pitch,alone_yaw,alone_pitch,blocked\n";
}

void CsvWriter::row(const Sample& withPlugin, const Sample& gameAlone)
{
    // A compiled format: the row is the run's hottest code when a table is asked for.
    fmt::format_to(fmt::appender(rows_), FMT_COMPILE("{},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{}\n"),
                   withPlugin.frame, withPlugin.time, static_cast<double>(withPlugin.yaw),
                   static_cast<double>(withPlugin.pitch), static_cast<double>(gameAlone.yaw),
                   static_cast<double>(gameAlone.pitch), withPlugin.blocked ? 1 : 0);
    if (rows_.size() > bufferedBytes)
        flush();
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
        if (progress && (i + 1) % progressRows == 0)
            progress(i + 1);
    }
}

} // namespace sandbox
