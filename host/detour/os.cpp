// The parts of the detour's system layer that every system shares: the test seam and the
// hold's settings and figures.

#include "host/detour/os.hpp"

#include <atomic>

namespace zent::host::os {

namespace {
std::atomic<FaultFilter> faultFilter{nullptr};
std::atomic<std::uint32_t> holdTimeoutMs{2000};
std::atomic<std::uint64_t> movedThreads{0};
} // namespace

void setHoldTimeout(std::uint32_t milliseconds)
{
    holdTimeoutMs.store(milliseconds);
}

std::uint32_t holdTimeoutMilliseconds()
{
    return holdTimeoutMs.load();
}

std::uint64_t movedThreadCount()
{
    return movedThreads.load();
}

void countMovedThread()
{
    movedThreads.fetch_add(1);
}

void setFaultFilter(FaultFilter filter)
{
    faultFilter.store(filter);
}

bool injectedFault(Call call)
{
    FaultFilter filter = faultFilter.load();
    return filter != nullptr && filter(call);
}

} // namespace zent::host::os
