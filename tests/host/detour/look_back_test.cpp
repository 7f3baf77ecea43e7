// The detour's look at the code around a target for branches into the bytes its patch
// replaces: functions with unwind information decoded from their starts (look_back_code.S;
// real functions of the C library in look_back_linux_test.cpp), code without it read byte by
// byte, and another detour's live patch read as the bytes it replaced.

#include "zent/detour.hpp"

#include "host/logging/log_book.hpp"

#include "code_page.hpp"
#include "detour_errors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
void look_jne_before();
void look_jne_before_target();
void look_far_before();
void look_far_before_target();
void look_loop_after();
void look_lea_displacement_target();
void look_mov_displacement_target();
void look_call_distance_target();
void look_jump_to_start_target();
}

namespace {

using detour_test::CodePage;
using zent::Detour;
using zent::Status;

int neverCalled(int x)
{
    return x;
}

void* detourFunction()
{
    return reinterpret_cast<void*>(&neverCalled);
}

std::uintptr_t address(void (*function)())
{
    return reinterpret_cast<std::uintptr_t>(function);
}

struct LookCase {
    const char* name;
    void (*target)();
    Status expected;
    void (*culpritFunction)() = nullptr; ///< refusals: the branch, from this function's start
    std::ptrdiff_t culpritOffset = 0;
};

void PrintTo(const LookCase& look, std::ostream* out)
{
    *out << look.name;
}

const LookCase lookCases[] = {
    {"jne_rel8_two_bytes_before", look_jne_before_target, Status::JumpIntoPatch,
     look_jne_before_target, -2},
    {"jz_rel32_from_over_200_bytes_before", look_far_before_target, Status::JumpIntoPatch,
     look_far_before, 2},
    {"loop_closing_on_the_second_instruction_100_bytes_after", look_loop_after,
     Status::JumpIntoPatch, look_loop_after, 107},
    {"EB_inside_a_lea_displacement", look_lea_displacement_target, Status::Ok},
    {"EB_inside_a_mov_displacement", look_mov_displacement_target, Status::Ok},
    {"EB_inside_a_call_distance", look_call_distance_target, Status::Ok},
    {"jmp_rel8_to_the_first_byte", look_jump_to_start_target, Status::Ok},
};

class DetourLookAround : public testing::TestWithParam<LookCase> {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
    }
    void TearDown() override { zent::host::logBook().resetSink(); }
};

TEST_P(DetourLookAround, RefusesExactlyTheDecodedBranchesIntoThePatch)
{
    const LookCase& look = GetParam();
    Detour detour(reinterpret_cast<void*>(look.target), detourFunction());
    EXPECT_EQ(detour.create(), look.expected);
    if (look.expected == Status::Ok)
        return;
    const std::string culprit = detour_test::hexAddress(reinterpret_cast<const void*>(
        address(look.culpritFunction) + static_cast<std::uintptr_t>(look.culpritOffset)));
    const auto& entries = zent::host::logBook().entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entries.back().text.find("the instruction at " + culprit), std::string::npos)
        << entries.back().text << "\nlacks " << culprit;
}

INSTANTIATE_TEST_SUITE_P(UnwindInfo, DetourLookAround, testing::ValuesIn(lookCases),
                         [](const auto& param) { return std::string(param.param.name); });

// mov eax, edi; add eax, 1; ret
void putPlainTarget(const CodePage& page, std::size_t at)
{
    page.put(at, {0x89, 0xF8, 0x83, 0xC0, 0x01, 0xC3});
}

// A's live patch, E9 and a 32-bit distance, is not code of the program: whatever its bytes read
// as, B's look sees the bytes A replaced. A is code without unwind information, a jmp rel32 far
// away, which takes A's trampoline far away too; A is moved (and its destination with it, so
// that the trampoline stays where it is) until the patch reads E9 EB xx: a jump from A+1 to
// A+3+xx, where B is made to start 2 bytes before.
TEST(DetourLookAround, NeighboursLivePatchIsNotReadAsAJump)
{
    // A moves within 64 KiB; a page more holds B after it.
    CodePage page(0x10000 + detour_test::pageSize());
    page.protect(PROT_READ | PROT_WRITE | PROT_EXEC);
    const auto base = reinterpret_cast<std::uintptr_t>(page.at(0));
    // Far down where there is room below, as where Linux maps; far up from the low addresses
    // where Windows maps.
    const std::uintptr_t far = 0x29000000;
    const std::uintptr_t aPlusDestination =
        base > 2 * far ? 2 * (base + 0x8000) - far : 2 * (base + 0x8000) + far;
    std::size_t a = 0x8000;
    for (int attempt = 0; attempt < 8; ++attempt) {
        page.put(a, {0xE9});
        page.putRel32(a + 1, reinterpret_cast<const void*>(aPlusDestination - (base + a)));
        std::uint32_t distance = 0;
        {
            Detour first(page.at(a), detourFunction());
            ASSERT_EQ(first.create(), Status::Ok);
            ASSERT_EQ(first.enable(), Status::Ok);
            std::memcpy(&distance, page.at(a + 1), sizeof distance);
            const std::uint32_t reach = (distance >> 8) & 0xFF;
            if ((distance & 0xFF) == 0xEB && reach >= 4 && reach < 0x80) {
                const std::size_t b = a + 1 + reach;
                putPlainTarget(page, b);
                Detour second(page.at(b), detourFunction());
                EXPECT_EQ(second.create(), Status::Ok);
                return;
            }
        }
        std::memset(page.at(a), 0xCC, 5);
        // Moving A up by `shift` makes the distance end in 10 EB.
        const std::size_t shift = (distance - 0x10EBu) & 0xFFFFu;
        a = (a + shift) % 0x10000;
    }
    FAIL() << "A's patch never read as a jump into B";
}

// A jump that A's own bytes make into B still runs from A's trampoline: B is refused while A
// is hooked as before.
TEST(DetourLookAround, NeighboursReplacedJumpIntoTheTargetStillRefusesIt)
{
    CodePage page;
    constexpr std::size_t a = 0x100;
    constexpr std::size_t b = a + 8;
    page.put(a, {0xE9});
    page.putRel32(a + 1, page.at(b + 2));
    putPlainTarget(page, b);
    page.protect(PROT_READ | PROT_EXEC);
    Detour first(page.at(a), detourFunction());
    ASSERT_EQ(first.create(), Status::Ok);
    ASSERT_EQ(first.enable(), Status::Ok);
    Detour second(page.at(b), detourFunction());
    EXPECT_EQ(second.create(), Status::JumpIntoPatch);
}

} // namespace
