#if defined(_WIN32)

#include "host/loader/loaded_modules.hpp"

#include "host/windows_api.hpp"

#include <tlhelp32.h>

namespace zent::host {

namespace {

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back(); // the terminating null
    return converted;
}

} // namespace

std::vector<LoadedModule> loadedModules()
{
    // The snapshot fails with ERROR_BAD_LENGTH while a module is being loaded or unloaded.
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 8 && snapshot == INVALID_HANDLE_VALUE; ++attempt) {
        snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
        if (snapshot == INVALID_HANDLE_VALUE && GetLastError() != ERROR_BAD_LENGTH)
            break;
    }
    std::vector<LoadedModule> modules;
    if (snapshot == INVALID_HANDLE_VALUE)
        return modules;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more != FALSE;
         entry.dwSize = sizeof entry, more = Module32NextW(snapshot, &entry)) {
        // The base address is the module's handle, as GetModuleHandleEx gives it.
        modules.push_back(
            {reinterpret_cast<std::uintptr_t>(entry.modBaseAddr), utf8(entry.szExePath)});
    }
    CloseHandle(snapshot);
    return modules;
}

} // namespace zent::host

#endif
