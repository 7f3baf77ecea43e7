// The detour's test seam, the same on every system.

#include "host/detour/fault_seam.hpp"

#include <atomic>

namespace zent::host::os {

namespace {
std::atomic<FaultFilter> faultFilter{nullptr};
} // namespace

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
