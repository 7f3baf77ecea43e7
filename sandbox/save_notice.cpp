#include "sandbox/save_notice.hpp"

#include <fmt/format.h>

#include <utility>

namespace sandbox {

SaveWatch::SaveWatch(std::filesystem::path file) : file_(std::move(file)), last_(version())
{
}

const std::string& SaveWatch::notice(double now)
{
    const auto time = version();
    if (time && time != last_) {
        // The file's name only: the folder is often a temporary one, of no use to read.
        notice_ = fmt::format("Settings saved to {} at {:.2f} s", file_.filename().string(), now);
        last_ = time;
    }
    return notice_;
}

} // namespace sandbox
