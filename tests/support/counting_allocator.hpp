#pragma once

#include <cstddef>

// This test program replaces the global operator new, and counts every malloc, calloc and
// realloc of the process: directly, or through the sanitizer runtime's allocation hooks in a
// build where that runtime owns malloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENT_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define ZENT_TEST_SANITIZER_HEAP 1
#endif
#endif

/// Heap allocations since the program started: every call of malloc, calloc or realloc, and
/// so every operator new, which allocates through malloc.
std::size_t allocationCount();

/// Makes operator new throw std::bad_alloc once, at its `index`-th call from now (0: the
/// next); a negative index injects nothing, and undoes an injection that has not fired.
void failOperatorNewAt(long long index);

/// Counts one malloc-family call; the malloc seam of this build calls it.
void countMalloc();
