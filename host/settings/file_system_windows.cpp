// The settings files' file system calls with Windows: CREATE_NEW on the reparse point itself,
// FlushFileBuffers, and MoveFileEx written through to the disk. Windows has no permission bits
// to carry over and flushes a folder's entries with the rename.

#if defined(_WIN32)

#include "host/settings/file_system.hpp"

#include "host/windows_api.hpp"

#include <algorithm>

namespace zent::host::files {

namespace {

std::error_code lastError()
{
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(error), std::system_category()};
}

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

NewFile NewFile::create(const std::filesystem::path& path, bool /*privateFile*/,
                        std::error_code& error)
{
    // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT refuses anything at the name, a link
    // included, instead of opening through it.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? lastError() : std::error_code{};
    return NewFile(handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle));
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_)
{
    other.handle_ = -1;
}

NewFile::~NewFile()
{
    if (isOpen())
        CloseHandle(handleOf(handle_));
}

bool NewFile::isOpen() const
{
    return handle_ != -1;
}

std::error_code NewFile::write(std::string_view contents)
{
    while (!contents.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
        DWORD written = 0;
        if (WriteFile(handleOf(handle_), contents.data(), chunk, &written, nullptr) == 0)
            return lastError();
        if (written == 0)
            return std::make_error_code(std::errc::io_error);
        contents.remove_prefix(written);
    }
    return {};
}

std::error_code NewFile::copyPermissionsOf(const std::filesystem::path& /*original*/)
{
    return {};
}

std::error_code NewFile::flush()
{
    return FlushFileBuffers(handleOf(handle_)) != 0 ? std::error_code{} : lastError();
}

std::error_code NewFile::close()
{
    const HANDLE handle = handleOf(handle_);
    handle_ = -1;
    return CloseHandle(handle) != 0 ? std::error_code{} : lastError();
}

std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
               ? std::error_code{}
               : lastError();
}

std::error_code flushFolder(const std::filesystem::path& /*folder*/)
{
    return {};
}

void removeCreated(const std::filesystem::path& path)
{
    DeleteFileW(path.c_str());
}

} // namespace zent::host::files

#endif
