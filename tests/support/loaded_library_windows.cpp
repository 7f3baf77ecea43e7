// The tests' hold on a loaded library: GetModuleHandleExW without its "unchanged count" flag
// takes a reference, as LoadLibrary would, but only to a module that is loaded already.

#if defined(_WIN32)

#include "tests/support/loaded_library.hpp"

#include "host/utf8_path.hpp"
#include "host/windows_api.hpp"

namespace test_support {

void* openLibrary(const char* path)
{
    const std::filesystem::path file = zent::host::utf8Path(path).make_preferred();
    return LoadLibraryW(file.c_str());
}

void* holdIfLoaded(const char* path)
{
    HMODULE module = nullptr;
    const std::filesystem::path file = zent::host::utf8Path(path).make_preferred();
    if (GetModuleHandleExW(0, file.c_str(), &module) == 0)
        return nullptr;
    return module;
}

void* functionOf(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool letGo(void* library)
{
    return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

} // namespace test_support

#endif // _WIN32
