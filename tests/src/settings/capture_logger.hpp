#pragma once

#include "hook/hook_state.hpp"

#include "zent/logger.hpp"

#include <string>
#include <utility>
#include <vector>

namespace settings_test {

/// Stands in as the plug-in's logger for as long as it lives and keeps every line.
class CaptureLogger final : public zent::Logger {
public:
    CaptureLogger() { orvida::logger = this; }
    ~CaptureLogger() override { orvida::logger = nullptr; }
    CaptureLogger(const CaptureLogger&) = delete;
    CaptureLogger& operator=(const CaptureLogger&) = delete;

    void log(Level level, std::string_view text) override { lines.emplace_back(level, text); }

    std::vector<std::pair<Level, std::string>> lines;
};

} // namespace settings_test
