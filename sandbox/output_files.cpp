#include "sandbox/output_files.hpp"

#include "sandbox/outside_text.hpp"
#include "sandbox/plugin_session.hpp"

#include <fmt/format.h>

#include <utility>

namespace sandbox {

bool OutputFiles::open(const RunOptions& options)
{
    for (auto [file, output] : {std::pair{&options.csv, &csv}, std::pair{&options.svg, &svg}}) {
        if (!*file)
            continue;
        output->emplace(**file);
        if (!(*output)->error().empty()) {
            printMessage((*output)->error());
            return false;
        }
    }
    return true;
}

bool OutputFiles::commit(const RunOptions& options, std::size_t frames)
{
    for (auto* output : {&csv, &svg}) {
        if (*output && !(*output)->commit()) {
            printMessage((*output)->error());
            return false;
        }
    }
    if (csv)
        printMessage(fmt::format("wrote {} ({} frames)", shown(options.csv->string()), frames));
    if (svg)
        printMessage(fmt::format("wrote {}", shown(options.svg->string())));
    return true;
}

} // namespace sandbox
