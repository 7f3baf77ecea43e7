#include "sandbox/save_notice.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <utility>

namespace sandbox {

SaveWatch::SaveWatch(std::filesystem::path file) : file_(std::move(file)), last_(version())
{
}

std::optional<SaveWatch::Version> SaveWatch::version() const
{
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0)
        return std::nullopt;
    return Version{static_cast<unsigned long long>(status.st_ino), status.st_mtim.tv_sec,
                   status.st_mtim.tv_nsec, static_cast<long long>(status.st_size)};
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
