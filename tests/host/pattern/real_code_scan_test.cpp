// The scanner on real machine code: this test program's own and the C library's executable
// segments, searched for pieces of themselves with wildcards, must give exactly what a naive
// matcher gives, first match and all matches, through every inner loop and the interface.
#include "host/pattern/byte_matcher.hpp"
#include "host/pattern/module_segments.hpp"
#include "zent/pattern.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using zent::host::ByteMatcher;
using zent::host::ScanKernel;

struct CodeRange {
    std::string module;
    const std::uint8_t* begin = nullptr;
    std::size_t size = 0;
};

// This program's code and the C library's: compiled by other hands, with other habits.
std::vector<CodeRange> realCode()
{
    std::vector<CodeRange> ranges;
    // Each system's C library by its file name; only one of them is loaded.
    for (const char* module : {"", "libc.so.6", "msvcrt.dll", "ucrtbase.dll"}) {
        for (const auto& segment : zent::host::executableSegments(module))
            ranges.push_back({*module == 0 ? "this program" : module, segment.begin, segment.size});
    }
    return ranges;
}

// Every start where each fixed byte agrees, one start and one byte at a time.
std::vector<std::size_t> naiveMatches(const std::uint8_t* data, std::size_t size,
                                      const std::vector<std::uint8_t>& bytes,
                                      const std::vector<std::uint8_t>& mask)
{
    std::vector<std::size_t> found;
    for (std::size_t s = 0; s + bytes.size() <= size; ++s) {
        std::size_t i = 0;
        while (i < bytes.size() && (mask[i] == 0 || data[s + i] == bytes[i]))
            ++i;
        if (i == bytes.size())
            found.push_back(s);
    }
    return found;
}

std::string patternText(const std::vector<std::uint8_t>& bytes,
                        const std::vector<std::uint8_t>& mask)
{
    fmt::memory_buffer text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (mask[i] == 0)
            fmt::format_to(std::back_inserter(text), "{}?", i == 0 ? "" : " ");
        else
            fmt::format_to(std::back_inserter(text), "{}{:02X}", i == 0 ? "" : " ", bytes[i]);
    return fmt::to_string(text);
}

TEST(RealCodeScan, EveryLoopAndTheInterfaceFindWhatANaiveMatcherFinds)
{
    const std::vector<CodeRange> ranges = realCode();
    ASSERT_GE(ranges.size(), 2u) << "this program's code and the C library's";

    std::vector<ScanKernel> kernels{ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Auto};
    if (zent::host::cpuHasAvx2())
        kernels.push_back(ScanKernel::Avx2);
    std::mt19937 random(424242);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    const std::size_t lengths[] = {1, 2, 3, 4, 7, 8, 9, 16, 21, 33, 40, 48, 64};
    bool gated = false, paired = false;
    for (const auto& range : ranges) {
        // A window of the segment, so that the naive matcher stays quick; its ends fall on
        // every alignment across the patterns.
        const std::size_t window = std::min<std::size_t>(range.size, std::size_t{1} << 20);
        for (int round = 0; round < 26; ++round) {
            const std::size_t length =
                lengths[static_cast<std::size_t>(round) % std::size(lengths)];
            const std::size_t skip = pick(63);
            const std::uint8_t* data = range.begin + skip;
            const std::size_t size = window - skip - pick(63);
            // Taken from the code itself, so it matches at least once; every few rounds near an
            // end of the window.
            const std::size_t source = round % 5 == 0   ? 0
                                       : round % 5 == 1 ? size - length
                                                        : pick(size - length);
            std::vector<std::uint8_t> bytes(data + source, data + source + length);
            std::vector<std::uint8_t> mask(length, 0xFF);
            for (std::size_t i = 0; i < length; ++i)
                if (round % 3 != 0 && pick(3) == 0)
                    mask[i] = 0;
            mask[pick(length - 1)] = 0xFF;
            const ByteMatcher matcher(bytes, mask);
            (matcher.gates(size) ? gated : paired) = true;
            const auto expected = naiveMatches(data, size, bytes, mask);
            ASSERT_FALSE(expected.empty());
            const std::string text = patternText(bytes, mask);
            SCOPED_TRACE(testing::Message() << range.module << " \"" << text << "\" over " << size
                                            << " bytes from +" << skip);
            for (auto kernel : kernels) {
                SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel));
                EXPECT_EQ(matcher.find(data, size, 0, kernel), expected.front());
                std::vector<std::size_t> all;
                for (auto at = matcher.find(data, size, 0, kernel); at != ByteMatcher::npos;
                     at = matcher.find(data, size, at + 1, kernel))
                    all.push_back(at);
                ASSERT_EQ(all, expected);
            }
            zent::pattern found(data, size, text);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(found.get(i).get<std::uint8_t>(), data + expected[i]) << "match " << i;
        }
    }
    // Real code holds patterns for both loops; neither may go untested.
    EXPECT_TRUE(gated);
    EXPECT_TRUE(paired);
}

} // namespace
