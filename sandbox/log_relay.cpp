#include "sandbox/log_relay.hpp"

#include "sandbox/outside_text.hpp"

#include "host/logging/log_book.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

namespace sandbox {

namespace {

/// The source of the host's own lines.
constexpr std::string_view hostSource = "zent-core";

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
    // The name quoted as the host's console quotes it; a plug-in's text too, so that nothing a
    // plug-in supplies brings terminal control. The host's own lines have quoted what they
    // carry already.
    zent::host::LogEntry shownEntry = entry;
    if (entry.source != hostSource)
        shownEntry.text = shown(entry.text);
    return zent::host::consoleLine(shownEntry) + '\n';
}

} // namespace sandbox
