// The settings files' file system calls with POSIX: exclusive creation that never follows a
// link, fsync of files and folders, rename over the old file.

#if defined(__linux__)

#include "host/settings/file_system.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zent::host::files {

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

int descriptor(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

} // namespace

NewFile NewFile::create(const std::filesystem::path& path, bool privateFile, std::error_code& error)
{
    // O_EXCL with O_CREAT also refuses a symbolic link at the name, dangling or not.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          privateFile ? 0600 : 0666);
    error = fd < 0 ? lastError() : std::error_code{};
    return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_)
{
    other.handle_ = -1;
}

NewFile::~NewFile()
{
    if (isOpen())
        ::close(descriptor(handle_));
}

bool NewFile::isOpen() const
{
    return handle_ >= 0;
}

std::error_code NewFile::write(std::string_view contents)
{
    while (!contents.empty()) {
        const ssize_t written = ::write(descriptor(handle_), contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code NewFile::copyPermissionsOf(const std::filesystem::path& original)
{
    struct stat status {};
    if (::stat(original.c_str(), &status) != 0)
        return lastError();
    if (::fchmod(descriptor(handle_), status.st_mode & 07777) != 0)
        return lastError();
    return {};
}

std::error_code NewFile::flush()
{
    return ::fsync(descriptor(handle_)) == 0 ? std::error_code{} : lastError();
}

std::error_code NewFile::close()
{
    const int fd = descriptor(handle_);
    handle_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : lastError();
}

std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : lastError();
}

std::error_code flushFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    const std::error_code error = ::fsync(fd) == 0 ? std::error_code{} : lastError();
    ::close(fd);
    return error;
}

void removeCreated(const std::filesystem::path& path)
{
    ::unlink(path.c_str());
}

FolderLock::FolderLock(const std::filesystem::path& folder) : handle_(-1)
{
    // Another save takes milliseconds; a process stopped while it holds the lock must not stop
    // this one's saves for good.
    constexpr int attempts = 1000;
    constexpr timespec pause{0, 2'000'000};
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    state_ = State::Busy;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            state_ = State::Held;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            state_ = State::Unavailable;
            break;
        }
        ::nanosleep(&pause, nullptr);
    }
    ::close(fd);
}

FolderLock::~FolderLock()
{
    if (handle_ >= 0)
        ::close(descriptor(handle_)); // closing the folder releases its lock
}

} // namespace zent::host::files

#endif
