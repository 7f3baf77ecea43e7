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

// The plain and the nothrow forms, each with its deletes. libstdc++'s array forms call these;
// a sanitizer runtime supplies its own of every form left out, and a block must not be made
// by its new and freed by ours (std::stable_sort's buffer is taken with the nothrow new).
void* operator new(std::size_t size)
{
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

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
