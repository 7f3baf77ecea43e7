// zent::Detour on machine code written at run time: prologues that need relocating, the
// code it refuses and why, entries from before the target, and the order of its operations.

#include "zent/detour.hpp"

#include "host/detour/bypass.hpp"
#include "host/detour/detour_log.hpp"
#include "host/logging/log_book.hpp"

#include "detour_errors.hpp"
#include "generated_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using detour_test::CodePage;
using detour_test::detourErrors;
using detour_test::Function;
using detour_test::GeneratedCode;
using detour_test::gTrampoline;
using detour_test::hexAddress;
using detour_test::mappedPermissions;
using detour_test::plainPrologue;
using detour_test::Prologue;
using detour_test::prologues;
using detour_test::snapshot;
using detour_test::tenfold;
using zent::Detour;
using zent::Status;

namespace {

const int inputs[] = {1, 3, 11};

class DetourPrologue : public testing::TestWithParam<Prologue> {};

TEST_P(DetourPrologue, HooksRunsOriginalThroughTrampolineAndRestoresExactly)
{
    const Prologue& prologue = GetParam();
    GeneratedCode code(prologue);
    if (!code.farInReach())
        GTEST_SKIP() << "could not map the far data within reach";
    const Function target = code.function();
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    const std::string firstPage = mappedPermissions(code.bytes());
    const std::string lastPage = mappedPermissions(code.bytes() + 8);
    for (int x : inputs)
        ASSERT_EQ(target(x), prologue.expected(x)) << "the generated code itself is wrong";
    {
        Detour detour(reinterpret_cast<void*>(target), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        ASSERT_NE(detour.trampoline, nullptr);
        EXPECT_EQ(snapshot(code.bytes()), original) << "create must not touch the target";
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        for (int x : inputs)
            EXPECT_EQ(gTrampoline(x), prologue.expected(x)) << "trampoline, x = " << x;

        ASSERT_EQ(detour.enable(), Status::Ok);
        EXPECT_TRUE(detour.enabled());
        EXPECT_EQ(code.bytes()[0], 0xE9);
        for (int x : inputs) {
            EXPECT_EQ(target(x), prologue.expected(x) * 10 + 7) << "hooked, x = " << x;
            EXPECT_EQ(gTrampoline(x), prologue.expected(x)) << "trampoline while hooked";
        }
        EXPECT_EQ(mappedPermissions(code.bytes()), firstPage);
        EXPECT_EQ(mappedPermissions(code.bytes() + 8), lastPage);

        ASSERT_EQ(detour.disable(), Status::Ok);
        EXPECT_FALSE(detour.enabled());
        EXPECT_EQ(snapshot(code.bytes()), original);
        for (int x : inputs) {
            EXPECT_EQ(target(x), prologue.expected(x)) << "after disable";
            EXPECT_EQ(gTrampoline(x), prologue.expected(x)) << "trampoline after disable";
        }
        ASSERT_EQ(detour.enable(), Status::Ok);
        EXPECT_EQ(target(1), prologue.expected(1) * 10 + 7);
    }
    EXPECT_EQ(snapshot(code.bytes()), original) << "destruction restores the bytes";
    EXPECT_EQ(mappedPermissions(code.bytes()), firstPage);
    EXPECT_EQ(mappedPermissions(code.bytes() + 8), lastPage);
    for (int x : inputs)
        EXPECT_EQ(target(x), prologue.expected(x)) << "after destruction";
}

INSTANTIATE_TEST_SUITE_P(Generated, DetourPrologue, testing::ValuesIn(prologues()),
                         [](const auto& param) { return std::string(param.param.name); });

struct Refusal {
    const char* name;
    std::vector<std::uint8_t> code;
    Status status;
    std::size_t culpritAt; ///< the refused instruction, from the code's start
    const char* culpritBytes;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

const Refusal refusals[] = {
    // mov ecx, edi; loop $; nop; ret
    {"loop", {0x89, 0xF9, 0xE2, 0xFE, 0x90, 0xC3}, Status::UnsupportedInstruction, 2, "E2 FE"},
    // test rax, rax; jrcxz +2; nop; nop; ret
    {"jrcxz",
     {0x48, 0x85, 0xC0, 0xE3, 0x02, 0x90, 0x90, 0xC3},
     Status::UnsupportedInstruction,
     3,
     "E3 02"},
    // xor eax, eax; ret
    {"ret_before_patch_fits", {0x31, 0xC0, 0xC3}, Status::FunctionTooShort, 2, "C3"},
    // mov eax, edi; then int3 padding
    {"int3_before_patch_fits", {0x89, 0xF8, 0xCC}, Status::FunctionTooShort, 2, "CC"},
    // jmp rel8: a two-byte thunk
    {"short_jump_thunk", {0xEB, 0x10}, Status::FunctionTooShort, 0, "EB 10"},
    // xor eax, eax; inc eax; dec edi; jnz back to the inc (inside the replaced bytes)
    {"loop_back_into_patch",
     {0x31, 0xC0, 0xFF, 0xC0, 0xFF, 0xCF, 0x75, 0xFA, 0xC3},
     Status::JumpIntoPatch,
     6,
     "75 FA"},
    // nop; je into the middle of the following mov; mov rax, rax; ret
    {"branch_into_instruction",
     {0x90, 0x74, 0x01, 0x48, 0x89, 0xC0, 0xC3},
     Status::JumpIntoPatch,
     1,
     "74 01"},
    // mov eax, edi; then 0x06 (push es, invalid in 64-bit code), shown with what follows
    {"undecodable",
     {0x89, 0xF8, 0x06, 0x90, 0x90, 0x90, 0xC3},
     Status::DecodeFailed,
     2,
     "06 90 90 90 C3 CC CC CC"},
};

class DetourRefusal : public testing::TestWithParam<Refusal> {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
    }
    void TearDown() override { zent::host::logBook().resetSink(); }
};

TEST_P(DetourRefusal, RefusesWithoutTouchingTheTargetAndSaysWhy)
{
    const Refusal& refusal = GetParam();
    CodePage page;
    std::memcpy(page.at(0x100), refusal.code.data(), refusal.code.size());
    page.protect(PROT_READ | PROT_EXEC);
    const std::vector<std::uint8_t> original = snapshot(page.at(0x100));

    Detour detour(page.at(0x100), reinterpret_cast<void*>(&tenfold));
    EXPECT_EQ(detour.create(), refusal.status);
    EXPECT_EQ(detour.trampoline, nullptr);
    EXPECT_EQ(snapshot(page.at(0x100)), original);

    // Told once, where it is known: the status by name, the target, the instruction.
    const std::vector<std::string> told = detourErrors();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("Detour of " + hexAddress(page.at(0x100)) +
                                    ": cannot create (" +
                                    std::string(zent::host::statusName(refusal.status)) + "): "))
        << told[0];
    const std::string culprit =
        hexAddress(page.at(0x100 + refusal.culpritAt)) + " (" + refusal.culpritBytes + ")";
    EXPECT_NE(told[0].find(culprit), std::string::npos) << told[0] << "\nlacks " << culprit;

    EXPECT_EQ(detour.enable(), Status::NotCreated);
    EXPECT_EQ(detourErrors().size(), 2u) << "an enable before create is refused and told too";
}

INSTANTIATE_TEST_SUITE_P(Generated, DetourRefusal, testing::ValuesIn(refusals),
                         [](const auto& param) { return std::string(param.param.name); });

// Code shortly before a target that jumps into the bytes the patch replaces, as glibc's
// mempcpy jumps to memmove+3: entry A is mov rax, rdi; add rax, rdx; jmp to B + `into`; then
// padding, then B: mov rax, rdi; add rax, 1; ret (the patch covers B's first 7 bytes).
struct EntryFromBefore {
    const char* name;
    bool rel32;          ///< jmp rel32 rather than jmp rel8
    std::size_t into;    ///< where in B the jump lands
    std::size_t padding; ///< int3 bytes between A's jump and B
};

void PrintTo(const EntryFromBefore& entry, std::ostream* out)
{
    *out << entry.name;
}

const EntryFromBefore entriesFromBefore[] = {
    {"jmp_rel8_into_patch", false, 3, 0x40},
    {"jmp_rel32_into_patch", true, 3, 0x68},
    {"jmp_rel8_to_the_start", false, 0, 0x40},
    {"jmp_rel32_to_the_start", true, 0, 0x68},
};

class DetourEntryFromBefore : public testing::TestWithParam<EntryFromBefore> {};

using TwoSum = std::int64_t(GENERATED_CALL*)(std::int64_t, std::int64_t, std::int64_t);
TwoSum gEntryTrampoline = nullptr;
std::int64_t GENERATED_CALL entryDetour(std::int64_t x, std::int64_t unused, std::int64_t y)
{
    return gEntryTrampoline(x, unused, y) + 100;
}

TEST_P(DetourEntryFromBefore, RefusedOrTheEarlierEntryStillReturnsItsResult)
{
    const EntryFromBefore& entry = GetParam();
    CodePage page;
    const std::size_t a = 0x100;
    page.put(a, {0x48, 0x89, 0xF8, 0x48, 0x01, 0xD0});
    const std::size_t jump = a + 6;
    const std::size_t b = jump + (entry.rel32 ? 5 : 2) + entry.padding;
    if (entry.rel32) {
        page.put(jump, {0xE9});
        page.putRel32(jump + 1, page.at(b + entry.into));
    } else {
        page.put(jump, {0xEB, static_cast<std::uint8_t>(b + entry.into - (jump + 2))});
    }
    page.put(b, {0x48, 0x89, 0xF8, 0x48, 0x83, 0xC0, 0x01, 0xC3});
    page.protect(PROT_READ | PROT_EXEC);
    const auto entryA = reinterpret_cast<TwoSum>(page.at(a));
    const auto entryB = reinterpret_cast<TwoSum>(page.at(b));
    ASSERT_EQ(entryA(5, 0, 7), entry.into == 0 ? 6 : 13) << "the generated code itself";

    Detour detour(page.at(b), reinterpret_cast<void*>(&entryDetour));
    const Status created = detour.create();
    if (entry.into != 0) {
        EXPECT_EQ(created, Status::JumpIntoPatch);
        return;
    }
    // A jump to the target's first byte takes the patch's jump like any call.
    ASSERT_EQ(created, Status::Ok);
    gEntryTrampoline = reinterpret_cast<TwoSum>(detour.trampoline);
    ASSERT_EQ(detour.enable(), Status::Ok);
    EXPECT_EQ(entryB(5, 0, 7), 106);
    EXPECT_EQ(entryA(5, 0, 7), 106);
}

INSTANTIATE_TEST_SUITE_P(Generated, DetourEntryFromBefore, testing::ValuesIn(entriesFromBefore),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DetourLifecycle, OrderOfOperationsAndArguments)
{
    GeneratedCode code(plainPrologue());
    void* target = reinterpret_cast<void*>(code.function());
    Detour detour(target, reinterpret_cast<void*>(&tenfold));
    EXPECT_EQ(detour.enable(), Status::NotCreated);
    EXPECT_EQ(detour.disable(), Status::NotCreated);
    EXPECT_FALSE(detour.enabled());
    ASSERT_EQ(detour.create(), Status::Ok);
    EXPECT_EQ(detour.create(), Status::AlreadyCreated);
    EXPECT_EQ(detour.disable(), Status::Ok) << "disabling a disabled hook changes nothing";
    ASSERT_EQ(detour.enable(), Status::Ok);
    EXPECT_EQ(detour.enable(), Status::Ok);
    EXPECT_TRUE(detour.enabled());

    Detour noTarget(nullptr, reinterpret_cast<void*>(&tenfold));
    EXPECT_EQ(noTarget.create(), Status::InvalidArgument);
    Detour noDetour(target, nullptr);
    EXPECT_EQ(noDetour.create(), Status::InvalidArgument);
}

// What the loader does before it unloads a library: detours into it lead to their targets' own
// code from then on; detours into other modules are left alone.
TEST(DetourLifecycle, BypassIntoAModuleLeadsItsDetoursToTheTargetsOwnCode)
{
    GeneratedCode code(plainPrologue());
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    {
        Detour detour(reinterpret_cast<void*>(code.function()), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        ASSERT_EQ(detour.enable(), Status::Ok);
        zent::host::bypassDetoursInto(reinterpret_cast<const void*>(&zent::host::logBook));
        EXPECT_EQ(code.function()(1), 27) << "a detour into another module";
        zent::host::bypassDetoursInto(reinterpret_cast<const void*>(&tenfold));
        EXPECT_EQ(code.function()(1), 2);
        EXPECT_EQ(code.function()(11), 12);
        EXPECT_EQ(code.bytes()[0], 0xE9) << "the jump stays until the detour is destroyed";
    }
    EXPECT_EQ(snapshot(code.bytes()), original);
}

TEST(DetourLifecycle, UnreadableTargetIsRefusedNotRead)
{
    CodePage page;
    page.protect(PROT_NONE);
    Detour detour(page.at(0x100), reinterpret_cast<void*>(&tenfold));
    EXPECT_EQ(detour.create(), Status::DecodeFailed);
}

} // namespace
