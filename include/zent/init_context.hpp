#pragma once
// What the framework hands a plug-in's init. The framework (here host/loader) fills it.

#include "zent/logger.hpp"

namespace zent {

/// What the host hands a plug-in's init. The logger stays valid while the plug-in is loaded.
struct InitContext {
    Logger* logger = nullptr;
};

} // namespace zent
