// zent::pattern as a plug-in uses it: texts, matches in address order, the log lines of a bad
// text or too few matches, and the range a test puts in place of the game module.
#include "zent/pattern.hpp"

#include "host/logging/log_book.hpp"
#include "host/pattern/scan_scope.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Offsets = std::vector<std::size_t>;
using zent::host::logBook;

constexpr const char* functionPattern = "48 83 ? ?  48 8B ?  45 32 ?  48 8B ? ? ? ? ?  48 ? ?  74";
constexpr const char* dataPattern =
    "F3 0F 10 ? ? ? 00 00  F3 0F 10 ? ? ? 00 00  83 F8 01  75 ?  F3 0F 11 ? ? ? 00 00  "
    "F3 0F 11 ? ? ? 00 00  89 9F ? ? 00 00  E9 ? ? 00 00";

class PatternScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        logBook().clear();
        logBook().setSink({});
    }
    void TearDown() override { logBook().resetSink(); }

    static std::vector<zent::host::LogEntry> lines() { return logBook().entries(); }
};

Offsets offsetsOf(zent::pattern& found, const void* base)
{
    Offsets offsets;
    const std::size_t count = found.size();
    for (std::size_t i = 0; i < count; ++i)
        offsets.push_back(static_cast<std::size_t>(found.get(i).get<std::uint8_t>() -
                                                   static_cast<const std::uint8_t*>(base)));
    return offsets;
}

TEST_F(PatternScan, FindsEveryMatchInAddressOrder)
{
    struct Case {
        const char* name;
        Bytes memory;
        const char* text;
        Offsets expected;
    };
    const Case cases[] = {
        {"first of several", {0x90, 0x48, 0x8B, 0x90, 0x48, 0x8B, 0x48, 0x8B}, "48 8B", {1, 4, 6}},
        {"wildcards", {0x48, 0x8B, 0xC1, 0x48, 0x89, 0xC1, 0x48, 0x8B, 0x00}, "48 ? C1", {0, 3}},
        {"double and outer spaces", {0x00, 0x45, 0x32, 0xC0, 0x74}, "  45 32   ?  74 ", {1}},
        {"lower-case digits", {0xAB, 0xCD, 0xEF}, "cd eF", {1}},
        {"at the very end", {0x00, 0x00, 0x00, 0xE9, 0x10}, "E9 10", {3}},
        {"no match", {0x48, 0x8B, 0xC1}, "48 8B C2", {}},
        {"overlapping", {0xAA, 0xAA, 0xAA, 0xAA}, "AA AA", {0, 1, 2}},
        {"longer than the range", {0x48, 0x8B}, "48 8B C1", {}},
        {"wildcards only", {1, 2, 3, 4}, "? ?", {0, 1, 2}},
        {"empty range", {}, "?", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zent::pattern found(c.memory.data(), c.memory.size(), c.text);
        EXPECT_EQ(found.empty(), c.expected.empty());
        EXPECT_EQ(offsetsOf(found, c.memory.data()), c.expected);
        EXPECT_EQ(found.get(c.expected.size()).address, nullptr);
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(PatternScan, MalformedTextMatchesNothingAndIsLoggedOnceWithTokenAndColumn)
{
    struct Case {
        std::string text;
        std::string line;
    };
    // Tokens are counted from 1 and columns (character positions in the text) from 1.
    const Case cases[] = {
        {"48 8G C1", R"(Malformed pattern token "8G" (token 2, column 4) in "48 8G C1")"},
        {"48  ?? C1", R"(Malformed pattern token "??" (token 2, column 5) in "48  ?? C1")"},
        {"0x48", R"(Malformed pattern token "0x48" (token 1, column 1) in "0x48")"},
        {"48 8 C1", R"(Malformed pattern token "8" (token 2, column 4) in "48 8 C1")"},
        {"48 8BC1", R"(Malformed pattern token "8BC1" (token 2, column 4) in "48 8BC1")"},
        {"48\t8B", R"(Malformed pattern token "48\x098B" (token 1, column 1) in "48\x098B")"},
        {"48 8B 4", R"(Malformed pattern token "4" (token 3, column 7) in "48 8B 4")"},
        {"", R"(Pattern "" has no tokens)"},
        {"   ", R"(Pattern "   " has no tokens)"},
    };
    // Bytes that every malformed text would match if it were read leniently.
    const Bytes memory = {0x48, 0x8B, 0xC1, 0x48, 0x08, 0xC1, 0x8B, 0x04};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        logBook().clear();
        zent::pattern found(memory.data(), memory.size(), c.text);
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(found.size(), 0u);
        EXPECT_EQ(found.EnsureMatches(1).get(0).address, nullptr);
        const auto logged = lines();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, zent::Logger::Error);
        EXPECT_EQ(logged[0].source, "zent-core");
        EXPECT_EQ(logged[0].text, c.line);
    }
}

TEST_F(PatternScan, EnsureMatchesLogsOnceWhenThereAreTooFewAndChains)
{
    const Bytes memory = {0x74, 0x05, 0x90, 0x74, 0x07};
    zent::pattern found(memory.data(), memory.size(), "74 ?");
    EXPECT_EQ(found.EnsureMatches(2).get(1).get<std::uint8_t>(), memory.data() + 3);
    EXPECT_TRUE(lines().empty());

    found.EnsureMatches(3);
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, zent::Logger::Error);
    EXPECT_EQ(logged[0].source, "zent-core");
    EXPECT_EQ(logged[0].text, R"(Pattern "74 ?" has 2 matches, expected at least 3)");
    EXPECT_EQ(found.get(2).address, nullptr);
    EXPECT_EQ(found.get(static_cast<std::size_t>(-1)).address, nullptr);
}

// Real code bytes of the stand-in's two patterns, wildcards filled in, among random bytes.
TEST_F(PatternScan, FindsBothGamePatternsAndTheirDisplacementsInBuiltCode)
{
    const Bytes function = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0xD9, 0x45, 0x32, 0xC0, 0x48,
                            0x8B, 0x05, 0x10, 0x20, 0x00, 0x00, 0x48, 0x85, 0xC0, 0x74};
    const Bytes data = {0xF3, 0x0F, 0x10, 0x87, 0x48, 0x01, 0x00, 0x00, 0xF3, 0x0F, 0x10, 0x8F,
                        0x4C, 0x01, 0x00, 0x00, 0x83, 0xF8, 0x01, 0x75, 0x1C, 0xF3, 0x0F, 0x11,
                        0x87, 0x50, 0x01, 0x00, 0x00, 0xF3, 0x0F, 0x11, 0x8F, 0x54, 0x01, 0x00,
                        0x00, 0x89, 0x9F, 0x44, 0x01, 0x00, 0x00, 0xE9, 0x30, 0x01, 0x00, 0x00};
    Bytes memory(20000);
    std::mt19937 random(7);
    for (auto& byte : memory)
        byte = static_cast<std::uint8_t>(random());
    std::copy(function.begin(), function.end(), memory.begin() + 3001);
    std::copy(data.begin(), data.end(), memory.begin() + 777);
    std::copy(data.begin(), data.end(), memory.begin() + 15000);

    zent::pattern functionMatch(memory.data(), memory.size(), functionPattern);
    zent::pattern dataMatch(memory.data(), memory.size(), dataPattern);
    ASSERT_FALSE(functionMatch.empty());
    ASSERT_FALSE(dataMatch.empty());
    EXPECT_EQ(offsetsOf(functionMatch, memory.data()), Offsets{3001});
    EXPECT_EQ(offsetsOf(dataMatch, memory.data()), (Offsets{777, 15000}));

    const auto* m = dataMatch.EnsureMatches(1).get(0).get<std::uint8_t>();
    std::uint16_t requested = 0, stored = 0;
    std::memcpy(&requested, m + 4, 2);
    std::memcpy(&stored, m + 25, 2);
    EXPECT_EQ(requested, 0x0148);
    EXPECT_EQ(stored, 0x0150);
    EXPECT_TRUE(lines().empty());
}

TEST_F(PatternScan, SearchesOnTheFirstQuestionAndOnlyAsFarAsItNeeds)
{
    Bytes memory(4096, 0x90);
    zent::pattern found(memory.data(), memory.size(), "CC 9A CC");
    memory[100] = 0xCC, memory[101] = 0x9A, memory[102] = 0xCC; // written after construction
    EXPECT_FALSE(found.empty());
    memory[3000] = 0xCC, memory[3001] = 0x9A, memory[3002] = 0xCC; // beyond the first match
    EXPECT_EQ(offsetsOf(found, memory.data()), (Offsets{100, 3000}));
}

TEST_F(PatternScan, ScopedRangeStandsInForTheGameModuleAndNests)
{
    Bytes outer(256, 0x00), inner(256, 0x00);
    outer[10] = 0x9F, outer[11] = 0xE9, outer[12] = 0x9A, outer[13] = 0xA7;
    inner[20] = 0x9F, inner[21] = 0xE9, inner[22] = 0x9A, inner[23] = 0xA7;
    const char* text = "9F E9 9A A7";

    std::optional<zent::pattern> keptFromInner;
    {
        zent::host::ScopedScanRange outerScope(outer.data(), outer.size());
        {
            zent::host::ScopedScanRange innerScope(inner.data(), inner.size());
            keptFromInner.emplace(text);
            zent::pattern found(text);
            EXPECT_EQ(found.get(0).get<std::uint8_t>(), inner.data() + 20);
        }
        zent::pattern found(text);
        EXPECT_EQ(found.get(0).get<std::uint8_t>(), outer.data() + 10);
    }
    // Asked only now, it still searches the range it was constructed under.
    EXPECT_EQ(keptFromInner->get(0).get<std::uint8_t>(), inner.data() + 20);
    EXPECT_EQ(keptFromInner->size(), 1u);
}

TEST_F(PatternScan, MovedFromPatternAnswersLikeAnEmptyOne)
{
    const Bytes memory = {0x48, 0x8B};
    zent::pattern first(memory.data(), memory.size(), "48 8B");
    zent::pattern second(std::move(first));
    EXPECT_EQ(second.size(), 1u);
    EXPECT_TRUE(first.empty()); // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(first.get(0).address, nullptr);
}

} // namespace
