#pragma once
// The `--csv` and `--svg` files of a run or a comparison: made before anything plays, so that
// one that cannot be written is told at once and leaves nothing, and renamed into place at the
// end.

#include "sandbox/command_line.hpp"
#include "sandbox/output_file.hpp"

#include <optional>

namespace sandbox {

struct OutputFiles {
    std::optional<OutputFile> csv;
    std::optional<OutputFile> svg;

    /// Makes the files `options` asks for; false, with the reason told, when one cannot be.
    [[nodiscard]] bool open(const RunOptions& options);
    /// Puts them in place and says so; false, with the reason told, when one cannot be.
    [[nodiscard]] bool commit(const RunOptions& options, std::size_t frames);
};

} // namespace sandbox
