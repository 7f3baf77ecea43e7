// The detour tests' code pages on Windows: committed private pages from VirtualAlloc, their
// protection changed with VirtualProtect and read back with VirtualQuery.

#if defined(_WIN32)

#include "code_page.hpp"

#include "host/windows_api.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace detour_test {

namespace {

DWORD windowsProtection(int protection)
{
    const bool read = (protection & PROT_READ) != 0;
    const bool write = (protection & PROT_WRITE) != 0;
    const bool execute = (protection & PROT_EXEC) != 0;
    if (execute)
        return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (write)
        return PAGE_READWRITE;
    return read ? PAGE_READONLY : PAGE_NOACCESS;
}

} // namespace

std::size_t pageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

CodePage::CodePage(std::size_t size, const void* hint) : size_(size == 0 ? 2 * pageSize() : size)
{
    // As mmap takes its hint: there when that range is free, anywhere else otherwise. Windows
    // places allocations on its allocation granularity.
    void* block = nullptr;
    if (hint != nullptr) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const auto granule = static_cast<std::uintptr_t>(info.dwAllocationGranularity);
        const auto at = reinterpret_cast<std::uintptr_t>(hint) / granule * granule;
        block = VirtualAlloc(reinterpret_cast<void*>(at), size_, MEM_RESERVE | MEM_COMMIT,
                             PAGE_READWRITE);
    }
    if (block == nullptr)
        block = VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
        std::fprintf(stderr, "VirtualAlloc failed: %lu\n", GetLastError());
        std::abort();
    }
    base_ = static_cast<std::uint8_t*>(block);
    std::memset(base_, 0xCC, size_);
}

CodePage::~CodePage()
{
    VirtualFree(base_, 0, MEM_RELEASE);
}

void CodePage::protect(int protection, std::size_t offset, std::size_t length) const
{
    DWORD previous = 0;
    if (VirtualProtect(base_ + offset, length == 0 ? size_ - offset : length,
                       windowsProtection(protection), &previous) == 0) {
        std::fprintf(stderr, "VirtualProtect failed: %lu\n", GetLastError());
        std::abort();
    }
}

std::string mappedPermissions(const void* address)
{
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(address, &region, sizeof region) == 0 || region.State != MEM_COMMIT)
        return "unmapped";
    std::string permissions = "---p";
    switch (region.Protect & 0xFF) {
    case PAGE_READONLY: permissions = "r--p"; break;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: permissions = "rw-p"; break;
    case PAGE_EXECUTE: permissions = "--xp"; break;
    case PAGE_EXECUTE_READ: permissions = "r-xp"; break;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: permissions = "rwxp"; break;
    default: break;
    }
    if (region.Type != MEM_PRIVATE)
        permissions.back() = 's';
    return permissions;
}

std::size_t executableMappingCount()
{
    constexpr DWORD executable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    const auto top = reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress);
    std::size_t count = 0;
    for (auto at = reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress); at < top;) {
        MEMORY_BASIC_INFORMATION region = {};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0)
            break;
        const std::uintptr_t end =
            reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (end <= at)
            break;
        if (region.State == MEM_COMMIT && (region.Protect & executable) != 0)
            ++count;
        at = end;
    }
    return count;
}

} // namespace detour_test

#endif // _WIN32
