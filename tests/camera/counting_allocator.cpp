/*
 * Replaces the global operator new and delete with malloc and free, and can make one chosen new
 * call fail.
 */
#include "counting_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> allocations{0};
std::atomic<long long> newCallsBeforeFailure{-1};

} // namespace

std::size_t allocationCount()
{
    return allocations.load();
}

void countMalloc()
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}

void failOperatorNewAt(long long index)
{
    newCallsBeforeFailure.store(index);
}

// Replacing these two is enough: the array and nothrow forms call them.
void* operator new(std::size_t size)
{
    // With index 2, two calls succeed and the third throws; the counter then stands at -1, which
    // disarms it.
    if (newCallsBeforeFailure.load() >= 0 && newCallsBeforeFailure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
