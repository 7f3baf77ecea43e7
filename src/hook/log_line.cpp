#include "hook/log_line.hpp"

#include "hook/hook_state.hpp"

namespace orvida {

void logLine(zent::Logger::Level level, std::string_view text) noexcept
{
    if (logger == nullptr)
        return;
    try {
        logger->log(level, text);
    } catch (...) {
        // The host's log failed (out of memory, most likely); the line is lost.
    }
}

} // namespace orvida
