#pragma once
// The framework's log as a plug-in writes to it. The framework implements it (here
// host/logging); a plug-in gets it through InitContext.

#include <cstdint>
#include <string_view>

namespace zent {

/// The host's log. Every call is one finished line; the plug-in formats its text itself.
class Logger {
public:
    enum Level : std::int32_t {
        Info = 0, ///< progress
        Warning = 1,
        Error = 2, ///< failures
    };

    virtual ~Logger() = default;
    virtual void log(Level level, std::string_view text) = 0;
};

} // namespace zent
