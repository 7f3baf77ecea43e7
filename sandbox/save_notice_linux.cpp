// Which version of the settings file is on disk, as Linux's stat tells it.

#if defined(__linux__)

#include "sandbox/save_notice.hpp"

#include <sys/stat.h>

namespace sandbox {

std::optional<SaveWatch::Version> SaveWatch::version() const
{
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0)
        return std::nullopt;
    return Version{static_cast<unsigned long long>(status.st_ino), status.st_mtim.tv_sec,
                   status.st_mtim.tv_nsec, static_cast<long long>(status.st_size)};
}

} // namespace sandbox

#endif // __linux__
