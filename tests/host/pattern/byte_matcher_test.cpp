// Every inner loop of the matcher against a plain reference, on memory that ends (or begins)
// right at an inaccessible page, so a read past the range is a crash rather than luck.
#include "host/pattern/byte_matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include "host/windows_api.hpp"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using zent::host::ByteMatcher;
using zent::host::ScanKernel;

// One readable page between two that cannot be touched.
class GuardedPage {
public:
#if defined(_WIN32)
    GuardedPage() : pageSize_(4096)
    {
        void* map = VirtualAlloc(nullptr, 3 * pageSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (map == nullptr)
            throw std::runtime_error("VirtualAlloc failed");
        base_ = static_cast<std::uint8_t*>(map);
        DWORD previous = 0;
        VirtualProtect(base_, pageSize_, PAGE_NOACCESS, &previous);
        VirtualProtect(base_ + 2 * pageSize_, pageSize_, PAGE_NOACCESS, &previous);
    }
    ~GuardedPage()
    {
        VirtualFree(base_, 0, MEM_RELEASE);
    }
#else
    GuardedPage() : pageSize_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        void* map = mmap(nullptr, 3 * pageSize_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<std::uint8_t*>(map);
        mprotect(base_, pageSize_, PROT_NONE);
        mprotect(base_ + 2 * pageSize_, pageSize_, PROT_NONE);
    }
    ~GuardedPage()
    {
        munmap(base_, 3 * pageSize_);
    }
#endif
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    std::size_t capacity() const
    {
        return pageSize_;
    }
    /// `bytes` copied so that they end where the readable page ends.
    std::uint8_t* atEnd(const std::vector<std::uint8_t>& bytes)
    {
        std::uint8_t* p = base_ + 2 * pageSize_ - bytes.size();
        std::copy(bytes.begin(), bytes.end(), p);
        return p;
    }
    /// `bytes` copied so that they start where the readable page starts.
    std::uint8_t* atStart(const std::vector<std::uint8_t>& bytes)
    {
        std::uint8_t* p = base_ + pageSize_;
        std::copy(bytes.begin(), bytes.end(), p);
        return p;
    }

private:
    std::size_t pageSize_;
    std::uint8_t* base_ = nullptr;
};

std::vector<ScanKernel> kernels()
{
    std::vector<ScanKernel> all{ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Auto};
    if (zent::host::cpuHasAvx2())
        all.push_back(ScanKernel::Avx2);
    return all;
}

const char* kernelName(ScanKernel kernel)
{
    switch (kernel) {
    case ScanKernel::Auto: return "auto";
    case ScanKernel::Scalar: return "scalar";
    case ScanKernel::Sse2: return "sse2";
    case ScanKernel::Avx2: return "avx2";
    }
    return "?";
}

std::vector<std::size_t> referenceMatches(const std::vector<std::uint8_t>& data,
                                          const std::vector<std::uint8_t>& bytes,
                                          const std::vector<std::uint8_t>& mask)
{
    std::vector<std::size_t> found;
    for (std::size_t s = 0; s + bytes.size() <= data.size(); ++s) {
        bool all = true;
        for (std::size_t i = 0; i < bytes.size() && all; ++i)
            all = mask[i] == 0 || data[s + i] == bytes[i];
        if (all)
            found.push_back(s);
    }
    return found;
}

std::vector<std::size_t> allMatches(const ByteMatcher& matcher, const std::uint8_t* data,
                                    std::size_t size, ScanKernel kernel)
{
    std::vector<std::size_t> found;
    for (std::size_t at = matcher.find(data, size, 0, kernel); at != ByteMatcher::npos;
         at = matcher.find(data, size, at + 1, kernel))
        found.push_back(at);
    return found;
}

// Buffers of every length up to a few vector widths past the 128-byte loop, drawn from a few
// byte values so that anchors agree often and the full check has to decide; patterns up to
// 70 bytes, so that the far anchor lies beyond one unrolled step.
TEST(ByteMatcher, EveryKernelFindsExactlyTheReferenceMatchesWithoutReadingPastTheRange)
{
    GuardedPage page;
    std::mt19937 random(20240517);
    const std::uint8_t alphabet[] = {0x48, 0x8B, 0x00, 0x32, 0x74};
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    for (std::size_t size = 0; size <= 420; ++size) {
        std::vector<std::uint8_t> data(size);
        for (auto& byte : data)
            byte = alphabet[pick(std::size(alphabet) - 1)];
        for (int round = 0; round < 6; ++round) {
            const std::size_t length = 1 + pick(std::min<std::size_t>(70, size + 2));
            std::vector<std::uint8_t> bytes(length), mask(length, 0xFF);
            const std::size_t source = size > length ? pick(size - length) : 0;
            for (std::size_t i = 0; i < length; ++i) {
                bytes[i] = source + i < size ? data[source + i] : alphabet[pick(4)];
                if (round == 5 || pick(9) < 3)
                    mask[i] = 0; // round 5: wildcards only
            }
            const ByteMatcher matcher(bytes, mask);
            const auto expected = referenceMatches(data, bytes, mask);
            for (auto kernel : kernels()) {
                SCOPED_TRACE(testing::Message()
                             << "size " << size << " length " << length << " round " << round
                             << " kernel " << kernelName(kernel));
                ASSERT_EQ(allMatches(matcher, page.atEnd(data), size, kernel), expected);
                ASSERT_EQ(allMatches(matcher, page.atStart(data), size, kernel), expected);
            }
        }
    }
}

// A buffer larger than the unrolled loops with one match at the very last offset and none
// elsewhere: the loops must hand it over to the tail, not drop it.
TEST(ByteMatcher, MatchAtTheVeryEndOfALargeRegionIsFound)
{
    GuardedPage page;
    const ByteMatcher matcher({0x45, 0x32, 0xC0, 0x00, 0x74}, {0xFF, 0xFF, 0, 0xFF, 0xFF});
    for (std::size_t size : {5u, 63u, 64u, 127u, 128u, 129u, 1000u, 4096u}) {
        std::vector<std::uint8_t> data(size, 0x90);
        const std::uint8_t tail[] = {0x45, 0x32, 0x11, 0x00, 0x74};
        std::copy(std::begin(tail), std::end(tail), data.end() - 5);
        for (auto kernel : kernels()) {
            SCOPED_TRACE(testing::Message() << "size " << size << " kernel " << kernelName(kernel));
            EXPECT_EQ(allMatches(matcher, page.atEnd(data), size, kernel),
                      std::vector<std::size_t>{size - 5});
        }
    }
}

// The anchors agree once more just past the last offset a whole match could start at; a check
// of the full pattern there would run off the end of the range.
TEST(ByteMatcher, AnchorsAgreeingTooNearTheEndAreNoMatch)
{
    GuardedPage page;
    const ByteMatcher matcher({0x32, 0x32, 0, 0, 0}, {0xFF, 0xFF, 0, 0, 0});
    for (std::size_t size : {7u, 8u, 20u, 68u, 69u, 131u, 132u, 133u, 1000u}) {
        std::vector<std::uint8_t> data(size, 0x90);
        data[0] = data[1] = 0x32;
        data[size - 4] = data[size - 3] = 0x32;
        for (auto kernel : kernels()) {
            SCOPED_TRACE(testing::Message() << "size " << size << " kernel " << kernelName(kernel));
            EXPECT_EQ(allMatches(matcher, page.atEnd(data), size, kernel),
                      std::vector<std::size_t>{0});
        }
    }
}

// Reads a pattern text the way the host does, for the tables below.
void readPattern(const char* text, std::vector<std::uint8_t>& bytes,
                 std::vector<std::uint8_t>& mask)
{
    for (std::size_t i = 0; text[i] != '\0';) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '?') {
            bytes.push_back(0);
            mask.push_back(0);
            ++i;
        } else {
            bytes.push_back(
                static_cast<std::uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
            mask.push_back(0xFF);
            i += 2;
        }
    }
}

// Common bytes make candidates everywhere; so do two bytes of one run of instructions, which
// come together far more often than their rarities say (the pushes 41 57 41 56 of a function
// entry, the prefix and opcode F3 0F).
TEST(ByteMatcher, AnchorsAvoidTheBytesThatAreCommonInCodeAndPairsThatComeTogether)
{
    const std::vector<std::uint8_t> common = {0x00, 0xFF, 0x48, 0x8B, 0x89, 0x0F};
    const struct {
        const char* text;
        std::size_t apart; // at least this far between the two anchors
    } cases[] = {
        {"48 83 ? ?  48 8B ?  45 32 ?  48 8B ? ? ? ? ?  48 ? ?  74", 2},
        {"F3 0F 10 ? ? ? 00 00  F3 0F 10 ? ? ? 00 00  83 F8 01  75 ?  F3 0F "
         "11 ? ? ? 00 00  F3 0F 11 ? ? ? 00 00  89 9F ? ? 00 00  E9 ? ? 00 00",
         2},
        {"41 57  41 56  41 55  41 54  55  53  48 81 EC ? ? 00 00  64 48 8B 04 25 28 00 00 00  "
         "48 89 84 24 ? ? 00 00  31 C0  48 8B ? ?",
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint8_t> bytes, mask;
        readPattern(c.text, bytes, mask);
        const ByteMatcher matcher(bytes, mask);
        ASSERT_TRUE(matcher.hasFixedByte());
        EXPECT_GE(matcher.secondAnchor(), matcher.firstAnchor() + c.apart);
        for (std::size_t anchor : {matcher.firstAnchor(), matcher.secondAnchor()}) {
            EXPECT_EQ(mask[anchor], 0xFF);
            EXPECT_EQ(std::count(common.begin(), common.end(), bytes[anchor]), 0)
                << "anchor byte " << int(bytes[anchor]);
        }
    }
}

// A piece of real code put at every offset of ranges whose ends fall on every alignment, among
// lone copies of its gate byte that start no match: the aligned steps, the starts before the
// first of them and the ones after the last must each find it, and find nothing else.
TEST(ByteMatcher, AMatchAtEveryOffsetAndAlignmentIsFound)
{
    GuardedPage page;
    // mov rax, [rip+...]; xor r8b, r8b; test rax, rax; je
    const std::vector<std::uint8_t> bytes = {0x48, 0x8B, 0x05, 0x10, 0x20, 0x00, 0x00,
                                             0x45, 0x32, 0xC0, 0x48, 0x85, 0xC0, 0x74};
    std::vector<std::uint8_t> mask(bytes.size(), 0xFF);
    mask[3] = mask[4] = 0;
    const ByteMatcher matcher(bytes, mask);
    ASSERT_TRUE(matcher.gates(300));
    const std::uint8_t gate = bytes[matcher.gateAnchor()];
    for (std::size_t size = 300; size < 332; ++size) {
        std::vector<std::uint8_t> filler(size, 0x90);
        for (std::size_t i = 5; i < size; i += 41)
            filler[i] = gate;
        for (std::size_t at = 0; at + bytes.size() <= size; ++at) {
            std::vector<std::uint8_t> data = filler;
            std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
            const auto expected = referenceMatches(data, bytes, mask);
            for (auto kernel : kernels()) {
                SCOPED_TRACE(testing::Message() << "size " << size << " at " << at << " kernel "
                                                << kernelName(kernel));
                ASSERT_EQ(allMatches(matcher, page.atEnd(data), size, kernel), expected);
            }
        }
    }
}

} // namespace
