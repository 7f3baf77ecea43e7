#include "host/logging/log_book.hpp"

#include <gtest/gtest.h>

namespace {

using zent::Logger;
using zent::host::logBook;
using zent::host::LogEntry;

class LogBookLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        logBook().clear();
        logBook().setSink([this](const LogEntry& entry) { printed.push_back(entry.text); });
    }
    void TearDown() override { logBook().resetSink(); }
    std::vector<std::string> printed;
};

TEST_F(LogBookLines, KeepsEveryLineWithLevelAndSourceInOrder)
{
    zent::host::NamedLogger plugin("zent-orvida");
    plugin.log(Logger::Info, "Searching for pattern...");
    zent::host::coreLogger().log(Logger::Error, "bad token");

    const auto entries = logBook().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, Logger::Info);
    EXPECT_EQ(entries[0].source, "zent-orvida");
    EXPECT_EQ(entries[0].text, "Searching for pattern...");
    EXPECT_EQ(entries[1].level, Logger::Error);
    EXPECT_EQ(entries[1].source, "zent-core");
    EXPECT_EQ(printed, (std::vector<std::string>{"Searching for pattern...", "bad token"}));
    EXPECT_TRUE(logBook().contains("bad token", "zent-core"));
    EXPECT_FALSE(logBook().contains("bad token", "zent-orvida"));
}

} // namespace

namespace {

TEST(PrintableText, QuotesOutsideInputOnOneLine)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"EaseInOut", "EaseInOut"},
        {"two\nlines", "two\\x0Alines"},
        {"tab\there", "tab\\x09here"},
        {"\xC3\xA9", "\\xC3\\xA9"},
        {"", ""},
        // A Windows path reads as one: a backslash stays a backslash...
        {"Z:\\tmp\\plug-in.dll", "Z:\\tmp\\plug-in.dll"},
        {"back\\slash", "back\\slash"},
        {"ends\\", "ends\\"},
        // ...but where it would read as the start of an escape, it is one itself.
        {"C:\\x64\\lib", "C:\\x5Cx64\\lib"},
        {"forged\\x0Aline", "forged\\x5Cx0Aline"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zent::host::printableText(c.in), c.out) << c.in;
}

// Two different texts never read the same: a line cannot pass off typed text as an escape.
TEST(PrintableText, DifferentTextsNeverQuoteAlike)
{
    const std::string_view texts[] = {
        "a\nb", "a\\x0Ab", "a\\\\x0Ab", "a\\\nb", "a\\x5C", "a\\", "a\\\\", "a\\x", "a\\xZZ",
    };
    for (const auto& first : texts) {
        for (const auto& second : texts) {
            if (first != second) {
                EXPECT_NE(zent::host::printableText(first), zent::host::printableText(second))
                    << zent::host::printableText(first);
            }
        }
    }
}

} // namespace
