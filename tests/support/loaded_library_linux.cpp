// The tests' hold on a loaded library through dlopen's RTLD_NOLOAD.

#if defined(__linux__)

#include "tests/support/loaded_library.hpp"

#include <dlfcn.h>

namespace test_support {

void* openLibrary(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* holdIfLoaded(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_NOLOAD);
}

void* functionOf(void* library, const char* name)
{
    return dlsym(library, name);
}

bool letGo(void* library)
{
    return dlclose(library) == 0;
}

} // namespace test_support

#endif // __linux__
