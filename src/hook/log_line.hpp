#pragma once
// The plug-in's one way to the host's log.

#include "zent/logger.hpp"

#include <string_view>

namespace orvida {

/// Hands one finished line to the host's logger, if there is one. A log line that cannot be
/// written is dropped: no exception leaves the plug-in towards the host or the game.
void logLine(zent::Logger::Level level, std::string_view text) noexcept;

} // namespace orvida
