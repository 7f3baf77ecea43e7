#include "counting_allocator.hpp"

#if defined(ZENT_TEST_SANITIZER_HEAP)
// The sanitizer runtime owns malloc here; it calls a hook on every allocation it makes.

#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onMalloc)(const volatile void* memory, std::size_t size),
    void (*onFree)(const volatile void* memory));

namespace {

void onMalloc(const volatile void*, std::size_t)
{
    countMalloc();
}

void onFree(const volatile void*)
{
}

[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);

} // namespace

#endif
