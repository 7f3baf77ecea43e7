#pragma once
// The few file system calls the settings files need, one implementation per platform
// (file_system_linux.cpp, file_system_windows.cpp). Errors come back as std::error_code; a
// name already taken is always std::errc::file_exists.

#include "zent/export.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zent::host::files {

/// A file this host has just created; closed, not removed, when destroyed.
class NewFile {
public:
    /// Creates `path` only when nothing is there, not even a link. `privateFile` makes it
    /// readable by its owner alone (POSIX 0600; the default is 0666 less the umask).
    static NewFile create(const std::filesystem::path& path, bool privateFile,
                          std::error_code& error);
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    ~NewFile();

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] std::error_code write(std::string_view contents);
    /// Gives the file the permission bits of `original` (nothing to do where there are none).
    [[nodiscard]] std::error_code copyPermissionsOf(const std::filesystem::path& original);
    /// Flushes the contents to the disk.
    [[nodiscard]] std::error_code flush();
    [[nodiscard]] std::error_code close();

private:
    explicit NewFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

/// An exclusive lock on a folder, across processes, that every settings save of this host
/// takes while it reads its file back, merges and replaces it: two saves of one file never
/// interleave. Released when destroyed. It waits a while for another save, never for ever.
class ZENT_API FolderLock {
public:
    enum class State {
        Held,
        Busy,       ///< another save held it for the whole wait
        Unavailable ///< the folder cannot be opened or locked (missing, or no locks there)
    };
    explicit FolderLock(const std::filesystem::path& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    [[nodiscard]] State state() const { return state_; }

private:
    std::intptr_t handle_;
    State state_ = State::Unavailable;
};

/// Renames `from` over `to`, replacing it in one step.
[[nodiscard]] std::error_code replace(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
/// Flushes the folder's entries to the disk (where the system needs that).
[[nodiscard]] std::error_code flushFolder(const std::filesystem::path& folder);
/// Removes a file this host created; failures are ignored.
void removeCreated(const std::filesystem::path& path);

} // namespace zent::host::files
