// The atomic replacement of a settings file with POSIX calls: the data reach the disk before
// the rename makes them the file, and the directory entry is flushed after it.

#if defined(__linux__)

#include "host/settings/settings_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zent::host {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error)
{
    return std::string(what) + " \"" + path.string() + "\": " + std::strerror(error);
}

bool writeAll(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void syncDirectory(const std::filesystem::path& directory)
{
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd); // the rename has happened; a failed directory flush is not worth more
    ::close(fd);
}

} // namespace

std::string writeFileAtomically(const std::filesystem::path& file, std::string_view contents)
{
    auto temporary = file;
    temporary += ".tmp";
    // O_NOFOLLOW: a symbolic link planted at the temporary's name is not written through.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return failure("cannot create", temporary, errno);

    std::string error;
    if (!writeAll(fd, contents))
        error = failure("cannot write", temporary, errno);
    else if (::fsync(fd) != 0)
        error = failure("cannot flush", temporary, errno);
    if (::close(fd) != 0 && error.empty())
        error = failure("cannot close", temporary, errno);
    if (error.empty() && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = failure("cannot rename over", file, errno);
    if (!error.empty()) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncDirectory(file.parent_path());
    return {};
}

} // namespace zent::host

#endif
