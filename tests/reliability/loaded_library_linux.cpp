// The tests' hold on a loaded library through dlopen's RTLD_NOLOAD.

#if defined(__linux__)

#include "loaded_library.hpp"

#include <dlfcn.h>

namespace reliability {

void* holdIfLoaded(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_NOLOAD);
}

void* functionOf(void* library, const char* name)
{
    return dlsym(library, name);
}

void letGo(void* library)
{
    dlclose(library);
}

} // namespace reliability

#endif // __linux__
