/*
 * Keeps log entries in memory and hands each one to a sink, by default the console. Named loggers
 * write to one process-wide book. Its mutex guards the entries and the choice of sink, but is
 * released before the sink runs.
 */
#include "host/logging/log_book.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace zent::host {

namespace {

void printToConsole(const LogEntry& entry)
{
    const std::string line = consoleLine(entry) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace

std::string_view levelName(Logger::Level level)
{
    switch (level) {
    case Logger::Info: return "info";
    case Logger::Warning: return "warning";
    case Logger::Error: return "error";
    }
    return "level?";
}

void LogBook::write(Logger::Level level, std::string_view source, std::string_view text)
{
    Sink sink;
    LogEntry entry{level, std::string(source), std::string(text)};
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
        // Taken under the lock and called after it, so a sink may itself log or change the sink
        // without deadlock; a sink just replaced can still receive an entry.
        sink = customSink_ ? sink_ : Sink(printToConsole);
    }
    if (sink)
        sink(entry);
}

std::vector<LogEntry> LogBook::entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

bool LogBook::contains(std::string_view text, std::string_view source) const
{
    std::lock_guard lock(mutex_);
    // The whole text must match, not a part of it; an empty source accepts entries from any
    // source.
    for (const auto& entry : entries_)
        if (entry.text == text && (source.empty() || entry.source == source))
            return true;
    return false;
}

void LogBook::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void LogBook::setSink(Sink sink)
{
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    // Set even for an empty sink, which silences output while entries are still kept; resetSink
    // brings the console back.
    customSink_ = true;
}

void LogBook::resetSink()
{
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
    customSink_ = false;
}

LogBook& logBook()
{
    static LogBook book;
    return book;
}

void NamedLogger::log(Level level, std::string_view text)
{
    logBook().write(level, source_, text);
}

std::string consoleLine(const LogEntry& entry)
{
    return fmt::format("[{}] [{}] {}", levelName(entry.level), printableText(entry.source),
                       entry.text);
}

Logger& coreLogger()
{
    static NamedLogger logger("zent-core");
    return logger;
}

} // namespace zent::host
