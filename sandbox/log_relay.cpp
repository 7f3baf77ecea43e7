#include "sandbox/log_relay.hpp"

#include "host/logging/log_book.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace sandbox {

namespace {

void print(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout); // an interruption ends the program without flushing
}

} // namespace

LogRelay::LogRelay()
{
    hold();
}

LogRelay::~LogRelay()
{
    zent::host::logBook().resetSink();
}

void LogRelay::hold()
{
    zent::host::logBook().setSink(
        [this](const zent::host::LogEntry& entry) { held_.push_back(format(entry)); });
}

void LogRelay::release()
{
    for (const auto& line : held_)
        print(line);
    held_.clear();
    zent::host::logBook().setSink([this](const zent::host::LogEntry& entry) {
        if (beforeLine_)
            beforeLine_();
        print(format(entry));
    });
}

void LogRelay::drop()
{
    held_.clear();
    zent::host::logBook().setSink({});
}

std::string LogRelay::format(const zent::host::LogEntry& entry)
{
    return fmt::format("[{}] [{}] {}\n", zent::host::levelName(entry.level), entry.source,
                       entry.text);
}

} // namespace sandbox
