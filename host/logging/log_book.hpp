#pragma once
// Stands in for the framework's log: one line per call, with level and source, to the
// console and kept in memory so tests and the sandbox can read it back. No log files.

#include "host/logging/printable_text.hpp"

#include "zent/export.hpp"
#include "zent/logger.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zent::host {

struct LogEntry {
    Logger::Level level;
    std::string source; ///< the plug-in's name, or "zent-core" for the host itself
    std::string text;
};

/// Every line logged in the process, in order.
class ZENT_API LogBook {
public:
    /// Called for each new line; the default prints "[level] [source] text" to stdout.
    using Sink = std::function<void(const LogEntry&)>;

    void write(Logger::Level level, std::string_view source, std::string_view text);
    [[nodiscard]] std::vector<LogEntry> entries() const;
    /// True when some line of `source` (any source when empty) has exactly this text.
    [[nodiscard]] bool contains(std::string_view text, std::string_view source = {}) const;
    void clear();
    /// Replaces the console printer; an empty sink prints nothing.
    void setSink(Sink sink);
    void resetSink();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    Sink sink_;
    bool customSink_ = false;
};

ZENT_API LogBook& logBook();
ZENT_API std::string_view levelName(Logger::Level level);

/// A Logger handed to one plug-in: writes into the process's LogBook under its name.
class ZENT_API NamedLogger final : public Logger {
public:
    explicit NamedLogger(std::string source) : source_(std::move(source)) {}
    void log(Level level, std::string_view text) override;
    [[nodiscard]] const std::string& source() const { return source_; }

private:
    std::string source_;
};

/// The console's line for `entry`: "[level] [source] text". The source (a plug-in's name) is
/// quoted with printableText, so no name forges or splits a line.
ZENT_API std::string consoleLine(const LogEntry& entry);

/// The host's own logger, source "zent-core".
ZENT_API Logger& coreLogger();

} // namespace zent::host
