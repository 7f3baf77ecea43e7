// The atomic replacement of a settings file with Windows calls: the data reach the disk
// (FlushFileBuffers) before MoveFileEx makes them the file, written through to the disk.

#if defined(_WIN32)

#include "host/settings/settings_file.hpp"

#include "host/windows_api.hpp"

#include <algorithm>

namespace zent::host {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, DWORD error)
{
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    const std::string reason =
        length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    return std::string(what) + " \"" + path.string() + "\": " + reason;
}

bool writeAll(HANDLE file, std::string_view contents)
{
    while (!contents.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
        DWORD written = 0;
        if (WriteFile(file, contents.data(), chunk, &written, nullptr) == 0 || written == 0)
            return false;
        contents.remove_prefix(written);
    }
    return true;
}

} // namespace

std::string writeFileAtomically(const std::filesystem::path& file, std::string_view contents)
{
    auto temporary = file;
    temporary += ".tmp";
    // A leftover temporary goes first; CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT then
    // refuses anything planted at the name since, a link included, instead of writing
    // through it.
    DeleteFileW(temporary.c_str());
    const HANDLE handle =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failure("cannot create", temporary, GetLastError());

    std::string error;
    if (!writeAll(handle, contents))
        error = failure("cannot write", temporary, GetLastError());
    else if (FlushFileBuffers(handle) == 0)
        error = failure("cannot flush", temporary, GetLastError());
    if (CloseHandle(handle) == 0 && error.empty())
        error = failure("cannot close", temporary, GetLastError());
    if (error.empty() && MoveFileExW(temporary.c_str(), file.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        error = failure("cannot rename over", file, GetLastError());
    if (!error.empty()) {
        DeleteFileW(temporary.c_str());
        return error;
    }
    return {};
}

} // namespace zent::host

#endif
