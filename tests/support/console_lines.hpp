#pragma once
// What the console shows of outside text: one line of printable ASCII per line, the text
// quoted in it.

#include "host/logging/printable_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

/// Success when every byte of `lines` is printable ASCII and a line holds `shows`.
inline ::testing::AssertionResult showQuotedOnOneLine(const std::vector<std::string>& lines,
                                                      const std::string& shows)
{
    if (lines.empty())
        return ::testing::AssertionFailure() << "no line at all";
    bool shown = false;
    for (const auto& line : lines) {
        for (const char c : line)
            if (c < 0x20 || c >= 0x7F)
                return ::testing::AssertionFailure()
                       << "byte " << int(static_cast<unsigned char>(c)) << " in the line "
                       << zent::host::printableText(line);
        shown = shown || line.find(shows) != std::string::npos;
    }
    if (!shown)
        return ::testing::AssertionFailure()
               << "no line shows " << shows
               << "; first line: " << zent::host::printableText(lines.front());
    return ::testing::AssertionSuccess();
}

} // namespace test_support
