// Which version of the settings file is on disk, as Windows tells it: the file's index on its
// volume stands for the inode, its last write time (in 100 ns steps) for the modification time.

#if defined(_WIN32)

#include "sandbox/save_notice.hpp"

#include "host/windows_api.hpp"

namespace sandbox {

std::optional<SaveWatch::Version> SaveWatch::version() const
{
    // Opened for no access, shared every way: the plug-in may be saving it at this moment.
    HANDLE file =
        CreateFileW(file_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known)
        return std::nullopt;
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<unsigned long long>(high) << 32) | low;
    };
    const unsigned long long written =
        join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime);
    return Version{
        join(information.nFileIndexHigh, information.nFileIndexLow),
        static_cast<long long>(written / 10'000'000),
        static_cast<long long>(written % 10'000'000 * 100),
        static_cast<long long>(join(information.nFileSizeHigh, information.nFileSizeLow))};
}

} // namespace sandbox

#endif // _WIN32
