// Windows: a module is found by GetModuleHandle, its code is each section of its loaded PE
// image marked IMAGE_SCN_MEM_EXECUTE. The main program is the empty name; it is also found by
// its own file name. Names compare as the Windows loader compares them (without case).

#if defined(_WIN32)

#include "host/pattern/module_segments.hpp"

#include "host/windows_api.hpp"

#include <string>
#include <utility>

namespace zent::host {

namespace {

// Our names are UTF-8; the loader's are UTF-16.
std::wstring widen(std::string_view text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return wide;
}

HMODULE findModule(std::string_view fileName)
{
    if (fileName.empty())
        return GetModuleHandleW(nullptr);
    // A file name only: a path would be matched against whole paths by the loader.
    if (fileName.find_first_of("/\\") != std::string_view::npos)
        return nullptr;
    std::wstring wide = widen(fileName);
    if (wide.empty())
        return nullptr;
    // Without a dot the loader would look for "<name>.dll"; a trailing dot asks for the name
    // exactly as given.
    if (wide.find(L'.') == std::wstring::npos)
        wide += L'.';
    return GetModuleHandleW(wide.c_str());
}

} // namespace

std::vector<MemoryRange> executableSegments(std::string_view fileName)
{
    std::vector<MemoryRange> segments;
    const HMODULE module = findModule(fileName);
    if (module == nullptr)
        return segments;

    const auto* base = reinterpret_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0)
        return segments;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return segments;

    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0)
            continue;
        // Some linkers leave the in-memory size zero; the raw size then tells.
        const std::size_t size =
            section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (size == 0)
            continue;
        segments.push_back({base + section->VirtualAddress, size});
    }

    return sortedAndJoined(std::move(segments));
}

} // namespace zent::host

#endif
