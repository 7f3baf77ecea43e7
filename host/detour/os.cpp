// The parts of the detour's system layer that every system shares: the test seam.

#include "host/detour/os.hpp"

#include <atomic>

namespace zent::host::os {

namespace {
std::atomic<FaultFilter> faultFilter{nullptr};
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
