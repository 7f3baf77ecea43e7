#include "counting_allocator.hpp"

#if !defined(ZENT_TEST_SANITIZER_HEAP)
// The C library's malloc, calloc and realloc, replaced by counting ones that hand over to
// glibc's own entry points; every library of the process calls these. The aligned forms
// (aligned_alloc, posix_memalign, memalign, an aligned operator new) are not counted: nothing
// on the paths under test asks for over-aligned memory.

#include <cstdlib>

extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);

void* malloc(std::size_t size) noexcept
{
    countMalloc();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    countMalloc();
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept
{
    countMalloc();
    return __libc_realloc(memory, size);
}

} // extern "C"

#endif
