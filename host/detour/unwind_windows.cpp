// Windows side of the unwind tables: the exception directory of the image that holds an
// address, an array of RUNTIME_FUNCTION entries (.pdata) sorted by the address each function,
// or each part of one, starts at. The image is pinned while it is read, and every read is
// checked against the image's size.

#if defined(_WIN32)

#include "host/detour/unwind.hpp"

#include "host/windows_api.hpp"

#include <algorithm>
#include <cstring>

namespace zent::host::os {

namespace {

// Keeps the image mapped while its tables are read.
class PinnedImage {
public:
    explicit PinnedImage(std::uintptr_t address)
    {
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCWSTR>(address), &module_) == 0)
            module_ = nullptr;
    }
    ~PinnedImage()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    PinnedImage(const PinnedImage&) = delete;
    PinnedImage& operator=(const PinnedImage&) = delete;

    [[nodiscard]] std::uintptr_t base() const { return reinterpret_cast<std::uintptr_t>(module_); }

private:
    HMODULE module_ = nullptr;
};

struct ExceptionDirectory {
    const RUNTIME_FUNCTION* entries = nullptr;
    std::size_t count = 0;
};

// The image's exception directory, or nothing when its headers do not hold a sound one.
ExceptionDirectory exceptionDirectory(std::uintptr_t base)
{
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, reinterpret_cast<const void*>(base), sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0)
        return {};
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt,
                reinterpret_cast<const void*>(base + static_cast<std::uintptr_t>(dos.e_lfanew)),
                sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        static_cast<std::uintptr_t>(dos.e_lfanew) + sizeof nt > nt.OptionalHeader.SizeOfImage ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXCEPTION)
        return {};
    const IMAGE_DATA_DIRECTORY& directory =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
    const DWORD imageSize = nt.OptionalHeader.SizeOfImage;
    if (directory.VirtualAddress == 0 || directory.VirtualAddress > imageSize ||
        directory.Size > imageSize - directory.VirtualAddress ||
        directory.Size < sizeof(RUNTIME_FUNCTION))
        return {};
    return {reinterpret_cast<const RUNTIME_FUNCTION*>(base + directory.VirtualAddress),
            directory.Size / sizeof(RUNTIME_FUNCTION)};
}

} // namespace

std::vector<CodeRange> functionsAround(std::uintptr_t address, std::uintptr_t low,
                                       std::uintptr_t high)
{
    std::vector<CodeRange> found;
    const PinnedImage image(address);
    const std::uintptr_t base = image.base();
    if (base == 0 || address < base)
        return found;
    const ExceptionDirectory directory = exceptionDirectory(base);
    if (directory.count == 0)
        return found;
    auto range = [&](std::size_t i) {
        const RUNTIME_FUNCTION& entry = directory.entries[i];
        return CodeRange{base + entry.BeginAddress, base + entry.EndAddress};
    };
    // The first entry that starts after the address; the one before it may hold it.
    const std::uintptr_t rva = address - base;
    const RUNTIME_FUNCTION* after =
        std::upper_bound(directory.entries, directory.entries + directory.count, rva,
                         [](std::uintptr_t value, const RUNTIME_FUNCTION& entry) {
                             return value < entry.BeginAddress;
                         });
    const auto split = static_cast<std::size_t>(after - directory.entries);
    std::size_t first = split;
    while (first > 0) {
        const CodeRange function = range(first - 1);
        const bool holdsAddress = function.begin <= address && address < function.end;
        if (function.end <= low && !holdsAddress)
            break;
        --first;
    }
    std::size_t last = split;
    while (last < directory.count && range(last).begin < high)
        ++last;
    for (std::size_t i = first; i < last; ++i) {
        const CodeRange function = range(i);
        if (function.begin < function.end)
            found.push_back(function);
    }
    return found;
}

} // namespace zent::host::os

#endif
