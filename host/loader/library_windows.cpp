// Windows: a plug-in DLL opened with LoadLibraryEx, its entry point found with GetProcAddress
// and the DLL freed with FreeLibrary. The loader binds every import when the DLL loads.

#if defined(_WIN32)

#include "host/loader/library.hpp"

#include "host/logging/log_book.hpp"
#include "host/logging/printable_text.hpp"
#include "host/utf8_path.hpp"

#include "host/windows_api.hpp"

#include <cstring>
#include <stdexcept>

namespace zent::host {

namespace {

// The system's text for an error code, without its line break; no buffer from the system.
std::string errorText(DWORD code)
{
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    if (length == 0)
        return "error " + std::to_string(code);
    return std::string(text, length) + " (error " + std::to_string(code) + ")";
}

} // namespace

SharedLibrary::SharedLibrary(const std::filesystem::path& file) : file_(file)
{
    // A missing dependency is reported to us, not in a dialog box in front of the game.
    DWORD previousMode = 0;
    const bool modeSet =
        SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
    // With a full path, the DLL's own dependencies are looked for beside it first.
    const DWORD flags = file.is_absolute() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, flags);
    const DWORD error = GetLastError();
    if (modeSet)
        SetThreadErrorMode(previousMode, nullptr);
    if (module == nullptr)
        throw std::runtime_error("Cannot open plug-in library " + printableText(utf8Text(file)) +
                                 ": " + printableText(errorText(error)));
    handle_ = module;
}

SharedLibrary::~SharedLibrary()
{
    if (FreeLibrary(static_cast<HMODULE>(handle_)) == 0)
        coreLogger().log(Logger::Error, "Cannot unload plug-in library " +
                                            printableText(utf8Text(file_)) + ": " +
                                            printableText(errorText(GetLastError())));
}

void* SharedLibrary::symbol(const char* name, std::string& error) const
{
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (address == nullptr) {
        error = std::string(name) + ": " + errorText(GetLastError());
        return nullptr;
    }
    // An exported function's address, handed on as the untyped pointer the interface returns.
    void* untyped = nullptr;
    static_assert(sizeof untyped == sizeof address);
    std::memcpy(&untyped, &address, sizeof untyped);
    return untyped;
}

} // namespace zent::host

#endif
