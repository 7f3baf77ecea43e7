// The relocator on its own, at made-up addresses: what it can and cannot reach.

#include "host/detour/relocator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using zent::Status;
using zent::host::planRelocation;
using zent::host::relocateTo;
using zent::host::Relocation;

constexpr std::uintptr_t targetAddress = 0x40000000;

TEST(Relocator, RipRelativeOperandIsReaimedOrRefusedOutOfReach)
{
    // lea rax, [rip+0x7FFF0000]; ret
    const std::uint8_t code[] = {0x48, 0x8D, 0x05, 0x00, 0x00, 0xFF, 0x7F, 0xC3};
    const std::uintptr_t data = targetAddress + 7 + 0x7FFF0000;
    Relocation plan;
    ASSERT_EQ(planRelocation(code, sizeof code, targetAddress, plan), Status::Ok);
    EXPECT_EQ(plan.copiedLength, 7u);
    // Code placed below the target could not reach the data.
    EXPECT_GT(plan.reachLow, targetAddress);
    EXPECT_LE(plan.reachLow, plan.reachHigh);

    const std::uintptr_t near = plan.reachLow;
    ASSERT_EQ(relocateTo(plan, near), Status::Ok);
    std::int32_t displacement = 0;
    std::memcpy(&displacement, plan.code.data() + 3, 4);
    EXPECT_EQ(near + 7 + static_cast<std::uintptr_t>(static_cast<std::int64_t>(displacement)),
              data);
    EXPECT_EQ(plan.code[7], 0xE9) << "the jump back follows";

    EXPECT_EQ(relocateTo(plan, targetAddress - 0x10000000), Status::DisplacementOutOfRange);
}

TEST(Relocator, ShortBranchesWidenAndKeepTheirDestination)
{
    // cmp edi, 3; je +5 (to 10); then bytes the patch does not reach
    const std::uint8_t code[] = {0x83, 0xFF, 0x03, 0x74, 0x05, 0xEB, 0x03, 0xC3, 0xCC, 0xCC, 0xC3};
    Relocation plan;
    ASSERT_EQ(planRelocation(code, sizeof code, targetAddress, plan), Status::Ok);
    EXPECT_EQ(plan.copiedLength, 5u);
    const std::uintptr_t at = targetAddress + 0x100000;
    ASSERT_EQ(relocateTo(plan, at), Status::Ok);
    ASSERT_EQ(plan.code.size(), 3u + 6u + 5u);
    EXPECT_EQ(plan.code[3], 0x0F);
    EXPECT_EQ(plan.code[4], 0x84);
    std::int32_t rel = 0;
    std::memcpy(&rel, plan.code.data() + 5, 4);
    EXPECT_EQ(at + 9 + static_cast<std::uintptr_t>(static_cast<std::int64_t>(rel)),
              targetAddress + 10);
    ASSERT_EQ(plan.boundaries.size(), 3u);
    EXPECT_EQ(plan.boundaries[1].original, 3u);
    EXPECT_EQ(plan.boundaries[1].relocated, 3u);
    EXPECT_EQ(plan.boundaries[2].original, 5u);
    EXPECT_EQ(plan.boundaries[2].relocated, 9u);
}

// The code before a target, as functions that the unwind tables give decode it, or as bytes.
// The target is mov eax, edi; add eax, 1; ret: its patch replaces 5 bytes, and T+2 lies inside.
TEST(Relocator, CodeBeforeTheTargetIsDecodedFromFunctionStartsOrReadAsBytes)
{
    const std::vector<std::uint8_t> target = {0x89, 0xF8, 0x83, 0xC0, 0x01, 0xC3};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> before;
        std::ptrdiff_t functionStart; ///< from the target; 0: no function known
        Status expected;
        std::ptrdiff_t refusedAt = 0;
    };
    const Case cases[] = {
        // xor eax, eax; jne T+2
        {"decoded_jcc_into_the_patch", {0x31, 0xC0, 0x75, 0x02}, -4, Status::JumpIntoPatch, -2},
        {"jcc_in_bytes_no_function_covers", {0x31, 0xC0, 0x75, 0x02}, 0, Status::Ok},
        // mov eax, [rbx + 0x03EB0000]; ret: EB 03 inside the displacement
        {"EB_inside_a_decoded_displacement",
         {0x8B, 0x83, 0x00, 0x00, 0xEB, 0x03, 0xC3},
         -7,
         Status::Ok},
        {"EB_in_bytes_no_function_covers",
         {0x8B, 0x83, 0x00, 0x00, 0xEB, 0x03, 0xC3},
         0,
         Status::JumpIntoPatch,
         -3},
        // mov eax, 0x03EB0000; then B8, a mov whose immediate would run into the target: the
        // function's instructions do not start where the target does, so its bytes are read
        // as bytes.
        {"function_out_of_step_with_the_target",
         {0xB8, 0x00, 0x00, 0xEB, 0x03, 0xB8},
         -6,
         Status::JumpIntoPatch,
         -3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::uint8_t> bytes = test.before;
        bytes.insert(bytes.end(), target.begin(), target.end());
        const std::size_t behind = test.before.size();
        std::vector<zent::host::CodeRange> functions;
        if (test.functionStart != 0)
            functions.push_back({targetAddress + static_cast<std::uintptr_t>(test.functionStart),
                                 targetAddress + target.size()});
        Relocation plan;
        EXPECT_EQ(planRelocation(bytes.data() + behind, target.size(), targetAddress, plan, behind,
                                 functions),
                  test.expected);
        if (test.expected != Status::Ok) {
            EXPECT_EQ(plan.refusedAt, targetAddress + static_cast<std::uintptr_t>(test.refusedAt));
        }
    }
}

} // namespace
