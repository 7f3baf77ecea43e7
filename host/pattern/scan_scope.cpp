/*
 * Keeps one process-wide module name and optional range behind a mutex and hands out copies.
 * currentScanScope copies both under a single lock, so they belong together, and ranges() later
 * works on that copy without locking. A set range wins over the module.
 */
#include "host/pattern/scan_scope.hpp"

#include "host/pattern/module_segments.hpp"

#include <mutex>

namespace zent::host {

namespace {

struct ScopeState {
    std::mutex mutex;
    std::string module;
    std::optional<MemoryRange> range;
};

ScopeState& scopeState()
{
    static ScopeState state;
    return state;
}

} // namespace

void setGameModule(std::string name)
{
    auto& state = scopeState();
    std::lock_guard lock(state.mutex);
    state.module = std::move(name);
}

std::string gameModule()
{
    auto& state = scopeState();
    std::lock_guard lock(state.mutex);
    return state.module;
}

ScopedScanRange::ScopedScanRange(const void* begin, std::size_t size)
{
    auto& state = scopeState();
    std::lock_guard lock(state.mutex);
    previous_ = state.range;
    state.range = MemoryRange{static_cast<const std::uint8_t*>(begin), size};
}

// Puts back what the constructor saved, so nested objects must end in reverse order of
// construction, or an older range would come back.
ScopedScanRange::~ScopedScanRange()
{
    auto& state = scopeState();
    std::lock_guard lock(state.mutex);
    state.range = previous_;
}

ScanScope currentScanScope()
{
    auto& state = scopeState();
    std::lock_guard lock(state.mutex);
    return ScanScope{state.range, state.module};
}

std::vector<MemoryRange> ScanScope::ranges() const
{
    if (range)
        return {*range};
    return executableSegments(module);
}

} // namespace zent::host
