#pragma once
// Test seam of the detour's system layer: a test makes a system call fail as though the system
// refused it.

#include "zent/export.hpp"

namespace zent::host::os {

/// The operations a test can make fail.
enum class Call { Protect, Allocate, HoldThreads, ReadMaps };

/// Asked before each such call; returning true makes the call fail. It is also asked while
/// other threads are held, so it must neither allocate nor lock.
using FaultFilter = bool (*)(Call call);
ZENT_API void setFaultFilter(FaultFilter filter);
[[nodiscard]] bool injectedFault(Call call);

} // namespace zent::host::os
