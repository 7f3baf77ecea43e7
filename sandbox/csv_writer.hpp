#pragma once
// The per-frame table of a run: "frame,time,yaw,pitch" with the plug-in, then the same
// scenario's angles with the game alone and whether the frame's event carried `blocked`.
// Numbers are printed with nine significant digits so that every float angle reads back
// exactly.

#include "sandbox/sample.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

namespace sandbox {

/// Writes the table a row at a time, as the frames are played, through a buffer of its own.
class CsvWriter {
public:
    /// Writes the header line.
    explicit CsvWriter(std::ostream& out);
    ~CsvWriter() { flush(); }
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    /// One frame's row: `withPlugin` and `gameAlone` are the same frame of the two runs.
    void row(const Sample& withPlugin, const Sample& gameAlone)
    {
        // A compiled format, inline: the row is the run's hottest code when a table is asked
        // for.
        fmt::format_to(fmt::appender(rows_),
                       FMT_COMPILE("{},{:.9g},{:.9g},{:.9g},{:.9g},{:.9g},{}\n"), withPlugin.frame,
                       withPlugin.time, static_cast<double>(withPlugin.yaw),
                       static_cast<double>(withPlugin.pitch), static_cast<double>(gameAlone.yaw),
                       static_cast<double>(gameAlone.pitch), withPlugin.blocked ? 1 : 0);
        if (rows_.size() > bufferedBytes)
            flush();
    }
    /// Hands what is buffered to the stream.
    void flush();

private:
    /// Rows gather to about this many bytes before they go to the stream.
    static constexpr std::size_t bufferedBytes = 1 << 16;

    std::ostream& out_;
    fmt::memory_buffer rows_;
};

/// `gameAlone` has a sample for every frame of `withPlugin` (the same scenario, played the
/// same way). `progress`, when given, hears the rows written so far every few thousand rows.
void writeCsv(std::ostream& out, const std::vector<Sample>& withPlugin,
              const std::vector<Sample>& gameAlone,
              const std::function<void(std::size_t)>& progress = {});

} // namespace sandbox
