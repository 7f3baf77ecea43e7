#if defined(__linux__)

#include "code_page.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

namespace detour_test {

std::size_t pageSize()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

CodePage::CodePage(std::size_t size, const void* hint) : size_(size == 0 ? 2 * pageSize() : size)
{
    void* block = mmap(const_cast<void*>(hint), size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        std::perror("mmap");
        std::abort();
    }
    base_ = static_cast<std::uint8_t*>(block);
    std::memset(base_, 0xCC, size_);
}

CodePage::~CodePage()
{
    munmap(base_, size_);
}

void CodePage::protect(int protection, std::size_t offset, std::size_t length) const
{
    if (mprotect(base_ + offset, length == 0 ? size_ - offset : length, protection) != 0) {
        std::perror("mprotect");
        std::abort();
    }
}

std::string mappedPermissions(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long begin = 0;
        unsigned long long end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) == 3 && at >= begin &&
            at < end)
            return perms;
    }
    return "unmapped";
}

// Executable mappings only: the allocator's own (under AddressSanitizer too) come and go.
std::size_t executableMappingCount()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t perms = line.find(' ') + 1;
        if (perms < line.size() && line.size() > perms + 2 && line[perms + 2] == 'x')
            ++count;
    }
    return count;
}

} // namespace detour_test

#endif // __linux__
