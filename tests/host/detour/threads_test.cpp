// zent::Detour on machine code written at run time: prologues that need relocating, the
// refusals, the failure seams and other threads calling the target while it is patched.

#include "zent/detour.hpp"

#include "host/detour/bypass.hpp"
#include "host/detour/detour_log.hpp"
#include "host/detour/fault_seam.hpp"
#include "host/detour/thread_hold.hpp"
#include "host/detour/trampoline_memory.hpp"
#include "host/logging/log_book.hpp"

#include "code_page.hpp"
#include "detour_errors.hpp"
#if defined(__linux__)
#include "tests/support/signal_actions.hpp"
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using detour_test::CodePage;
using detour_test::detourErrors;
using detour_test::mappedPermissions;
using detour_test::pageSize;
using zent::Detour;
using zent::Status;

namespace {

// The generated code takes its argument in edi (System V) on every system, and so do the
// functions it calls or that stand in for it; Windows' own convention would pass it in ecx.
#define GENERATED_CALL __attribute__((sysv_abi))
using Function = int(GENERATED_CALL*)(int);

constexpr std::size_t dataOffset = 0x800;   // an int the RIP-relative cases read
constexpr std::size_t helperOffset = 0xC00; // a function the call case calls
constexpr std::int32_t nearData = 1000;
constexpr std::int32_t farData = 7000;

Function gTrampoline = nullptr;

// The detour: the original's result, recognisably changed.
int GENERATED_CALL tenfold(int x)
{
    return gTrampoline(x) * 10 + 7;
}

struct Prologue {
    const char* name;
    std::vector<std::uint8_t> code;
    int (*expected)(int);
    int ripAt = -1;  // where a disp32 aimed at the data word sits
    int callAt = -1; // where a rel32 aimed at the helper sits
    bool farData = false;
    bool acrossPages = false; // the patched bytes straddle two pages of different protection
};

void PrintTo(const Prologue& prologue, std::ostream* out)
{
    *out << prologue.name;
}

const Prologue prologues[] = {
    // push rbp; mov rbp, rsp; lea eax, [rdi+1]; pop rbp; ret
    {"plain", {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3}, [](int x) { return x + 1; }},
    {"plain_across_pages",
     {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x47, 0x01, 0x5D, 0xC3},
     [](int x) { return x + 1; },
     -1,
     -1,
     false,
     true},
    // lea rax, [rip+data]; mov eax, [rax]; add eax, edi; ret
    {"rip_relative_lea",
     {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x8B, 0x00, 0x01, 0xF8, 0xC3},
     [](int x) { return nearData + x; },
     3},
    // mov eax, [rip+data]; add eax, edi; ret
    {"rip_relative_mov",
     {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xF8, 0xC3},
     [](int x) { return nearData + x; },
     2},
    {"rip_relative_mov_far_data",
     {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xF8, 0xC3},
     [](int x) { return farData + x; },
     2,
     -1,
     true},
    // cmp edi, 3; je +5; lea eax, [rdi+1]; ret; int3; mov eax, 42; ret
    {"short_jcc",
     {0x83, 0xFF, 0x03, 0x74, 0x05, 0x8D, 0x47, 0x01, 0xC3, 0xCC, 0xB8, 0x2A, 0, 0, 0, 0xC3},
     [](int x) { return x == 3 ? 42 : x + 1; }},
    // lea eax, [rdi+3]; jmp +3; int3 x3; add eax, 2; ret
    {"jmp_rel8",
     {0x8D, 0x47, 0x03, 0xEB, 0x03, 0xCC, 0xCC, 0xCC, 0x83, 0xC0, 0x02, 0xC3},
     [](int x) { return x + 5; }},
    // mov edi, edi; call helper (2x); add eax, 1; ret
    {"call_rel32",
     {0x89, 0xFF, 0xE8, 0, 0, 0, 0, 0x83, 0xC0, 0x01, 0xC3},
     [](int x) { return 2 * x + 1; },
     -1,
     3},
    // mov eax, edi; loop: dec edi; jnz loop; add eax, eax; ret  (the loop lies in the patch)
    {"loop_inside_patch",
     {0x89, 0xF8, 0xFF, 0xCF, 0x75, 0xFC, 0x01, 0xC0, 0xC3},
     [](int x) { return 2 * x; }},
};

const int inputs[] = {1, 3, 11};

// The generated function, its data word and helper in one page; far data in another mapping.
class GeneratedCode {
public:
    explicit GeneratedCode(const Prologue& prologue)
    {
        const std::size_t page = pageSize();
        offset_ = prologue.acrossPages ? page - 2 : 0x100;
        std::memcpy(page_.at(offset_), prologue.code.data(), prologue.code.size());
        const std::int32_t data = nearData;
        std::memcpy(page_.at(dataOffset), &data, sizeof data);
        page_.put(helperOffset, {0x8D, 0x04, 0x3F, 0xC3}); // lea eax, [rdi+rdi]; ret
        if (prologue.farData) {
            // About a gigabyte away: the trampoline must still reach it.
            far_.emplace(pageSize(), page_.at(0) + (std::uintptr_t{1} << 30));
            const std::int32_t value = farData;
            std::memcpy(far_->at(0x10), &value, sizeof value);
            const auto distance = reinterpret_cast<std::intptr_t>(far_->at(0)) -
                                  reinterpret_cast<std::intptr_t>(page_.at(0));
            farInReach_ = distance > -0x70000000LL && distance < 0x70000000LL;
        }
        if (prologue.ripAt >= 0)
            page_.putRel32(offset_ + static_cast<std::size_t>(prologue.ripAt),
                           prologue.farData ? far_->at(0x10) : page_.at(dataOffset));
        if (prologue.callAt >= 0)
            page_.putRel32(offset_ + static_cast<std::size_t>(prologue.callAt),
                           page_.at(helperOffset));
        page_.protect(PROT_READ | PROT_EXEC);
        if (prologue.acrossPages)
            page_.protect(PROT_READ | PROT_WRITE | PROT_EXEC, page);
    }

    [[nodiscard]] Function function() const
    {
        return reinterpret_cast<Function>(page_.at(offset_));
    }
    [[nodiscard]] std::uint8_t* bytes() const { return page_.at(offset_); }
    [[nodiscard]] bool farInReach() const { return farInReach_; }

private:
    CodePage page_;
    std::optional<CodePage> far_;
    std::size_t offset_ = 0;
    bool farInReach_ = true;
};

std::vector<std::uint8_t> snapshot(const std::uint8_t* at, std::size_t length = 24)
{
    return {at, at + length};
}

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

INSTANTIATE_TEST_SUITE_P(Generated, DetourPrologue, testing::ValuesIn(prologues),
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

std::string hexAddress(const void* at)
{
    std::ostringstream text;
    text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(at);
    return text.str();
}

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
    GeneratedCode code(prologues[0]);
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
    GeneratedCode code(prologues[0]);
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

// ---- failure seams -------------------------------------------------------------------------

std::atomic<int> gFailing{-1};
std::atomic<int> gHoldAsks{0};

bool failSelected(zent::host::os::Call call)
{
    if (call == zent::host::os::Call::HoldThreads)
        gHoldAsks.fetch_add(1);
    return static_cast<int>(call) == gFailing.load();
}

class DetourFaults : public testing::Test {
protected:
    void SetUp() override
    {
        zent::host::logBook().clear();
        zent::host::logBook().setSink({});
        zent::host::os::setFaultFilter(&failSelected);
    }
    void TearDown() override
    {
        fail(std::nullopt);
        zent::host::os::setFaultFilter(nullptr);
        zent::host::logBook().resetSink();
    }
    static void fail(std::optional<zent::host::os::Call> call)
    {
        gFailing.store(call ? static_cast<int>(*call) : -1);
    }

    GeneratedCode code_{prologues[0]};
    Function target_ = code_.function();
    std::vector<std::uint8_t> original_ = snapshot(code_.bytes());
};

TEST_F(DetourFaults, AllocationRefusedLeavesNothingCreated)
{
    Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
    fail(zent::host::os::Call::Allocate);
    EXPECT_EQ(detour.create(), Status::AllocationFailed);
    EXPECT_EQ(detour.trampoline, nullptr);
    fail(std::nullopt);
    EXPECT_EQ(detour.create(), Status::Ok) << "a later attempt may succeed";
}

TEST_F(DetourFaults, ProtectionRefusedAtEachStep)
{
    {
        Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
        fail(zent::host::os::Call::Protect);
        EXPECT_EQ(detour.create(), Status::ProtectionFailed) << "sealing the trampoline";
        fail(std::nullopt);
    }
    Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
    ASSERT_EQ(detour.create(), Status::Ok);
    gTrampoline = reinterpret_cast<Function>(detour.trampoline);

    fail(zent::host::os::Call::Protect);
    EXPECT_EQ(detour.enable(), Status::ProtectionFailed);
    EXPECT_FALSE(detour.enabled());
    EXPECT_EQ(snapshot(code_.bytes()), original_);
    EXPECT_EQ(target_(1), 2);

    fail(std::nullopt);
    ASSERT_EQ(detour.enable(), Status::Ok);
    fail(zent::host::os::Call::Protect);
    EXPECT_EQ(detour.disable(), Status::ProtectionFailed);
    EXPECT_TRUE(detour.enabled()) << "the jump is still in place";
    EXPECT_EQ(target_(1), 27);
    fail(std::nullopt);
    EXPECT_EQ(detour.disable(), Status::Ok);
    EXPECT_EQ(snapshot(code_.bytes()), original_);
}

struct RemovalFault {
    const char* name;
    zent::host::os::Call call;
    Status status;
};

void PrintTo(const RemovalFault& fault, std::ostream* out)
{
    *out << fault.name;
}

const RemovalFault removalFaults[] = {
    {"ProtectionRefused", zent::host::os::Call::Protect, Status::ProtectionFailed},
    {"ThreadsNotHeld", zent::host::os::Call::HoldThreads, Status::ThreadsNotStopped},
};

class DetourRemovalFault : public DetourFaults, public testing::WithParamInterface<RemovalFault> {};

// The bytes cannot be put back: the jump stays, but from then on it leads to the target's own
// code, never to a detour whose code may be about to go (a plug-in's, as its library unloads).
TEST_P(DetourRemovalFault, TargetRunsItsOwnCodeThroughTheTrampolineThatStays)
{
    void* trampoline = nullptr;
    {
        Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        ASSERT_EQ(detour.enable(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        trampoline = detour.trampoline;
        ASSERT_EQ(target_(1), 27);
        gHoldAsks.store(0);
        fail(GetParam().call);
    }
    fail(std::nullopt);
    EXPECT_LE(gHoldAsks.load(), 1) << "one attempt, not several that each hold the threads";
    EXPECT_EQ(code_.bytes()[0], 0xE9);
    EXPECT_NE(mappedPermissions(trampoline), "unmapped");
    EXPECT_EQ(target_(1), 2);
    EXPECT_EQ(target_(11), 12);
    const std::vector<std::string> told = detourErrors();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("Detour of " + hexAddress(code_.bytes()) + ": cannot remove (" +
                                    std::string(zent::host::statusName(GetParam().status)) + "): "))
        << told[0];
}

INSTANTIATE_TEST_SUITE_P(Seam, DetourRemovalFault, testing::ValuesIn(removalFaults),
                         [](const auto& param) { return std::string(param.param.name); });

// Nothing was ever diverted, so no thread can be inside the trampoline: nobody is held, and
// its memory goes at once (the block too, when nothing else lives in it).
TEST_F(DetourFaults, NeverEnabledDetourHoldsNoThreadsAndFreesItsTrampoline)
{
    const zent::host::TrampolineMemory before = zent::host::trampolineMemory();
    gHoldAsks.store(0);
    fail(zent::host::os::Call::HoldThreads);
    {
        Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        EXPECT_GT(zent::host::trampolineMemory().slots, before.slots);
    }
    EXPECT_EQ(gHoldAsks.load(), 0);
    const zent::host::TrampolineMemory after = zent::host::trampolineMemory();
    EXPECT_EQ(after.slots, before.slots);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.parked, before.parked);
    EXPECT_TRUE(detourErrors().empty());
}

TEST_F(DetourFaults, ThreadsNotHeld)
{
    Detour detour(reinterpret_cast<void*>(target_), reinterpret_cast<void*>(&tenfold));
    ASSERT_EQ(detour.create(), Status::Ok);
    fail(zent::host::os::Call::HoldThreads);
    EXPECT_EQ(detour.enable(), Status::ThreadsNotStopped);
    EXPECT_FALSE(detour.enabled());
    EXPECT_EQ(snapshot(code_.bytes()), original_);
}

// ---- other threads -------------------------------------------------------------------------

#if defined(__linux__)
// Blocking signals keeps a thread from being held on Linux only: Windows suspends threads.
// A thread that never takes the hold signal makes patching time out instead of hang; the
// threads that were held are let go, and the late signal does no harm.
TEST(DetourThreads, ThreadThatBlocksSignalsTimesOut)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer a thread that blocks every signal is taken for the "
                    "sanitizer's own, which the hold does not wait for";
#endif
    GeneratedCode code(prologues[0]);
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    Detour detour(reinterpret_cast<void*>(code.function()), reinterpret_cast<void*>(&tenfold));
    ASSERT_EQ(detour.create(), Status::Ok);

    std::atomic<bool> stop{false};
    std::atomic<bool> blocking{false};
    std::atomic<long> beats{0};
    std::thread deaf([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        blocking = true;
        while (!stop)
            std::this_thread::yield();
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr); // the pending hold signal arrives now
    });
    std::thread willing([&] {
        while (!stop) {
            ++beats;
            std::this_thread::yield();
        }
    });
    while (!blocking)
        std::this_thread::yield();

    const std::uint32_t holdTimeout = zent::host::os::holdTimeoutMilliseconds();
    zent::host::os::setHoldTimeout(200);
    EXPECT_EQ(detour.enable(), Status::ThreadsNotStopped);
    zent::host::os::setHoldTimeout(holdTimeout);
    EXPECT_FALSE(detour.enabled());
    EXPECT_EQ(snapshot(code.bytes()), original);
    const long before = beats.load();
    while (beats.load() == before)
        std::this_thread::yield(); // hangs here if the willing thread was not released
    stop = true;
    deaf.join();
    willing.join();
    EXPECT_EQ(detour.enable(), Status::Ok);
}
#endif // __linux__

// A common compiler prologue copies a call into the trampoline: sub rsp, 0x28; call helper;
// add rsp, 0x28; ret. A caller parked inside the helper, reached through the trampoline,
// returns into the trampoline after the detour is gone.
std::atomic<bool> gParked{false};
std::atomic<bool> gReleased{false};

int GENERATED_CALL parkedHelper(int x)
{
    gParked = true;
    while (!gReleased)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 3 * x;
}

int GENERATED_CALL plusOne(int x)
{
    return gTrampoline(x) + 1;
}

// The prologues that call out of the displaced bytes: directly, and through memory as a
// Windows function calls an import (call [rip+slot]).
struct DisplacedCall {
    const char* name;
    std::vector<std::uint8_t> code; ///< sub rsp, 0x28; the call; add rsp, 0x28; ret
    std::size_t displacementAt;     ///< of the call's rel32 or of its slot's disp32
    bool throughSlot;
};

void PrintTo(const DisplacedCall& row, std::ostream* out)
{
    *out << row.name;
}

class DisplacedCallTest : public ::testing::TestWithParam<DisplacedCall> {};

TEST_P(DisplacedCallTest, CallerInsideItReturnsAfterDestruction)
{
    const DisplacedCall& row = GetParam();
    constexpr std::size_t slotOffset = 0x180;
    CodePage page;
    std::memcpy(page.at(0x100), row.code.data(), row.code.size());
    page.putRel32(0x100 + row.displacementAt,
                  row.throughSlot ? page.at(slotOffset) : page.at(helperOffset));
    const auto helperAddress = reinterpret_cast<std::uint64_t>(page.at(helperOffset));
    std::memcpy(page.at(slotOffset), &helperAddress, sizeof helperAddress);
    // helper: mov rax, parkedHelper; jmp rax
    page.put(helperOffset, {0x48, 0xB8});
    const auto helper = reinterpret_cast<std::uint64_t>(&parkedHelper);
    std::memcpy(page.at(helperOffset + 2), &helper, sizeof helper);
    page.put(helperOffset + 10, {0xFF, 0xE0});
    page.protect(PROT_READ | PROT_EXEC);
    const auto target = reinterpret_cast<Function>(page.at(0x100));
    const std::vector<std::uint8_t> original = snapshot(page.at(0x100), row.code.size());
    gParked = false;
    gReleased = true;
    ASSERT_EQ(target(4), 12) << "the generated code itself";
    gParked = false;
    gReleased = false;

    std::atomic<int> result{0};
    std::thread caller;
    {
        Detour detour(page.at(0x100), reinterpret_cast<void*>(&plusOne));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        ASSERT_EQ(detour.enable(), Status::Ok);
        caller = std::thread([&] { result = target(5); });
        while (!gParked)
            std::this_thread::yield();
    }
    gReleased = true;
    caller.join(); // the caller returns through what is left of the trampoline
    EXPECT_EQ(result.load(), 16);
    EXPECT_EQ(snapshot(page.at(0x100), row.code.size()), original);
    EXPECT_EQ(target(5), 15);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplacedCallTest,
                         ::testing::Values(DisplacedCall{"CallRel32",
                                                         {0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0,
                                                          0x48, 0x83, 0xC4, 0x28, 0xC3},
                                                         5,
                                                         false},
                                           DisplacedCall{"CallThroughRipSlot",
                                                         {0x48, 0x83, 0xEC, 0x28, 0xFF, 0x15, 0, 0,
                                                          0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3},
                                                         6,
                                                         true}),
                         [](const auto& test) { return std::string(test.param.name); });

#if defined(__linux__)
// The detour holds threads with a real-time signal on Linux only; Windows suspends them.
std::atomic<int> gGameSignals{0};
void gameSignalHandler(int)
{
    gGameSignals.fetch_add(1);
}

void installGameHandler(int signal)
{
    struct sigaction own = {};
    own.sa_handler = gameSignalHandler;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(signal, &own, nullptr), 0);
}

// The game's own real-time signal handlers, some there before the detour and one installed on
// the detour's signal after it took it: the detour takes only a signal nobody handles, never
// sends one to the game's handler, and gives its signal back when no detour is left.
TEST(DetourThreads, HoldSignalIsOneNobodyHandlesAndIsGivenBack)
{
    const detour_test::SignalActions untouched = detour_test::SignalActions::now();
    const int gameOwn[] = {SIGRTMIN, SIGRTMIN + 5, SIGRTMAX - 1, SIGRTMAX};
    for (int signal : gameOwn)
        installGameHandler(signal);
    gGameSignals = 0;
    const detour_test::SignalActions before = detour_test::SignalActions::now();

    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    GeneratedCode code(prologues[0]);
    int taken = 0;
    {
        Detour detour(reinterpret_cast<void*>(code.function()), reinterpret_cast<void*>(&tenfold));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        ASSERT_EQ(detour.enable(), Status::Ok);
        taken = detour_test::SignalActions::now().changedFrom(before);
        ASSERT_NE(taken, 0);
        EXPECT_EQ(std::count(std::begin(gameOwn), std::end(gameOwn), taken), 0);
        EXPECT_EQ(before.of[taken].sa_handler, SIG_DFL);
        struct sigaction action = {};
        sigaction(taken, nullptr, &action);
        EXPECT_NE(action.sa_flags & SA_RESTART, 0) << "interrupted system calls restart";

        // The game takes that signal too, later: the detour moves to another one.
        installGameHandler(taken);
        ASSERT_EQ(detour.disable(), Status::Ok);
        ASSERT_EQ(detour.enable(), Status::Ok);
        EXPECT_EQ(code.function()(1), 27);
    }
    stop = true;
    other.join();
    EXPECT_EQ(gGameSignals.load(), 0);
    // Every action is as the game left it, the one it took later included.
    struct sigaction game = {};
    sigaction(taken, nullptr, &game);
    EXPECT_EQ(game.sa_handler, &gameSignalHandler);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        if (signal == taken)
            continue;
        EXPECT_EQ(detour_test::SignalActions::now().of[signal].sa_sigaction,
                  before.of[signal].sa_sigaction)
            << "signal " << signal;
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaction(signal, &untouched.of[signal], nullptr);
}

// A thread of the game that consumes real-time signals itself: it keeps them blocked, with
// their default action, and takes each one through sigwaitinfo or a signalfd. Such a signal is
// the game's: the hold must take another one, and the thread must never receive one of ours.
enum class Consumer { SignalWaitInfo, SignalFd };

class SignalConsumer {
public:
    SignalConsumer(Consumer way, std::vector<int> signals)
        : signals_(std::move(signals)), thread_([this, way] { run(way); })
    {
        while (!ready_)
            std::this_thread::yield();
    }
    ~SignalConsumer() { stop(); }
    SignalConsumer(const SignalConsumer&) = delete;
    SignalConsumer& operator=(const SignalConsumer&) = delete;

    /// Ends the thread with a signal of its own set, carrying a value nobody else sends; the
    /// number of other signals it received.
    int stop()
    {
        if (thread_.joinable()) {
            sigval stopValue = {};
            stopValue.sival_int = stopMark;
            pthread_sigqueue(thread_.native_handle(), signals_.front(), stopValue);
            thread_.join();
        }
        return strays_;
    }

private:
    static constexpr int stopMark = 0x5107;

    void run(Consumer way)
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : signals_)
            sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const int descriptor = way == Consumer::SignalFd ? signalfd(-1, &set, SFD_CLOEXEC) : -1;
        ready_ = true;
        for (;;) {
            int value = 0;
            if (way == Consumer::SignalFd) {
                // Waits in poll first: under ThreadSanitizer a signal that reaches a thread
                // inside read is held back until read returns, and the hold would wait.
                pollfd ready = {descriptor, POLLIN, 0};
                signalfd_siginfo info = {};
                if (poll(&ready, 1, -1) != 1 || read(descriptor, &info, sizeof info) != sizeof info)
                    continue;
                value = info.ssi_int;
            } else {
                siginfo_t info = {};
                if (sigwaitinfo(&set, &info) < 0)
                    continue;
                value = info.si_value.sival_int;
            }
            if (value == stopMark)
                break;
            ++strays_;
        }
        if (descriptor >= 0)
            close(descriptor);
    }

    std::vector<int> signals_;
    std::atomic<bool> ready_{false};
    int strays_ = 0;
    std::thread thread_;
};

// The signals the hold would take first, each consumed by the game in one of its ways: the hold
// takes one that no thread blocks, at once, and the game's thread gets none of its signals.
TEST(DetourThreads, HoldSignalIsNoneThatAThreadBlocksToConsumeIt)
{
    const int consumed[] = {SIGRTMAX, SIGRTMAX - 1, SIGRTMAX - 2};
    for (const Consumer way : {Consumer::SignalWaitInfo, Consumer::SignalFd}) {
        SCOPED_TRACE(way == Consumer::SignalFd ? "signalfd" : "sigwaitinfo");
        SignalConsumer consumer(way, {std::begin(consumed), std::end(consumed)});
        const detour_test::SignalActions before = detour_test::SignalActions::now();
        GeneratedCode code(prologues[0]);
        int taken = 0;
        {
            Detour detour(reinterpret_cast<void*>(code.function()),
                          reinterpret_cast<void*>(&tenfold));
            ASSERT_EQ(detour.create(), Status::Ok);
            gTrampoline = reinterpret_cast<Function>(detour.trampoline);
            EXPECT_EQ(detour.enable(), Status::Ok);
            EXPECT_EQ(code.function()(1), 27);
            taken = detour_test::SignalActions::now().changedFrom(before);
            ASSERT_NE(taken, 0);
            EXPECT_EQ(std::count(std::begin(consumed), std::end(consumed), taken), 0)
                << "took signal " << taken << ", which the game consumes";
            EXPECT_EQ(detour.disable(), Status::Ok);
            EXPECT_EQ(code.function()(1), 2);
        }
        EXPECT_EQ(consumer.stop(), 0) << "the game's thread received signals of the hold";
        EXPECT_EQ(detour_test::SignalActions::now().of[taken].sa_handler, SIG_DFL)
            << "the hold signal is given back";
    }
}

#endif // __linux__

// Spins in a loop that lies inside the patched bytes: mov eax, edi; dec edi; jnz; add eax, eax.
const Prologue& spinner()
{
    return prologues[std::size(prologues) - 1];
}

int GENERATED_CALL spinDetour(int n)
{
    return gTrampoline(n) + 1;
}

int GENERATED_CALL spinReplacement(int n)
{
    return 2 * n + 1;
}

struct Callers {
    explicit Callers(Function target, int count = 4)
    {
        for (int t = 0; t < count; ++t) {
            threads.emplace_back([this, target, t] {
                for (int i = 0; !stop; ++i) {
                    const int n = 1 + (i * 7 + t * 131) % 2000;
                    const int result = target(n);
                    if (result == 2 * n)
                        ++original;
                    else if (result == 2 * n + 1)
                        ++hooked;
                    else
                        ++wrong;
                }
            });
        }
    }
    ~Callers() { join(); }
    /// Waits until the callers, together, have finished a few more calls.
    void waitForCalls(long count = 8)
    {
        const long until = original + hooked + wrong + count;
        while (original + hooked + wrong < until)
            std::this_thread::yield();
    }
    void join()
    {
        stop = true;
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    }

    std::atomic<bool> stop{false};
    std::atomic<long> original{0};
    std::atomic<long> hooked{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
};

// The work is bounded by counts, not by time, so that the test takes about as long on two busy
// cores as on many idle ones: each hold waits for every caller to be scheduled, so the number
// of holds, not the callers' speed, sets its length.
constexpr int toggleRounds = 60;
constexpr int replacementRounds = 20;

TEST(DetourThreads, CallersSeeOriginalOrDetourWhileToggled)
{
    GeneratedCode code(spinner());
    const std::vector<std::uint8_t> original = snapshot(code.bytes());
    const std::uint64_t movedBefore = zent::host::os::movedThreadCount();
    Callers callers(code.function());
    {
        Detour detour(reinterpret_cast<void*>(code.function()),
                      reinterpret_cast<void*>(&spinDetour));
        ASSERT_EQ(detour.create(), Status::Ok);
        gTrampoline = reinterpret_cast<Function>(detour.trampoline);
        for (int round = 0; round < toggleRounds; ++round) {
            ASSERT_EQ(detour.enable(), Status::Ok);
            callers.waitForCalls();
            ASSERT_EQ(detour.disable(), Status::Ok);
            callers.waitForCalls();
        }
    }
    for (int round = 0; round < replacementRounds; ++round) {
        Detour detour(reinterpret_cast<void*>(code.function()),
                      reinterpret_cast<void*>(&spinReplacement));
        ASSERT_EQ(detour.create(), Status::Ok);
        ASSERT_EQ(detour.enable(), Status::Ok);
        callers.waitForCalls();
    }
    callers.join();
    EXPECT_EQ(callers.wrong.load(), 0);
    EXPECT_GT(callers.original.load(), 0);
    EXPECT_GT(callers.hooked.load(), 0);
    // The callers spend nearly all their time inside the patched loop: some were moved.
    EXPECT_GT(zent::host::os::movedThreadCount(), movedBefore);
    EXPECT_EQ(snapshot(code.bytes()), original);
}

#if defined(__linux__)
// Signal handlers and their frames are Linux's; Windows has neither.
// A thread that a handler of the game's interrupted inside code the change rewrites or frees,
// and that is still inside that handler when the hold comes: the hold sees it at the handler's
// position, but the handler returns to the interrupted one, which the kernel keeps in its
// signal frame on the thread's stack. That position must be moved as the thread's own would
// be, or the thread resumes inside a jump or in freed memory. Played in a child process, for
// today's fault kills it.
std::atomic<std::uintptr_t> gWindowBegin{0};
std::atomic<std::uintptr_t> gWindowEnd{0};
std::atomic<bool> gInterruptedInWindow{false};
std::atomic<bool> gHandlerMayReturn{false};
std::atomic<int> gHandlerRuns{0};

void handlerThatWaitsInTheWindow(int, siginfo_t*, void* context)
{
    const auto ip =
        static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    if (ip >= gWindowBegin.load() && ip < gWindowEnd.load()) {
        gInterruptedInWindow = true;
        while (!gHandlerMayReturn)
            sched_yield();
    }
    gHandlerRuns.fetch_add(1);
}

enum class Rewrite { EnableOverTheTarget, DestroyUnderTheTrampoline };

// Where a trampoline's copied instructions run: it begins with a jump through a word that
// leads to the next detour of its target or, for the only one, to those instructions.
std::uintptr_t copiedInstructions(const void* trampoline)
{
    const auto* at = static_cast<const std::uint8_t*>(trampoline);
    if (at[0] != 0xFF || at[1] != 0x25)
        return reinterpret_cast<std::uintptr_t>(trampoline);
    std::int32_t distance = 0;
    std::memcpy(&distance, at + 2, sizeof distance);
    std::uintptr_t next = 0;
    std::memcpy(&next, at + 6 + distance, sizeof next);
    return next;
}

[[noreturn]] void rewriteUnderAHandler(Rewrite rewrite)
{
    auto fail = [](int status, const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(status);
    };
    struct sigaction action = {};
    action.sa_sigaction = handlerThatWaitsInTheWindow;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);

    GeneratedCode code(spinner());
    const auto target = reinterpret_cast<std::uintptr_t>(code.function());
    auto detour = std::make_unique<Detour>(reinterpret_cast<void*>(code.function()),
                                           reinterpret_cast<void*>(&spinDetour));
    if (detour->create() != Status::Ok)
        fail(3, "create failed");
    gTrampoline = reinterpret_cast<Function>(detour->trampoline);
    // The loop's instructions, in the target or in the trampoline.
    const std::uintptr_t loop =
        rewrite == Rewrite::EnableOverTheTarget ? target : copiedInstructions(detour->trampoline);
    if (rewrite == Rewrite::DestroyUnderTheTrampoline && detour->enable() != Status::Ok)
        fail(3, "enable failed");
    gWindowBegin = loop + 2;
    gWindowEnd = loop + 6;

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<long> wrong{0};
    std::thread caller([&] {
        for (int n = 1 << 16; !stop; ++calls) {
            const int result = code.function()(n);
            if (result != 2 * n && result != 2 * n + 1)
                ++wrong;
        }
    });
    for (int tries = 0; !gInterruptedInWindow; ++tries) {
        if (tries == 1'000'000)
            fail(5, "the signal never came while the caller was in the window");
        const int runs = gHandlerRuns.load();
        pthread_kill(caller.native_handle(), SIGUSR1);
        while (gHandlerRuns.load() == runs && !gInterruptedInWindow)
            std::this_thread::yield();
    }
    if (rewrite == Rewrite::EnableOverTheTarget) {
        if (detour->enable() != Status::Ok)
            fail(3, "enable failed");
    } else {
        detour.reset();
    }
    gHandlerMayReturn = true;
    const long until = calls.load() + 3;
    while (calls.load() < until)
        std::this_thread::yield(); // dies here, or the calls come out wrong, without the move
    stop = true;
    caller.join();
    if (wrong.load() != 0)
        fail(4, "calls returned wrong results");
    std::_Exit(0);
}

TEST(DetourThreads, ThreadInsideAHandlerThatInterruptedItInTheRewrittenCodeIsMoved)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(rewriteUnderAHandler(Rewrite::EnableOverTheTarget), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(rewriteUnderAHandler(Rewrite::DestroyUnderTheTrampoline),
                testing::ExitedWithCode(0), "");
}

#endif // __linux__

} // namespace
