#pragma once
// Where the host's pattern scanner looks when a plug-in gives it only a text: the executable
// segments of the game module, or a memory range that a test or the sandbox puts in their
// place for a while. The framework finds the game itself; here the caller names it.

#include "zent/export.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zent::host {

/// One readable range of memory.
struct MemoryRange {
    const std::uint8_t* begin = nullptr;
    std::size_t size = 0;
};

/// Names the game module by its file name ("libstandin-game.so"), compared with the last
/// path component of each loaded module; empty means the main program (the default).
ZENT_API void setGameModule(std::string name);
[[nodiscard]] ZENT_API std::string gameModule();

/// While it lives, every `zent::pattern(text)` constructed searches [begin, begin + size)
/// instead of the game module. A pattern keeps the scope it was constructed under, even when
/// it is first asked after this object is gone. Scopes nest; the newest one counts.
class ZENT_API ScopedScanRange {
public:
    ScopedScanRange(const void* begin, std::size_t size);
    ~ScopedScanRange();
    ScopedScanRange(const ScopedScanRange&) = delete;
    ScopedScanRange& operator=(const ScopedScanRange&) = delete;

private:
    std::optional<MemoryRange> previous_;
};

/// The scope a default `zent::pattern` captures when it is constructed.
struct ZENT_API ScanScope {
    std::optional<MemoryRange> range; ///< set while a ScopedScanRange lives
    std::string module;               ///< the game module otherwise

    /// The ranges to search, in address order: the range itself, or the module's executable
    /// segments (none when the module is not loaded).
    [[nodiscard]] std::vector<MemoryRange> ranges() const;
};

[[nodiscard]] ZENT_API ScanScope currentScanScope();

} // namespace zent::host
