// The settings files' file system calls with Windows: CREATE_NEW on the reparse point itself,
// FlushFileBuffers, and MoveFileEx written through to the disk. A file's protection there is
// its access list and its read-only, hidden and system attributes, which the new file takes
// from the one it replaces; Windows flushes a folder's entries with the rename.

#if defined(_WIN32)

#include "host/settings/file_system.hpp"

#include "host/windows_api.hpp"

#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>
#include <string>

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
        CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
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

std::error_code NewFile::copyPermissionsOf(const std::filesystem::path& original)
{
    // The access list: the original's own entries, and whether it inherits its folder's. A
    // new file otherwise gets only what the folder hands down, which may be wider.
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD failed =
        GetNamedSecurityInfoW(original.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor);
    if (failed == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION);
        failed = SetSecurityInfo(handleOf(handle_), SE_FILE_OBJECT, what, nullptr, nullptr, list,
                                 nullptr);
        LocalFree(descriptor);
    }
    if (failed != ERROR_SUCCESS)
        return {static_cast<int>(failed), std::system_category()};

    // The attributes a user sets to protect or hide a file. A read-only original cannot be
    // replaced at all: the rename refuses it, and the save reports that.
    constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD attributes = GetFileAttributesW(original.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    if ((attributes & kept) == 0)
        return {};
    FILE_BASIC_INFO basic = {};
    if (GetFileInformationByHandleEx(handleOf(handle_), FileBasicInfo, &basic, sizeof basic) == 0)
        return lastError();
    basic.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | (attributes & kept);
    return SetFileInformationByHandle(handleOf(handle_), FileBasicInfo, &basic, sizeof basic) != 0
               ? std::error_code{}
               : lastError();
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

namespace {

/// The folder locks this process holds, by their mutexes' names. A named mutex belongs to a
/// thread and lets that thread take it again: alone it would let two saves of this process on
/// one thread into the folder at once, which the lock exists to prevent.
struct HeldHere {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::wstring> names;                   ///< held, or being taken by a thread here
    std::map<std::intptr_t, std::wstring> byHandle; ///< the held ones by their mutex
};

HeldHere& heldHere()
{
    static HeldHere instance;
    return instance;
}

/// Gives up this process's claim on the name and wakes the threads that wait for it.
void releaseHere(const std::wstring& name)
{
    {
        const std::lock_guard here(heldHere().mutex);
        heldHere().names.erase(name);
    }
    heldHere().released.notify_all();
}

} // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) : handle_(0)
{
    // Windows locks no folder: a mutex of the session named after the folder's full path
    // (letter case aside, as Windows compares names) stands in for the folder's lock.
    constexpr auto patience = std::chrono::milliseconds(2000);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::error_code error;
    std::wstring key = std::filesystem::absolute(folder, error).lexically_normal().native();
    if (error)
        key = folder.native();
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t c : key) {
        hash ^= static_cast<std::uint64_t>(std::towlower(c));
        hash *= 0x100000001b3ull;
    }
    std::wstring name = L"Local\\zent-settings-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += L"0123456789abcdef"[(hash >> shift) & 0xF];
    {
        std::unique_lock here(heldHere().mutex);
        if (!heldHere().released.wait_until(here, deadline,
                                            [&] { return heldHere().names.count(name) == 0; })) {
            state_ = State::Busy;
            return;
        }
        heldHere().names.insert(name);
    }
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        releaseHere(name);
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const DWORD waited =
        WaitForSingleObject(mutex, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        handle_ = reinterpret_cast<std::intptr_t>(mutex);
        const std::lock_guard here(heldHere().mutex);
        heldHere().byHandle.emplace(handle_, std::move(name));
        state_ = State::Held;
        return;
    }
    state_ = waited == WAIT_TIMEOUT ? State::Busy : State::Unavailable;
    CloseHandle(mutex);
    releaseHere(name);
}

FolderLock::~FolderLock()
{
    if (handle_ == 0)
        return;
    std::wstring name;
    {
        // Before the handle closes: the system may hand its value out again at once.
        const std::lock_guard here(heldHere().mutex);
        const auto held = heldHere().byHandle.find(handle_);
        name = std::move(held->second);
        heldHere().byHandle.erase(held);
    }
    ReleaseMutex(handleOf(handle_));
    CloseHandle(handleOf(handle_));
    releaseHere(name);
}

} // namespace zent::host::files

#endif
