#pragma once

#include <cstddef>

/// Allocations made through the global operator new since the program started; this test
/// program replaces the global allocator to count them.
std::size_t allocationCount();
